// The route table: which page each route name shows, who may open it, and the
// sidebar's entries. The pages themselves belong to their areas; the shell only
// picks them by name from its start table (see areas.ts).

import type { IconName } from '../kit/icons';
import type { Modules } from '../lib/settings';

export const routeNames = [
  'timesheet', 'expenses', 'approvals', 'clients', 'projects', 'project', 'estimates', 'estimate',
  'estimate-new', 'invoices', 'invoice', 'invoice-new', 'reports', 'settings', 'welcome',
] as const;

export type RouteName = (typeof routeNames)[number];

/** The page components, by the name their areas export them under. */
export type PageName =
  | 'TimesheetPage' | 'ExpensesPage' | 'ApprovalsPage' | 'ClientsPage' | 'ProjectsPage' | 'ProjectPage'
  | 'EstimatesPage' | 'EstimateEditorPage' | 'InvoicesPage' | 'InvoicePage' | 'InvoiceBuilderPage'
  | 'ReportsPage' | 'SettingsPage' | 'WelcomePage';

export const defaultRoute: RouteName = 'timesheet';

export const routePages: Readonly<Record<RouteName, PageName>> = {
  timesheet: 'TimesheetPage',
  expenses: 'ExpensesPage',
  approvals: 'ApprovalsPage',
  clients: 'ClientsPage',
  projects: 'ProjectsPage',
  project: 'ProjectPage',
  estimates: 'EstimatesPage',
  estimate: 'EstimateEditorPage',
  'estimate-new': 'EstimateEditorPage',
  invoices: 'InvoicesPage',
  invoice: 'InvoicePage',
  'invoice-new': 'InvoiceBuilderPage',
  reports: 'ReportsPage',
  settings: 'SettingsPage',
  welcome: 'WelcomePage',
};

export function isRouteName(name: unknown): name is RouteName {
  return typeof name === 'string' && (routeNames as readonly string[]).includes(name);
}

/** The routes a team member may open; elsewhere a member sees the timesheet. */
export const memberRoutes: readonly RouteName[] = ['timesheet', 'expenses', 'settings', 'welcome'];

/** Routes whose sidebar entry goes away when their feature module is switched off. */
export const routeModules: Readonly<Partial<Record<RouteName, keyof Modules>>> = {
  expenses: 'expenses',
  estimates: 'estimates',
};

/** The page a route shows: a member outside the member routes, and a name outside the table, get the timesheet. */
export function pageFor(name: string, member: boolean): PageName {
  if (!isRouteName(name)) return routePages.timesheet;
  if (member && !memberRoutes.includes(name)) return routePages.timesheet;
  return routePages[name];
}

export interface NavEntry {
  route: RouteName;
  label: string;
  icon: IconName;
}

export interface NavGroup {
  label: string;
  entries: readonly NavEntry[];
}

export const navGroups: readonly NavGroup[] = [
  {
    label: 'Track',
    entries: [
      { route: 'timesheet', label: 'Timesheet', icon: 'clock' },
      { route: 'expenses', label: 'Expenses', icon: 'receipt' },
      { route: 'approvals', label: 'Approvals', icon: 'check' },
    ],
  },
  {
    label: 'Organize',
    entries: [
      { route: 'clients', label: 'Clients', icon: 'person' },
      { route: 'projects', label: 'Projects', icon: 'brief' },
    ],
  },
  {
    label: 'Bill',
    entries: [
      { route: 'estimates', label: 'Estimates', icon: 'est' },
      { route: 'invoices', label: 'Invoices', icon: 'doc' },
    ],
  },
  { label: 'Review', entries: [{ route: 'reports', label: 'Reports', icon: 'chart' }] },
];

/** Always shown, below the groups. */
export const settingsEntry: NavEntry = { route: 'settings', label: 'Settings', icon: 'prefs' };

/** Every entry of the sidebar in its order, Settings last. */
export const navEntries: readonly NavEntry[] = [...navGroups.flatMap((group) => group.entries), settingsEntry];

/** Whether a route's feature module, if it has one, is on. */
export function moduleOn(route: RouteName, modules: Modules): boolean {
  const module = routeModules[route];
  return !module || modules[module];
}

/** What a screen reader calls each page from the moment it is drawn, before its own title is. */
export const pageNames: Readonly<Record<RouteName, string>> = {
  timesheet: 'Timesheet', expenses: 'Expenses', approvals: 'Approvals', clients: 'Clients', projects: 'Projects',
  project: 'Project', estimates: 'Estimates', estimate: 'Estimate', 'estimate-new': 'New estimate', invoices: 'Invoices',
  invoice: 'Invoice', 'invoice-new': 'New invoice', reports: 'Reports', settings: 'Settings', welcome: 'Welcome',
};

/** What decides the sidebar's entries; null while the counts are still loading. */
export interface NavAccess {
  modules: Modules;
  member: boolean;
  admin: boolean;
}

/**
 * Whether an entry shows. Approvals is for team admins only, also while
 * loading; every other entry shows while loading, and afterwards when its
 * module is on and a member may open it.
 */
export function entryShown(route: RouteName, access: NavAccess | null): boolean {
  if (route === 'approvals') return access?.admin === true;
  if (!access) return true;
  if (!moduleOn(route, access.modules)) return false;
  return !access.member || memberRoutes.includes(route);
}

/** The groups with their shown entries; a group with none is left out. */
export function shownGroups(access: NavAccess | null): NavGroup[] {
  return navGroups
    .map((group) => ({ label: group.label, entries: group.entries.filter((e) => entryShown(e.route, access)) }))
    .filter((group) => group.entries.length > 0);
}

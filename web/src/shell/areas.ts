// The shell's start table: every area's part of `Services` and every route's
// page, imported directly. The parts hold lazy imports, so the start script
// carries the table and the first route's page; a job's module arrives when
// the job first runs, after the first frame, and another page's code when it
// is opened or its link is pointed at.

import { pages as clientsPages, provides as clients } from '../screens/clients/provides';
import { provides as desktop } from '../screens/desktop/provides';
import { pages as invoicingPages, provides as invoicing } from '../screens/invoicing/provides';
import type { Platform } from '../platform/types';
import { pages as reportsPages, provides as reports } from '../screens/reports/provides';
import { pages as settingsPages, provides as settings } from '../screens/settings/provides';
import { pages as syncPages, provides as sync } from '../screens/sync/provides';
import { pages as trackingPages, provides as tracking } from '../screens/tracking/provides';
import type { LazyPage, Pages, Services } from '../frame/registry';
import { pageFor, type PageName, type RouteName } from '../frame/routes';

const pages: Pages = {
  ...clientsPages,
  ...invoicingPages,
  ...reportsPages,
  ...settingsPages,
  ...syncPages,
  ...trackingPages,
};

const table: Services = { ...clients, ...sync, ...settings, ...invoicing, ...reports, ...tracking, ...desktop, pages };

/** What the shell uses of each area; read it at the time of use, never copy it, so a test's stand-in is seen. */
export const services: Services = { ...table, pages: { ...pages } };

/** Puts stand-ins in place of some of the table's entries; for tests. */
export function provide(part: Partial<Omit<Services, 'pages'>> & { pages?: Partial<Record<PageName, LazyPage>> }): void {
  const { pages: stand, ...rest } = part;
  Object.assign(services, rest);
  if (stand) services.pages = { ...services.pages, ...stand };
}

/** Puts the table's own entries back; for tests. */
export function resetServices(): void {
  Object.assign(services, table, { pages: { ...pages } });
}

/**
 * Waits for this page's first sync run to end, so that work another computer
 * may already have done (such as a recurring copy) arrives first; never rejects.
 */
export async function firstSyncDone(platform: Platform): Promise<void> {
  try {
    await services.firstSyncDone(platform);
  } catch {
    // A failed first run counts as ended.
  }
}

/** Fetches the named pages' modules; never rejects (a page that fails says so when drawn). */
export async function preloadPages(names: readonly PageName[]): Promise<void> {
  await Promise.all(names.map((name) => services.pages[name].load().catch(() => {})));
}

/**
 * Fetches the code of the page a route shows, for a user about to open it (the
 * pointer on its link, or the focus); it is fetched once, and a route whose
 * code is in costs nothing.
 */
export function prefetchRoute(route: RouteName): void {
  // The sidebar shows a member only the routes a member may open, whose page is the same for both.
  void preloadPages([pageFor(route, false)]);
}

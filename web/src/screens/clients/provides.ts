// What the shell shows of clients, projects and expenses: the sidebar's count of active clients,
// imported when the sidebar first counts, and their pages.

import { lazyPage } from '../../frame/lazy-page';
import type { ClientsServices, Pages } from '../../frame/registry';

export const provides: ClientsServices = {
  countActiveClients: async (db) => (await import('../../clients/clients')).countActiveClients(db),
};

export const pages = {
  ClientsPage: lazyPage(() => import('./ClientsPage').then((m) => m.ClientsPage)),
  ProjectsPage: lazyPage(() => import('./ProjectsPage').then((m) => m.ProjectsPage)),
  ProjectPage: lazyPage(() => import('./ProjectPage').then((m) => m.ProjectPage)),
  ExpensesPage: lazyPage(() => import('./ExpensesPage').then((m) => m.ExpensesPage)),
} satisfies Partial<Pages>;

// What the shell shows of clients, projects and expenses: their pages.

import { lazyPage } from '../../frame/lazy-page';
import type { Pages } from '../../frame/registry';

export const pages = {
  ClientsPage: lazyPage(() => import('./ClientsPage').then((m) => m.ClientsPage)),
  ProjectsPage: lazyPage(() => import('./ProjectsPage').then((m) => m.ProjectsPage)),
  ProjectPage: lazyPage(() => import('./ProjectPage').then((m) => m.ProjectPage)),
  ExpensesPage: lazyPage(() => import('./ExpensesPage').then((m) => m.ExpensesPage)),
} satisfies Partial<Pages>;

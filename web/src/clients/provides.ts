// What the shell shows of clients, projects and expenses: their pages.

import type { Services } from '../shell/registry';
import { ClientsPage } from './ClientsPage';
import { ExpensesPage } from './ExpensesPage';
import { ProjectPage } from './ProjectPage';
import { ProjectsPage } from './ProjectsPage';

export const provides: Partial<Services> = {
  pages: { ClientsPage, ProjectsPage, ProjectPage, ExpensesPage },
};

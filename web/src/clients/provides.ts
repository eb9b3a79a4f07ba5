// What the shell shows of clients and projects: their pages.

import type { Services } from '../shell/registry';
import { ClientsPage } from './ClientsPage';
import { ProjectPage } from './ProjectPage';
import { ProjectsPage } from './ProjectsPage';

export const provides: Partial<Services> = {
  pages: { ClientsPage, ProjectsPage, ProjectPage },
};

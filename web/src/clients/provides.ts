// What the shell uses of clients, projects and expenses: their pages.

import type { Services } from '../shell/registry';
import { ExpensesPage } from './ExpensesPage';

export const provides: Partial<Services> = {
  pages: { ExpensesPage },
};

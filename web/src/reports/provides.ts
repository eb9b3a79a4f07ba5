// What the shell and the settings page use of reports: the reports page and
// the payroll card.

import type { Services } from '../shell/registry';
import { ReportsPage } from './ReportsPage';

export const provides: Partial<Services> = {
  pages: { ReportsPage },
};

export { PayrollCard } from './GustoDialog';

// What the shell and the settings page use of reports: the reports page, the
// payroll card and the spreadsheet import card.

import type { Services } from '../shell/registry';
import { ReportsPage } from './ReportsPage';

export const provides: Partial<Services> = {
  pages: { ReportsPage },
};

export { PayrollCard } from './GustoDialog';
export { CsvImportCard } from './CsvImportCard';

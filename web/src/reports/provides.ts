// What the shell and the settings page use of reports: the reports page, the
// export folder's start, the payroll card, the Integrations section, the file refusal for members
// and the spreadsheet import card.

import { lazyPage } from '../shell/lazy-page';
import type { Services } from '../shell/registry';
import { startAutoExport } from './autoExport';

export const provides: Partial<Services> = {
  pages: {
    ReportsPage: lazyPage(() => import('./ReportsPage').then((m) => m.ReportsPage)),
  },
  startAutoExport,
};

export { PayrollCard } from './GustoDialog';
export { IntegrationsSettings } from './IntegrationsSettings';
export { teamExportRefusal } from './access';
export { CsvImportCard } from './CsvImportCard';

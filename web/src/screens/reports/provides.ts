// What the shell and its start-up jobs use of reports: the reports page and
// the export folder's start, imported when the job first runs. What the
// settings page takes is in shared.ts.

import { lazyPage } from '../../frame/lazy-page';
import type { Pages, ReportsServices } from '../../frame/registry';

export const provides: ReportsServices = {
  startAutoExport: async (platform) => (await import('../../reports/autoExport')).startAutoExport(platform),
};

export const pages = {
  ReportsPage: lazyPage(() => import('./ReportsPage').then((m) => m.ReportsPage)),
} satisfies Partial<Pages>;

// What the shell and its start-up jobs use of settings, onboarding and backups.

import { lazyPage } from '../shell/lazy-page';
import type { Services } from '../shell/registry';
import { backupIfDue } from './backups';
import { runCountUpWhenReady } from './harvest/count-up';
import { startBackupPlace } from './place-scheduler';

export const provides: Partial<Services> = {
  backupIfDue,
  startBackupPlace,
  runCountUpWhenReady,
  pages: {
    SettingsPage: lazyPage(() => import('./SettingsPage').then((m) => m.SettingsPage)),
    WelcomePage: lazyPage(() => import('./WelcomePage').then((m) => m.WelcomePage)),
  },
};

// For the Settings page's data section and the welcome page.
export { BackupPlaceCard } from './BackupPlaceCard';
export { RestoreBackupCard } from './RestoreBackupCard';
export { backupPlaceState, startBackupPlace } from './place-scheduler';

// For the welcome page's Harvest import.
export { countNotImportable, ImportInterruptedError, ImportStoppedError, runHarvestImport } from './harvest/run';
export type { ImportProgress, ImportStats } from './harvest/run';
export { ImportSummary } from './harvest/ImportSummary';

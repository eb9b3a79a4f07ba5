// What the shell and its start-up jobs use of settings, onboarding and backups.

import type { Services } from '../shell/registry';
import { backupIfDue } from './backups';
import { runCountUpWhenReady } from './harvest/count-up';
import { startBackupPlace } from './place-scheduler';
import { SettingsPage } from './SettingsPage';
import { WelcomePage } from './WelcomePage';

export const provides: Partial<Services> = {
  backupIfDue,
  startBackupPlace,
  runCountUpWhenReady,
  pages: { SettingsPage, WelcomePage },
};

// For the Settings page's data section and the welcome page.
export { BackupPlaceCard } from './BackupPlaceCard';
export { RestoreBackupCard } from './RestoreBackupCard';
export { backupPlaceState, startBackupPlace } from './place-scheduler';

// For the welcome page's Harvest import.
export { countNotImportable, ImportInterruptedError, ImportStoppedError, runHarvestImport } from './harvest/run';
export type { ImportProgress, ImportStats } from './harvest/run';
export { ImportSummary } from './harvest/ImportSummary';

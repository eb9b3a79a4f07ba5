// What the shell and its start-up jobs use of settings, onboarding and backups.

import type { Services } from '../shell/registry';
import { backupIfDue } from './backups';
import { startBackupPlace } from './place-scheduler';
import { SettingsPage } from './SettingsPage';

export const provides: Partial<Services> = {
  backupIfDue,
  startBackupPlace,
  pages: { SettingsPage },
};

// For the Settings page's data section and the welcome page.
export { BackupPlaceCard } from './BackupPlaceCard';
export { RestoreBackupCard } from './RestoreBackupCard';
export { backupPlaceState, startBackupPlace } from './place-scheduler';

// What the shell and its start-up jobs use of settings, onboarding and backups.

import type { Services } from '../shell/registry';
import { backupIfDue } from './backups';
import { SettingsPage } from './SettingsPage';

export const provides: Partial<Services> = {
  backupIfDue,
  pages: { SettingsPage },
};

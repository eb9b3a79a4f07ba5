// What the shell and its start-up jobs use of settings, onboarding and
// backups. The backup modules are imported when their jobs first run; the
// count-up is small and runs on every page the shell draws.

import { ask, failureText, showToast } from '../../app/context';
import { lazyPage } from '../../frame/lazy-page';
import { takeDamageRestoreNote } from '../../backups/restore-note';
import type { Pages, SettingsServices } from '../../frame/registry';
import { runCountUpWhenReady } from './harvest/count-up';

export const provides: SettingsServices = {
  backupIfDue: async (db, files, clock) => (await import('../../backups/backups')).backupIfDue(db, files, clock),
  startBackupPlace: async (platform) => (await import('../../settings/place-scheduler')).startBackupPlace(platform),
  keepAfterDamageRestore: async (platform) => {
    const note = takeDamageRestoreNote();
    if (note === null) return;
    try {
      const { keepAfterDamageRestore, sentGoneNotice } = await import('../../settings/restore-check');
      const gone = await keepAfterDamageRestore(platform.db, note);
      if (gone !== null) void ask(sentGoneNotice(gone));
    } catch (failure) {
      showToast('The invoice numbers could not be checked', { kind: 'error', body: failureText(failure) });
    }
  },
  runCountUpWhenReady,
};

export const pages = {
  SettingsPage: lazyPage(() => import('./SettingsPage').then((m) => m.SettingsPage)),
  WelcomePage: lazyPage(() => import('./WelcomePage').then((m) => m.WelcomePage)),
} satisfies Partial<Pages>;

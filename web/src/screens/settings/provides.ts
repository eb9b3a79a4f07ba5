// What the shell and its start-up jobs use of settings, onboarding and
// backups. The backup modules are imported when their jobs first run; the
// count-up is small and runs on every page the shell draws.

import { ask, failureText, keepAfterWrites, showToast } from '../../app/context';
import { numbersKeeper } from '../../backups/numbers-record';
import { lazyPage } from '../../frame/lazy-page';
import { takeDamageRestoreNote } from '../../backups/restore-note';
import type { Pages, SettingsServices } from '../../frame/registry';
import { runCountUpWhenReady } from './harvest/count-up';

export const provides: SettingsServices = {
  backupIfDue: async (db, files, clock) => (await import('../../backups/backups')).backupIfDue(db, files, clock),
  startBackupPlace: async (platform) => (await import('../../settings/place-scheduler')).startBackupPlace(platform),
  keepGivenNumbers: async (platform) => {
    const note = takeDamageRestoreNote();
    let written: string | null = null;
    try {
      written = await (await import('../../settings/given-numbers')).takeRecordedNumbers(platform.db, platform.files);
      if (note !== null) {
        const { keepAfterDamageRestore, sentGoneNotice } = await import('../../settings/restore-check');
        const gone = await keepAfterDamageRestore(platform.db, note);
        if (gone !== null) void ask(sentGoneNotice(gone));
      }
    } catch (failure) {
      showToast('The invoice numbers could not be checked', { kind: 'error', body: failureText(failure) });
    }
    const keep = numbersKeeper(platform.db, platform.files, written);
    keepAfterWrites(keep);
    // A first start, or a file of a version that kept no record, writes it now.
    if (written === null) void keep();
  },
  runCountUpWhenReady,
};

export const pages = {
  SettingsPage: lazyPage(() => import('./SettingsPage').then((m) => m.SettingsPage)),
  WelcomePage: lazyPage(() => import('./WelcomePage').then((m) => m.WelcomePage)),
} satisfies Partial<Pages>;

// The contexts sync runs in. A personal pass works on the platform's database,
// files and clock, the sync record the host keeps protected, and a manual
// backup before a raised floor is merged. The team code gets the same pieces
// with the maker's service, the team record and the personal record beside
// them, and builds its own pass context over the relay from that.

import { teamState } from '../app/context';
import type { Platform } from '../platform/types';
import { backupDatabase } from '../backups/backups';
import { serviceContext } from '../service/account';
import type { SyncContext } from './cycle';
import { teamSyncContext, type TeamContext } from './team';

const manualBackup =
  ({ db, files, clock }: Platform) =>
  () =>
    backupDatabase(db, files, clock, 'manual');

/**
 * The context of this computer's passes: the team's while it is on a team (so
 * a restore prepares the team's record), else the cloud-drive folder's, only
 * on a platform that keeps a sync record.
 */
export function syncContext(platform: Platform): SyncContext {
  if (teamState.value?.kind === 'on' && platform.teamStore) return teamSyncContext(teamContext(platform));
  const { db, files, clock, syncStore } = platform;
  if (!syncStore) throw new Error('This platform keeps no sync record.');
  return { db, files, clock, store: syncStore, backup: manualBackup(platform) };
}

/** The team code's context; only on a platform that keeps a team record. */
export function teamContext(platform: Platform): TeamContext {
  const { db, files, clock, teamStore, syncStore, accountStore } = platform;
  if (!teamStore) throw new Error('This platform keeps no team record.');
  return {
    db,
    files,
    clock,
    api: serviceContext(platform),
    accountStore,
    store: teamStore,
    personal: syncStore,
    backup: manualBackup(platform),
  };
}

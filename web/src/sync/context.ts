// The context a personal sync pass runs in: the platform's database, files and
// clock, the sync record the host keeps protected, and a manual backup before a
// raised floor is merged.

import type { Platform } from '../platform/types';
import { backupDatabase } from '../settings/backups';
import type { SyncContext } from './cycle';

/** The context of the cloud-drive folder's passes; only on a platform that keeps a sync record. */
export function syncContext(platform: Platform): SyncContext {
  const { db, files, clock, syncStore } = platform;
  if (!syncStore) throw new Error('This platform keeps no sync record.');
  return { db, files, clock, store: syncStore, backup: () => backupDatabase(db, files, clock, 'manual') };
}

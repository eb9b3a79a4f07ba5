// Putting a backup back: a local backup of this PC or a copy at the backup
// place (copied into the local "Backups" folder first, the only place the host
// restores from). The present data is backed up first so the restore can be
// undone, sync is told that the restored state wins everywhere, and the host
// replaces the database file. It all runs as one task of the sync queue.

import { ask, failureText, showToast, syncStatus } from '../app/context';
import type { Platform } from '../platform/types';
import { syncContext } from '../sync/context';
import { prepareRestoreForSync } from '../sync/cycle';
import { queueSyncTask, stopSyncRuns } from '../sync/scheduler';
import { folderOf } from '../lib/paths';
import { momentText } from './backup-texts';
import { backupDatabase, backupsFolder, copyIntoBackups } from './backups';
import { listBackupFiles } from './copies';
import { backupPlaceState } from './place-scheduler';

export interface RestoreEntry {
  name: string;
  label: string;
  /** The backup place folder, for its copies only. */
  from?: string;
}

export const restoreFromPlaceTitle = 'Choose the drive or folder your Tolvar backup is on';
export const reloadDelayMs = 600;

const labelPattern = /^tolvar-(\d{4})-(\d{2})-(\d{2})-(\d{2})(\d{2})(\d{2})?(?:-\d+)?(-manual)?\.db$/;

/** "Mar 7, 2025, 9:15 AM · made by you" or "… · daily"; null for a name that is no backup. */
export function backupLabel(name: string): string | null {
  const m = labelPattern.exec(name);
  if (!m) return null;
  const [y, mo, d, h, mi] = m.slice(1, 6).map(Number) as [number, number, number, number, number];
  const at = new Date(y, mo - 1, d, h, mi, m[6] === undefined ? 0 : Number(m[6]));
  return `${momentText(at)}${m[7] === undefined ? ' · daily' : ' · made by you'}`;
}

/**
 * The backups to offer: this PC's (not on the first screen), newest name
 * first, then the copies at the place. Null when the first screen's pick was
 * cancelled or refused.
 */
export async function listRestoreEntries(
  platform: Platform,
  firstScreen: boolean,
): Promise<{ entries: RestoreEntry[]; folder: string | null } | null> {
  let folder = backupPlaceState.value.folder;
  if (firstScreen) {
    try {
      folder = (await platform.backupPlace?.pick(restoreFromPlaceTitle)) ?? null;
    } catch (failure) {
      showToast("That folder can't be used", { kind: 'error', body: failureText(failure) });
      return null;
    }
    if (folder === null) return null;
  }
  const local = backupsFolder(platform.files);
  const entries: RestoreEntry[] = [];
  // The first screen lists this PC's own backups too when the folder picked there is the daily
  // Backups folder (the host names the place inside the folder picked: ".../Backups/Tolvar Backup").
  const pickedLocal = firstScreen && folder !== null && (folder === local || folderOf(folder) === local);
  if (!firstScreen || pickedLocal) {
    const names = await platform.files.list(local).catch(() => [] as string[]);
    const found = names.flatMap((name) => {
      const label = backupLabel(name);
      return label === null ? [] : [{ name, label }];
    });
    entries.push(...found.sort((a, b) => (a.name < b.name ? 1 : a.name > b.name ? -1 : 0)));
  }
  if (folder !== null && folder !== local) {
    for (const copy of await listBackupFiles(platform.files, folder)) {
      entries.push({ name: copy.name, label: momentText(new Date(copy.at)), from: folder });
    }
  }
  return { entries, folder };
}

/** Closing the list: a place picked on the first screen only to restore from is not kept. */
export async function closeRestoreList(platform: Platform, firstScreen: boolean): Promise<void> {
  if (firstScreen) await platform.backupPlace?.forget().catch(() => {});
}

/** Whether the restored state is to reach the other PCs too. */
export function restoreSyncs(platform: Platform): boolean {
  const status = syncStatus.value;
  return platform.syncStore !== undefined && status.on && status.problem !== 'key';
}

/** The restore, once asked: answers the name the host restored, or fails with the reason. */
export function restoreEntry(platform: Platform, entry: RestoreEntry, syncing: boolean): Promise<string> {
  const { db, files, clock } = platform;
  return queueSyncTask(async () => {
    const restore = platform.restoreBackup;
    if (!restore) throw new Error('This platform cannot restore backups.');
    const name = entry.from === undefined ? entry.name : await copyIntoBackups(files, entry.from, entry.name);
    await backupDatabase(db, files, clock, 'manual', name);
    const undo = syncing ? await prepareRestoreForSync(syncContext(platform)) : async () => {};
    try {
      await restore(name);
    } catch (failure) {
      await undo();
      throw failure;
    }
    stopSyncRuns();
    return name;
  });
}

/**
 * Asks, restores and reloads the page 600 ms later; answers false when it did
 * not restore (a refusal, or a failure already shown).
 */
export async function askAndRestore(
  platform: Platform,
  entry: RestoreEntry,
  reload: () => void,
  busy: (on: boolean) => void = () => {},
): Promise<boolean> {
  const syncing = restoreSyncs(platform);
  const moment = entry.label.split(' · ')[0];
  const others = syncing ? ', on every PC that syncs with this one. Changes made since then on any of them are replaced' : '';
  const yes = await ask({
    title: 'Restore this backup?',
    body: `Your data goes back to how it was on ${moment}${others}. Tolvar first saves a backup of your data as it is now, so you can undo this.`,
    confirm: 'Restore backup',
    danger: true,
  });
  if (yes !== true) return false;
  busy(true);
  try {
    await restoreEntry(platform, entry, syncing);
  } catch (failure) {
    showToast("The backup wasn't restored", { kind: 'error', body: failureText(failure) });
    busy(false);
    return false;
  }
  showToast('Backup restored', { body: 'Tolvar is reloading your data.' });
  setTimeout(reload, reloadDelayMs);
  return true;
}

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
import { folderOf, joinPath } from '../lib/paths';
import { momentText } from './backup-texts';
import { backupDatabase, backupNameTime, backupsFolder, copyIntoBackups, type RestoreBackups, restoreBackupNames } from '../backups/backups';
import { listBackupFiles } from '../backups/copies';
import { backupPlaceState } from './place-scheduler';
import { holdNumbersRecord } from '../backups/numbers-record';
import { keepAfterRestore, lossText, readBackupLoss, sentGoneNotice, sentGoneText, type RestoreLoss } from './restore-check';

export interface RestoreEntry {
  name: string;
  label: string;
  /** The backup place folder, for its copies only. */
  from?: string;
}

export const restoreFromPlaceTitle = 'Choose the drive or folder your Tolvar backup is on';
export const reloadDelayMs = 600;

const labelPattern = /^tolvar-(\d{4})-(\d{2})-(\d{2})-(\d{2})(\d{2})(\d{2})?(?:-\d+)?(-manual)?\.db$/;

function nameMoment(name: string): Date | null {
  const m = labelPattern.exec(name);
  if (!m) return null;
  const [y, mo, d, h, mi] = m.slice(1, 6).map(Number) as [number, number, number, number, number];
  return new Date(y, mo - 1, d, h, mi, m[6] === undefined ? 0 : Number(m[6]));
}

/**
 * "Mar 7, 2025, 9:15 AM · made by you", "… · daily", or for a name among `beforeRestore`
 * "… · before restoring the copy of Mar 6, 2025, 5:00 PM" ("… · before a restore" when the copy
 * it replaced is not known); null for a name that is no backup.
 */
export function backupLabel(name: string, beforeRestore: RestoreBackups = new Map()): string | null {
  const at = nameMoment(name);
  if (at === null) return null;
  let made = name.endsWith('-manual.db') ? 'made by you' : 'daily';
  if (made === 'made by you' && beforeRestore.has(name)) {
    const replaced = beforeRestore.get(name);
    const then = replaced === null || replaced === undefined ? null : nameMoment(replaced);
    made = then === null ? 'before a restore' : `before restoring the copy of ${momentText(then)}`;
  }
  return `${momentText(at)} · ${made}`;
}

/** This PC's backups in the Backups folder, newest moment first. */
async function localEntries(platform: Platform): Promise<RestoreEntry[]> {
  const local = backupsFolder(platform.files);
  const names = await platform.files.list(local).catch(() => [] as string[]);
  const beforeRestore = await restoreBackupNames(platform.files);
  const own = names.flatMap((name) => {
    const label = backupLabel(name, beforeRestore);
    return label === null ? [] : [{ name, label, at: backupNameTime(name) ?? 0 }];
  });
  // By the moment the data is from; of one moment, the later name (a "-2" copy, a manual one) first.
  own.sort((a, b) => b.at - a.at || (a.name < b.name ? 1 : a.name > b.name ? -1 : 0));
  return own.map(({ name, label }) => ({ name, label }));
}

/**
 * The backups to offer: this PC's, newest moment first, then the copies at the place. The first
 * screen offers this PC's Backups folder at once when it holds any, and otherwise (or with
 * `pick`) the copies of a drive or folder the user picks. Null when that pick was cancelled or
 * refused.
 */
export async function listRestoreEntries(
  platform: Platform,
  firstScreen: boolean,
  options: { pick?: boolean } = {},
): Promise<{ entries: RestoreEntry[]; folder: string | null } | null> {
  let folder = backupPlaceState.value.folder;
  if (firstScreen && options.pick !== true) {
    const own = await localEntries(platform);
    if (own.length > 0) return { entries: own, folder: null };
  }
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
  if (!firstScreen || pickedLocal) entries.push(...(await localEntries(platform)));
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

/**
 * The restore, once asked: answers the name the host restored, or fails with
 * the reason. `loss` is what the comparison before the question found; the
 * numbers it holds stay out of use in the restored data.
 */
export function restoreEntry(
  platform: Platform,
  entry: RestoreEntry,
  syncing: boolean,
  loss: RestoreLoss | null = null,
  step: (text: string) => void = () => {},
): Promise<string> {
  const { db, files, clock } = platform;
  return queueSyncTask(async () => {
    const restore = platform.restoreBackup;
    if (!restore) throw new Error('This platform cannot restore backups.');
    if (entry.from !== undefined) step('Copying the backup from the backup place…');
    const name = entry.from === undefined ? entry.name : await copyIntoBackups(files, entry.from, entry.name);
    step('Saving a backup of your data as it is now…');
    await backupDatabase(db, files, clock, 'restore', name);
    const undo = syncing ? await prepareRestoreForSync(syncContext(platform)) : async () => {};
    step('Restoring the backup…');
    try {
      await restore(name);
    } catch (failure) {
      await undo();
      throw failure;
    }
    stopSyncRuns();
    // The record beside the database keeps the numbers the restored data lacks until the reload takes them in.
    holdNumbersRecord();
    await keepAfterRestore(db, clock, loss);
    return name;
  });
}

/** What the restore is doing, as the list shows it at once; "" while the question waits, null once it is over. */
export type RestoreProgress = (step: string | null) => void;

export const readingBackupText = 'Reading the backup…';
export const reloadingText = 'Tolvar is reloading your data.';

/**
 * Asks, restores and reloads the page 600 ms later; answers false when it did
 * not restore (a refusal, or a failure already shown). `progress` hears each
 * step from the first moment, so the list never sits silent while a backup is read.
 */
export async function askAndRestore(
  platform: Platform,
  entry: RestoreEntry,
  reload: () => void,
  progress: RestoreProgress = () => {},
): Promise<boolean> {
  const syncing = restoreSyncs(platform);
  const moment = entry.label.split(' · ')[0];
  const others = syncing ? ', on every PC that syncs with this one. Changes made since then on any of them are replaced' : '';
  progress(readingBackupText);
  const path = joinPath(entry.from ?? backupsFolder(platform.files), entry.name);
  const loss = await readBackupLoss(platform.db, platform.files, path);
  const lost = loss === null ? '' : ` ${lossText(loss)}`;
  progress('');
  const yes = await ask({
    title: 'Restore this backup?',
    body: `Your data goes back to how it was on ${moment}${others}.${lost} Tolvar first saves a backup of your data as it is now, so you can undo this.`,
    confirm: 'Restore backup',
    danger: true,
  });
  if (yes !== true) {
    progress(null);
    return false;
  }
  let gone: string | null = null;
  try {
    await restoreEntry(platform, entry, syncing, loss, progress);
    gone = await sentGoneText(platform.db, loss).catch(() => null);
  } catch (failure) {
    showToast("The backup wasn't restored", { kind: 'error', body: failureText(failure) });
    progress(null);
    return false;
  }
  progress(reloadingText);
  if (gone !== null) {
    // The page reloads only once the user has read which sent invoices the data no longer holds.
    await ask(sentGoneNotice(gone));
    reload();
    return true;
  }
  showToast('Backup restored', { body: reloadingText });
  setTimeout(reload, reloadDelayMs);
  return true;
}

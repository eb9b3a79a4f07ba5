// The backups the damaged-database screen offers: the newest of this PC's and
// the backup place's that pass the restore's own checks, and putting one back.

import { folderOf, joinPath } from '../lib/paths';
import type { DatabaseRepair } from '../platform/types';
import { momentText } from './backup-texts';
import { backupNameTime, backupsFolder, copyIntoBackups, isBackupName } from '../backups/backups';
import { listBackupFiles } from '../backups/copies';
import { backupLabel } from './restore';

export interface GoodBackup {
  name: string;
  /** The folder it is in: the local Backups folder or the backup place. */
  folder: string;
  /** True for a copy at the backup place. */
  placed: boolean;
  at: number;
  size: number;
  label: string;
}

/** How many good backups the screen offers; older ones are not checked. */
export const goodBackupsShown = 3;

interface Candidate {
  name: string;
  folder: string;
  placed: boolean;
  at: number;
}

async function candidates(repair: DatabaseRepair): Promise<Candidate[]> {
  const local = backupsFolder(repair.files);
  const names = await repair.files.list(local).catch(() => [] as string[]);
  const found: Candidate[] = names.flatMap((name) => {
    const at = isBackupName(name) ? backupNameTime(name) : null;
    return at === null ? [] : [{ name, folder: local, placed: false, at }];
  });
  const place = await repair.backupPlace().catch(() => null);
  if (place !== null) {
    for (const copy of await listBackupFiles(repair.files, place)) found.push({ name: copy.name, folder: place, placed: true, at: copy.at });
  }
  // Newest first; at the same moment this PC's copy goes first, being the one restored without a copy.
  return found.sort((a, b) => b.at - a.at || Number(a.placed) - Number(b.placed));
}

/**
 * The newest backups, this PC's and the backup place's, that pass the
 * restore's own checks, newest first, at most `goodBackupsShown`. `progress`
 * hears how many files have been checked of how many there are.
 */
export async function findGoodBackups(
  repair: DatabaseRepair,
  progress: (checked: number, total: number) => void = () => {},
): Promise<GoodBackup[]> {
  const all = await candidates(repair);
  const good: GoodBackup[] = [];
  for (let i = 0; i < all.length && good.length < goodBackupsShown; i++) {
    progress(i, all.length);
    const { name, folder, placed, at } = all[i]!;
    const path = joinPath(folder, name);
    try {
      await repair.checkBackup(path);
    } catch {
      continue;
    }
    const info = await repair.files.info(path).catch(() => null);
    if (info === null) continue;
    const label = placed ? `${momentText(new Date(at))} · on the backup drive` : (backupLabel(name) ?? momentText(new Date(at)));
    good.push({ name, folder, placed, at, size: info.size, label });
  }
  progress(all.length, all.length);
  return good;
}

/** "840 KB", "12.4 MB", "1.2 GB". */
export function sizeText(bytes: number): string {
  const units = ['bytes', 'KB', 'MB', 'GB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit++;
  }
  if (unit === 0) return `${bytes} bytes`;
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}

/**
 * Restores a good backup over the damaged file, which the host keeps beside it; a copy at the place is brought in first.
 *
 * Without the Settings restore's sync handover, on purpose: that one makes the other PCs go back
 * too, and here only this PC's file was lost. The restored file is an older state of this same
 * PC, which the next sync brings level with the others like a PC that was away: what it had
 * already sent comes back from the folder, nothing is sent twice, and no other PC loses work.
 */
export async function restoreGoodBackup(repair: DatabaseRepair, backup: GoodBackup): Promise<void> {
  const name = backup.placed ? await copyIntoBackups(repair.files, backup.folder, backup.name) : backup.name;
  await repair.restore(name);
}

/** The folder the damaged file is kept in. */
export function damagedFolder(repair: DatabaseRepair): string {
  return folderOf(repair.dbPath);
}

// The backups the damaged-database screen offers: the newest of this PC's and
// the backup place's that pass the restore's own checks, and putting one back.

import { setDateFormat } from '../lib/days';
import { givenEstimateNumbers } from '../invoicing/estimates';
import { givenInvoiceNumbers } from '../invoicing/numbers';
import { folderOf, joinPath } from '../lib/paths';
import { applyPrefs, systemFormats } from '../lib/settings';
import type { DatabaseRepair } from '../platform/types';
import { momentText } from './backup-texts';
import { backupNameTime, backupsFolder, copyIntoBackups, isBackupName, restoreBackupNames } from '../backups/backups';
import { listBackupFiles } from '../backups/copies';
import { backupLabel } from './restore';
import { readBackup } from './restore-check';
import { type DamageRestoreNote, storeDamageRestoreNote, takeDamageRestoreNote } from '../backups/restore-note';
import { readNumbersRecord, recordOf } from '../backups/numbers-record';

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
  const found: (Candidate & { size: number })[] = [];
  for (let i = 0; i < all.length && found.length < goodBackupsShown; i++) {
    progress(i, all.length);
    const candidate = all[i]!;
    const path = joinPath(candidate.folder, candidate.name);
    try {
      await repair.checkBackup(path);
    } catch {
      continue;
    }
    const info = await repair.files.info(path).catch(() => null);
    if (info === null) continue;
    found.push({ ...candidate, size: info.size });
  }
  progress(all.length, all.length);
  // The moments in the user's own formats: the newest whole backup holds them; the system's stand in.
  await useFormatsOf(repair, found[0]);
  const beforeRestore = await restoreBackupNames(repair.files);
  return found.map(({ name, folder, placed, at, size }) => ({
    name,
    folder,
    placed,
    at,
    size,
    label: placed ? `${momentText(new Date(at))} · on the backup drive` : (backupLabel(name, beforeRestore) ?? momentText(new Date(at))),
  }));
}

/** Puts the system's formats in place, then the settings of the backup when it can be read. */
async function useFormatsOf(repair: DatabaseRepair, backup: Candidate | undefined): Promise<void> {
  setDateFormat(systemFormats(repair.locale).dateFormat);
  const { readBytes } = repair.files;
  if (!backup || !readBytes) return;
  await readBackup({ readBytes }, joinPath(backup.folder, backup.name), (db) => applyPrefs({ db, locale: repair.locale }));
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
  const note = await numbersSince(repair, backup);
  const name = backup.placed ? await copyIntoBackups(repair.files, backup.folder, backup.name) : backup.name;
  // Read by the page that starts after the restore, which keeps these numbers out of use.
  storeDamageRestoreNote(note);
  try {
    await repair.restore(name);
  } catch (failure) {
    takeDamageRestoreNote();
    throw failure;
  }
}

/**
 * The invoice and estimate numbers given since the backup, as the newer
 * copies (whole or not) and the documents in the Invoices folder tell them:
 * the damaged file itself can't be read.
 */
export async function numbersSince(repair: DatabaseRepair, backup: Pick<GoodBackup, 'at'>): Promise<DamageRestoreNote> {
  const note: DamageRestoreNote = { invoiceNumbers: [], estimateNumbers: [], sent: [], documented: [] };
  const { readBytes } = repair.files;
  if (readBytes) {
    for (const newer of (await candidates(repair)).filter((c) => c.at > backup.at)) {
      await readBackup({ readBytes }, joinPath(newer.folder, newer.name), async (db) => {
        note.invoiceNumbers.push(...(await givenInvoiceNumbers(db)));
        note.estimateNumbers.push(...(await givenEstimateNumbers(db)));
        const sent = await db.all<{ number: string }>("select number from invoices where state <> 'draft'");
        note.sent.push(...sent.map((r) => r.number), ...(await recordOf(db)).sent);
      });
    }
  }
  // The record beside the database holds every number given until the file was damaged.
  const record = await readNumbersRecord(repair.files);
  if (record !== null) {
    note.invoiceNumbers.push(...record.invoices, ...record.sent);
    note.estimateNumbers.push(...record.estimates);
    note.sent.push(...record.sent);
  }
  note.sent = [...new Set(note.sent)];
  // Sending saves the invoice's PDF as "<number> <client>.pdf" (and its e-invoice beside it).
  const documents = await repair.files.list(joinPath(repair.files.dataDir(), 'Invoices')).catch(() => [] as string[]);
  for (const file of documents) {
    const number = /^(\S+) .+\.(pdf|xml)$/i.exec(file)?.[1];
    if (number !== undefined) note.documented.push(number);
  }
  note.invoiceNumbers.push(...note.documented);
  return note;
}

/** The folder the damaged file is kept in. */
export function damagedFolder(repair: DatabaseRepair): string {
  return folderOf(repair.dbPath);
}

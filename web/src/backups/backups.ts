// Local backups: complete copies of the database made by SQLite's VACUUM INTO in
// the data folder's "Backups" folder, where the host's restore looks for them.
// Automatic and manual backups each keep their own ten newest files.

import { isDiskFull } from '../lib/disk-full';
import { rawFailureText } from '../lib/file-failure';
import { joinPath } from '../lib/paths';
import { getSetting, setSetting } from '../lib/settings';
import { asOwnNote, unwritablePrefix } from '../lib/unsaved';
import type { Clock, DbHandle, PlatformFiles } from '../platform/types';

/** What made a backup: the user, the daily run, or a restore about to replace the data. */
export type BackupKind = 'manual' | 'auto' | 'restore';

/** The files a backup uses; a restore's backup also notes its kind beside it. */
export type BackupFiles = Pick<PlatformFiles, 'dataDir' | 'ensureDir' | 'list' | 'remove'> &
  Partial<Pick<PlatformFiles, 'readBytes' | 'writeWhole'>>;

// The names the host restores carry only "-manual" or nothing; which of the
// manual ones a restore made is noted in this file of the data folder.
export const backupKindsName = 'backup-kinds.json';

/**
 * The copies a restore made of the data it replaced, each with the name of the backup that
 * restore put back (null where it is not known).
 */
export type RestoreBackups = ReadonlyMap<string, string | null>;

export const backupsFolderName = 'Backups';

/** Files kept per kind: the new one and its nine predecessors. */
export const backupsKept = 10;

// The names the host's restore accepts too; hours and minutes alone are read,
// seconds are always written.
const backupNamePattern = /^tolvar-\d{4}-\d{2}-\d{2}-\d{4}(\d{2})?(-\d+)?(-manual)?\.db$/;

const manualMark = '-manual';

/** Whether the name is one of this program's backups (case counts). */
export function isBackupName(name: string): boolean {
  return backupNamePattern.test(name);
}

/** The local moment a backup's name gives (seconds when written), or null for any other name. */
export function backupNameTime(name: string): number | null {
  const m = /^tolvar-(\d{4})-(\d{2})-(\d{2})-(\d{2})(\d{2})(\d{2})?(?:-\d+)?(?:-manual)?\.db$/.exec(name);
  if (!m) return null;
  const [y, mo, d, h, mi] = m.slice(1, 6).map(Number) as [number, number, number, number, number];
  return new Date(y, mo - 1, d, h, mi, m[6] === undefined ? 0 : Number(m[6])).getTime();
}

/** The names of the backups a restore made, as noted; none when the note is missing or unreadable. */
export async function restoreBackupNames(
  files: Pick<PlatformFiles, 'dataDir'> & Partial<Pick<PlatformFiles, 'readBytes'>>,
): Promise<RestoreBackups> {
  try {
    const bytes = await files.readBytes!(joinPath(files.dataDir(), backupKindsName));
    const noted: unknown = JSON.parse(new TextDecoder().decode(bytes));
    // Earlier versions noted the names alone, in a list.
    if (Array.isArray(noted)) return new Map(noted.filter((name): name is string => typeof name === 'string').map((name) => [name, null]));
    if (typeof noted !== 'object' || noted === null) return new Map();
    return new Map(
      Object.entries(noted as Record<string, unknown>).map(([name, replaced]) => [name, typeof replaced === 'string' ? replaced : null]),
    );
  } catch {
    return new Map();
  }
}

async function noteRestoreBackups(files: BackupFiles, noted: RestoreBackups): Promise<void> {
  if (!files.writeWhole) return;
  const path = joinPath(files.dataDir(), backupKindsName);
  const sorted = Object.fromEntries([...noted].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));
  await files.writeWhole(path, new TextEncoder().encode(JSON.stringify(sorted)));
}

/** Whether a backup name is of a manual backup. */
export function isManualBackupName(name: string): boolean {
  return name.endsWith(`${manualMark}.db`);
}

function pad(n: number, width = 2): string {
  return String(n).padStart(width, '0');
}

/** "YYYY-MM-DD-HHMMSS" of the moment in this computer's time zone. */
export function backupStamp(ms: number): string {
  const d = new Date(ms);
  return (
    `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}-` +
    `${pad(d.getHours())}${pad(d.getMinutes())}${pad(d.getSeconds())}`
  );
}

/** The Backups folder of the data folder. */
export function backupsFolder(files: Pick<PlatformFiles, 'dataDir'>): string {
  return joinPath(files.dataDir(), backupsFolderName);
}

/**
 * Copies the backup `name` of another folder (the backup place) into the
 * Backups folder, the only place the host restores from; answers the name it
 * got there ("-2", "-3"… added when the name is taken).
 */
export async function copyIntoBackups(
  files: Pick<PlatformFiles, 'dataDir' | 'ensureDir' | 'list' | 'copyIn'>,
  from: string,
  name: string,
): Promise<string> {
  const folder = backupsFolder(files);
  await files.ensureDir(folder);
  const taken = new Set(await files.list(folder).catch(() => [] as string[]));
  let local = name;
  for (let n = 2; taken.has(local); n++) local = name.replace(/\.db$/, `-${n}.db`);
  await files.copyIn(joinPath(from, name), joinPath(folder, local));
  return local;
}

/**
 * Makes one backup and answers its full path. Retention then removes the
 * oldest files of the same kind beyond ten, never `keepName` (the backup a
 * restore is about to put back). A full disk or a Backups folder SQLite cannot write into
 * fails in Tolvar's words, every other failure as it came; `lastBackupDate` moves only once
 * the copy and the retention have succeeded, and a data file that takes no writes leaves the
 * copy made (the day is then remembered until the window closes).
 */
export async function backupDatabase(
  db: DbHandle,
  files: BackupFiles,
  clock: Clock,
  kind: BackupKind = 'manual',
  keepName?: string,
): Promise<string> {
  const folder = backupsFolder(files);
  await files.ensureDir(folder);
  const existing = new Set(await files.list(folder));
  const mark = kind === 'auto' ? '' : manualMark;
  let name = `tolvar-${backupStamp(clock.now())}${mark}.db`;
  for (let n = 2; existing.has(name); n++) name = `tolvar-${backupStamp(clock.now())}-${n}${mark}.db`;
  const path = joinPath(folder, name);
  // Through the queue: VACUUM cannot run inside a transaction.
  try {
    await db.run('VACUUM INTO ?', [path]);
  } catch (failure) {
    throw copyFailure(failure);
  }

  const manual = kind !== 'auto';
  const listed = await files.list(folder);
  const older = listed
    .filter((other) => isBackupName(other) && other !== name && other !== keepName && isManualBackupName(other) === manual)
    .sort((a, b) => (a < b ? 1 : a > b ? -1 : 0));
  const removed = older.slice(backupsKept - 1);
  for (const old of removed) await files.remove(joinPath(folder, old));

  const noted = await restoreBackupNames(files);
  if (kind === 'restore' || removed.some((old) => noted.has(old))) {
    const present = new Set(listed);
    const kept = new Map([...noted].filter(([other]) => present.has(other) && !removed.includes(other)));
    if (kind === 'restore') kept.set(name, keepName ?? null);
    await noteRestoreBackups(files, kept);
  }

  try {
    await asOwnNote(() => setSetting(db, 'lastBackupDate', clock.today()));
  } catch (failure) {
    // The copy only reads the data file: a file that takes no writes still has today's copy.
    if (!(typeof failure === 'string' && failure.startsWith(unwritablePrefix))) throw failure;
    madeWithoutNote.set(db, clock.today());
  }
  return path;
}

/** The day a backup was made while the data file took no writes, so its date stayed unsaved. */
const madeWithoutNote = new WeakMap<DbHandle, string>();

export const backupFullMessage = 'There is no room for the backup: the disk is full. Make room on it and back up again.';
export const backupFolderMessage =
  "Tolvar can't write the backup into its Backups folder. Check that the folder is there and that your user account may change it.";

/** What the copy met, in Tolvar's words where SQLite's are its own; every other failure passes on. */
function copyFailure(failure: unknown): unknown {
  if (isDiskFull(failure)) return new Error(backupFullMessage);
  if (/unable to open database file/.test(rawFailureText(failure))) return new Error(backupFolderMessage);
  return failure;
}

/** Today's automatic backup, unless a backup of either kind was made today; answers its path. */
export async function backupIfDue(db: DbHandle, files: BackupFiles, clock: Clock): Promise<string | undefined> {
  const today = clock.today();
  if (madeWithoutNote.get(db) === today || (await getSetting<unknown>(db, 'lastBackupDate', null)) === today) return undefined;
  return backupDatabase(db, files, clock, 'auto');
}

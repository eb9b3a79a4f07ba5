// Copies at the backup place: a whole database file named by its moment, and a
// "Files" folder that mirrors the receipts, attachments and logo kept under the
// data folder. Old copies are thinned out to the last day's and one a day for
// a month. Files home repairs stored paths after the data folder has moved.

import { isDiskFull } from '../lib/disk-full';
import { folderOf, joinPath, pathUnderFolder } from '../lib/paths';
import { getSetting, setSetting } from '../lib/settings';
import { asOwnNote } from '../lib/unsaved';
import type { Clock, DbHandle, PlatformFiles } from '../platform/types';
import { backupStamp, backupsFolder } from './backups';

/** What a copy and files home use of the files. */
export type PlaceFiles = Pick<PlatformFiles, 'dataDir' | 'ensureDir' | 'list' | 'remove' | 'copyIn' | 'readBytes'>;

export const placeFilesFolder = 'Files';
export const placeTempName = '~to-backup-place.db';
export const placeUnreachableMessage = "The drive or folder can't be reached.";
export const placeFullMessage =
  'The backup drive is full. Free some space on it or choose another drive, and Tolvar copies there by itself.';

const dayMs = 86_400_000;
const keptDays = 30;
const keptOfLastDay = 24;

const placeNamePattern = /^tolvar-(\d{4})-(\d{2})-(\d{2})-(\d{2})(\d{2})(\d{2})\.db$/;

export function placeBackupName(ms: number): string {
  return `tolvar-${backupStamp(ms)}.db`;
}

/** The local moment a copy's name gives, or null for any other name. */
export function placeBackupTime(name: string): number | null {
  const m = placeNamePattern.exec(name);
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1).map(Number) as [number, number, number, number, number, number];
  return new Date(y, mo - 1, d, h, mi, s).getTime();
}

/** The names to keep, in their given order: every undated name, the last day's 24 newest and each day's newest for 30 days. */
export function placeBackupsToKeep(names: readonly string[], now: number): string[] {
  const dated = names
    .map((name) => ({ name, at: placeBackupTime(name) }))
    .filter((entry): entry is { name: string; at: number } => entry.at !== null)
    .sort((a, b) => b.at - a.at);
  const kept = new Set(names.filter((name) => placeBackupTime(name) === null));
  dated.filter((entry) => now - entry.at < dayMs).slice(0, keptOfLastDay).forEach((entry) => kept.add(entry.name));
  const days = new Set<string>();
  for (const { name, at } of dated) {
    const day = name.slice(7, 17);
    if (days.has(day) || now - at >= keptDays * dayMs) continue;
    days.add(day);
    kept.add(name);
  }
  return names.filter((name) => kept.has(name));
}

export interface PlaceBackupFile {
  name: string;
  path: string;
  at: number;
}

/** The copies in the folder, newest first; nothing when it cannot be read. */
export async function listBackupFiles(files: Pick<PlatformFiles, 'list'>, folder: string): Promise<PlaceBackupFile[]> {
  const names = await files.list(folder).catch(() => [] as string[]);
  return names
    .flatMap((name) => {
      const at = placeBackupTime(name);
      return at === null ? [] : [{ name, path: joinPath(folder, name), at }];
    })
    .sort((a, b) => b.at - a.at);
}

/** One stored file: a receipt carries its expense's last change. */
interface StoredFile {
  path: string;
  kind: 'receipt' | 'attachment' | 'logo';
  updatedAt?: number;
}

async function logoPath(db: DbHandle): Promise<string | null> {
  const business = await getSetting<unknown>(db, 'business', null);
  if (typeof business !== 'object' || business === null) return null;
  const path = (business as { logoPath?: unknown }).logoPath;
  return typeof path === 'string' && path !== '' ? path : null;
}

async function storedFiles(db: DbHandle): Promise<StoredFile[]> {
  const receipts = await db.all<{ p: string; u: number }>(
    "select receipt_path as p, updated_at as u from expenses where receipt_path is not null and receipt_path != ''",
  );
  const attachments = await db.all<{ p: string }>("select path as p from invoice_attachments where path != ''");
  const logo = await logoPath(db);
  return [
    ...receipts.map((r): StoredFile => ({ path: r.p, kind: 'receipt', updatedAt: r.u })),
    ...attachments.map((r): StoredFile => ({ path: r.p, kind: 'attachment' })),
    ...(logo === null ? [] : [{ path: logo, kind: 'logo' } as StoredFile]),
  ];
}

/** The receipts, attachments and logo the database points to, each once. */
export async function storedFilePaths(db: DbHandle): Promise<string[]> {
  return [...new Set((await storedFiles(db)).map((file) => file.path))];
}

/**
 * Whether a file exists, reading each folder's listing once. Names are
 * compared exactly: two names that differ by case are two files here.
 */
export function fileExistsCached(files: Pick<PlatformFiles, 'list'>): (path: string) => Promise<boolean> {
  const listings = new Map<string, Promise<Set<string>>>();
  return async (path) => {
    const at = path.lastIndexOf('/');
    const folder = path.slice(0, at);
    let listing = listings.get(folder);
    if (!listing) {
      listing = files.list(folder).then(
        (names) => new Set(names),
        () => new Set<string>(),
      );
      listings.set(folder, listing);
    }
    return (await listing).has(path.slice(at + 1));
  };
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  return a.length === b.length && a.every((byte, i) => byte === b[i]);
}

export interface CopyOptions {
  /** The place was chosen in this page run, so its folder may be made. */
  chosen?: boolean;
  /**
   * Receipts of expenses changed from this moment on are compared with their
   * copy at the place; without it (the page run's first copy) every receipt is.
   */
  since?: number;
}

/**
 * Makes one copy at the place and answers its path. Every failure passes on;
 * `backupPlaceAt` moves only once the files and the retention have succeeded.
 */
export async function writeBackupCopy(
  db: DbHandle,
  files: PlaceFiles,
  clock: Clock,
  place: string,
  options: CopyOptions = {},
): Promise<string> {
  const now = clock.now();
  const backups = backupsFolder(files);
  await files.ensureDir(backups);
  const temp = joinPath(backups, placeTempName);
  await files.remove(temp);
  const name = placeBackupName(now);
  const target = joinPath(place, name);

  // An unplugged drive can leave its empty mount point behind; making the
  // folder there would put the copy on this disk and call it made.
  if (options.chosen === true || (await getSetting<unknown>(db, 'backupPlaceAt', null)) === null) {
    await files.ensureDir(place);
  } else if ((await files.list(place)).length === 0) {
    throw new Error(placeUnreachableMessage);
  }

  let failure: unknown = null;
  try {
    // Through the queue: VACUUM cannot run inside a transaction.
    await db.run('VACUUM INTO ?', [temp]);
    try {
      await files.copyIn(temp, target);
    } catch (error) {
      // A drive that Tolvar's own older copies filled frees itself: retention runs first this time.
      if (!isDiskFull(error) || (await removeOldCopies(files, place, now, null)) === 0) throw error;
      await files.copyIn(temp, target);
    }
  } catch (error) {
    failure = error;
  }
  try {
    await files.remove(temp);
  } catch (error) {
    failure ??= error;
  }
  if (failure !== null) throw fullOrAsIs(failure);

  try {
    await copyStoredFiles(db, files, place, options.since);
  } catch (error) {
    throw fullOrAsIs(error);
  }

  await removeOldCopies(files, place, now, name);

  await setSetting(db, 'backupPlaceAt', clock.now());
  return target;
}

/** A full drive says so; the copy at the place failed only for want of room. */
function fullOrAsIs(failure: unknown): unknown {
  return isDiskFull(failure) ? new Error(placeFullMessage) : failure;
}

/**
 * Removes the copies at the place that retention does not keep, never `keep` (the copy just
 * made) nor, when no copy was just made, the newest copy there, so the drive always holds one
 * whole copy. Answers how many were removed.
 */
async function removeOldCopies(files: PlaceFiles, place: string, now: number, keep: string | null): Promise<number> {
  const names = await files.list(place);
  const kept = new Set(placeBackupsToKeep(names, now));
  if (keep === null) {
    const dated = names.filter((other) => placeBackupTime(other) !== null).sort();
    if (dated.length > 0) kept.add(dated[dated.length - 1]!);
  }
  let removed = 0;
  for (const other of names) {
    if (kept.has(other) || other === keep) continue;
    await files.remove(joinPath(place, other));
    removed += 1;
  }
  return removed;
}

/**
 * Copies each stored file under the data folder into the place's "Files".
 * The logo keeps its name when replaced, and so does a receipt replaced in
 * place, so those are compared with their copy; attachments get a new name
 * every time and are copied once.
 */
async function copyStoredFiles(db: DbHandle, files: PlaceFiles, place: string, since: number | undefined): Promise<void> {
  const dataDir = files.dataDir();
  const compare = new Map<string, boolean>();
  for (const file of await storedFiles(db)) {
    const wanted =
      file.kind === 'logo' || (file.kind === 'receipt' && (since === undefined || (file.updatedAt ?? 0) >= since));
    compare.set(file.path, (compare.get(file.path) ?? false) || wanted);
  }
  const exists = fileExistsCached(files);
  for (const [path, check] of compare) {
    const rel = pathUnderFolder(path, dataDir);
    if (rel === null) continue;
    const dest = joinPath(place, placeFilesFolder, rel);
    if (!(await exists(path))) continue;
    if (await exists(dest)) {
      if (!check) continue;
      const [mine, theirs] = await Promise.all([files.readBytes(path), files.readBytes(dest)]);
      if (sameBytes(mine, theirs)) continue;
    } else {
      await files.ensureDir(folderOf(dest));
    }
    await files.copyIn(path, dest);
  }
}

/**
 * Points the stored paths into the data folder after it has moved, fetching
 * files missing there from the place's "Files". The first run only records
 * the data folder.
 */
export async function relocateFilesHome(db: DbHandle, files: PlaceFiles, place: string | null): Promise<void> {
  const home = files.dataDir();
  const old = await getSetting<unknown>(db, 'filesHome', null);
  if (old === home) return;
  if (typeof old !== 'string' || old === '') {
    // Tolvar's own note: a data file that takes no writes leaves the sidebar's saved state alone.
    await asOwnNote(() => setSetting(db, 'filesHome', home));
    return;
  }
  const exists = fileExistsCached(files);
  const moved = new Map<string, string>();
  const move = async (path: string): Promise<string | null> => {
    const rel = pathUnderFolder(path, old);
    if (rel === null) return null;
    const known = moved.get(path);
    if (known !== undefined) return known;
    const fresh = joinPath(home, rel);
    if (place !== null && !(await exists(fresh))) {
      const copy = joinPath(place, placeFilesFolder, rel);
      if (await exists(copy)) {
        await files.ensureDir(folderOf(fresh));
        await files.copyIn(copy, fresh);
      }
    }
    moved.set(path, fresh);
    return fresh;
  };

  const receipts = await db.all<{ id: number; p: string }>(
    "select id, receipt_path as p from expenses where receipt_path is not null and receipt_path != ''",
  );
  const attachments = await db.all<{ id: number; p: string }>("select id, path as p from invoice_attachments where path != ''");
  const updates: [string, (string | number)[]][] = [];
  for (const row of receipts) {
    const fresh = await move(row.p);
    if (fresh !== null) updates.push(['update expenses set receipt_path = ? where id = ?', [fresh, row.id]]);
  }
  for (const row of attachments) {
    const fresh = await move(row.p);
    if (fresh !== null) updates.push(['update invoice_attachments set path = ? where id = ?', [fresh, row.id]]);
  }
  const logo = await logoPath(db);
  const freshLogo = logo === null ? null : await move(logo);

  await db.tx(async (tx) => {
    for (const [sql, params] of updates) await tx.run(sql, params);
    if (freshLogo !== null) {
      const business = await getSetting<Record<string, unknown>>(tx, 'business', {});
      await setSetting(tx, 'business', { ...business, logoPath: freshLogo });
    }
    await setSetting(tx, 'filesHome', home);
  });
}

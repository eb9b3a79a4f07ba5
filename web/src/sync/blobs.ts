// Receipts, invoice attachments and the logo travel as sealed blobs in the sync
// folder's "files", named by a keyed hash of their content: equal contents give
// one blob per vault, a blob is never rewritten, and its name tells nothing to
// anyone without the keys. Rows carry a reference to the blob, never a path.

import { baseName, isInsideFolder, joinPath, safeFileName } from '../lib/paths';
import type { Clock, DbHandle, PlatformFiles } from '../platform/types';
import { filesFolder, sealedExtension, type SyncFolderFiles } from './folder';
import { isFileRef, settingFileFields, settingsTable, syncedTable, syncedTables, type FileRef } from './model';
import { isPlainObject } from './rowstates';
import { noteUnreadableFile } from './repairs';
import { hmacId, openBlob, sealBlob, sha256Base64, type SyncKeys } from './seal';

/** What the blob functions need of a sync context. */
export interface BlobContext {
  db: DbHandle;
  files: SyncFolderFiles & Pick<PlatformFiles, 'dataDir'>;
}

/** A changed row's file that could not be read for upload; `id` is null for the logo. */
export interface FailedFile {
  path: string;
  tbl: string;
  id: number | null;
}

export interface UploadResult {
  /** Local path -> the reference of its blob in the sync folder; what capture takes. */
  refs: Map<string, FileRef>;
  failed: FailedFile[];
}

export interface DownloadResult {
  got: number;
  missing: number;
}

/** The blob id of a file's content. */
export async function blobId(keys: Pick<SyncKeys, 'ids'>, content: Uint8Array): Promise<string> {
  return hmacId(keys, `file:${await sha256Base64(content)}`);
}

// Blob ids arrive from other computers and become file names: only the form
// our own ids have may reach a path.
const blobIdPattern = /^[A-Za-z0-9_-]{22}$/;

/** Whether the text has the form of a blob id (22 base64url characters). */
export function isBlobId(id: unknown): id is string {
  return typeof id === 'string' && blobIdPattern.test(id);
}

/** The blob's file name in "files". */
export function blobFileName(id: string): string {
  return `${id}${sealedExtension}`;
}

/** The name a file travels under: its last segment without the row number stored files start with. */
export function travellingName(path: string): string {
  return baseName(path).replace(/^\d+(-\d{1,2})?-/, '') || 'file';
}

/** The folder a fetched file of the table goes to. */
export function downloadFolder(files: Pick<PlatformFiles, 'dataDir'>, table: string): string {
  const data = files.dataDir();
  if (table === 'expenses') return joinPath(data, 'Receipts', 'Synced');
  if (table === 'invoice_attachments') return joinPath(data, 'Attachments', 'Synced');
  if (table === settingsTable) return joinPath(data, 'Logo');
  return joinPath(data, 'Synced');
}

/** The local name of a fetched file: part of the record's uid and of the blob id, then its own name. */
export function downloadName(uid: string, id: string, value: unknown): string {
  const mark = uid.replace(/[^A-Za-z0-9_]/g, '').slice(-6);
  return `${mark}${id.slice(0, 6)}-${isFileRef(value) ? safeFileName(value.name) : 'file'}`;
}

// ---- uploading ----------------------------------------------------------------

async function uploadCandidates(db: DbHandle): Promise<FailedFile[]> {
  const candidates: FailedFile[] = [];
  for (const table of syncedTables) {
    for (const column of table.files ?? []) {
      const rows = await db.all<{ id: number; path: string }>(
        `select t.id as id, t.${column} as path from sync_dirty d join ${table.name} t on t.id = d.row_id ` +
          `where d.tbl = ? and t.${column} is not null and t.${column} != ''`,
        [table.name],
      );
      for (const row of rows) candidates.push({ path: String(row.path), tbl: table.name, id: row.id });
    }
  }
  for (const [key, field] of settingFileFields) {
    const rows = await db.all<{ value: string | null }>(
      'select s.value as value from sync_dirty d join settings s on s.key = d.row_id where d.tbl = ? and d.row_id = ?',
      [settingsTable, key],
    );
    const text = rows[0]?.value;
    if (typeof text !== 'string') continue;
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch {
      continue;
    }
    const path = isPlainObject(value) ? value[field] : undefined;
    if (typeof path === 'string' && path !== '') candidates.push({ path, tbl: settingsTable, id: null });
  }
  return candidates;
}

/**
 * Seals the files of the rows marked changed into the folder's "files", before
 * the pass's capture. A file that cannot be read becomes a failed entry; a
 * blob that cannot be written fails the call. Only files inside the data folder
 * are read: a stored path is this computer's own, and nothing else is sent.
 */
export async function uploadFiles(context: BlobContext, folder: string, keys: Pick<SyncKeys, 'ids' | 'files'>): Promise<UploadResult> {
  const { db, files } = context;
  const refs = new Map<string, FileRef>();
  const failed: FailedFile[] = [];
  const candidates = await uploadCandidates(db);
  if (candidates.length === 0) return { refs, failed };

  const blobs = joinPath(folder, filesFolder);
  await files.ensureDir(blobs);
  const listed = new Set(await files.list(blobs));
  const handled = new Set<string>();
  const dataDir = files.dataDir();
  for (const candidate of candidates) {
    if (handled.has(candidate.path)) continue;
    handled.add(candidate.path);
    let content: Uint8Array;
    try {
      if (!isInsideFolder(candidate.path, dataDir)) throw new Error('outside the data folder');
      content = await files.readBytes(candidate.path);
    } catch {
      failed.push(candidate);
      continue;
    }
    const id = await blobId(keys, content);
    const name = blobFileName(id);
    if (!listed.has(name)) {
      await files.writeWhole(joinPath(blobs, name), await sealBlob(keys.files, id, content));
      listed.add(name);
    }
    refs.set(candidate.path, { file: id, name: travellingName(candidate.path) });
  }
  return { refs, failed };
}

/**
 * Inside the capture's transaction: forgets the notes of files now uploaded,
 * notes the files that could not be read and were never uploaded (a file that
 * travelled before keeps its old reference), and drops the notes of receipts
 * and attachments that their row no longer holds. A logo's note stays until
 * that file is uploaded or the note is dismissed.
 */
export async function noteUnreadableFiles(tx: DbHandle, clock: Clock, upload: UploadResult): Promise<void> {
  await tx.runMany([...upload.refs.keys()].map((path) => ['delete from sync_notes where key = ?', [`file:${path}`]]));
  for (const failed of upload.failed) {
    const known = await tx.all('select 1 from sync_files where path = ? limit 1', [failed.path]);
    if (known.length === 0) await noteUnreadableFile(tx, clock, failed.path, failed.tbl, failed.id);
  }
  await tx.runMany([
    [
      "delete from sync_notes where substr(key, 1, 5) = 'file:' and tbl = 'expenses' and not exists " +
        '(select 1 from expenses e where e.id = sync_notes.row_id and e.receipt_path = substr(sync_notes.key, 6))',
      [],
    ],
    [
      "delete from sync_notes where substr(key, 1, 5) = 'file:' and tbl = 'invoice_attachments' and not exists " +
        '(select 1 from invoice_attachments a where a.id = sync_notes.row_id and a.path = substr(sync_notes.key, 6))',
      [],
    ],
  ]);
}

// ---- fetching -------------------------------------------------------------------

interface MissingFile {
  uid: string;
  field: string;
  file: string;
  tbl: string;
  data: string;
}

/** Where a fetched path is written into the local row, or null when the field is not a file field of it. */
function pathWrite(table: string, rowId: number | string, field: string, path: string): [string, (string | number)[]] | null {
  if (table === settingsTable) {
    if (typeof rowId !== 'string' || settingFileFields.get(rowId) !== field) return null;
    return [`update settings set value = json_set(value, '$.${field}', ?) where key = ? and json_valid(value)`, [path, rowId]];
  }
  const synced = syncedTable(table);
  if (!synced?.files?.includes(field) || typeof rowId !== 'number') return null;
  return [`update ${synced.name} set ${field} = ? where id = ?`, [path, rowId]];
}

/**
 * Fetches the files this computer lacks for records it has, after the outbox is
 * written. A blob not in the folder yet, one that cannot be opened or written,
 * or a reference that is not a blob id is counted missing and tried again at
 * the next pass. The fetched path is this computer's own and never travels.
 */
export async function downloadFiles(context: BlobContext, folder: string, keys: Pick<SyncKeys, 'files'>): Promise<DownloadResult> {
  const { db, files } = context;
  const rows = await db.all<MissingFile>(
    "select f.uid as uid, f.field as field, f.file as file, r.tbl as tbl, r.data as data from sync_files f " +
      "join sync_rows r on r.uid = f.uid where f.path = '' and r.row_id is not null",
  );
  if (rows.length === 0) return { got: 0, missing: 0 };

  const blobs = joinPath(folder, filesFolder);
  const listed = new Set(await files.list(blobs));
  let got = 0;
  for (const row of rows) {
    if (!isBlobId(row.file) || !listed.has(blobFileName(row.file))) continue;
    let path: string;
    try {
      const content = await openBlob(keys.files, row.file, await files.readBytes(joinPath(blobs, blobFileName(row.file))));
      const data: unknown = JSON.parse(row.data);
      const value = isPlainObject(data) ? data[row.field] : undefined;
      const target = downloadFolder(files, row.tbl);
      path = joinPath(target, downloadName(row.uid, row.file, value));
      await files.ensureDir(target);
      await files.writeWhole(path, content);
    } catch {
      continue;
    }
    await db.tx(async (tx) => {
      const set = await tx.run("update sync_files set path = ? where uid = ? and field = ? and file = ? and path = ''", [
        path,
        row.uid,
        row.field,
        row.file,
      ]);
      if (set.changes === 0) return;
      const state = (await tx.all<{ row_id: number | string | null }>('select row_id from sync_rows where uid = ?', [row.uid]))[0];
      const write = state && state.row_id !== null ? pathWrite(row.tbl, state.row_id, row.field, path) : null;
      if (!write) return;
      const capture = (await tx.all<{ capture: number }>('select capture from sync_state'))[0]?.capture ?? 0;
      await tx.run('update sync_state set capture = 0');
      await tx.run(...write);
      await tx.run('update sync_state set capture = ?', [capture]);
    });
    got++;
  }
  return { got, missing: rows.length - got };
}

// ---- orphans --------------------------------------------------------------------

/**
 * Removes the local files of rows the merge deleted or gave another file, when
 * they lie inside the data folder and no record still uses them. A file the user
 * keeps elsewhere is never touched; a failed removal is ignored.
 */
export async function removeOrphanFiles(context: BlobContext, paths: readonly string[]): Promise<void> {
  const { db, files } = context;
  const dataDir = files.dataDir();
  for (const path of new Set(paths)) {
    if (!isInsideFolder(path, dataDir)) continue;
    const used = await db.all('select 1 from sync_files where path = ? limit 1', [path]);
    if (used.length > 0) continue;
    try {
      await files.remove(path);
    } catch {
      // Left behind; nothing refers to it.
    }
  }
}

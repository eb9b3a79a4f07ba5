// One sync pass: this computer and the sync folder brought level. The pass
// checks the folder still holds this computer's vault, applies a pending
// restore, takes a new device id when a copy of this database syncs elsewhere,
// reads the other devices' new change files and, in one transaction, captures
// the local changes before merging theirs. Only after that transaction commits
// are its change files written, so a pass that stops half-way leaves the rest
// for the next one, which writes the same entries under the same names.
//
// The same pass serves a personal cloud-drive folder and a team's folder behind
// the relay: everything it touches comes through the context.

import { base64ToBytes } from '../lib/base64';
import { joinPath } from '../lib/paths';
import type { Clock, DbHandle, PlatformFiles, SyncPending, SyncRecord, SyncStore } from '../platform/types';
import { downloadFiles, noteUnreadableFiles, removeOrphanFiles, uploadFiles } from './blobs';
import { captureChanges } from './capture';
import { compactChanges, writeHead } from './compact';
import {
  changeFileName,
  changesFolder,
  listChangeFiles,
  newDeviceId,
  readHeads,
  readOtherDevices,
  readVault,
  vaultTag,
  writeChangeFile,
  writeVault,
  type ChangeFileBody,
  type ChangeFileInfo,
  type DeviceHead,
  type SyncFolderFiles,
  type UnreadableFile,
} from './folder';
import { mergeOps, noteSkippedFields } from './merge';
import {
  invoiceLinkStampKey,
  settingsTable,
  sqlPlaceholders,
  stampTime,
  syncedSettingKeys,
  syncedTables,
  tombstoneTable,
  type SyncOp,
} from './model';
import { syncProblem } from './problems';
import { repairAfterMerge } from './repairs';
import { deriveSyncKeys, type SyncKeys } from './seal';

/** What a sync pass works on. */
export interface SyncContext {
  db: DbHandle;
  files: SyncFolderFiles & Pick<PlatformFiles, 'dataDir'>;
  clock: Clock;
  store: Pick<SyncStore, 'load' | 'save'>;
  /** Makes a manual database backup and answers its path. */
  backup: () => Promise<string>;
}

export interface SyncOptions {
  /** Verify this device's own change files by reading them (once a day). */
  check?: boolean;
  /** Called once, right after the merge's transaction, when the merge changed rows. */
  onChange?: () => void;
}

export interface SyncResult {
  /** This computer has a sync record and the pass ran. */
  on: boolean;
  /** Rows changed by the merge plus files fetched from the folder. */
  changed: number;
  /** Some device has been waiting for 15 minutes or longer. */
  late: boolean;
  /** Synced files this computer still lacks. */
  filesMissing: number;
}

/** How long a device may wait with files this computer cannot read before the pass says it is late. */
export const lateMs = 900_000;

/** Operations per change body. */
export const opsPerBody = 5000;

export interface SyncStateRow {
  capture: number;
  vault: string | null;
  device: string | null;
  seq: number;
  floor: number;
  mark: number | null;
}

/** The one row of `sync_state`. */
export async function readState(db: DbHandle): Promise<SyncStateRow> {
  const row = (await db.all<SyncStateRow>('select capture, vault, device, seq, floor, mark from sync_state'))[0];
  return row ?? { capture: 0, vault: null, device: null, seq: 0, floor: 0, mark: null };
}

function isRecord(value: unknown): value is SyncRecord {
  if (typeof value !== 'object' || value === null) return false;
  const { folder, vault, master, pending } = value as Record<string, unknown>;
  return (
    typeof folder === 'string' &&
    typeof vault === 'string' &&
    typeof master === 'string' &&
    (pending === undefined || (typeof pending === 'object' && pending !== null))
  );
}

/** The sync record, or null when this computer has none; `key` when the store cannot be read. */
export async function loadSyncRecord(context: Pick<SyncContext, 'store'>): Promise<SyncRecord | null> {
  let record: unknown;
  try {
    record = await context.store.load();
  } catch {
    throw syncProblem('key');
  }
  if (record === null || record === undefined) return null;
  if (!isRecord(record)) throw syncProblem('key');
  return record;
}

/** The record's master key; `key` when it is not 32 bytes of base64. */
export function recordMasterKey(record: SyncRecord): Uint8Array {
  let master: Uint8Array;
  try {
    master = base64ToBytes(record.master);
  } catch {
    throw syncProblem('key');
  }
  if (master.length !== 32) throw syncProblem('key');
  return master;
}

// ---- resetting and re-stamping the sync state ----------------------------------

const syncTablesCleared = ['sync_rows', 'sync_refs', 'sync_dirty', 'sync_gone', 'sync_outbox', 'sync_cursors', 'sync_files', 'sync_notes'];

/** Turns capture off and empties the sync state; the synced tables keep their rows. */
export async function clearSyncState(db: DbHandle): Promise<void> {
  await db.runMany([
    ['update sync_state set capture = 0, vault = null, device = null, seq = 0, floor = 0, mark = null, head = null', []],
    ...syncTablesCleared.map((table): [string, []] => [`delete from ${table}`, []]),
  ]);
}

/** Marks every synced row, synced setting and tombstone as changed at `at`. */
export async function markAllDirty(db: DbHandle, at: number): Promise<void> {
  await db.runMany([
    ['delete from sync_dirty', []],
    ...syncedTables.map((table): [string, [string, number]] => [
      `insert into sync_dirty(tbl, row_id, at) select ?, id, ? from ${table.name}`,
      [table.name, at],
    ]),
    [
      `insert into sync_dirty(tbl, row_id, at) select ?, key, ? from settings where key in (${sqlPlaceholders(syncedSettingKeys.length)})`,
      [settingsTable, at, ...syncedSettingKeys],
    ],
    [
      "insert into sync_dirty(tbl, row_id, at) select ?, tbl || ':' || harvest_id, ? from harvest_deleted",
      [tombstoneTable, at],
    ],
  ]);
}

/** Appends the operations to the outbox, at most 5000 to a body, each body under the next sequence number. */
export async function queueOps(db: DbHandle, ops: readonly SyncOp[]): Promise<void> {
  if (ops.length === 0) return;
  const { floor, seq } = await readState(db);
  let next = seq;
  const statements: [string, (string | number)[]][] = [];
  for (let start = 0; start < ops.length; start += opsPerBody) {
    next++;
    const body: ChangeFileBody = { f: floor, o: ops.slice(start, start + opsPerBody) };
    statements.push(['insert into sync_outbox(seq, body) values (?, ?)', [next, JSON.stringify(body)]]);
  }
  statements.push(['update sync_state set seq = ?', [next]]);
  await db.runMany(statements);
}

// ---- device ids ------------------------------------------------------------------

/**
 * Takes a new device id when the current one is in use elsewhere: a change file
 * or head of this id beyond this computer's own `seq`, or another device that
 * has read this id beyond it. That is a copy of this database (a restored
 * backup, a copied file) syncing on another computer. The old id is read like
 * another device's from then on; the outbox goes, since its numbers belong to
 * the old id, which the copy has used.
 */
export async function checkDeviceId(
  db: DbHandle,
  vault: string,
  list: readonly ChangeFileInfo[],
  heads: ReadonlyMap<string, DeviceHead | null>,
): Promise<void> {
  const fresh = await newDeviceId(vault);
  await db.tx(async (tx) => {
    const { device, seq } = await readState(tx);
    if (device === null) return;
    const beyond = (n: unknown) => typeof n === 'number' && n > seq;
    const inUse =
      list.some((file) => file.device === device && file.to > seq) ||
      beyond(heads.get(device)?.to) ||
      [...heads].some(([other, head]) => other !== device && head !== null && Object.hasOwn(head.k, device) && beyond(head.k[device]));
    if (!inUse) return;
    await tx.runMany([
      ['insert into sync_cursors(device, seq) values (?, ?) on conflict(device) do update set seq = max(seq, excluded.seq)', [device, seq]],
      ['delete from sync_outbox', []],
      ['update sync_state set device = ?, seq = 0, head = null', [fresh]],
    ]);
  });
}

// ---- restores ----------------------------------------------------------------------

/**
 * After a restore: this computer takes a new device id and sends all its data
 * stamped above `floor`, which lies above every stamp known before the restore.
 * Every other computer then backs up, forgets what lies below the floor and
 * takes this computer's data.
 */
export async function replaceEveryone(context: SyncContext, folder: string, keys: SyncKeys, vault: string, floor: number): Promise<void> {
  const { db, files, clock } = context;
  const device = await newDeviceId(vault);
  await db.tx(async (tx) => {
    await tx.runMany([
      ['update sync_state set capture = 0, vault = ?, device = ?, seq = 0, floor = ?, mark = null, head = null', [vault, device, floor]],
      ...['sync_refs', 'sync_gone', 'sync_outbox', 'sync_cursors', 'sync_notes'].map((table): [string, []] => [`delete from ${table}`, []]),
      ['delete from sync_rows where row_id is null or tbl in (?, ?)', [settingsTable, tombstoneTable]],
      ["update sync_rows set data = '{}', ts = '{}', del = null", []],
    ]);
    await markAllDirty(tx, floor + 1);
    await tx.run('update sync_state set capture = 1');
  });
  const upload = await uploadFiles({ db, files }, folder, keys);
  await db.tx(async (tx) => {
    await queueOps(tx, await captureChanges(tx, keys, device, upload.refs));
    // Files that cannot be read here still travel under their old reference;
    // an empty path has them fetched back from the folder.
    await tx.runMany(upload.failed.map((file) => ["update sync_files set path = '' where path = ?", [file.path]]));
    await noteUnreadableFiles(tx, clock, { refs: upload.refs, failed: [] });
  });
}

/**
 * Called by the restore before the backup replaces the database: marks this
 * database and records the floor to apply, so that the next pass can tell
 * whether the restore happened. Answers the undo for a restore that failed.
 */
export async function prepareRestoreForSync(context: SyncContext): Promise<() => Promise<void>> {
  const { db, clock, store } = context;
  const record = await loadSyncRecord(context);
  if (!record) return async () => {};
  const newest = (
    await db.all<{ stamp: string | null }>(
      'select max(stamp) as stamp from (select j.value as stamp from sync_rows r, json_each(r.ts) j where j.key != ? ' +
        'union all select del from sync_rows where del is not null)',
      [invoiceLinkStampKey],
    )
  )[0]?.stamp;
  const mark = Math.max(clock.now(), stampTime(newest) + 1);
  await db.run('update sync_state set mark = ?', [mark]);
  const pending: SyncPending = { ...record.pending, replace: mark };
  delete pending.before;
  if (record.pending?.replace !== undefined) pending.before = record.pending.replace;
  await store.save({ ...record, pending });
  return async () => {
    await store.save(record);
    await db.run('update sync_state set mark = null');
  };
}

// ---- the pass ------------------------------------------------------------------------

const off: SyncResult = { on: false, changed: 0, late: false, filesMissing: 0 };

/** The record without `pending`, or with only its `start`. */
function withoutRestore(record: SyncRecord): SyncRecord {
  const { pending, ...rest } = record;
  return pending?.start === undefined ? rest : { ...rest, pending: { start: pending.start } };
}

// By database, which stays for the life of the page while a pass's context is
// made anew each time.
const unreadableByDb = new WeakMap<DbHandle, Map<string, UnreadableFile>>();

function unreadableFiles(db: DbHandle): Map<string, UnreadableFile> {
  let held = unreadableByDb.get(db);
  if (!held) unreadableByDb.set(db, (held = new Map()));
  return held;
}

/** One sync pass over the context's folder. */
export async function runFolderSync(context: SyncContext, options: SyncOptions = {}): Promise<SyncResult> {
  const { db, files, clock, store } = context;

  // 1-2. No record: this computer was disconnected.
  let record = await loadSyncRecord(context);
  const start = await readState(db);
  if (!record) {
    if (start.capture === 1) await db.tx((tx) => clearSyncState(tx));
    return off;
  }
  const folder = record.folder;

  // 3-4. The folder must hold this record's vault; a set-up not yet completed writes it.
  let vault = await readVault(files, folder);
  if (!vault && record.pending?.start !== undefined) {
    await files.ensureDir(folder);
    await writeVault(files, folder, record.vault, record.pending.start);
    vault = { format: 1, vault: record.vault, key: record.pending.start };
  }
  if (!vault) throw syncProblem('folder');
  if (vault.vault !== record.vault) throw syncProblem('other');

  // 5.
  const keys = await deriveSyncKeys(recordMasterKey(record));
  const tag = await vaultTag(record.vault);

  // 6. A pending restore: the mark still here means the restore did not happen.
  const replace = record.pending?.replace;
  if (replace !== undefined) {
    const floor = start.mark === replace ? record.pending?.before : replace;
    if (floor !== undefined) await replaceEveryone(context, folder, keys, record.vault, floor);
    else await db.run('update sync_state set mark = null');
    record = withoutRestore(record);
    await store.save(record);
  }

  // 7. The database must belong to the record.
  const state = await readState(db);
  if (state.capture !== 1 || state.vault !== record.vault) throw syncProblem('key');

  // 8-10.
  const list = await listChangeFiles(files, folder, tag);
  const heads = await readHeads(files, folder, keys, tag);
  await checkDeviceId(db, record.vault, list, heads);
  const { device, floor } = await readState(db);
  if (device === null) throw syncProblem('key');
  const cursors = await db.all<{ device: string; seq: number }>('select device, seq from sync_cursors');
  const positions = new Map(cursors.map((cursor) => [cursor.device, cursor.seq]));
  const read = await readOtherDevices(files, folder, keys, list, positions, device, { files: unreadableFiles(db), now: clock.now() });

  // 11. Merging under a higher floor drops every local value below it.
  if (read.floor > floor) await context.backup();

  // 12-13.
  const upload = await uploadFiles({ db, files }, folder, keys);
  const result = await db.tx(async (tx) => {
    await queueOps(tx, await captureChanges(tx, keys, device, upload.refs));
    await noteUnreadableFiles(tx, clock, upload);
    const merged = await mergeOps(tx, read.ops, read.floor);
    await repairAfterMerge(tx, clock, merged);
    await noteSkippedFields(tx, clock, merged.skipped);
    await queueOps(tx, await captureChanges(tx, keys, device, upload.refs));
    const now = clock.now();
    const statements: [string, (string | number)[]][] = [];
    for (const [other, seq] of read.read) {
      statements.push([
        'insert into sync_cursors(device, seq) values (?, ?) on conflict(device) do update set seq = max(seq, excluded.seq)',
        [other, seq],
      ]);
    }
    statements.push([
      `update sync_cursors set waiting_since = null where waiting_since is not null and device not in (${sqlPlaceholders(read.waiting.length)})`,
      read.waiting,
    ]);
    for (const other of read.waiting) {
      statements.push([
        'insert into sync_cursors(device, seq, waiting_since) values (?, 0, ?) ' +
          'on conflict(device) do update set waiting_since = coalesce(waiting_since, excluded.waiting_since)',
        [other, now],
      ]);
    }
    await tx.runMany(statements);
    return merged;
  });

  // 14.
  if (result.rows > 0) options.onChange?.();

  // 15. An entry leaves the outbox only once its file is written.
  await files.ensureDir(joinPath(folder, changesFolder));
  const queued = await db.all<{ seq: number }>('select seq from sync_outbox order by seq');
  for (const { seq } of queued) {
    const body = (await db.all<{ body: string }>('select body from sync_outbox where seq = ?', [seq]))[0]?.body;
    if (body === undefined) continue;
    await writeChangeFile(files, folder, keys, changeFileName(device, seq, seq), body);
    await db.run('delete from sync_outbox where seq = ?', [seq]);
  }

  // 16. The folder now holds this computer's first changes.
  if (record.pending?.start !== undefined) {
    record = { folder: record.folder, vault: record.vault, master: record.master };
    await store.save(record);
  }

  // 17-20.
  const download = await downloadFiles({ db, files }, folder, keys);
  await removeOrphanFiles({ db, files }, result.orphans);
  await compactChanges(context, folder, keys, device, await listChangeFiles(files, folder, tag), options.check === true);
  await writeHead(context, folder, keys, device, heads.has(device));

  // 21-22.
  const late = await db.all('select 1 from sync_cursors where waiting_since is not null and waiting_since <= ? limit 1', [
    clock.now() - lateMs,
  ]);
  return { on: true, changed: result.rows + download.got, late: late.length > 0, filesMissing: download.missing };
}


// Starting and ending sync on this computer: a new vault in an empty folder,
// connecting to a vault another computer made (its data replaces the local
// synced data), another path for the same folder, a new recovery key, stopping,
// and wiping the synced data. None of these queues itself: the screens and the
// team code run them through the sync task queue, and a task that queued more
// work behind itself would wait for itself.

import { bytesToBase64 } from '../lib/base64';
import { joinPath } from '../lib/paths';
import type { DbHandle, SyncRecord } from '../platform/types';
import { clearSyncState, loadSyncRecord, markAllDirty, readState, recordMasterKey, runFolderSync, type SyncContext, type SyncResult } from './cycle';
import {
  changesFolder,
  filesFolder,
  headsFolder,
  listChangeFiles,
  newDeviceId,
  openChangeFile,
  readHeads,
  readOtherDevices,
  readVault,
  vaultTag,
  writeVault,
  type DeviceHead,
  type SyncFolderFiles,
  type VaultDescriptor,
} from './folder';
import { firstSyncShare } from '../app/context';
import { addMergeResult, emptyMergeResult, mergeOps, noteSkippedFields } from './merge';
import { sqlPlaceholders, syncedSettingKeys, syncedTables, tombstoneTable, type SyncOp } from './model';
import { syncProblem } from './problems';
import { repairAfterMerge } from './repairs';
import { deriveSyncKeys, newMasterKey, newRecoveryKey, randomId, unwrapMasterKey, wrapMasterKey } from './seal';

/** What a folder holds for this computer: the vault it syncs, another vault, or nothing yet. */
export type FolderAnswer = 'same' | 'join' | 'empty';

export const folderTakenMessage = 'Another PC has just set up sync in this folder. Connect to it instead.';

/** The folder's vault is this database's own. */
async function syncsVault(db: DbHandle, vault: VaultDescriptor): Promise<boolean> {
  const state = await readState(db);
  return state.capture === 1 && state.vault === vault.vault;
}

/**
 * "same" when this computer already syncs the folder's vault, "join" for
 * another vault, "empty" for a folder without one. A folder with change files
 * or heads but no `vault.json` is still coming down from the cloud: `waiting`.
 */
export async function checkSyncFolder(context: { db: DbHandle; files: SyncFolderFiles }, folder: string): Promise<FolderAnswer> {
  const { db, files } = context;
  const vault = await readVault(files, folder);
  if (vault) return (await syncsVault(db, vault)) ? 'same' : 'join';
  if ((await files.list(folder)).length === 0) return 'empty';
  const changes = await listChangeFiles(files, folder);
  const heads = await files.list(joinPath(folder, headsFolder));
  if (changes.length > 0 || heads.length > 0) throw syncProblem('waiting');
  return 'empty';
}

export interface LocalDataCounts {
  clients: number;
  projects: number;
  entries: number;
  expenses: number;
  invoices: number;
}

/** How much this computer holds, for the question before its data is replaced. */
export async function countLocalData(db: DbHandle): Promise<LocalDataCounts> {
  const [row] = await db.all<LocalDataCounts>(
    'select (select count(*) from clients) as clients, (select count(*) from projects) as projects, ' +
      '(select count(*) from time_entries) as entries, (select count(*) from expenses) as expenses, ' +
      '(select count(*) from invoices) as invoices',
  );
  return row!;
}

export interface PreparedKey<T> {
  /** The recovery key as the user writes it down. */
  recovery: string;
  /** Does the writing, once the user has kept the key. */
  finish: () => Promise<T>;
}

/**
 * Makes the keys of a new vault and writes nothing: the user keeps the
 * recovery key first. `finish` sets the vault up and sends all local data.
 */
export async function prepareSyncSetup(context: SyncContext, folder: string): Promise<PreparedKey<SyncResult>> {
  const master = newMasterKey();
  const recovery = newRecoveryKey();
  const wrapped = await wrapMasterKey(master, recovery);
  const finish = async (): Promise<SyncResult> => {
    const { db, files, clock, store } = context;
    // The user took a while over the key; another computer may have used the folder meanwhile.
    if ((await checkSyncFolder(context, folder)) !== 'empty') throw new Error(folderTakenMessage);
    const vault = randomId();
    await files.ensureDir(folder);
    for (const sub of [changesFolder, headsFolder, filesFolder]) await files.ensureDir(joinPath(folder, sub));
    const device = await newDeviceId(vault);
    await db.tx(async (tx) => {
      await clearSyncState(tx);
      await markAllDirty(tx, clock.now());
      await tx.run('update sync_state set capture = 1, vault = ?, device = ?', [vault, device]);
    });
    // The pass writes vault.json from `start`, so a set-up cut short is completed by the next pass.
    await store.save({ folder, vault, master: bytesToBase64(master), pending: { start: wrapped } });
    return runFolderSync(context);
  };
  return { recovery, finish };
}

async function vaultOrWaiting(files: SyncFolderFiles, folder: string): Promise<VaultDescriptor> {
  const vault = await readVault(files, folder);
  if (!vault) throw syncProblem('waiting');
  return vault;
}

/** Connects with the master key that the typed recovery key opens. */
export async function connectWithRecoveryKey(context: SyncContext, folder: string, recovery: string, force = false): Promise<SyncResult> {
  const vault = await vaultOrWaiting(context.files, folder);
  const master = await unwrapMasterKey(vault.key, recovery);
  return connectSyncFolder(context, folder, master, force);
}

/** Nothing when the typed key opens the folder's vault; `RecoveryKeyError` otherwise. */
export async function checkRecoveryKey(context: Pick<SyncContext, 'files'>, folder: string, recovery: string): Promise<void> {
  const vault = await vaultOrWaiting(context.files, folder);
  await unwrapMasterKey(vault.key, recovery);
}

/**
 * True when everything the newest heads announce has been read: each head
 * stands for its own device at its `to` as well as the positions in its `k`.
 * No head, or a head that cannot be opened, is never enough.
 */
export function allHeadsRead(heads: ReadonlyMap<string, DeviceHead | null>, positions: ReadonlyMap<string, number>): boolean {
  const readable: DeviceHead[] = [];
  for (const [device, head] of heads) {
    if (head === null) return false;
    readable.push({ ...head, k: { ...head.k, [device]: head.to } });
  }
  if (readable.length === 0) return false;
  const newest = Math.max(...readable.map((head) => head.f));
  return readable
    .filter((head) => head.f === newest)
    .every((head) => Object.entries(head.k).every(([device, n]) => (positions.get(device) ?? 0) >= n));
}

/**
 * Operations merged at a time when connecting: each merge call holds its
 * states in memory, so a vault of years is brought in a slice at a time.
 */
export const connectBatchOps = 5_000;

// Reading the folder is the smaller part of a first sync; merging is most of it.
const readingShare = 0.2;

/**
 * Connects this computer to the folder's vault. Its synced data is replaced by
 * the vault's, after a backup; every check comes first, so a folder still
 * coming down leaves the data untouched. A computer that already syncs the
 * vault keeps its data and device id. `force` connects with what could be read
 * when some announced changes will never arrive. The files are read once
 * outside the transaction, where the team's relay can be reached, keeping only
 * their sealed bytes; inside it they are opened again and merged a slice at a
 * time, so that years of history never lie in memory as operations at once.
 * `firstSyncShare` tells the screens how far it is.
 */
export async function connectSyncFolder(context: SyncContext, folder: string, master: Uint8Array, force = false): Promise<SyncResult> {
  const { db, files, clock, store } = context;
  const vault = await vaultOrWaiting(files, folder);
  const record: SyncRecord = { folder, vault: vault.vault, master: bytesToBase64(master) };
  if (!(await syncsVault(db, vault))) {
    const keys = await deriveSyncKeys(master);
    const tag = await vaultTag(vault.vault);
    const heads = await readHeads(files, folder, keys, tag);
    const list = await listChangeFiles(files, folder, tag);
    const kept: { name: string; sealed: Uint8Array }[] = [];
    let total = 0;
    firstSyncShare.value = 0;
    try {
      const read = await readOtherDevices(files, folder, keys, list, new Map(), null, undefined, (file, sealed, body, share) => {
        kept.push({ name: file.name, sealed });
        total += body.o.length;
        firstSyncShare.value = share * readingShare;
      });
      if (total === 0 || (!force && !allHeadsRead(heads, read.read))) throw syncProblem('waiting');
      const device = await newDeviceId(vault.vault);
      await context.backup();
      await db.tx(async (tx) => {
        await clearSyncState(tx);
        await clearSyncedData(tx);
        await tx.run('update sync_state set capture = 1, vault = ?, device = ?', [vault.vault, device]);
        const merged = emptyMergeResult();
        let done = 0;
        let slice: SyncOp[] = [];
        const mergeSlice = async () => {
          if (slice.length > 0) addMergeResult(merged, await mergeOps(tx, slice, read.floor));
          done += slice.length;
          slice = [];
          firstSyncShare.value = readingShare + (1 - readingShare) * (done / total);
        };
        for (const file of kept) {
          const body = await openChangeFile(keys, file.name, file.sealed);
          // It opened a moment ago; these are the same bytes.
          if (!body) throw syncProblem('waiting');
          for (const op of body.o) {
            slice.push(op);
            if (slice.length >= connectBatchOps) await mergeSlice();
          }
        }
        await mergeSlice();
        merged.invoices = [...new Set(merged.invoices)];
        await repairAfterMerge(tx, clock, merged);
        await noteSkippedFields(tx, clock, merged.skipped);
        await tx.runMany([...read.read].map(([other, seq]) => ['insert into sync_cursors(device, seq) values (?, ?)', [other, seq]]));
      });
    } finally {
      firstSyncShare.value = null;
    }
  }
  await store.save(record);
  return runFolderSync(context);
}

/** Keeps syncing the same vault, device and positions from another path of the folder. */
export async function changeSyncFolder(context: Pick<SyncContext, 'store'>, folder: string): Promise<void> {
  const record = await loadSyncRecord(context);
  if (!record) throw syncProblem('key');
  await context.store.save({ ...record, folder });
}

/**
 * A new recovery key for the same master key. `finish` rewrites only the key in
 * `vault.json`; every sealed file stays as it is, and the old key stops working.
 */
export async function replaceRecoveryKey(context: Pick<SyncContext, 'files' | 'store'>): Promise<PreparedKey<void>> {
  const record = await loadSyncRecord(context);
  if (!record) throw syncProblem('key');
  const recovery = newRecoveryKey();
  const wrapped = await wrapMasterKey(recordMasterKey(record), recovery);
  const finish = async (): Promise<void> => {
    const vault = await readVault(context.files, record.folder);
    if (!vault) throw syncProblem('folder');
    if (vault.vault !== record.vault) throw syncProblem('other');
    // A first pass still to complete rewrites a missing vault.json from `start`:
    // left with the old key, it would bring the old key back and lose the new one.
    const now = await loadSyncRecord(context);
    if (now?.vault === record.vault && now.pending?.start !== undefined) await context.store.save({ ...now, pending: { ...now.pending, start: wrapped } });
    await writeVault(context.files, record.folder, record.vault, wrapped);
  };
  return { recovery, finish };
}

/** Forgets the record and the sync state; the data stays here and the folder is not touched. */
export async function stopSyncing(context: Pick<SyncContext, 'db' | 'store'>): Promise<void> {
  await context.store.save(null);
  await context.db.tx((tx) => clearSyncState(tx));
}

/**
 * Deletes every synced row, tombstone and synced setting; this computer's own
 * settings stay. Run with capture off, after `clearSyncState`.
 */
export async function clearSyncedData(db: DbHandle): Promise<void> {
  const settingsGone = [...syncedSettingKeys, 'budgetAlertsSent'];
  await db.tx((tx) =>
    tx.runMany([
      ['PRAGMA defer_foreign_keys = ON', []],
      ...[...syncedTables].reverse().map((table): [string, []] => [`delete from ${table.name}`, []]),
      // After the tables: deleting an imported row leaves a tombstone.
      [`delete from ${tombstoneTable}`, []],
      [`delete from settings where key in (${sqlPlaceholders(settingsGone.length)})`, settingsGone],
    ]),
  );
}

/** Clears the sync state and the synced data; answers the local paths of the synced files, for removal. */
export async function wipeSyncedData(context: Pick<SyncContext, 'db'>): Promise<string[]> {
  const rows = await context.db.all<{ path: string }>("select distinct path from sync_files where path is not null and path != ''");
  await context.db.tx(async (tx) => {
    await clearSyncState(tx);
    await clearSyncedData(tx);
  });
  return rows.map((row) => row.path);
}

// Test support: computers that sync through one shared folder on disk. The page
// never imports this module.
//
//   const { devices: [a, b], shared, close } = await syncDevices();
//   await setUpVault(a, shared);    // a new vault in the shared folder, all of a's data sent
//   await joinVault(b, a);          // b connects with a's master key and takes the vault's data
//   await a.db.run(...); await a.pass(); await b.pass();
//   b.faults.failWrite(2);          // b's second folder write from now on fails
//   b.faults.hideNewest(aDevice, 1) // b does not see a's newest change file yet
//   ... a.backups (times ctx.backup was called), shared.written (every change file written)
//   await close();
//
// Each computer has its own sql.js database, data folder, fixed clock and
// in-memory sync record store; the folder is reached through node:fs with
// whole writes by rename, as the host writes them. sql.js cannot write a backup
// file, so `backup` only records its calls.

import { mkdir } from 'node:fs/promises';
import { base64ToBytes } from '../lib/base64';
import { joinPath } from '../lib/paths';
import type { Database } from 'sql.js';
import type { DbHandle, SyncRecord } from '../platform/types';
import { openTestDb, type TestClock } from '../seed/testing';
import { runFolderSync, type SyncContext, type SyncOptions, type SyncResult } from './cycle';
import { changesFolder, headsFolder, listChangeFiles } from './folder';
import { connectSyncFolder, prepareSyncSetup } from './setup';
import { tempSyncFolder, type TempSyncFolder } from './testing';

/** Faults one computer sees in the shared folder. */
export interface FolderFaults {
  /** Paths for which `test` is true are left out of this computer's listings and cannot be read. */
  hide(test: (path: string) => boolean): void;
  /** Hides the `count` newest change files of a device and its head, as a cloud drive still bringing them down. */
  hideNewest(device: string, count: number): Promise<void>;
  /** This computer reads only the first `bytes` bytes of the file. */
  cutShort(path: string, bytes: number): void;
  /** The k-th folder write from now on fails (1 is the next one). */
  failWrite(k: number): void;
  /** The k-th removal from now on fails. */
  failRemove(k: number): void;
  /** Ends every fault. */
  clear(): void;
}

export interface MemoryStore {
  load(): Promise<SyncRecord | null>;
  save(record: SyncRecord | null): Promise<void>;
  /** The record as stored now. */
  record: SyncRecord | null;
  /** While set, loading fails as an unreadable record does. */
  broken: boolean;
}

export interface SyncDevice {
  name: string;
  /** The database handle; it follows `restore` to the restored database. */
  db: DbHandle;
  /** The engine of the current database. */
  readonly engine: Database;
  clock: TestClock;
  dataDir: string;
  store: MemoryStore;
  faults: FolderFaults;
  /** The times at which the pass asked for a backup. */
  backups: number[];
  /** Every folder path this computer read, in order. */
  reads: string[];
  context: SyncContext;
  /** One pass; changes not yet stamped take the clock's time first (`stampChanges`). */
  pass(options?: SyncOptions): Promise<SyncResult>;
  /**
   * The changes made since the last call take the clock's time, as the triggers
   * take the database's (which is ahead of the test clock). Marks kept for a
   * later pass and repairs' marks keep theirs.
   */
  stampChanges(): Promise<void>;
  /** The current device id. */
  deviceId(): Promise<string | null>;
  /** A copy of the database as it is now, as a backup holds it. */
  image(): Uint8Array;
  /** Replaces the database by an image, as a restore does. */
  restore(image: Uint8Array): Promise<void>;
}

export interface SharedFolder {
  /** The sync folder's path. */
  folder: string;
  /** Every change file written, by name: the last bytes written under it. */
  written: Map<string, Uint8Array>;
}

export interface SyncDevices {
  devices: SyncDevice[];
  shared: SharedFolder;
  /** One more computer; from an image and a record it is a copy of another computer's database. */
  add(image?: Uint8Array, record?: SyncRecord | null): Promise<SyncDevice>;
  close(): Promise<void>;
}

function memoryStore(): MemoryStore {
  const store: MemoryStore = {
    record: null,
    broken: false,
    load: async () => {
      if (store.broken) throw new SyntaxError('Unexpected token in JSON');
      return store.record === null ? null : structuredClone(store.record);
    },
    save: async (record) => {
      store.record = record === null ? null : structuredClone(record);
    },
  };
  return store;
}

function faultyFiles(
  temp: TempSyncFolder,
  shared: SharedFolder,
  dataDir: string,
): { files: SyncContext['files']; faults: FolderFaults; reads: string[] } {
  const hidden: ((path: string) => boolean)[] = [];
  const reads: string[] = [];
  const cut = new Map<string, number>();
  let writeFails = 0;
  let removeFails = 0;
  const isHidden = (path: string) => hidden.some((test) => test(path));
  const files: SyncContext['files'] = {
    list: async (dir) => (await temp.files.list(dir)).filter((name) => !isHidden(joinPath(dir, name))),
    // As the computer sees it: a file cut short is still being written.
    info: async (path) => {
      const info = isHidden(path) ? null : await temp.files.info!(path);
      const length = cut.get(path);
      return info && length !== undefined ? { ...info, size: Math.min(info.size, length) } : info;
    },
    readBytes: async (path) => {
      reads.push(path);
      if (isHidden(path)) throw new Error(`The file ${path} does not exist.`);
      const bytes = await temp.files.readBytes(path);
      const length = cut.get(path);
      return length === undefined ? bytes : bytes.slice(0, length);
    },
    writeWhole: async (path, bytes) => {
      if (writeFails > 0 && --writeFails === 0) throw new Error('The disk is full.');
      await temp.files.writeWhole(path, bytes);
      if (path.startsWith(joinPath(shared.folder, changesFolder) + '/')) shared.written.set(path.slice(path.lastIndexOf('/') + 1), bytes);
    },
    ensureDir: (dir) => temp.files.ensureDir(dir),
    remove: async (path) => {
      if (removeFails > 0 && --removeFails === 0) throw new Error('The file is in use.');
      await temp.files.remove(path);
    },
    dataDir: () => dataDir,
  };
  const faults: FolderFaults = {
    hide: (test) => void hidden.push(test),
    hideNewest: async (device, count) => {
      const changes = joinPath(shared.folder, changesFolder);
      const own = (await listChangeFiles(temp.files, shared.folder)).filter((file) => file.device === device).sort((a, b) => a.to - b.to);
      const names = new Set(own.slice(-count).map((file) => joinPath(changes, file.name)));
      const head = joinPath(shared.folder, headsFolder, `${device}.tol`);
      hidden.push((path) => names.has(path) || path === head);
    },
    cutShort: (path, bytes) => void cut.set(path, bytes),
    failWrite: (k) => void (writeFails = k),
    failRemove: (k) => void (removeFails = k),
    clear: () => {
      hidden.length = 0;
      cut.clear();
      writeFails = 0;
      removeFails = 0;
    },
  };
  return { files, faults, reads };
}

/** `count` computers (named a, b, c …) and one empty shared folder. */
export async function syncDevices(count = 2): Promise<SyncDevices> {
  const temp = await tempSyncFolder();
  const shared: SharedFolder = { folder: joinPath(temp.base, 'Tolvar Sync'), written: new Map() };
  const devices: SyncDevice[] = [];
  const add = async (image?: Uint8Array, record: SyncRecord | null = null): Promise<SyncDevice> => {
    const name = String.fromCharCode(97 + devices.length);
    let current = await openTestDb(image ? { image } : {});
    const clock = current.clock;
    const db: DbHandle = {
      run: (sql, params) => current.db.run(sql, params),
      all: (sql, params) => current.db.all(sql, params),
      runMany: (list) => current.db.runMany(list),
      allMany: (list) => current.db.allMany(list),
      tx: (work) => current.db.tx(work),
    };
    const dataDir = joinPath(temp.base, `data-${name}`);
    await mkdir(dataDir, { recursive: true });
    const { files, faults, reads } = faultyFiles(temp, shared, dataDir);
    const store = memoryStore();
    await store.save(record);
    const backups: number[] = [];
    const context: SyncContext = {
      db,
      files,
      clock,
      store,
      backup: async () => {
        backups.push(clock.now());
        return joinPath(dataDir, 'Backups', `backup-${backups.length}.db`);
      },
    };
    const device: SyncDevice = {
      name,
      db,
      get engine() {
        return current.engine;
      },
      clock,
      dataDir,
      store,
      faults,
      backups,
      reads,
      context,
      stampChanges: () =>
        db.runMany([
          ['update sync_dirty set at = ? where at > ?', [clock.now(), clock.now()]],
          ['update sync_gone set at = ? where at > ?', [clock.now(), clock.now()]],
        ]),
      pass: async (options) => {
        await device.stampChanges();
        return runFolderSync(context, options);
      },
      deviceId: async () => (await db.all<{ device: string | null }>('select device from sync_state'))[0]?.device ?? null,
      image: () => current.engine.export(),
      restore: async (bytes) => {
        const next = await openTestDb({ image: bytes });
        current.close();
        current = next;
      },
    };
    devices.push(device);
    return device;
  };
  for (let i = 0; i < count; i++) await add();
  return {
    devices,
    shared,
    add,
    close: async () => {
      for (const device of devices) device.engine.close();
      await temp.remove();
    },
  };
}

/** Sets a new vault up in the shared folder from this computer's data; answers the recovery key. */
export async function setUpVault(device: SyncDevice, shared: SharedFolder): Promise<string> {
  await device.stampChanges();
  const { recovery, finish } = await prepareSyncSetup(device.context, shared.folder);
  await finish();
  return recovery;
}

/** Connects this computer to the vault another computer syncs, replacing its synced data by the vault's. */
export async function joinVault(device: SyncDevice, member: SyncDevice): Promise<void> {
  const memberRecord = member.store.record;
  if (!memberRecord) throw new Error('That computer does not sync.');
  await device.stampChanges();
  await connectSyncFolder(device.context, memberRecord.folder, base64ToBytes(memberRecord.master));
}

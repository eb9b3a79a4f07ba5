import { mkdir, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { afterEach, describe, expect, it } from 'vitest';
import { base64ToBytes } from '../lib/base64';
import { joinPath } from '../lib/paths';
import { readState } from './cycle';
import { changeFileName, headsFolder, listChangeFiles, readVault, vaultFileName, writeVault, type DeviceHead } from './folder';
import { joinVault, setUpVault, syncDevices, type SyncDevice, type SyncDevices } from './harness-testing';
import { syncedTables } from './model';
import { firstSyncShare } from '../app/context';
import { SyncProblem } from './problems';
import { RecoveryKeyError, newMasterKey } from './seal';
import {
  allHeadsRead,
  changeSyncFolder,
  checkRecoveryKey,
  checkSyncFolder,
  clearSyncedData,
  connectBatchOps,
  connectSyncFolder,
  connectWithRecoveryKey,
  countLocalData,
  folderTakenMessage,
  prepareSyncSetup,
  replaceRecoveryKey,
  stopSyncing,
  wipeSyncedData,
} from './setup';

let open: SyncDevices | undefined;
afterEach(async () => {
  await open?.close();
  open = undefined;
});

async function devices() {
  open = await syncDevices(2);
  const [a, b] = open.devices as [SyncDevice, SyncDevice];
  return { a, b, folder: open.shared.folder };
}

/** Every file under the folder, by path inside it. */
async function folderImage(dir: string, prefix = ''): Promise<Map<string, Buffer>> {
  const found = new Map<string, Buffer>();
  for (const entry of await readdir(dir, { withFileTypes: true }).catch(() => [])) {
    const path = joinPath(dir, entry.name);
    if (entry.isDirectory()) for (const [name, bytes] of await folderImage(path, `${prefix}${entry.name}/`)) found.set(name, bytes);
    else found.set(prefix + entry.name, await readFile(path));
  }
  return found;
}

const problemOf = (promise: Promise<unknown>) =>
  promise.then(
    () => 'none',
    (error: unknown) => (error instanceof SyncProblem ? error.kind : String(error)),
  );

const clientNames = async (device: SyncDevice) =>
  (await device.db.all<{ name: string }>('select name from clients order by name')).map((row) => row.name);

/** The live row states by table and uid, with their data: what the vault holds of a computer. */
const syncedImage = async (device: SyncDevice) =>
  device.db.all("select tbl, uid, data from sync_rows where del is null and row_id is not null order by tbl, uid");

async function setting(device: SyncDevice, key: string): Promise<unknown> {
  const row = (await device.db.all<{ value: string }>('select value from settings where key = ?', [key]))[0];
  return row === undefined ? undefined : JSON.parse(row.value);
}

/** A with one client and a business name, set up; B with data of its own. */
async function withVault() {
  const { a, b, folder } = await devices();
  await a.db.run("insert into clients(name) values ('Acme Widgets')");
  await a.db.run(`insert into settings(key, value) values ('business', '{"name":"A Studio"}')`);
  const recovery = await setUpVault(a, open!.shared);
  await b.db.run("insert into clients(name) values ('B Only')");
  await b.db.run("insert into clients(name, harvest_id, imported_at) values ('Imported', 77, 1)");
  await b.db.run(`insert into settings(key, value) values ('business', '{"name":"B Studio"}'), ('theme', '"dark"'), ('budgetAlertsSent', '{"x":1}')`);
  return { a, b, folder, recovery, master: base64ToBytes(a.store.record!.master) };
}

describe('looking at a folder', () => {
  const cases: { name: string; make: (folder: string, a: SyncDevice) => Promise<unknown>; device?: 'a' | 'b'; answer: string }[] = [
    { name: 'a folder that is not there', make: async () => {}, answer: 'empty' },
    { name: 'an empty folder', make: (folder) => mkdir(folder, { recursive: true }), answer: 'empty' },
    {
      name: 'only foreign files, and empty sub-folders',
      make: async (folder) => {
        await mkdir(joinPath(folder, 'changes'), { recursive: true });
        await mkdir(joinPath(folder, headsFolder));
        await writeFile(joinPath(folder, 'desktop.ini'), '[.ShellClassInfo]');
        await writeFile(joinPath(folder, 'changes', 'notes.txt'), 'mine');
      },
      answer: 'empty',
    },
    {
      name: 'a change file without vault.json',
      make: async (folder) => {
        await mkdir(joinPath(folder, 'changes'), { recursive: true });
        await writeFile(joinPath(folder, 'changes', changeFileName('abcdefghij', 1, 1)), 'sealed');
      },
      answer: 'waiting',
    },
    {
      name: 'something in heads without vault.json',
      make: async (folder) => {
        await mkdir(joinPath(folder, headsFolder), { recursive: true });
        await writeFile(joinPath(folder, headsFolder, 'partial.tmp'), '');
      },
      answer: 'waiting',
    },
    {
      name: 'a newer format',
      make: async (folder) => {
        await mkdir(folder, { recursive: true });
        await writeFile(joinPath(folder, vaultFileName), JSON.stringify({ format: 2, vault: 'v' }));
      },
      answer: 'update',
    },
    { name: 'a vault this computer does not sync', make: (_folder, a) => setUpVault(a, open!.shared), device: 'b', answer: 'join' },
    { name: 'the vault this computer syncs', make: (_folder, a) => setUpVault(a, open!.shared), device: 'a', answer: 'same' },
    {
      name: 'the vault this computer stopped syncing',
      make: async (_folder, a) => {
        await setUpVault(a, open!.shared);
        await stopSyncing(a.context);
      },
      device: 'a',
      answer: 'join',
    },
  ];
  it.each(cases)('$name: $answer', async ({ make, device, answer }) => {
    const { a, b, folder } = await devices();
    await make(folder, a);
    const looking = device === 'a' ? a : b;
    expect(await checkSyncFolder(looking.context, folder).catch((error: unknown) => (error instanceof SyncProblem ? error.kind : error))).toBe(
      answer,
    );
  });
});

describe('setting up', () => {
  it('writes nothing until finish, then sends everything; a vault that came meanwhile stops it with nothing written', async () => {
    const { a, b, folder } = await devices();
    await a.db.run("insert into clients(name) values ('Acme Widgets')");
    const prepared = await prepareSyncSetup(a.context, folder);
    const late = await prepareSyncSetup(b.context, folder);
    expect(prepared.recovery).toMatch(/^([0-9A-HJKMNP-TV-Z]{4}-){6}[0-9A-HJKMNP-TV-Z]{4}$/);
    expect(await folderImage(folder)).toEqual(new Map());
    expect(a.store.record).toBeNull();

    await a.stampChanges();
    expect(await prepared.finish()).toMatchObject({ on: true });
    expect(a.store.record).toEqual({ folder, vault: (await readVault(a.context.files, folder))!.vault, master: a.store.record!.master });
    await checkRecoveryKey(a.context, folder, prepared.recovery);
    expect(await countLocalData(a.db)).toEqual({ clients: 1, projects: 0, entries: 0, expenses: 0, invoices: 0 });

    const before = await folderImage(folder);
    await expect(late.finish()).rejects.toThrow(folderTakenMessage);
    expect(await folderImage(folder)).toEqual(before);
    expect(b.store.record).toBeNull();
    expect(await readState(b.db)).toMatchObject({ capture: 0, vault: null, device: null });
  });
});

describe('connecting', () => {
  it('brings in more than one slice, children read before their parent included, as the vault holds it', async () => {
    open = await syncDevices(3);
    const [a, c, b] = open.devices as [SyncDevice, SyncDevice, SyncDevice];
    await a.db.run("insert into clients(name) values ('Acme Widgets')");
    await setUpVault(a, open.shared);
    await joinVault(c, a);
    await a.pass();
    await c.pass();
    // The PC listed first writes the entries; the one listed after it, their project and task.
    const ids = [(await a.deviceId())!, (await c.deviceId())!];
    const listed = (await listChangeFiles(a.context.files, open.shared.folder)).map((file) => file.device);
    const [early, late] = listed.indexOf(ids[0]!) < listed.indexOf(ids[1]!) ? [a, c] : [c, a];
    await late!.db.run("insert into projects(client_id, name) values ((select id from clients), 'Site')");
    await late!.db.run("insert into tasks(name) values ('Design')");
    await late!.pass();
    await early!.pass();
    const count = connectBatchOps + 5;
    await early!.db.run(
      'with recursive n(i) as (select 1 union all select i + 1 from n where i < ?) ' +
        "insert into time_entries(project_id, task_id, spent_date, seconds, notes) select (select id from projects), (select id from tasks), '2026-03-02', i, 'e' || i from n",
      [count],
    );
    // A later edit of the project puts its newest values behind every entry.
    await early!.pass();
    await late!.db.run("update projects set name = 'Site, phase 2'");
    await late!.pass();
    await early!.pass();

    const shares: number[] = [];
    const stop = firstSyncShare.subscribe((share) => share !== null && shares.push(share));
    await joinVault(b, a);
    stop();
    expect(await b.db.all('select count(*) as n from time_entries')).toEqual([{ n: count }]);
    expect(await b.db.all('select p.name, count(*) as n from time_entries e join projects p on p.id = e.project_id group by p.name')).toEqual([
      { name: 'Site, phase 2', n: count },
    ]);
    expect(await syncedImage(b)).toEqual(await syncedImage(early!));
    expect(shares.at(-1)).toBe(1);
    expect(shares).toEqual([...shares].sort((x, y) => x - y));
    expect(firstSyncShare.value).toBeNull();
  }, 60_000);

  it('replaces the synced data by the vault’s after one backup taken first; connecting again keeps data and id', async () => {
    const { a, b, folder, recovery } = await withVault();
    const seenAtBackup: string[][] = [];
    const backup = b.context.backup;
    b.context.backup = async () => {
      seenAtBackup.push(await clientNames(b));
      return backup();
    };
    await expect(connectWithRecoveryKey(b.context, folder, 'AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA')).rejects.toBeInstanceOf(RecoveryKeyError);
    expect(seenAtBackup).toEqual([]);

    expect(await connectWithRecoveryKey(b.context, folder, recovery.toLowerCase())).toMatchObject({ on: true });
    expect(seenAtBackup).toEqual([['B Only', 'Imported']]);
    expect(await clientNames(b)).toEqual(['Acme Widgets']);
    expect(await syncedImage(b)).toEqual(await syncedImage(a));
    expect(await b.db.all('select * from harvest_deleted')).toEqual([]);
    expect([await setting(b, 'business'), await setting(b, 'theme'), await setting(b, 'budgetAlertsSent')]).toEqual([
      { name: 'A Studio' },
      'dark',
      undefined,
    ]);
    expect(b.store.record).toEqual({ ...a.store.record, master: a.store.record!.master });
    const id = await b.deviceId();
    expect(id).not.toBe(await a.deviceId());

    await b.db.run("update clients set address = 'kept'");
    await connectSyncFolder(b.context, folder, base64ToBytes(a.store.record!.master));
    expect(seenAtBackup).toHaveLength(1);
    expect(await b.deviceId()).toBe(id);
    expect(await b.db.all('select name, address from clients')).toEqual([{ name: 'Acme Widgets', address: 'kept' }]);
    await a.pass();
    expect(await a.db.all('select name, address from clients')).toEqual([{ name: 'Acme Widgets', address: 'kept' }]);
  });

  it('waits for files the heads announce unless forced, and for a head it cannot open', async () => {
    const { a, b, folder, master } = await withVault();
    for (let n = 2; n <= 12; n++) {
      await a.db.run('update clients set address = ?', [`edit ${n}`]);
      await a.pass();
    }
    const aId = (await a.deviceId())!;
    expect((await readState(a.db)).seq).toBe(12);
    const late = new Set([10, 11, 12].map((n) => joinPath(folder, 'changes', changeFileName(aId, n, n))));
    b.faults.hide((path) => late.has(path));

    expect(await problemOf(connectSyncFolder(b.context, folder, master))).toBe('waiting');
    expect(b.backups).toEqual([]);
    expect(await clientNames(b)).toEqual(['B Only', 'Imported']);
    expect(b.store.record).toBeNull();

    await connectSyncFolder(b.context, folder, master, true);
    expect(await b.db.all('select address from clients')).toEqual([{ address: 'edit 9' }]);
    expect(await b.db.all('select device, seq from sync_cursors')).toEqual([{ device: aId, seq: 9 }]);
    b.faults.clear();
    await b.pass();
    expect(await b.db.all('select address from clients')).toEqual([{ address: 'edit 12' }]);
  });

  it('waits for a head that cannot be opened unless forced, and for a folder whose files cannot be read at all', async () => {
    const { b, folder, master } = await withVault();
    const heads = joinPath(folder, headsFolder);
    const [head] = await readdir(heads);
    b.faults.cutShort(joinPath(heads, head!), 10);
    expect(await problemOf(connectSyncFolder(b.context, folder, master))).toBe('waiting');
    b.faults.hide((path) => path.includes('/changes/'));
    expect(await problemOf(connectSyncFolder(b.context, folder, master, true))).toBe('waiting');
    expect(await problemOf(connectSyncFolder(b.context, folder, newMasterKey(), true))).toBe('waiting');
    expect(b.backups).toEqual([]);
    b.faults.clear();
    b.faults.cutShort(joinPath(heads, head!), 10);
    await connectSyncFolder(b.context, folder, master, true);
    expect(await clientNames(b)).toEqual(['Acme Widgets']);
  });
});

describe('the recovery key, another path, stopping and wiping', () => {
  it('a new key changes only the key in vault.json; the old key then fails', async () => {
    const { a, b, folder, recovery } = await withVault();
    await connectWithRecoveryKey(b.context, folder, recovery);
    await b.pass();
    const before = await folderImage(folder);
    const vault = JSON.parse(before.get(vaultFileName)!.toString('utf8'));
    const replaced = await replaceRecoveryKey(b.context);
    expect(await folderImage(folder)).toEqual(before);
    await replaced.finish();

    const after = await folderImage(folder);
    expect([...after.keys()]).toEqual([...before.keys()]);
    for (const [path, bytes] of before) if (path !== vaultFileName) expect(after.get(path), path).toEqual(bytes);
    const written = JSON.parse(after.get(vaultFileName)!.toString('utf8'));
    expect({ ...written, key: vault.key }).toEqual(vault);
    expect(written.key).not.toBe(vault.key);
    await expect(checkRecoveryKey(a.context, folder, recovery)).rejects.toBeInstanceOf(RecoveryKeyError);
    await checkRecoveryKey(a.context, folder, replaced.recovery);
    expect((await a.pass()).on).toBe(true);

    // Set up again elsewhere meanwhile: the other vault's file is left alone.
    const again = await replaceRecoveryKey(a.context);
    await writeVault(a.context.files, folder, 'another vault', written.key);
    const taken = await readFile(joinPath(folder, vaultFileName));
    expect(await problemOf(again.finish())).toBe('other');
    expect(await readFile(joinPath(folder, vaultFileName))).toEqual(taken);
  });

  it('a new key made while the first pass is unfinished survives a lost vault.json', async () => {
    const { a, folder, recovery } = await withVault();
    const vaultPath = joinPath(folder, vaultFileName);
    // As after a set-up whose first pass never completed: the wrapped key still waits in `start`.
    const oldWrapped = JSON.parse((await readFile(vaultPath)).toString('utf8')).key as string;
    a.store.record = { ...a.store.record!, pending: { start: oldWrapped } };
    const replaced = await replaceRecoveryKey(a.context);
    await replaced.finish();
    expect(a.store.record.pending?.start).not.toBe(oldWrapped);

    await rm(vaultPath);
    expect((await a.pass()).on).toBe(true);
    await checkRecoveryKey(a.context, folder, replaced.recovery);
    await expect(checkRecoveryKey(a.context, folder, recovery)).rejects.toBeInstanceOf(RecoveryKeyError);
  });

  it('moves to another path, stops, wipes, and a new set-up after stopping is a new vault', async () => {
    const { a, folder } = await withVault();
    const record = a.store.record!;
    const state = await readState(a.db);
    await changeSyncFolder(a.context, '/elsewhere/Tolvar Sync');
    expect(a.store.record).toEqual({ ...record, folder: '/elsewhere/Tolvar Sync' });
    expect(await readState(a.db)).toEqual(state);
    await changeSyncFolder(a.context, folder);

    const before = await folderImage(folder);
    await stopSyncing(a.context);
    expect(a.store.record).toBeNull();
    expect(await readState(a.db)).toMatchObject({ capture: 0, vault: null, device: null, seq: 0 });
    expect(await a.db.all('select count(*) as n from sync_rows')).toEqual([{ n: 0 }]);
    expect(await clientNames(a)).toEqual(['Acme Widgets']);
    expect(await folderImage(folder)).toEqual(before);
    expect(await problemOf(changeSyncFolder(a.context, folder))).toBe('key');
    expect(await problemOf(replaceRecoveryKey(a.context))).toBe('key');

    const fresh = joinPath(folder, '..', 'Fresh Sync');
    await setUpVault(a, { ...open!.shared, folder: fresh });
    expect(a.store.record!.vault).not.toBe(record.vault);
    const newId = (await a.deviceId())!;
    expect((await listChangeFiles(a.context.files, folder)).some((file) => file.device === newId)).toBe(false);

    await mkdir(joinPath(a.dataDir, 'Receipts'), { recursive: true });
    const receipt = joinPath(a.dataDir, 'Receipts', '1-r.txt');
    await writeFile(receipt, 'receipt');
    const project = await a.db.run("insert into projects(client_id, name) values (1, 'Site')");
    const category = await a.db.run("insert into expense_categories(name) values ('Travel')");
    await a.db.run("insert into expenses(project_id, category_id, spent_date, receipt_path) values (?, ?, '2026-03-02', ?)", [
      project.lastId,
      category.lastId,
      receipt,
    ]);
    await a.db.run('insert into harvest_deleted(tbl, harvest_id) values (?, 5)', ['clients']);
    await a.pass();
    expect(await wipeSyncedData(a.context)).toEqual([receipt]);
    for (const table of [...syncedTables.map((t) => t.name), 'harvest_deleted', 'sync_rows', 'sync_files']) {
      expect(await a.db.all(`select count(*) as n from ${table}`), table).toEqual([{ n: 0 }]);
    }
    expect(await setting(a, 'business')).toBeUndefined();
    await clearSyncedData(a.db);
  });
});

describe('whether every announced change has arrived', () => {
  const head = (f: number, to: number, k: Record<string, number> = {}): DeviceHead => ({ f, to, k });
  const cases: { name: string; heads: [string, DeviceHead | null][]; read: [string, number][]; all: boolean }[] = [
    { name: 'no head', heads: [], read: [['a', 3]], all: false },
    { name: 'everything read', heads: [['a', head(0, 3, { b: 2 })], ['b', head(0, 2)]], read: [['a', 3], ['b', 2]], all: true },
    { name: 'the head’s own files not all read', heads: [['a', head(0, 12)]], read: [['a', 9]], all: false },
    { name: 'a device only another head knows of, never read', heads: [['a', head(0, 3, { c: 1 })]], read: [['a', 3]], all: false },
    { name: 'a head that cannot be opened', heads: [['a', head(0, 3)], ['b', null]], read: [['a', 3], ['b', 5]], all: false },
    {
      name: 'only the heads of the highest floor count',
      heads: [['a', head(5, 3)], ['b', head(0, 9)]],
      read: [['a', 3]],
      all: true,
    },
  ];
  it.each(cases)('$name: $all', ({ heads, read, all }) => {
    expect(allHeadsRead(new Map(heads), new Map(read))).toBe(all);
  });
});

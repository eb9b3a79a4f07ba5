import { mkdir, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { afterEach, describe, expect, it } from 'vitest';
import { joinPath } from '../lib/paths';
import { base64ToBytes } from '../lib/base64';
import { clearSyncState, markAllDirty, prepareRestoreForSync, queueOps, runFolderSync, type SyncResult } from './cycle';
import { changeFileName, listChangeFiles, readChangeFile, vaultTag, writeChangeFile, writeVault, type ChangeFileBody } from './folder';
import { joinVault, setUpVault, syncDevices, type SharedFolder, type SyncDevice, type SyncDevices } from './harness-testing';
import { makeStamp, type SyncOp } from './model';
import { SyncProblem, syncProblemMessages } from './problems';
import { listSyncNotes } from './repairs';
import { deriveSyncKeys, type SyncKeys } from './seal';

let open: SyncDevices | undefined;
afterEach(async () => {
  await open?.close();
  open = undefined;
});

/** Two computers syncing one vault: a set it up with one client, b joined. */
async function pair(count = 2) {
  open = await syncDevices(count);
  const [a, b, ...rest] = open.devices as [SyncDevice, SyncDevice, ...SyncDevice[]];
  await a.db.run("insert into clients(name) values ('Acme Widgets')");
  await setUpVault(a, open.shared);
  await joinVault(b, a);
  for (const other of rest) await joinVault(other, a);
  return { a, b, rest, shared: open.shared, devices: open };
}

const names = async (device: SyncDevice) =>
  (await device.db.all<{ name: string }>('select name from clients order by name')).map((row) => row.name);

const keysOf = (device: SyncDevice): Promise<SyncKeys> => deriveSyncKeys(base64ToBytes(device.store.record!.master));

async function ownFiles(device: SyncDevice, shared: SharedFolder): Promise<string[]> {
  const id = await device.deviceId();
  return (await listChangeFiles(device.context.files, shared.folder)).filter((file) => file.device === id).map((file) => file.name).sort();
}

async function state(device: SyncDevice) {
  return (await device.db.all<{ capture: number; vault: string | null; device: string | null; seq: number; floor: number; mark: number | null }>(
    'select capture, vault, device, seq, floor, mark from sync_state',
  ))[0]!;
}

const count = async (device: SyncDevice, table: string) => (await device.db.all<{ n: number }>(`select count(*) as n from ${table}`))[0]!.n;

async function allTolFiles(dir: string): Promise<string[]> {
  const found: string[] = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const path = joinPath(dir, entry.name);
    if (entry.isDirectory()) found.push(...(await allTolFiles(path)));
    else if (entry.name.endsWith('.tol')) found.push(path);
  }
  return found;
}

describe('two computers through one folder', () => {
  it("carries a client's country both ways, beside another field changed on the other computer", async () => {
    const { a, b } = await pair();
    const countries = async (device: SyncDevice) => (await device.db.all('select address, country from clients')) as unknown[];
    await a.db.run("update clients set country = 'FR'");
    await b.db.run("update clients set address = 'from b'");
    await a.pass();
    await b.pass();
    await a.pass();
    expect(await countries(a)).toEqual([{ address: 'from b', country: 'FR' }]);
    expect(await countries(b)).toEqual(await countries(a));
    await b.db.run('update clients set country = null');
    await b.pass();
    await a.pass();
    expect(await countries(a)).toEqual([{ address: 'from b', country: null }]);
  });

  it('sets up, joins, and brings both to the same data, with nothing readable in the folder', async () => {
    const { a, b, shared } = await pair();
    expect(await names(b)).toEqual(['Acme Widgets']);
    expect(a.store.record).toEqual({ folder: shared.folder, vault: a.store.record!.vault, master: a.store.record!.master });

    await a.db.run("update clients set address = 'from a'");
    await b.db.run("update clients set currency = 'EUR'");
    await b.db.run("insert into clients(name) values ('Zeta Works')");
    const receipt = joinPath(b.dataDir, 'Receipts', '3-receipt.txt');
    await mkdir(joinPath(b.dataDir, 'Receipts'), { recursive: true });
    await writeFile(receipt, 'Acme Widgets receipt');
    const project = await b.db.run("insert into projects(client_id, name) values (1, 'Site')");
    const category = await b.db.run("insert into expense_categories(name) values ('Travel')");
    await b.db.run("insert into expenses(project_id, category_id, spent_date, receipt_path) values (?, ?, '2026-03-02', ?)", [
      project.lastId,
      category.lastId,
      receipt,
    ]);

    const changes: number[] = [];
    expect((await a.pass()).on).toBe(true);
    const fromB = await b.pass({ onChange: () => changes.push(1) });
    expect(changes).toEqual([1]);
    expect(fromB).toEqual({ on: true, changed: 1, late: false, filesMissing: 0 });
    const fromA = await a.pass();
    expect(fromA).toMatchObject({ on: true, late: false, filesMissing: 0 });
    expect(fromA.changed).toBeGreaterThanOrEqual(4);

    for (const device of [a, b]) {
      expect(await device.db.all('select name, address, currency from clients order by name')).toEqual([
        { name: 'Acme Widgets', address: 'from a', currency: 'EUR' },
        { name: 'Zeta Works', address: '', currency: 'USD' },
      ]);
    }
    const fetched = (await a.db.all<{ receipt_path: string }>('select receipt_path from expenses'))[0]?.receipt_path;
    expect(await readFile(fetched!, 'utf8')).toBe('Acme Widgets receipt');

    const sealed = await allTolFiles(shared.folder);
    expect(sealed.length).toBeGreaterThan(4);
    for (const path of sealed) {
      const bytes = await readFile(path);
      expect(bytes.includes('Acme'), path).toBe(false);
      expect(bytes.includes('Zeta'), path).toBe(false);
    }
  });

  it('writes nothing when nothing changed, and the head only when it changed', async () => {
    const { a, b } = await pair();
    await a.pass();
    await b.pass();
    const written = new Map<string, number>();
    for (const device of [a, b]) {
      const { writeWhole } = device.context.files;
      device.context.files.writeWhole = async (path, bytes) => {
        written.set(path, (written.get(path) ?? 0) + 1);
        return writeWhole(path, bytes);
      };
    }
    expect(await a.pass()).toEqual({ on: true, changed: 0, late: false, filesMissing: 0 });
    expect(await b.pass()).toEqual({ on: true, changed: 0, late: false, filesMissing: 0 });
    expect([...written.keys()]).toEqual([]);

    const next = (await state(a)).seq + 1;
    await a.db.run("update clients set address = 'x'");
    await a.pass();
    const aId = await a.deviceId();
    expect([...written.keys()].map((path) => path.slice(path.lastIndexOf('/', path.lastIndexOf('/') - 1) + 1)).sort()).toEqual(
      [`changes/${changeFileName(aId!, next, next)}`, `heads/${aId}.tol`].sort(),
    );
  });
});

describe('what the pass refuses', () => {
  it('turns capture off and empties the sync tables on a computer whose record was removed', async () => {
    const { b } = await pair();
    await b.db.run("update clients set address = 'x'");
    await b.store.save(null);
    expect(await b.pass()).toEqual({ on: false, changed: 0, late: false, filesMissing: 0 });
    expect(await state(b)).toEqual({ capture: 0, vault: null, device: null, seq: 0, floor: 0, mark: null });
    for (const table of ['sync_rows', 'sync_dirty', 'sync_cursors']) expect(await count(b, table)).toBe(0);
    expect(await names(b)).toEqual(['Acme Widgets']);
  });

  it('gives vault.json back from a set-up not yet completed, and stops without one otherwise', async () => {
    open = await syncDevices(1);
    const [a] = open.devices as [SyncDevice];
    await setUpVault(a, open.shared);
    const vaultFile = joinPath(open.shared.folder, 'vault.json');
    const first = await readFile(vaultFile, 'utf8');
    await rm(vaultFile);
    const record = a.store.record!;
    await a.store.save({ ...record, pending: { start: JSON.parse(first).key } });
    await a.pass();
    expect(await readFile(vaultFile, 'utf8')).toBe(first);
    expect(a.store.record!.pending).toBeUndefined();

    await rm(vaultFile);
    await expect(a.pass()).rejects.toThrow(syncProblemMessages.folder);
  });

  it.each([
    ['another vault', 'other'],
    ['a newer format', 'update'],
    ['an unreadable record', 'key'],
    ['a database of another vault', 'key'],
    ['capture off', 'key'],
  ])('with %s: %s', async (what, kind) => {
    const { a, shared } = await pair();
    const record = a.store.record!;
    if (what === 'another vault') await writeVault(a.context.files, shared.folder, 'AnotherVaultIdAAAAAAAA', 'k');
    if (what === 'a newer format') await writeFile(joinPath(shared.folder, 'vault.json'), `{"format":2,"vault":"${record.vault}"}`);
    if (what === 'an unreadable record') a.store.broken = true;
    if (what === 'a database of another vault') await a.db.run("update sync_state set vault = 'elsewhere'");
    if (what === 'capture off') await a.db.run('update sync_state set capture = 0');
    const failure = await a.pass().catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(SyncProblem);
    expect(failure).toMatchObject({ kind, message: syncProblemMessages[kind as SyncProblem['kind']] });
    expect(a.store.record).toEqual(record);
  });

  it('passes other errors on unchanged, and a failure inside the transaction leaves nothing captured, merged, queued or moved', async () => {
    const { a, b } = await pair();
    await a.db.run("update clients set address = 'from a'");
    await a.pass();
    await b.db.run("insert into clients(name) values ('Local')");
    const before = {
      rows: await b.db.all('select * from sync_rows order by uid'),
      dirty: await b.db.all('select tbl, row_id from sync_dirty'),
      cursors: await b.db.all('select * from sync_cursors order by device'),
      state: await state(b),
    };
    b.engine.run("create temp trigger refuse before insert on sync_outbox begin select raise(abort, 'refused'); end");
    const failure = await b.pass().catch((error: unknown) => error);
    expect(failure).not.toBeInstanceOf(SyncProblem);
    expect(String(failure)).toContain('refused');
    expect(await b.db.all('select * from sync_rows order by uid')).toEqual(before.rows);
    expect(await b.db.all('select tbl, row_id from sync_dirty')).toEqual(before.dirty);
    expect(await b.db.all('select * from sync_cursors order by device')).toEqual(before.cursors);
    expect(await state(b)).toEqual(before.state);
    expect(await b.db.all('select address from clients where id = 1')).toEqual([{ address: '' }]);
    expect(await count(b, 'sync_outbox')).toBe(0);

    b.engine.run('drop trigger refuse');
    await b.pass();
    await a.pass();
    for (const device of [a, b]) expect(await names(device)).toEqual(['Acme Widgets', 'Local']);
  });
});

describe('the outbox', () => {
  it('cuts 12,001 operations into 5000, 5000 and 2001 under consecutive numbers; a failed write leaves the rest for the next pass', async () => {
    const { a, b, shared } = await pair();
    const seq = (await state(a)).seq;
    await a.db.run(
      "with recursive n(i) as (select 1 union all select i + 1 from n where i < 12001) insert into clients(name) select 'C' || i from n",
    );
    const keys = await keysOf(a);
    const id = (await a.deviceId())!;
    a.faults.failWrite(2);
    await expect(a.pass()).rejects.toThrow('The disk is full.');
    expect((await a.db.all<{ seq: number }>('select seq from sync_outbox order by seq')).map((row) => row.seq)).toEqual([seq + 2, seq + 3]);
    expect(await ownFiles(a, shared)).toContain(changeFileName(id, seq + 1, seq + 1));

    await a.pass();
    expect(await count(a, 'sync_outbox')).toBe(0);
    const sizes: number[] = [];
    for (let n = seq + 1; n <= seq + 3; n++) {
      const body = (await readChangeFile(a.context.files, shared.folder, keys, changeFileName(id, n, n))) as ChangeFileBody;
      sizes.push(body.o.length);
    }
    expect(sizes).toEqual([5000, 5000, 2001]);
    await b.pass();
    expect(await count(b, 'clients')).toBe(12002);
  });

  it('queues nothing for no operations and numbers bodies from the state', async () => {
    open = await syncDevices(1);
    const [a] = open.devices as [SyncDevice];
    await a.db.run("update sync_state set seq = 7, floor = 123");
    const op: SyncOp = { u: 'u1', t: 'clients', d: { name: 'x' }, ts: { '*': makeStamp(200, 'aaaaaaaaaa') } };
    await a.db.tx((tx) => queueOps(tx, []));
    expect(await count(a, 'sync_outbox')).toBe(0);
    await a.db.tx((tx) => queueOps(tx, [op]));
    expect(await a.db.all('select seq, body from sync_outbox')).toEqual([{ seq: 8, body: JSON.stringify({ f: 123, o: [op] }) }]);
    expect((await state(a)).seq).toBe(8);
  });
});

describe('resetting the sync state', () => {
  it('marks every synced row, synced setting and tombstone, and clears everything of sync but the data', async () => {
    open = await syncDevices(1);
    const [a] = open.devices as [SyncDevice];
    await a.db.run("insert into clients(name) values ('A'), ('B')");
    await a.db.run("insert into settings(key, value) values ('weekStartsOn', '1'), ('theme', '\"dark\"')");
    await a.db.run("insert into harvest_deleted(tbl, harvest_id) values ('clients', 42)");
    await a.db.run("insert into sync_dirty(tbl, row_id, at) values ('clients', 99, 5)");
    await a.db.tx((tx) => markAllDirty(tx, 77));
    expect(await a.db.all('select tbl, row_id, at from sync_dirty order by tbl, row_id')).toEqual([
      { tbl: 'clients', row_id: 1, at: 77 },
      { tbl: 'clients', row_id: 2, at: 77 },
      { tbl: 'harvest_deleted', row_id: 'clients:42', at: 77 },
      { tbl: 'settings', row_id: 'weekStartsOn', at: 77 },
    ]);
    await a.db.run("update sync_state set capture = 1, vault = 'v', device = 'd', seq = 3, floor = 4, mark = 5, head = 'h'");
    await a.db.tx((tx) => clearSyncState(tx));
    expect(await state(a)).toEqual({ capture: 0, vault: null, device: null, seq: 0, floor: 0, mark: null });
    expect(await count(a, 'sync_dirty')).toBe(0);
    expect(await count(a, 'clients')).toBe(2);
  });
});

describe('copies and restores', () => {
  it('gives a copied database a new device id once the copy has written, and reads the old id as another device', async () => {
    const { a, b, devices, shared } = await pair();
    const copy = await devices.add(b.image(), b.store.record);
    const shared0 = (await b.deviceId())!;
    // The copy queues a change it cannot write yet.
    await copy.db.run("insert into clients(name) values ('Only on the copy')");
    copy.faults.failWrite(1);
    await expect(copy.pass()).rejects.toThrow('The disk is full.');
    copy.faults.clear();
    const queuedAt = (await state(copy)).seq;
    expect(await count(copy, 'sync_outbox')).toBe(1);
    // Meanwhile the original writes under the same id, beyond the copy's numbers.
    for (const address of ['from b', 'from b again']) {
      await b.db.run('update clients set address = ?', [address]);
      await b.pass();
    }
    await copy.pass();
    const fresh = (await copy.deviceId())!;
    expect(fresh).not.toBe(shared0);
    expect(fresh.slice(0, 4)).toBe(await vaultTag(a.store.record!.vault));
    expect(await count(copy, 'sync_outbox')).toBe(0);
    expect(await copy.db.all('select seq from sync_cursors where device = ?', [shared0])).toEqual([{ seq: (await state(b)).seq }]);
    expect(queuedAt).toBeLessThan((await state(b)).seq);
    // Its queued change was dropped with the old numbers; the row keeps its value.
    expect(await names(copy)).toEqual(['Acme Widgets', 'Only on the copy']);
    expect(await copy.db.all('select address from clients where id = 1')).toEqual([{ address: 'from b again' }]);
    for (const name of await ownFiles(copy, shared)) expect(name.startsWith(fresh)).toBe(true);

    await b.db.run("update clients set currency = 'EUR'");
    await b.pass();
    await copy.db.run("update clients set color = '#000000' where id = 1");
    await copy.pass();
    await a.pass();
    await b.pass();
    for (const device of [a, b, copy]) {
      expect(await device.db.all('select address, currency, color from clients where id = 1')).toEqual([
        { address: 'from b again', currency: 'EUR', color: '#000000' },
      ]);
    }
    expect(await names(a)).toEqual(['Acme Widgets']);
  });

  it('after a restore sends everything under a new id above the mark; the others back up before merging it', async () => {
    const { a, b } = await pair();
    const backup = a.image();
    await a.db.run("update clients set name = 'After the backup'");
    await a.pass();
    await b.pass();
    expect(await names(b)).toEqual(['After the backup']);

    a.clock.advance(60_000);
    const oldId = await a.deviceId();
    await prepareRestoreForSync(a.context);
    const mark = a.store.record!.pending!.replace!;
    expect(mark).toBeGreaterThanOrEqual(a.clock.now());
    expect((await state(a)).mark).toBe(mark);
    await a.restore(backup);
    await a.pass();
    expect(a.store.record!.pending).toBeUndefined();
    expect(await a.deviceId()).not.toBe(oldId);
    expect(await state(a)).toMatchObject({ floor: mark, mark: null });
    const stamps = await a.db.all<{ ts: string }>('select ts from sync_rows');
    for (const { ts } of stamps) for (const stamp of Object.values(JSON.parse(ts) as Record<string, string>)) expect(parseInt(stamp.slice(0, 9), 36)).toBeGreaterThan(mark);

    const backupsBefore = b.backups.length;
    const seenAtBackup: string[][] = [];
    const { backup: recordBackup } = b.context;
    b.context.backup = async () => {
      seenAtBackup.push(await names(b));
      return recordBackup();
    };
    await b.pass();
    expect(seenAtBackup).toEqual([['After the backup']]);
    expect(b.backups).toHaveLength(backupsBefore + 1);
    expect(await names(b)).toEqual(['Acme Widgets']);
    expect((await state(b)).floor).toBe(mark);
    await a.pass();
    await b.pass();
    expect(b.backups).toHaveLength(backupsBefore + 1);
  });

  // The damaged-database screen restores without the Settings restore's handover: the restored
  // copy is an older state of the same device, which sync brings level like a copy that was away.
  it('a PC restored from the damaged-database screen and one changed meanwhile end level, nothing doubled', async () => {
    const { a, b, shared } = await pair();
    const backup = a.image(); // the daily backup the screen offers
    await a.db.run("insert into clients(name) values ('Synced from A after the backup')");
    await a.pass();
    await b.pass();
    // A's file is damaged and restored from the screen; B works on meanwhile.
    await b.db.run("insert into clients(name) values ('From B meanwhile')");
    await b.db.run("update clients set address = 'Changed on B' where name = 'Acme Widgets'");
    await b.pass();
    const before = new Set(shared.written.keys());
    await a.restore(backup);
    await a.pass();
    await b.pass();
    await a.pass();

    const rows = 'select name, address from clients order by name';
    const level = [
      { name: 'Acme Widgets', address: 'Changed on B' },
      { name: 'From B meanwhile', address: '' },
      { name: 'Synced from A after the backup', address: '' },
    ];
    expect(await a.db.all(rows)).toEqual(level);
    expect(await b.db.all(rows)).toEqual(level);
    // What A had synced before its damage is not sent again.
    const sentAgain = [...shared.written.keys()].filter((name) => !before.has(name));
    const aId = await a.deviceId();
    expect(sentAgain.filter((name) => name.startsWith(aId!))).toEqual([]);
    expect(await count(a, 'sync_outbox')).toBe(0);
  });

  it('a restore prepared twice, the second failing with its undo: the first one floor is applied', async () => {
    const { a } = await pair();
    const backup = a.image();
    await prepareRestoreForSync(a.context);
    const first = a.store.record!.pending!.replace!;
    await a.restore(backup);
    a.clock.advance(1000);
    await prepareRestoreForSync(a.context);
    const second = a.store.record!.pending!;
    expect(second).toEqual({ replace: a.clock.now(), before: first });
    // The second restore and its undo both failed: the database still carries the second mark.
    await a.pass();
    expect(await state(a)).toMatchObject({ floor: first, mark: null });
    expect(a.store.record!.pending).toBeUndefined();
  });

  it('an undone restore leaves the record and the mark as before; without a record nothing is prepared', async () => {
    const { a } = await pair();
    const record = a.store.record;
    const undo = await prepareRestoreForSync(a.context);
    await undo();
    expect(a.store.record).toEqual(record);
    expect((await state(a)).mark).toBeNull();
    const floor = (await state(a)).floor;
    await a.pass();
    expect((await state(a)).floor).toBe(floor);

    await a.store.save(null);
    await (await prepareRestoreForSync(a.context))();
    expect(a.store.record).toBeNull();
  });

  it('a prepared restore that did not happen clears the mark and moves no floor', async () => {
    const { a } = await pair();
    const id = await a.deviceId();
    await prepareRestoreForSync(a.context);
    await a.pass();
    expect(await state(a)).toMatchObject({ floor: 0, mark: null });
    expect(await a.deviceId()).toBe(id);
  });
});

describe('waiting devices', () => {
  it('a device first seen with files not readable yet waits at 0 from then; late after 900,000 ms until its files are read', async () => {
    const { b, rest, shared } = await pair(3);
    const c = rest[0]!;
    await c.db.run("update clients set address = 'from c'");
    await c.pass();
    const cId = (await c.deviceId())!;
    const cFiles = (await ownFiles(c, shared)).map((name) => joinPath(shared.folder, 'changes', name));
    for (const path of cFiles) b.faults.cutShort(path, 40);
    const started = b.clock.now();
    const cursor = async () => (await b.db.all('select seq, waiting_since from sync_cursors where device = ?', [cId]))[0];
    // A file that failed is read again only once it changed (the cut ends), not at every pass.
    const cReads = () => b.reads.filter((path) => cFiles.includes(path)).length;

    expect((await b.pass()).late).toBe(false);
    expect(await cursor()).toEqual({ seq: 0, waiting_since: started });
    b.clock.advance(899_999);
    expect((await b.pass()).late).toBe(false);
    expect(await cursor()).toEqual({ seq: 0, waiting_since: started });
    b.clock.advance(1);
    expect((await b.pass()).late).toBe(true);
    expect((await b.pass()).late).toBe(true);
    expect(cReads()).toBe(1);

    b.faults.clear();
    expect(await b.pass()).toMatchObject({ late: false, changed: 1 });
    expect(cReads()).toBe(2);
    expect(await cursor()).toEqual({ seq: 1, waiting_since: null });
    expect(await b.db.all('select address from clients')).toEqual([{ address: 'from c' }]);
  });
  it("a new file behind forty rounds of another PC's damaged files costs one read of them, not a read of each", async () => {
    const { a, b, shared } = await pair();
    const keys = await keysOf(b);
    const third = (await vaultTag(a.store.record!.vault)) + 'thirdp';
    const changes = joinPath(shared.folder, 'changes');
    for (let round = 0; round < 40; round++) {
      await writeFile(joinPath(changes, changeFileName(third, 1, 100 + round)), `damaged in round ${round}`);
      b.clock.advance(1_200_000);
      await b.pass();
    }
    const op: SyncOp = { u: 'third-1', t: 'clients', d: { name: 'From the third PC' }, ts: { '*': makeStamp(b.clock.now(), third) } };
    await writeChangeFile(b.context.files, shared.folder, keys, changeFileName(third, 1, 1), JSON.stringify({ f: 0, o: [op] }));
    b.clock.advance(1_200_000);
    const before = b.reads.length;
    expect(await b.pass()).toMatchObject({ changed: 1 });
    expect(b.reads.slice(before).filter((path) => path.includes(`/changes/${third}`))).toHaveLength(2);
    expect(await names(b)).toContain('From the third PC');
  });
});

describe('an operation this computer cannot store', () => {
  it('leaves out only the refused field, applies everything else, notes it once, and the next passes are clean', async () => {
    const { a, b } = await pair();
    await a.db.run("update clients set address = 'Main St 1'");
    await a.pass();
    await b.pass();
    const aId = (await a.deviceId())!;
    const [client] = await a.db.all<{ uid: string }>("select uid from sync_rows where tbl = 'clients'");
    // As a peer of another version or a damaged file sends it: null where this schema allows none.
    const stamp = makeStamp(a.clock.now() + 1000, aId);
    const op = (u: string, d: Record<string, unknown>): SyncOp => ({ u, t: 'clients', d, ts: { '*': stamp } });
    const good = op(client!.uid, { name: 'Acme Ltd' });
    const refused = op(client!.uid, { address: null, currency: 'EUR' });
    await a.db.tx((tx) => queueOps(tx, [good, refused, op('zeta-works', { name: 'Zeta Works' })]));
    await a.pass();

    expect((await b.pass()).changed).toBe(2);
    expect(await b.db.all('select name, address, currency from clients order by name')).toEqual([
      { name: 'Acme Ltd', address: 'Main St 1', currency: 'EUR' },
      { name: 'Zeta Works', address: '', currency: 'USD' },
    ]);
    const notes = await listSyncNotes(b.db);
    expect(notes).toEqual([
      {
        key: `skipped:clients:address:${aId}`,
        text: `A change to "address" in clients from the PC ${aId} could not be stored here, so this PC left it out and kept the field as it was.`,
        tbl: 'clients',
        rowId: 1,
        invoiceId: null,
      },
    ]);
    expect(await b.pass()).toMatchObject({ changed: 0 });
    // Read again from the start: still one note.
    await b.db.run('update sync_cursors set seq = 0');
    expect(await b.pass()).toMatchObject({ changed: 0 });
    expect(await listSyncNotes(b.db)).toEqual(notes);
  });
});

describe('the pass and the steps around the merge', () => {
  it('calls onChange after the merge even when a later step fails, and keeps what was merged', async () => {
    const { a, b } = await pair();
    await a.db.run("update clients set address = 'from a'");
    await a.pass();
    await b.db.run("update clients set currency = 'EUR'");
    b.faults.failWrite(1);
    let changed = 0;
    await expect(b.pass({ onChange: () => changed++ })).rejects.toThrow('The disk is full.');
    expect(changed).toBe(1);
    expect(await b.db.all('select address, currency from clients')).toEqual([{ address: 'from a', currency: 'EUR' }]);
    await b.pass();
    await a.pass();
    expect(await a.db.all('select address, currency from clients')).toEqual([{ address: 'from a', currency: 'EUR' }]);
  });

  it('moves cursors only forward', async () => {
    const { a, b } = await pair();
    const aId = (await a.deviceId())!;
    await b.db.run('update sync_cursors set seq = 99 where device = ?', [aId]);
    await a.db.run("update clients set address = 'x'");
    await a.pass();
    await b.pass();
    expect(await b.db.all('select seq from sync_cursors where device = ?', [aId])).toEqual([{ seq: 99 }]);
  });

  it('runs the pass of a context without the harness', async () => {
    const { a } = await pair();
    expect(await runFolderSync(a.context, { check: true })).toEqual({ on: true, changed: 0, late: false, filesMissing: 0 });
  });
});

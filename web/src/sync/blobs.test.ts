import { mkdir, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { dirname } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import type { DbHandle } from '../platform/types';
import { openTestDb } from '../seed/testing';
import {
  blobFileName,
  blobId,
  downloadFiles,
  isBlobId,
  noteUnreadableFiles,
  removeOrphanFiles,
  travellingName,
  uploadFiles,
  type BlobContext,
} from './blobs';
import { captureChanges } from './capture';
import { mergeOps } from './merge';
import { makeStamp, type SyncOp } from './model';
import { deriveSyncKeys, sealBlob } from './seal';
import { counting, nodeKey, nodeOpen, tempSyncFolder, type TempSyncFolder } from './testing';

const master = counting(32, 7);
const keysPromise = deriveSyncKeys(master);
const filesKey = nodeKey(master, 'tolvar-sync-files');

const folders: TempSyncFolder[] = [];
afterEach(async () => {
  for (const folder of folders.splice(0)) await folder.remove();
});

/** One computer: a migrated database with capture on, its data folder, and a sync folder beside it. */
async function computer(shared?: TempSyncFolder) {
  const temp = shared ?? (await tempSyncFolder());
  if (!shared) folders.push(temp);
  const { db, clock } = await openTestDb();
  await db.run("update sync_state set capture = 1, vault = 'v', device = 'aaaa234567'");
  const dataDir = `${temp.base}/data${folders.length}-${Math.random().toString(36).slice(2, 8)}`;
  const reads: string[] = [];
  const writes: string[] = [];
  const lists: string[] = [];
  const files: BlobContext['files'] = {
    ...temp.files,
    readBytes: (path) => (reads.push(path), temp.files.readBytes(path)),
    writeWhole: (path, bytes) => (writes.push(path), temp.files.writeWhole(path, bytes)),
    list: (dir) => (lists.push(dir), temp.files.list(dir)),
    dataDir: () => dataDir,
  };
  const put = async (path: string, text: string) => {
    await mkdir(dirname(path), { recursive: true });
    await writeFile(path, text);
  };
  return { db, clock, files, context: { db, files }, sync: `${temp.base}/sync`, dataDir, reads, writes, lists, put, temp };
}

async function addExpense(db: DbHandle, receipt: string | null): Promise<number> {
  const client = await db.run("insert into clients(name) values ('Acme')");
  const project = await db.run("insert into projects(client_id, name) values (?, 'Site')", [client.lastId]);
  const category = await db.run("insert into expense_categories(name) values ('Travel')");
  const expense = await db.run("insert into expenses(project_id, category_id, spent_date, receipt_path) values (?, ?, '2026-03-02', ?)", [
    project.lastId,
    category.lastId,
    receipt,
  ]);
  return expense.lastId;
}

const blobsIn = async (sync: string) => (await readdir(`${sync}/files`).catch(() => [])).sort();
const stamp = makeStamp(1000, 'bbbb234567');
const op = (u: string, t: string, d: Record<string, unknown>): SyncOp => ({ u, t, d, ts: { '*': stamp } });
const base = [
  op('c1', 'clients', { name: 'Acme' }),
  op('p1', 'projects', { client_id: 'c1', name: 'Site' }),
  op('k1', 'expense_categories', { name: 'Travel' }),
];
const expenseOp = (receipt: unknown, uid = 'ex-1:uid/receipt') =>
  op(uid, 'expenses', { project_id: 'p1', category_id: 'k1', spent_date: '2026-03-02', receipt_path: receipt });

describe('uploading files', () => {
  it('seals a changed receipt once under the keyed hash of its content', async () => {
    const keys = await keysPromise;
    const pc = await computer();
    const path = `${pc.dataDir}/Receipts/2026/42-2-receipt.pdf`;
    await pc.put(path, 'receipt bytes');
    await addExpense(pc.db, path);
    const { refs, failed } = await uploadFiles(pc.context, pc.sync, keys);
    const id = await blobId(keys, new TextEncoder().encode('receipt bytes'));
    expect(isBlobId(id)).toBe(true);
    expect(failed).toEqual([]);
    expect(refs).toEqual(new Map([[path, { file: id, name: 'receipt.pdf' }]]));
    expect(await blobsIn(pc.sync)).toEqual([blobFileName(id)]);
    const sealed = await readFile(`${pc.sync}/files/${blobFileName(id)}`);
    expect(nodeOpen(filesKey, id, sealed).toString()).toBe('receipt bytes');
  });

  it('gives identical receipts of two computers one blob, written once', async () => {
    const keys = await keysPromise;
    const one = await computer();
    const two = await computer(one.temp);
    for (const pc of [one, two]) {
      const path = `${pc.dataDir}/Receipts/2026/1-scan.png`;
      await pc.put(path, 'same scan');
      await addExpense(pc.db, path);
    }
    await uploadFiles(one.context, one.sync, keys);
    await uploadFiles(two.context, two.sync, keys);
    expect(await blobsIn(one.sync)).toHaveLength(1);
    expect(one.writes).toHaveLength(1);
    expect(two.writes).toEqual([]);
  });

  it('reads a path two expenses share once, and lists the folder once', async () => {
    const keys = await keysPromise;
    const pc = await computer();
    const shared = `${pc.dataDir}/Receipts/2026/7-both.pdf`;
    const other = `${pc.dataDir}/Receipts/2026/8-other.pdf`;
    await pc.put(shared, 'both');
    await pc.put(other, 'other');
    await addExpense(pc.db, shared);
    await addExpense(pc.db, shared);
    await addExpense(pc.db, other);
    const { refs } = await uploadFiles(pc.context, pc.sync, keys);
    expect(pc.reads.filter((p) => p === shared)).toHaveLength(1);
    expect([...refs.keys()].sort()).toEqual([shared, other].sort());
    expect(pc.lists).toEqual([`${pc.sync}/files`]);
  });

  it('touches nothing without changed files, and reports the ones it cannot read', async () => {
    const keys = await keysPromise;
    const pc = await computer();
    await addExpense(pc.db, null);
    expect(await uploadFiles(pc.context, pc.sync, keys)).toEqual({ refs: new Map(), failed: [] });
    expect(pc.temp.touched).toEqual([]);

    const gone = `${pc.dataDir}/Receipts/2026/3-gone.pdf`;
    const outside = `${pc.temp.base}/elsewhere/4-kept.pdf`;
    await pc.put(outside, 'kept elsewhere');
    const first = await addExpense(pc.db, gone);
    const second = await addExpense(pc.db, outside);
    await pc.db.run("insert into settings(key, value) values ('business', ?) on conflict(key) do update set value = excluded.value", [
      JSON.stringify({ logoPath: `${pc.dataDir}/Logo/x.png` }),
    ]);
    const { refs, failed } = await uploadFiles(pc.context, pc.sync, keys);
    expect(refs.size).toBe(0);
    expect(failed).toEqual([
      { path: gone, tbl: 'expenses', id: first },
      { path: outside, tbl: 'expenses', id: second },
      { path: `${pc.dataDir}/Logo/x.png`, tbl: 'settings', id: null },
    ]);
    expect(pc.reads).not.toContain(outside);
  });

  it('uploads a changed logo and skips a business setting that is not JSON', async () => {
    const keys = await keysPromise;
    const pc = await computer();
    const logo = `${pc.dataDir}/Logo/brand.png`;
    await pc.put(logo, 'logo');
    await pc.db.run("insert into settings(key, value) values ('business', ?) on conflict(key) do update set value = excluded.value", [
      JSON.stringify({ name: 'Me', logoPath: logo }),
    ]);
    expect([...(await uploadFiles(pc.context, pc.sync, keys)).refs.keys()]).toEqual([logo]);
    await pc.db.run("update settings set value = 'not json' where key = 'business'");
    expect(await uploadFiles(pc.context, pc.sync, keys)).toEqual({ refs: new Map(), failed: [] });
  });

  it.each([
    ['1-receipt.pdf', 'receipt.pdf'],
    ['42-2-receipt.pdf', 'receipt.pdf'],
    ['42-12-receipt.pdf', 'receipt.pdf'],
    ['42-123-receipt.pdf', '123-receipt.pdf'],
    ['receipt.pdf', 'receipt.pdf'],
    ['a\\b 7-x.pdf', 'a\\b 7-x.pdf'],
    ['9-', 'file'],
  ])('names %s %s when it travels', (name, travels) => {
    expect(travellingName(`/home/u/Documents/Tolvar/Receipts/${name}`)).toBe(travels);
  });
});

describe('fetching files', () => {
  async function received(receipt: unknown) {
    const keys = await keysPromise;
    const pc = await computer();
    await pc.db.tx((tx) => mergeOps(tx, [...base, expenseOp(receipt)]));
    await pc.db.run('delete from sync_dirty');
    return { keys, pc };
  }

  it('writes a fetched receipt into the data folder and points the row at it, without a change to send', async () => {
    const keys = await keysPromise;
    const id = await blobId(keys, new TextEncoder().encode('from the other PC'));
    const { pc } = await received({ file: id, name: 'a:b?.pdf' });
    await mkdir(`${pc.sync}/files`, { recursive: true });
    await writeFile(`${pc.sync}/files/${blobFileName(id)}`, await sealBlob(keys.files, id, new TextEncoder().encode('from the other PC')));

    expect(await downloadFiles(pc.context, pc.sync, keys)).toEqual({ got: 1, missing: 0 });
    // The uid's letters, digits and "_" (its last 6), the blob id's first 6, then the safe name.
    const rows = await pc.db.all<{ receipt_path: string }>('select receipt_path from expenses');
    const stored = rows[0]!.receipt_path;
    expect(stored.startsWith(`${pc.dataDir}/Receipts/Synced/`)).toBe(true);
    expect(stored.slice(stored.lastIndexOf('/') + 1)).toBe(`eceipt${id.slice(0, 6)}-ab.pdf`);
    expect((await readFile(stored)).toString()).toBe('from the other PC');
    expect(await pc.db.all('select path from sync_files')).toEqual([{ path: stored }]);
    expect(await pc.db.all('select tbl from sync_dirty')).toEqual([]);
    expect(await pc.db.all('select capture from sync_state')).toEqual([{ capture: 1 }]);
    expect(await downloadFiles(pc.context, pc.sync, keys)).toEqual({ got: 0, missing: 0 });
  });

  it('counts a blob that is not there yet or cannot be opened as missing, and tries again', async () => {
    const keys = await keysPromise;
    const id = await blobId(keys, new TextEncoder().encode('later'));
    const { pc } = await received({ file: id, name: 'later.pdf' });
    expect(await downloadFiles(pc.context, pc.sync, keys)).toEqual({ got: 0, missing: 1 });
    await mkdir(`${pc.sync}/files`, { recursive: true });
    await writeFile(`${pc.sync}/files/${blobFileName(id)}`, await sealBlob(keys.files, 'another name', new TextEncoder().encode('later')));
    expect(await downloadFiles(pc.context, pc.sync, keys)).toEqual({ got: 0, missing: 1 });
    expect(await pc.db.all('select path from sync_files')).toEqual([{ path: '' }]);
    await writeFile(`${pc.sync}/files/${blobFileName(id)}`, await sealBlob(keys.files, id, new TextEncoder().encode('later')));
    expect(await downloadFiles(pc.context, pc.sync, keys)).toEqual({ got: 1, missing: 0 });
  });

  it.each([
    ['a path climbing out', '../../x'],
    ['21 characters', 'A'.repeat(21)],
    ['23 characters', 'A'.repeat(23)],
    ['a separator', 'a/b'.padEnd(22, 'c')],
    ['nothing', ''],
  ])('reads and writes nothing for a blob id that is %s', async (_, bad) => {
    const keys = await keysPromise;
    const { pc } = await received({ file: bad, name: 'x.pdf' });
    const seen = pc.temp.touched.length;
    // A relay's listing is whatever the server answers.
    const hostile = { ...pc.files, list: async (dir: string) => (pc.temp.touched.push(dir), [blobFileName(bad)]) };
    expect(await downloadFiles({ db: pc.db, files: hostile }, pc.sync, keys)).toEqual({ got: 0, missing: 1 });
    expect(pc.reads).toEqual([]);
    expect(pc.writes).toEqual([]);
    expect(pc.temp.touched.slice(seen)).toEqual([`${pc.sync}/files`]);
    expect(await pc.db.all('select path from sync_files')).toEqual([{ path: '' }]);
  });

  it('lands a synced logo in the Logo folder and the business setting points at it', async () => {
    const keys = await keysPromise;
    const id = await blobId(keys, new TextEncoder().encode('logo'));
    const pc = await computer();
    await pc.db.tx((tx) => mergeOps(tx, [op('settings:business', 'settings', { name: 'Studio', logoPath: { file: id, name: 'brand.png' } })]));
    await pc.db.run('delete from sync_dirty');
    await mkdir(`${pc.sync}/files`, { recursive: true });
    await writeFile(`${pc.sync}/files/${blobFileName(id)}`, await sealBlob(keys.files, id, new TextEncoder().encode('logo')));
    expect(await downloadFiles(pc.context, pc.sync, keys)).toEqual({ got: 1, missing: 0 });
    const business = JSON.parse((await pc.db.all<{ value: string }>("select value from settings where key = 'business'"))[0]!.value);
    expect(business.name).toBe('Studio');
    expect(business.logoPath).toBe(`${pc.dataDir}/Logo/siness${id.slice(0, 6)}-brand.png`);
    expect((await readFile(business.logoPath)).toString()).toBe('logo');
    expect(await pc.db.all('select tbl from sync_dirty')).toEqual([]);
  });
});

describe('removing orphaned files', () => {
  it('removes only unused files inside the data folder, compared byte for byte', async () => {
    const pc = await computer();
    const parent = pc.dataDir.slice(0, pc.dataDir.lastIndexOf('/'));
    const name = pc.dataDir.slice(pc.dataDir.lastIndexOf('/') + 1);
    const cases = [
      { path: `${pc.dataDir}/Receipts/Synced/a.pdf`, removed: true },
      { path: `${pc.dataDir}/Receipts/Synced/used.pdf`, removed: false },
      { path: `${parent}/${name.toUpperCase()}/Receipts/b.pdf`, removed: false },
      { path: `${parent}/elsewhere/c.pdf`, removed: false },
      { path: `${pc.dataDir}/../elsewhere/d.pdf`, removed: false },
    ];
    for (const c of cases) await pc.put(c.path, 'x');
    await pc.db.run("insert into sync_files(uid, field, file, path) values ('u', 'receipt_path', 'f', ?)", [cases[1]!.path]);
    await removeOrphanFiles(pc.context, [...cases.map((c) => c.path), cases[0]!.path, `${pc.dataDir}/never-there.pdf`]);
    for (const c of cases) {
      const there = await readFile(c.path).then(
        () => true,
        () => false,
      );
      expect(there, c.path).toBe(!c.removed);
    }
  });
});

describe('notes about files that cannot be read', () => {
  const text = (name: string) => `"${name}" couldn't be read, so your other PCs don't have it. Add the file again, or remove it.`;
  async function pass(pc: Awaited<ReturnType<typeof computer>>) {
    const keys = await keysPromise;
    const upload = await uploadFiles(pc.context, pc.sync, keys);
    await pc.db.tx(async (tx) => {
      await captureChanges(tx, keys, 'aaaa234567', upload.refs);
      await noteUnreadableFiles(tx, pc.clock, upload);
    });
    return pc.db.all<{ key: string; text: string; tbl: string; row_id: number | null; dismissed: number }>(
      'select key, text, tbl, row_id, dismissed from sync_notes order by key',
    );
  }

  it('note a receipt never uploaded until its expense gets another one or is deleted', async () => {
    for (const end of ['another receipt', 'deleted'] as const) {
      const pc = await computer();
      const gone = `${pc.dataDir}/Receipts/2026/5-lost.pdf`;
      const id = await addExpense(pc.db, gone);
      expect(await pass(pc), end).toEqual([{ key: `file:${gone}`, text: text('5-lost.pdf'), tbl: 'expenses', row_id: id, dismissed: 0 }]);
      // Tried again at every pass; a dismissed note stays as it is.
      await pc.db.run('update sync_notes set dismissed = 1');
      expect((await pass(pc)).map((note) => note.dismissed), end).toEqual([1]);
      if (end === 'deleted') await pc.db.run('delete from expenses where id = ?', [id]);
      else {
        const found = `${pc.dataDir}/Receipts/2026/5-found.pdf`;
        await pc.put(found, 'found');
        await pc.db.run('update expenses set receipt_path = ? where id = ?', [found, id]);
      }
      expect(await pass(pc), end).toEqual([]);
    }
  });

  it('make no note for a file that travelled before, and drop the note once the file is uploaded', async () => {
    const pc = await computer();
    const path = `${pc.dataDir}/Receipts/2026/6-scan.pdf`;
    const id = await addExpense(pc.db, path);
    expect(await pass(pc)).toHaveLength(1);
    await pc.put(path, 'scan');
    await pc.db.run('update expenses set notes = ? where id = ?', ['touched', id]);
    expect(await pass(pc)).toEqual([]);
    await rm(path);
    await pc.db.run('update expenses set notes = ? where id = ?', ['again', id]);
    expect(await pass(pc)).toEqual([]);
  });

  it('keep the note of a logo when another logo is chosen', async () => {
    const pc = await computer();
    const setLogo = (logoPath: string) =>
      pc.db.run("insert into settings(key, value) values ('business', ?) on conflict(key) do update set value = excluded.value", [
        JSON.stringify({ name: 'Me', logoPath }),
      ]);
    const first = `${pc.dataDir}/Logo/first.png`;
    const second = `${pc.dataDir}/Logo/second.png`;
    await pc.put(second, 'second');
    await setLogo(first);
    expect((await pass(pc)).map((note) => note.key)).toEqual([`file:${first}`]);
    await setLogo(second);
    expect((await pass(pc)).map((note) => note.key)).toEqual([`file:${first}`]);
    await pc.put(first, 'first');
    await setLogo(first);
    expect(await pass(pc)).toEqual([]);
  });
});

describe('a receipt between two computers', () => {
  it('travels by reference, lands on the other computer and goes with its merged deletion', async () => {
    const keys = await keysPromise;
    const one = await computer();
    const two = await computer(one.temp);
    const path = `${one.dataDir}/Receipts/2026/9-taxi.pdf`;
    await one.put(path, 'taxi');
    const id = await addExpense(one.db, path);
    const upload = await uploadFiles(one.context, one.sync, keys);
    const ops = await one.db.tx((tx) => captureChanges(tx, keys, 'aaaa234567', upload.refs));
    const sent = ops.find((op) => op.t === 'expenses')!;
    expect(sent.d.receipt_path).toEqual({ file: await blobId(keys, new TextEncoder().encode('taxi')), name: 'taxi.pdf' });

    await two.db.tx((tx) => mergeOps(tx, ops));
    expect(await downloadFiles(two.context, two.sync, keys)).toEqual({ got: 1, missing: 0 });
    const landed = (await two.db.all<{ receipt_path: string }>('select receipt_path from expenses'))[0]!.receipt_path;
    expect(landed.startsWith(`${two.dataDir}/Receipts/Synced/`)).toBe(true);
    expect((await readFile(landed)).toString()).toBe('taxi');

    await one.db.run('delete from expenses where id = ?', [id]);
    const deletion = await one.db.tx((tx) => captureChanges(tx, keys, 'aaaa234567'));
    const merged = await two.db.tx((tx) => mergeOps(tx, deletion));
    expect(merged.orphans).toEqual([landed]);
    await removeOrphanFiles(two.context, merged.orphans);
    await expect(readFile(landed)).rejects.toThrow();
    // The file of the computer that deleted the expense is its own business.
    expect((await readFile(path)).toString()).toBe('taxi');
  });
});

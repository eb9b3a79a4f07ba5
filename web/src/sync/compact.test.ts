import { mkdir, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { afterEach, describe, expect, it } from 'vitest';
import { openTestDb, type TestClock } from '../seed/testing';
import type { DbHandle } from '../platform/types';
import { blobFileName, blobId } from './blobs';
import { compactChanges, foldOp, writeHead } from './compact';
import {
  changeFileName,
  coversRange,
  listChangeFiles,
  readChangeFile,
  readHeads,
  readOtherDevices,
  writeChangeFile,
  type ChangeFileBody,
  type SyncFolderFiles,
} from './folder';
import { isFileRef, makeStamp, type SyncOp } from './model';
import { deriveSyncKeys, openBlob, sealBlob, type SyncKeys } from './seal';
import { counting, tempSyncFolder, type TempSyncFolder } from './testing';

const me = 'aaaa234567';
const other = 'aaaabbbbbb';
const keysPromise: Promise<SyncKeys> = deriveSyncKeys(counting(32, 3));

const folders: TempSyncFolder[] = [];
afterEach(async () => {
  for (const folder of folders.splice(0)) await folder.remove();
});

type Range = [number, number];
const singles = (from: number, to: number): Range[] => Array.from({ length: to - from + 1 }, (_, i): Range => [from + i, from + i]);

/** The operation a test file from..to holds: one client named for the file. */
const fileOp = (from: number, to: number, device = me): SyncOp => ({
  u: `c${from}`,
  t: 'clients',
  d: { name: `${from}-${to}` },
  ts: { '*': makeStamp(1000 + to, device) },
});

async function setup(seq: number) {
  const keys = await keysPromise;
  const temp = await tempSyncFolder();
  folders.push(temp);
  const { db, clock } = await openTestDb();
  await db.run("update sync_state set capture = 1, vault = 'v', device = ?, seq = ?", [me, seq]);
  const folder = `${temp.base}/sync`;
  await mkdir(`${folder}/changes`, { recursive: true });
  const put = async (ranges: Range[], device = me, k?: Record<string, number>) => {
    for (const [from, to] of ranges) {
      const body: ChangeFileBody = { f: 0, o: [fileOp(from, to, device)], ...(k ? { k } : {}) };
      await writeChangeFile(temp.files, folder, keys, changeFileName(device, from, to), JSON.stringify(body));
    }
  };
  const damage = (device: string, from: number, to: number) => writeFile(`${folder}/changes/${changeFileName(device, from, to)}`, 'damaged');
  const list = () => listChangeFiles(temp.files, folder);
  const ranges = async (device = me) =>
    (await list())
      .filter((file) => file.device === device)
      .map((file): Range => [file.from, file.to])
      .sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  const compact = async (files: SyncFolderFiles = temp.files, check = false) =>
    compactChanges({ db, files, clock }, folder, keys, me, await list(), check);
  return { db, clock: clock as TestClock, keys, temp, folder, put, damage, list, ranges, compact };
}

const seqOf = async (db: DbHandle) => (await db.all<{ seq: number }>('select seq from sync_state'))[0]!.seq;

describe('compacting own files', () => {
  const cases: { title: string; seq: number; files: Range[]; damaged?: Range[]; check?: boolean; after: Range[]; seqAfter?: number }[] = [
    { title: 'a hundred files stay', seq: 100, files: singles(1, 100), after: singles(1, 100) },
    { title: 'a hundred and one are folded into one', seq: 101, files: singles(1, 101), after: [[1, 101]] },
    { title: 'a contained file goes', seq: 5, files: [[1, 5], [3, 4]], after: [[1, 5]] },
    { title: 'a contained file stays while its container cannot be read', seq: 5, files: [[1, 5], [3, 4]], damaged: [[1, 5]], after: [[1, 6]], seqAfter: 6 },
    { title: 'an earlier fold and a hundred and one more', seq: 151, files: [[1, 50], ...singles(51, 151)], after: [[1, 151]] },
    { title: 'a missing number calls for a snapshot', seq: 12, files: [[1, 9], [11, 12]], after: [[1, 13]], seqAfter: 13 },
    { title: 'the daily check finds a damaged file', seq: 3, files: singles(1, 3), damaged: [[2, 2]], check: true, after: [[1, 4]], seqAfter: 4 },
    { title: 'without the check a damaged file is not seen', seq: 3, files: singles(1, 3), damaged: [[2, 2]], after: singles(1, 3) },
    { title: 'a fold that meets a damaged file becomes a snapshot', seq: 101, files: singles(1, 101), damaged: [[50, 50]], after: [[1, 102]], seqAfter: 102 },
    // Folds name the range they replace and leave older, larger folds alone.
    { title: 'an earlier fold of 101 stays, the 101 after it fold into one', seq: 202, files: [[1, 101], ...singles(102, 202)], after: [[1, 101], [102, 202]] },
    {
      title: 'the newest hundred and one fold even behind several folds',
      seq: 505,
      files: [[1, 101], [102, 202], [203, 303], [304, 404], ...singles(405, 505)],
      after: [[1, 101], [102, 202], [203, 303], [304, 404], [405, 505]],
    },
    {
      title: 'a snapshot of everything stays out of the folds after it',
      seq: 1101,
      files: [[1, 1000], ...singles(1001, 1101)],
      after: [[1, 1000], [1001, 1101]],
    },
    {
      title: 'a hundred folds and one more file fold into one',
      seq: 10101,
      files: [...Array.from({ length: 100 }, (_, i): Range => [i * 101 + 1, i * 101 + 101]), [10101, 10101]],
      after: [[1, 10101]],
    },
  ];
  it.each(cases)('$title', async (c) => {
    const t = await setup(c.seq);
    await t.put(c.files);
    for (const [from, to] of c.damaged ?? []) await t.damage(me, from, to);
    await t.compact(t.temp.files, c.check ?? false);
    expect(await t.ranges()).toEqual(c.after);
    expect(await seqOf(t.db)).toBe(c.seqAfter ?? c.seq);
  });

  it('leaves folds that readers of any position take as they take any change file', async () => {
    const { put, compact, list, temp, folder, keys } = await setup(202);
    await put([[1, 101], ...singles(102, 202)]);
    await compact();
    for (const [at, names] of [
      [0, ['1-101', '102-102', '202-202']],
      [150, ['102-102', '202-202']],
      [201, ['202-202']],
    ] as const) {
      const read = await readOtherDevices(temp.files, folder, keys, await list(), new Map([[me, at]]), null);
      expect(read.read.get(me)).toBe(202);
      const got = read.ops.map((op) => (op.d as { name: string }).name);
      for (const name of names) expect(got).toContain(name);
    }
  });

  it('folds the operations of every file in order, and the greatest position of each device', async () => {
    const t = await setup(101);
    await t.put(singles(1, 100));
    await t.put([[101, 101]], me, { [other]: 7 });
    await t.compact();
    const body = await readChangeFile(t.temp.files, t.folder, t.keys, changeFileName(me, 1, 101));
    expect(body?.o.map((op) => op.u)).toEqual(singles(1, 101).map(([n]) => `c${n}`));
    expect(body?.o[0]).toEqual({ u: 'c1', t: 'clients', d: { name: '1-1' }, ts: { name: makeStamp(1001, me) } });
    expect(body?.k).toEqual({ [other]: 7 });
  });

  it('keeps another device gone from the folder for a quarter of an hour, then writes a snapshot', async () => {
    const t = await setup(2);
    await t.put(singles(1, 2));
    await t.db.run('insert into sync_cursors(device, seq, kept) values (?, 40, 0)', [other]);
    await t.put([[1, 30]], other);
    await t.compact();
    const gap = async () => (await t.db.all<{ gap_since: number | null; kept: number }>('select gap_since, kept from sync_cursors'))[0];
    expect(await gap()).toEqual({ gap_since: t.clock.now(), kept: 0 });
    t.clock.advance(899_999);
    await t.compact();
    expect(await t.ranges()).toEqual(singles(1, 2));
    t.clock.advance(1);
    await t.compact();
    expect(await t.ranges()).toEqual([[1, 3]]);
    expect(await gap()).toEqual({ gap_since: null, kept: 40 });
    const snapshot = await readChangeFile(t.temp.files, t.folder, t.keys, changeFileName(me, 1, 3));
    expect(snapshot?.k).toEqual({ [other]: 40 });
    // The other device's files are never touched.
    expect(await t.ranges(other)).toEqual([[1, 30]]);
  });

  it('forgets a gap that closed', async () => {
    const t = await setup(1);
    await t.put(singles(1, 1));
    await t.db.run('insert into sync_cursors(device, seq, kept, gap_since) values (?, 30, 0, 5)', [other]);
    await t.put([[1, 30]], other);
    await t.compact();
    expect(await t.db.all('select gap_since from sync_cursors')).toEqual([{ gap_since: null }]);
  });
});

describe('folding one operation', () => {
  const floor = 5000;
  const at = (ms: number, device = me) => makeStamp(ms, device);
  it('drops what lies below the floor and keeps the greatest stamp of each field', () => {
    const fold = new Map<string, SyncOp>();
    const ops: SyncOp[] = [
      { u: 'gone', t: 'clients', d: { name: 'old' }, ts: { '*': at(4000) }, del: at(4999) },
      { u: 'e1', t: 'time_entries', d: { notes: 'a', seconds: 5 }, ts: { '*': at(6000), seconds: at(4000) } },
      { u: 'e1', t: 'time_entries', d: { notes: 'older' }, ts: { '*': at(5500) }, del: at(4000) },
      { u: 'e1', t: 'time_entries', d: { invoice_id: 'i1' }, ts: { '*': at(7000) }, b: at(6500) },
      { u: 'e1', t: 'time_entries', d: { invoice_id: 'i0' }, ts: { '*': at(6900) }, b: at(1) },
      { u: 'e2', t: 'time_entries', d: {}, ts: {}, del: at(8000) },
      { u: 'e2', t: 'time_entries', d: {}, ts: {}, del: at(7000) },
    ];
    for (const op of ops) foldOp(fold, op, floor);
    expect([...fold.values()]).toEqual([
      { u: 'e1', t: 'time_entries', d: { notes: 'a', invoice_id: 'i1' }, ts: { notes: at(6000), invoice_id: at(7000) }, b: at(6500) },
      { u: 'e2', t: 'time_entries', d: {}, ts: {}, del: at(8000) },
    ]);
  });
});

describe('snapshots and heads', () => {
  it('hold every row state with its stamps, the invoice link base as b, and the read positions', async () => {
    const t = await setup(12);
    await t.put([[1, 9], [11, 12]]);
    const link = makeStamp(3000, other);
    await t.db.runMany([
      ["insert into sync_rows(uid, tbl, row_id, data, ts, del) values ('e1', 'time_entries', null, ?, ?, null)", [
        JSON.stringify({ invoice_id: 'i1', notes: 'x' }),
        JSON.stringify({ '*': makeStamp(4000, me), 'invoice_id<': link }),
      ]],
      ["insert into sync_rows(uid, tbl, row_id, data, ts, del) values ('d1', 'clients', null, '{}', '{}', ?)", [makeStamp(5000, me)]],
      ['insert into sync_cursors(device, seq) values (?, 9)', [other]],
      ["insert into sync_cursors(device, seq) values ('aaaacccccc', 0)", []],
    ]);
    await t.compact();
    const body = await readChangeFile(t.temp.files, t.folder, t.keys, changeFileName(me, 1, 13));
    expect(body).toEqual({
      f: 0,
      o: [
        { u: 'd1', t: 'clients', d: {}, ts: {}, del: makeStamp(5000, me) },
        { u: 'e1', t: 'time_entries', d: { invoice_id: 'i1', notes: 'x' }, ts: { '*': makeStamp(4000, me) }, b: link },
      ],
      k: { [other]: 9 },
    });
    expect(await t.db.all('select device, kept from sync_cursors order by device')).toEqual([
      { device: 'aaaabbbbbb', kept: 9 },
      { device: 'aaaacccccc', kept: 0 },
    ]);
  });

  it('write a head when it changed or none of this id was listed, and only then', async () => {
    const t = await setup(4);
    const writes: string[] = [];
    const files: SyncFolderFiles = { ...t.temp.files, writeWhole: (path, bytes) => (writes.push(path), t.temp.files.writeWhole(path, bytes)) };
    const context = { db: t.db, files };
    await t.db.run('insert into sync_cursors(device, seq) values (?, 3)', [other]);
    await writeHead(context, t.folder, t.keys, me, false);
    expect((await readHeads(t.temp.files, t.folder, t.keys, '')).get(me)).toEqual({ f: 0, to: 4, k: { [other]: 3 } });
    await writeHead(context, t.folder, t.keys, me, true);
    expect(writes).toHaveLength(1);
    await t.db.run('update sync_state set seq = 5');
    await writeHead(context, t.folder, t.keys, me, true);
    expect(writes).toHaveLength(2);
    // A new device id empties the stored head; no head of it is in the folder yet.
    await t.db.run("update sync_state set device = 'aaaa777777', head = ''");
    await writeHead(context, t.folder, t.keys, 'aaaa777777', false);
    expect(writes).toHaveLength(3);
    expect([...(await readHeads(t.temp.files, t.folder, t.keys, '')).keys()].sort()).toEqual(['aaaa234567', 'aaaa777777']);
  });
});

describe('interrupted compaction', () => {
  /** Files whose k-th write or removal fails; counts them all. */
  function failingAt(files: SyncFolderFiles, k: number) {
    let n = 0;
    const step = () => {
      if (++n === k) throw new Error('The cloud drive went away.');
    };
    return {
      count: () => n,
      files: {
        ...files,
        writeWhole: async (path: string, bytes: Uint8Array) => (step(), files.writeWhole(path, bytes)),
        remove: async (path: string) => (step(), files.remove(path)),
      } satisfies SyncFolderFiles,
    };
  }

  async function layout(kind: 'fold' | 'snapshot') {
    const t = await setup(kind === 'fold' ? 101 : 12);
    await t.put(kind === 'fold' ? singles(1, 101) : [[1, 9], [11, 12]]);
    const content = new TextEncoder().encode('receipt');
    const id = await blobId(t.keys, content);
    await mkdir(`${t.folder}/files`, { recursive: true });
    await writeFile(`${t.folder}/files/${blobFileName(id)}`, await sealBlob(t.keys.files, id, content));
    await t.db.run("insert into sync_rows(uid, tbl, row_id, data, ts) values ('x1', 'expenses', null, ?, ?)", [
      JSON.stringify({ receipt_path: { file: id, name: 'r.pdf' } }),
      JSON.stringify({ '*': makeStamp(2000, me) }),
    ]);
    return t;
  }

  async function sound(t: Awaited<ReturnType<typeof setup>>) {
    expect(await t.db.all('pragma integrity_check')).toEqual([{ integrity_check: 'ok' }]);
    const own = (await t.list()).filter((file) => file.device === me);
    for (const file of own) expect(await readChangeFile(t.temp.files, t.folder, t.keys, file.name), file.name).not.toBeNull();
    expect(coversRange(own, 0, await seqOf(t.db))).toBe(true);
    for (const row of await t.db.all<{ data: string }>('select data from sync_rows')) {
      for (const value of Object.values(JSON.parse(row.data) as Record<string, unknown>)) {
        if (!isFileRef(value)) continue;
        const sealed = await t.temp.files.readBytes(`${t.folder}/files/${blobFileName(value.file)}`);
        await expect(openBlob(t.keys.files, value.file, sealed)).resolves.toBeDefined();
      }
    }
  }

  for (const kind of ['fold', 'snapshot'] as const) {
    it(`leaves a sound folder when any step of a ${kind} fails`, async () => {
      const t = await layout(kind);
      const seq = await seqOf(t.db);
      const changes = `${t.folder}/changes`;
      const saved = new Map<string, Buffer>();
      for (const name of await readdir(changes)) saved.set(name, await readFile(`${changes}/${name}`));
      const reset = async () => {
        await rm(changes, { recursive: true });
        await mkdir(changes);
        for (const [name, bytes] of saved) await writeFile(`${changes}/${name}`, bytes);
        await t.db.run('update sync_state set seq = ?, head = null', [seq]);
      };
      const counter = failingAt(t.temp.files, 0);
      await t.compact(counter.files);
      const steps = counter.count();
      expect(steps).toBe(kind === 'fold' ? 102 : 3);
      // A fold writes once and then removes its files one by one; the removals in the middle
      // all leave the same kind of folder, so a few of them stand for the rest.
      const ks = kind === 'fold' ? [1, 2, 3, 51, steps - 1, steps] : [1, 2, 3];
      for (const k of ks) {
        await reset();
        await expect(t.compact(failingAt(t.temp.files, k).files), `step ${k}`).rejects.toThrow('The cloud drive went away.');
        await t.compact(t.temp.files, true);
        await writeHead({ db: t.db, files: t.temp.files }, t.folder, t.keys, me, false);
        await sound(t);
      }
    });
  }
});

import { describe, expect, it } from 'vitest';
import type { DbHandle } from '../platform/types';
import { openTestDb } from '../seed/testing';
import { isKnownOp, mergeOps, type MergeResult } from './merge';
import { makeStamp, type SyncOp } from './model';

const one = 'aaaaaaaaaa';
const two = 'bbbbbbbbbb';
const at = (ms: number, device = one) => makeStamp(ms, device);

const merge = (db: DbHandle, ops: SyncOp[], floor = 0): Promise<MergeResult> => db.tx((tx) => mergeOps(tx, ops, floor));

const op = (u: string, t: string, d: Record<string, unknown>, stamp: string, more: Partial<SyncOp> = {}): SyncOp => ({
  u,
  t,
  d,
  ts: { '*': stamp },
  ...more,
});

// A client, project and task, all from device one at time 1000.
const base: SyncOp[] = [
  op('c1', 'clients', { name: 'Acme' }, at(1000)),
  op('p1', 'projects', { client_id: 'c1', name: 'Site' }, at(1000)),
  op('t1', 'tasks', { name: 'Design' }, at(1000)),
];
const entry = (d: Record<string, unknown>, stamp: string, more: Partial<SyncOp> = {}) => op('e1', 'time_entries', d, stamp, more);
const newEntry = entry({ project_id: 'p1', task_id: 't1', spent_date: '2026-03-02', notes: 'start', seconds: 60 }, at(1000));

async function entryRow(db: DbHandle) {
  return (await db.all<{ notes: string; seconds: number }>('select notes, seconds from time_entries'))[0];
}

describe('merging field by field', () => {
  it.each([
    ['in order', false],
    ['in the opposite order', true],
  ])('keeps both computers changes of different fields, and the greater stamp of one field, %s', async (_, reversed) => {
    const { db } = await openTestDb();
    await merge(db, [...base, newEntry]);
    const changes = [
      entry({ notes: 'one' }, at(2000, one)),
      entry({ seconds: 120 }, at(2000, two)),
      // Same time on both: the device id decides.
      entry({ notes: 'two' }, at(2000, two)),
    ];
    await merge(db, reversed ? changes.reverse() : changes);
    expect(await entryRow(db)).toEqual({ notes: 'two', seconds: 120 });
  });

  it('changes nothing for operations whose stamps are equal to or older than those held', async () => {
    const { db } = await openTestDb();
    await merge(db, [...base, newEntry, entry({ notes: 'kept' }, at(3000))]);
    const result = await merge(db, [entry({ notes: 'same stamp' }, at(3000)), entry({ notes: 'older' }, at(2000)), ...base]);
    expect(result.rows).toBe(0);
    expect(await entryRow(db)).toEqual({ notes: 'kept', seconds: 60 });
  });

  it('deletes only while the deletion is newer than every field, and a later change brings it all back', async () => {
    const { db } = await openTestDb();
    await merge(db, [...base, newEntry, entry({ notes: 'later' }, at(3000))]);
    await merge(db, [entry({}, '', { del: at(2000), ts: {} })]);
    expect(await entryRow(db)).toEqual({ notes: 'later', seconds: 60 });
    await merge(db, [entry({}, '', { del: at(4000), ts: {} })]);
    expect(await entryRow(db)).toBeUndefined();
    await merge(db, [entry({ seconds: 90 }, at(5000, two))]);
    expect(await entryRow(db)).toEqual({ notes: 'later', seconds: 90 });
  });

  it('removes a deleted project once the last entry that kept it moves to another project', async () => {
    const { db } = await openTestDb();
    const second = [op('p2', 'projects', { client_id: 'c1', name: 'Old' }, at(1000)), op('p2', 'projects', {}, '', { ts: {}, del: at(3000) })];
    await merge(db, [...base, ...second, entry({ project_id: 'p2', task_id: 't1', spent_date: '2026-03-02' }, at(1000))]);
    expect(await db.all('select name from projects order by name')).toEqual([{ name: 'Old' }, { name: 'Site' }]);
    await merge(db, [entry({ project_id: 'p1' }, at(2000))]);
    expect(await db.all('select name from projects')).toEqual([{ name: 'Site' }]);
  });

  it.each([
    ['a settings key that stays on each computer', op('settings:timer', 'settings', { '': 1 }, at(1000))],
    ['a tombstone uid with capitals', op('harvest_deleted:Clients:5', 'harvest_deleted', { x: 1 }, at(1000))],
    ['a table that does not travel', op('u1', 'sync_notes', { text: 'x' }, at(1000))],
    ['a line table', op('u1', 'invoice_lines', { description: 'x' }, at(1000))],
    ['fields that are not an object', { u: 'c9', t: 'clients', d: 'name', ts: {} } as unknown as SyncOp],
  ])('ignores %s', async (_, ignored) => {
    const { db } = await openTestDb();
    expect(isKnownOp(ignored)).toBe(false);
    expect(await merge(db, [ignored])).toMatchObject({ rows: 0 });
    expect(await db.all('select uid from sync_rows')).toEqual([]);
  });

  it('keeps a field that is not a column in the record but never writes it', async () => {
    const { db } = await openTestDb();
    await merge(db, [op('c1', 'clients', { name: 'Acme', 'name) values (1); --': 'x', later_column: 5 }, at(1000))]);
    expect(await db.all('select name from clients')).toEqual([{ name: 'Acme' }]);
    const [state] = await db.all<{ data: string }>('select data from sync_rows');
    expect(JSON.parse(state!.data)).toMatchObject({ later_column: 5 });
  });
});

describe('values this schema cannot store', () => {
  const invoice = op(
    'i1',
    'invoices',
    { client_id: 'c1', number: 'INV-1', issue_date: '2026-03-01', due_date: '2026-03-31', currency: 'USD', lines: [{ description: 'Work' }] },
    at(1000),
  );
  const attachment = op('a1', 'invoice_attachments', { invoice_id: 'i1', path: { file: 'f1', name: 'x.pdf' }, name: 'x.pdf' }, at(1000));
  it.each<[string, SyncOp, string, unknown[], string[]]>([
    [
      'null in a column without a default',
      op('c1', 'clients', { name: null, currency: 'EUR' }, at(2000)),
      'select name, currency from clients',
      [{ name: 'Acme', currency: 'EUR' }],
      ['name'],
    ],
    [
      'null in a column with a default',
      op('c1', 'clients', { address: null, archived: 1 }, at(2000)),
      'select address, archived from clients',
      [{ address: '', archived: 1 }],
      ['address'],
    ],
    [
      'null in a required reference',
      op('p1', 'projects', { client_id: null, notes: 'n' }, at(2000)),
      'select client_id, notes from projects',
      [{ client_id: 1, notes: 'n' }],
      ['client_id'],
    ],
    [
      'lines with a null',
      op('i1', 'invoices', { lines: [{ description: null }], discount_rate: 5 }, at(2000)),
      'select description, discount_rate from invoice_lines join invoices i on i.id = invoice_id',
      [{ description: 'Work', discount_rate: 5 }],
      ['lines'],
    ],
    // A file column stores "no file" as "".
    ['no file in a file column', op('a1', 'invoice_attachments', { path: null }, at(2000)), 'select path from invoice_attachments', [{ path: '' }], []],
  ])('leaves out %s and applies the rest', async (_, refused, sql, rows, skipped) => {
    const { db } = await openTestDb();
    await merge(db, [...base, invoice, attachment]);
    const result = await merge(db, [refused]);
    expect(await db.all(sql)).toEqual(rows);
    expect(result.skipped).toEqual(skipped.map((field) => ({ tbl: refused.t, uid: refused.u, field, device: one })));
  });
});

describe('a raised floor', () => {
  it('forgets what lies below it, removes rows that lose their content, and drops empty records', async () => {
    const { db } = await openTestDb();
    await merge(db, [...base, newEntry, entry({ notes: 'new' }, at(3000)), op('c2', 'clients', { name: 'Beta' }, at(3000))]);
    await db.run("insert into sync_notes(key, text, at) values ('n', 'Look at this', 1)");
    const result = await merge(db, [op('c2', 'clients', {}, '', { del: at(1500), ts: {} })], 2000);
    expect(result.rows).toBeGreaterThan(0);
    expect(await db.all('select floor from sync_state')).toEqual([{ floor: 2000 }]);
    expect(await db.all('select name from clients')).toEqual([{ name: 'Beta' }]);
    expect(await db.all('select id from time_entries')).toEqual([]);
    expect(await db.all('select id from projects')).toEqual([]);
    expect(await db.all('select key from sync_notes')).toEqual([]);
    const states = await db.all<{ uid: string; data: string; del: string | null }>('select uid, data, del from sync_rows order by uid');
    expect(states).toEqual([
      { uid: 'c2', data: '{"name":"Beta"}', del: null },
      { uid: 'e1', data: '{"notes":"new"}', del: null },
    ]);
    // The floor never falls back, and what comes below it does not count.
    await merge(db, [entry({ seconds: 5 }, at(1999))], 1000);
    expect(await db.all('select floor from sync_state')).toEqual([{ floor: 2000 }]);
    expect(await db.all("select data from sync_rows where uid = 'e1'")).toEqual([{ data: '{"notes":"new"}' }]);
  });
});

describe('tombstones and settings', () => {
  it('writes a tombstone unless a local row holds the Harvest id, and removes it when forgotten', async () => {
    const { db } = await openTestDb();
    await merge(db, [op('c1', 'clients', { name: 'Acme', harvest_id: 42 }, at(1000))]);
    const stones = [
      op('harvest_deleted:clients:42', 'harvest_deleted', { x: 1 }, at(2000)),
      op('harvest_deleted:tasks:7', 'harvest_deleted', { x: 1 }, at(2000)),
      op('harvest_deleted:saved_reports:8', 'harvest_deleted', { x: 1 }, at(2000)),
    ];
    expect((await merge(db, stones)).rows).toBe(3);
    expect(await db.all('select tbl, harvest_id from harvest_deleted')).toEqual([{ tbl: 'tasks', harvest_id: 7 }]);
    expect(await db.all("select row_id from sync_rows where uid = 'harvest_deleted:tasks:7'")).toEqual([{ row_id: 'tasks:7' }]);
    await merge(db, [], 3000);
    expect(await db.all('select tbl, harvest_id from harvest_deleted')).toEqual([]);
  });

  it('writes settings back, and keeps the local logo while the local change is not captured', async () => {
    const { db } = await openTestDb();
    const business = (d: Record<string, unknown>, ms: number) => op('settings:business', 'settings', d, at(ms, two));
    await merge(db, [op('settings:weekStartsOn', 'settings', { '': 1 }, at(1000)), business({ name: 'Ours', logoPath: null }, 1000)]);
    expect(await db.all("select key, value from settings where key in ('business', 'weekStartsOn') order by key")).toEqual([
      { key: 'business', value: '{"name":"Ours"}' },
      { key: 'weekStartsOn', value: '1' },
    ]);
    // Capture is on now: a local change of the logo is marked and not captured yet.
    await db.run(`update settings set value = '{"name":"Ours","logoPath":"/data/logo.png"}' where key = 'business'`);
    await merge(db, [business({ name: 'Theirs', logoPath: { file: 'b1', name: 'logo.png' } }, 2000)]);
    expect(await db.all("select value from settings where key = 'business'")).toEqual([
      { value: '{"name":"Theirs","logoPath":"/data/logo.png"}' },
    ]);
    expect(await db.all('select file from sync_files')).toEqual([]);
    // Captured: the incoming logo is to be fetched and shows no file until then.
    await db.run('delete from sync_dirty');
    await merge(db, [business({ slogan: 'Hi' }, 3000)]);
    expect(await db.all("select value from settings where key = 'business'")).toEqual([{ value: '{"name":"Theirs","logoPath":null,"slogan":"Hi"}' }]);
    expect(await db.all('select uid, field, file, path from sync_files')).toEqual([
      { uid: 'settings:business', field: 'logoPath', file: 'b1', path: '' },
    ]);
  });
});

describe('send clashes and double billing', () => {
  const invoice = (d: Record<string, unknown>, stamp: string, s: [string, string], more: Partial<SyncOp> = {}) =>
    op('i1', 'invoices', d, stamp, { s, ...more });
  const made = invoice(
    { client_id: 'c1', number: '1', issue_date: '2026-03-01', due_date: '2026-03-31', currency: 'USD', discount_rate: 0 },
    at(1000),
    ['', ''],
  );
  // What each computer did before seeing the other's change, with the stamps its capture gives.
  const sent = invoice({ state: 'sent', sent_at: 5000, number: '1' }, at(2000, one), [at(1000), '']);
  const discounted = invoice({ discount_rate: 10 }, at(2500, two), [at(1000), '']);
  const deleted = invoice({}, '', [at(1000), ''], { ts: {}, del: at(2500, two) });

  async function pc(own: SyncOp): Promise<DbHandle> {
    const { db } = await openTestDb();
    await merge(db, [base[0]!, made, own]);
    return db;
  }

  it.each([
    ['changed', discounted],
    ['deleted', deleted],
  ])('records a "%s" clash on both computers', async (how, other) => {
    const first = await merge(await pc(sent), [other]);
    const second = await merge(await pc(other), [sent]);
    for (const result of [first, second]) expect(result.clashes).toEqual([{ tbl: 'invoices', uid: 'i1', how }]);
    expect(first.invoices).toEqual(['i1']);
  });

  it('records no clash for a change made after seeing the sending', async () => {
    const seen = invoice({ discount_rate: 10 }, at(2500, two), [at(1000), at(2000, one)]);
    expect((await merge(await pc(sent), [seen])).clashes).toEqual([]);
  });

  const invoiceB = op('i2', 'invoices', { client_id: 'c1', number: '2', issue_date: '2026-03-01', due_date: '2026-03-31', currency: 'USD' }, at(1000));
  const onA = entry({ invoice_id: 'i1' }, at(2000, one), { b: '' });
  const onB = entry({ invoice_id: 'i2' }, at(2500, two), { b: '' });

  async function entryPc(own: SyncOp): Promise<DbHandle> {
    const { db } = await openTestDb();
    await merge(db, [...base, made, invoiceB, newEntry, own]);
    return db;
  }

  it('records double billing on both computers, each with its own invoice first, wherever the entry ends', async () => {
    const first = await entryPc(onA);
    const second = await entryPc(onB);
    expect((await merge(first, [onB])).billed).toEqual([{ tbl: 'time_entries', uid: 'e1', invoices: ['i1', 'i2'] }]);
    expect((await merge(second, [onA])).billed).toEqual([{ tbl: 'time_entries', uid: 'e1', invoices: ['i2', 'i1'] }]);
    for (const db of [first, second]) {
      expect(await db.all('select i.number from time_entries e join invoices i on i.id = e.invoice_id')).toEqual([{ number: '2' }]);
    }
  });

  it('records no double billing for a move made after seeing the first link', async () => {
    const moved = entry({ invoice_id: 'i2' }, at(2500, two), { b: at(2000, one) });
    expect((await merge(await entryPc(onA), [moved])).billed).toEqual([]);
  });
});

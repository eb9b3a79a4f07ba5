import { beforeEach, describe, expect, it } from 'vitest';
import { setSetting } from '../lib/settings-store';
import { defaultTestNow } from '../seed/testing';
import { captureChanges } from './capture';
import { mergeOps } from './merge';
import { makeStamp, type SyncOp } from './model';
import { hmacId, type SyncKeys } from './seal';
import { testKeys, testPc, type TestPc } from './testing';

const here = 'aaaaaaaaaa';
const other = 'bbbbbbbbbb';
const t0 = defaultTestNow;
const t1 = t0 + 60_000;
const hour = 3_600_000;
const stamp = (ms: number, device = here) => makeStamp(ms, device);

let keys: SyncKeys;
let pc: TestPc;
let basics: SyncOp[];

/** A client, a project, a task, a category, an entry, an expense, a draft invoice and an imported client, captured at t0. */
async function addBasics(p: TestPc): Promise<SyncOp[]> {
  await p.db.runMany([
    ["insert into clients(id, name, created_at, updated_at) values (1, 'Acme', 1, 1)", []],
    ["insert into clients(id, name, created_at, updated_at, harvest_id, imported_at) values (2, 'Imported', 100, 100, 42, 100)", []],
    ["insert into projects(id, client_id, name, created_at, updated_at) values (1, 1, 'Site', 1, 1)", []],
    ["insert into tasks(id, name) values (1, 'Design')", []],
    ["insert into expense_categories(id, name) values (1, 'Travel')", []],
    ["insert into time_entries(id, project_id, task_id, spent_date, seconds, created_at, updated_at) values (1, 1, 1, '2026-03-02', 60, 1, 1)", []],
    ["insert into expenses(id, project_id, category_id, spent_date, amount_cents, units) values (1, 1, 1, '2026-03-02', 500, 2)", []],
    [
      'insert into invoices(id, client_id, number, issue_date, due_date, currency, created_at, updated_at) ' +
        "values (1, 1, 'INV-0001', '2026-03-01', '2026-03-31', 'USD', 1, 1)",
      [],
    ],
  ]);
  const ops = await p.capture();
  p.clock.set(t1);
  return ops;
}

beforeEach(async () => {
  keys ??= await testKeys();
  pc = await testPc(keys, here);
  basics = await addBasics(pc);
});

const uid = async (table: string, id: number) => (await pc.uidOf(table, id))!;
const op = (u: string, t: string, d: Record<string, unknown>, ms = t1, more: Partial<SyncOp> = {}): SyncOp => ({
  u,
  t,
  d,
  ts: { '*': stamp(ms) },
  ...more,
});

/** A change to entry 1's notes made on the other computer, an hour ahead of this one. */
async function notesFromAhead(): Promise<void> {
  const entry = await uid('time_entries', 1);
  await pc.db.tx((tx) => mergeOps(tx, [{ u: entry, t: 'time_entries', d: { notes: 'theirs' }, ts: { '*': stamp(t1 + hour, other) } }]));
}

describe('capturing local changes', () => {
  it('derives the uid of an imported row from its Harvest id', async () => {
    expect(await uid('clients', 2)).toBe(await hmacId(keys, 'clients:harvest:42'));
  });

  it.each<[string, () => Promise<unknown>, () => Promise<SyncOp[]>]>([
    [
      'a new entry leaves out the fields that hold their defaults',
      () => pc.db.run("insert into time_entries(id, project_id, task_id, spent_date, seconds, notes, billable, created_at, updated_at) values (2, 1, 1, '2026-03-03', 0, '', 1, 5, 5)"),
      async () => [
        op(await uid('time_entries', 2), 'time_entries', {
          project_id: await uid('projects', 1),
          task_id: await uid('tasks', 1),
          spent_date: '2026-03-03',
          created_at: 5,
          updated_at: 5,
        }),
      ],
    ],
    [
      'seconds travel with the timer start',
      () => pc.db.run('update time_entries set seconds = 120 where id = 1'),
      async () => [op(await uid('time_entries', 1), 'time_entries', { seconds: 120, timer_started_at: null })],
    ],
    [
      'units travel with the amount and the category',
      () => pc.db.run('update expenses set units = 3 where id = 1'),
      async () => [op(await uid('expenses', 1), 'expenses', { amount_cents: 500, units: 3, category_id: await uid('expense_categories', 1) })],
    ],
    [
      'a sent invoice sends its unchanged number, with the send stamps it had',
      () => pc.db.run(`update invoices set state = 'open', sent_at = ${t1} where id = 1`),
      async () => [op(await uid('invoices', 1), 'invoices', { state: 'open', sent_at: t1, number: 'INV-0001' }, t1, { s: [stamp(t0), ''] })],
    ],
    [
      'an entry put on an invoice carries the link stamp it had',
      () => pc.db.run('update time_entries set invoice_id = 1 where id = 1'),
      async () => [op(await uid('time_entries', 1), 'time_entries', { invoice_id: await uid('invoices', 1) }, t1, { b: '' })],
    ],
    [
      'a clock an hour behind still stamps above the value it replaces',
      async () => {
        await notesFromAhead();
        await pc.db.run("update time_entries set notes = 'mine' where id = 1");
      },
      async () => [op(await uid('time_entries', 1), 'time_entries', { notes: 'mine' }, t1 + hour + 1)],
    ],
    [
      'a record deleted here is deleted above every stamp it holds',
      async () => {
        await notesFromAhead();
        await pc.db.run('delete from time_entries where id = 1');
      },
      async () => {
        const [row] = await pc.db.all<{ uid: string }>("select uid from sync_rows where tbl = 'time_entries'");
        return [{ u: row!.uid, t: 'time_entries', d: {}, ts: {}, del: stamp(t1 + hour + 1) }];
      },
    ],
    [
      'a record made and deleted before a capture sends nothing',
      async () => {
        await pc.db.run("insert into tasks(id, name) values (9, 'Brief')");
        await pc.db.run('delete from tasks where id = 9');
      },
      async () => [],
    ],
    [
      'an imported client edited here says so',
      () => pc.db.run("update clients set name = 'Edited', updated_at = 200 where id = 2"),
      async () => [op(await uid('clients', 2), 'clients', { name: 'Edited', updated_at: 200, '~edited': 1 })],
    ],
    [
      'an imported client edited back does not unsay it',
      async () => {
        await pc.db.run("update clients set name = 'Edited', updated_at = 200 where id = 2");
        await pc.capture();
        await pc.db.run("update clients set name = 'Imported', updated_at = 300 where id = 2");
      },
      async () => [op(await uid('clients', 2), 'clients', { name: 'Imported', updated_at: 300 }, t1 + 1)],
    ],
    [
      'settings travel by property, or whole when they are no object',
      async () => {
        await setSetting(pc.db, 'weekStartsOn', 1);
        await setSetting(pc.db, 'invoiceDefaults', { prefix: 'A-', digits: 3 });
      },
      async () => [op('settings:invoiceDefaults', 'settings', { prefix: 'A-', digits: 3 }), op('settings:weekStartsOn', 'settings', { '': 1 })],
    ],
    [
      'rows come table by table, then deletions, settings and tombstones',
      async () => {
        await pc.db.run("insert into harvest_deleted(tbl, harvest_id) values ('clients', 9)");
        await setSetting(pc.db, 'weekStartsOn', 0);
        await pc.db.run('delete from expenses where id = 1');
        await pc.db.run("update tasks set name = 'Drawing' where id = 1");
        await pc.db.run("update clients set name = 'Acme Ltd' where id = 1");
      },
      async () => [
        op(await uid('clients', 1), 'clients', { name: 'Acme Ltd' }),
        op(await uid('tasks', 1), 'tasks', { name: 'Drawing' }),
        { u: (await pc.db.all<{ uid: string }>("select uid from sync_rows where tbl = 'expenses'"))[0]!.uid, t: 'expenses', d: {}, ts: {}, del: stamp(t1) },
        op('settings:weekStartsOn', 'settings', { '': 0 }),
        op('harvest_deleted:clients:9', 'harvest_deleted', { x: 1 }),
      ],
    ],
  ])('%s', async (_name, act, want) => {
    await act();
    const ops = await pc.capture();
    expect(ops).toEqual(await want());
  });

  it('sends a tombstone once', async () => {
    await pc.db.run("insert into harvest_deleted(tbl, harvest_id) values ('clients', 9)");
    expect(await pc.capture()).toHaveLength(1);
    await pc.db.run('delete from harvest_deleted');
    await pc.db.run("insert into harvest_deleted(tbl, harvest_id) values ('clients', 9)");
    expect(await pc.capture()).toEqual([]);
  });

  it('sends a receipt once it is in the sync folder, and keeps the row marked until then', async () => {
    const path = '/home/me/Tolvar/Receipts/cab\\fare.png';
    await pc.db.run("update expenses set receipt_path = ?, notes = 'taxi' where id = 1", [path]);
    const expense = await uid('expenses', 1);
    expect(await pc.capture()).toEqual([op(expense, 'expenses', { notes: 'taxi' })]);
    expect(await pc.db.all('select tbl, row_id, at from sync_dirty')).toEqual([{ tbl: 'expenses', row_id: 1, at: t1 }]);

    pc.clock.set(t1 + 5000);
    const uploaded = new Map([[path, { file: 'blob-1', name: 'cab\\fare.png' }]]);
    expect(await pc.capture(uploaded)).toEqual([op(expense, 'expenses', { receipt_path: { file: 'blob-1', name: 'cab\\fare.png' } })]);
    expect(await pc.db.all('select uid, field, file, path from sync_files')).toEqual([{ uid: expense, field: 'receipt_path', file: 'blob-1', path }]);
    expect(await pc.db.all('select * from sync_dirty')).toEqual([]);
    // Known from now on: a later edit of another field leaves the file alone.
    await pc.db.run("update expenses set notes = 'cab' where id = 1");
    expect(await pc.capture()).toEqual([op(expense, 'expenses', { notes: 'cab' }, t1 + 5000)]);
  });

  it('gives a derived uid to the first of two rows with one natural key and a random one to the second', async () => {
    await pc.db.run("insert into repeat_entries(id, project_id, task_id, seconds, frequency, starts_on) values (1, 1, 1, 3600, 'daily', '2026-03-01')");
    await pc.capture();
    await pc.db.run("insert into time_entries(id, project_id, task_id, spent_date, repeat_id, created_at, updated_at) values (5, 1, 1, '2026-03-04', 1, 9, 9), (6, 1, 1, '2026-03-04', 1, 9, 9)");
    const ops = await pc.capture();
    const derived = await hmacId(keys, `time_entries:${await uid('repeat_entries', 1)}:2026-03-04`);
    expect(await uid('time_entries', 5)).toBe(derived);
    expect(await uid('time_entries', 6)).not.toBe(derived);
    // Made by the repeating entry: stamped at 1, so any real edit wins over it.
    expect(ops.map((o) => o.ts['*'])).toEqual([stamp(1), stamp(1)]);
  });

  it('leaves everything as it was when the pass fails', async () => {
    await pc.db.run("update clients set name = 'Acme Ltd' where id = 1");
    const before = await pc.db.all('select * from sync_dirty');
    await expect(
      pc.db.tx(async (tx) => {
        await tx.run('update sync_dirty set at = ?', [t1]);
        await captureChanges(tx, keys, here);
        throw new Error('the folder went away');
      }),
    ).rejects.toThrow('the folder went away');
    expect(await pc.db.all('select capture from sync_state')).toEqual([{ capture: 1 }]);
    expect((await pc.db.all('select tbl, row_id from sync_dirty')).length).toBe(before.length);
    expect(await pc.capture()).toEqual([op(await uid('clients', 1), 'clients', { name: 'Acme Ltd' })]);
  });
});

describe('two computers of one vault', () => {
  /** Both computers hand their changes to each other until neither has anything new. */
  async function exchange(one: TestPc, two: TestPc): Promise<void> {
    await one.pass(await two.pass(await one.pass()));
  }

  async function otherPc(): Promise<TestPc> {
    const two = await testPc(keys, other);
    two.clock.set(t1);
    await two.pass(basics);
    return two;
  }

  it('joins the entry a repeating entry made on both, and a real edit wins over it', async () => {
    const two = await otherPc();
    await pc.db.run("insert into repeat_entries(id, project_id, task_id, seconds, frequency, starts_on) values (1, 1, 1, 3600, 'daily', '2026-03-01')");
    await exchange(pc, two);
    const [repeat] = await two.db.all<{ id: number }>('select id from repeat_entries');
    const made = "insert into time_entries(project_id, task_id, spent_date, seconds, repeat_id, created_at, updated_at) select project_id, task_id, '2026-03-05', seconds, id, ?, ? from repeat_entries where id = ?";
    await pc.db.run(made, [t1, t1, 1]);
    await two.db.run(made, [t1 + 5, t1 + 5, repeat!.id]);
    await exchange(pc, two);
    const entries = 'select spent_date, notes, r.uid from time_entries e join sync_rows r on r.tbl = ? and r.row_id = e.id where repeat_id is not null';
    const onOne = await pc.db.all(entries, ['time_entries']);
    expect(onOne).toHaveLength(1);
    expect(await two.db.all(entries, ['time_entries'])).toEqual(onOne);

    await pc.db.run("update time_entries set notes = 'kick-off' where repeat_id is not null");
    await exchange(pc, two);
    expect(await two.db.all('select notes from time_entries where repeat_id is not null')).toEqual([{ notes: 'kick-off' }]);
  });

  it('removes on both a deleted project that an entry kept, once the entry moves to another project', async () => {
    const a = await testPc(keys, here);
    const b = await testPc(keys, other);
    await b.db.runMany([
      ["insert into clients(id, name) values (1, 'C')", []],
      ["insert into projects(id, client_id, name) values (1, 1, 'P'), (2, 1, 'P2')", []],
      ["insert into tasks(id, name) values (1, 'T')", []],
    ]);
    await a.pass(await b.capture());
    a.clock.set(t1);
    await a.db.run("delete from projects where name = 'P'");
    const deletion = await a.capture();
    b.clock.set(t1 + 10);
    await b.db.run("insert into time_entries(project_id, task_id, spent_date) values (1, 1, '2026-03-02')");
    const entry = await b.capture();
    await b.pass(deletion);
    const projects = 'select name from projects order by name';
    // The entry still needs its project.
    expect(await b.db.all(projects)).toEqual([{ name: 'P' }, { name: 'P2' }]);
    b.clock.set(t1 + 20);
    await b.db.run('update time_entries set project_id = 2');
    const moved = await b.capture();
    await a.pass([...entry, ...moved]);
    expect(await a.db.all(projects)).toEqual([{ name: 'P2' }]);
    expect(await b.db.all(projects)).toEqual([{ name: 'P2' }]);
  });

  it('joins the same person added on both into one record', async () => {
    const two = await otherPc();
    await pc.db.run("insert into people(email, name) values ('ana@example.com', 'Ana')");
    two.clock.set(t1 + 10);
    await two.db.run("insert into people(email, name) values (' Ana@Example.com', 'Ana B')");
    await two.db.run("insert into people(email, name) values ('ben@example.com', 'Ben')");
    await exchange(pc, two);
    const people = 'select email, name, r.uid from people p join sync_rows r on r.tbl = ? and r.row_id = p.id order by name';
    const onOne = await pc.db.all<{ uid: string }>(people, ['people']);
    expect(onOne.map((p) => p.uid)[0]).toBe(await hmacId(keys, 'people:ana@example.com'));
    expect(onOne).toHaveLength(2);
    expect(await two.db.all(people, ['people'])).toEqual(onOne);
  });
});

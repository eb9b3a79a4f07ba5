import { describe, expect, it } from 'vitest';
import type { DbHandle } from '../platform/types';
import { openTestDb, type TestDb } from '../seed/testing';
import { makeStamp } from './model';
import { materializeRows, type MaterializeRequest } from './materialize';
import { RowStates, defaultValue, tableColumns } from './rowstates';

const stamp = (ms: number) => makeStamp(ms, 'aaaaaaaaaa');

interface Given {
  uid: string;
  tbl: string;
  data: Record<string, unknown>;
  del?: string;
  at?: number;
}

// States written straight into the cache, then materialised as a merge would.
async function materialize(db: DbHandle, given: Given[], request: Partial<MaterializeRequest> = {}): Promise<string[]> {
  return db.tx(async (tx) => {
    const rs = await RowStates.open(tx);
    await rs.load(given.map((g) => g.uid));
    for (const g of given) {
      const state = rs.get(g.uid) ?? rs.add(g.uid, g.tbl);
      state.data = g.data;
      state.ts = { '*': stamp(g.at ?? 1000) };
      state.del = g.del ?? null;
      rs.changed.add(g.uid);
    }
    await rs.save();
    const orphans: string[] = [];
    const uids = given.map((g) => g.uid);
    await materializeRows(rs, { touched: uids, rewrite: uids, gone: [], harvest: [], ...request, orphans });
    return orphans;
  });
}

const client = (uid = 'c1', more: Record<string, unknown> = {}): Given => ({ uid, tbl: 'clients', data: { name: 'Acme', ...more } });
const project = (uid = 'p1', clientUid = 'c1', more: Record<string, unknown> = {}): Given => ({
  uid,
  tbl: 'projects',
  data: { client_id: clientUid, name: 'Site', ...more },
});
const task = (uid = 't1'): Given => ({ uid, tbl: 'tasks', data: { name: 'Design' } });
const entry = (uid = 'e1', more: Record<string, unknown> = {}): Given => ({
  uid,
  tbl: 'time_entries',
  data: { project_id: 'p1', task_id: 't1', spent_date: '2026-03-02', ...more },
});

async function rowIdOf(db: DbHandle, uid: string): Promise<unknown> {
  return (await db.all<{ row_id: unknown }>('select row_id from sync_rows where uid = ?', [uid]))[0]?.row_id ?? null;
}

async function fkProblems(t: TestDb): Promise<unknown[]> {
  return t.db.all('PRAGMA foreign_key_check');
}

describe('table columns', () => {
  it.each([
    ["'Service'", true, 'Service'],
    ["''", true, ''],
    ["'it''s'", true, "it's"],
    ['0', true, 0],
    ['1.5', false, 1.5],
    ['NULL', false, null],
    [null, false, null],
    [null, true, undefined],
    ['NULL', true, undefined],
  ])('reads the default %s (NOT NULL %s) as %o', (text, notnull, value) => {
    expect(defaultValue(text, notnull)).toBe(value);
  });

  it('reads the schema of each database on its own', async () => {
    const older = await openTestDb({ version: 9 });
    const current = await openTestDb();
    const names = async (db: DbHandle) => (await tableColumns(db, 'estimates')).map((c) => c.name);
    expect(await names(older.db)).not.toContain('accept_code');
    expect(await names(current.db)).toContain('accept_code');
    const lines = await tableColumns(current.db, 'invoice_lines');
    expect(lines.find((c) => c.name === 'id')).toBeUndefined();
    expect(lines.find((c) => c.name === 'kind')).toEqual({ name: 'kind', notnull: true, def: 'Service' });
    expect(lines.find((c) => c.name === 'project_id')).toEqual({ name: 'project_id', notnull: false, def: null });
    expect((await tableColumns(current.db, 'clients')).find((c) => c.name === 'name')).toEqual({
      name: 'name',
      notnull: true,
      def: undefined,
    });
  });
});

describe('materialising', () => {
  it('creates a record only once it has content and its required targets, with the newer edit', async () => {
    const t = await openTestDb();
    // An edit that came before the entry's creation, and before its project.
    await materialize(t.db, [{ uid: 'e1', tbl: 'time_entries', data: { notes: 'edited' } }]);
    expect(await rowIdOf(t.db, 'e1')).toBeNull();
    await materialize(t.db, [entry('e1', { notes: 'edited' }), task()]);
    expect(await rowIdOf(t.db, 'e1')).toBeNull();
    expect(await t.db.all('select id from time_entries')).toEqual([]);
    // The project arrives; the entry waiting for it is found through its references and made too.
    await materialize(t.db, [client(), project()]);
    const [row] = await t.db.all<{ project_id: number; notes: string; seconds: number }>(
      'select project_id, notes, seconds from time_entries',
    );
    expect(row).toEqual({ project_id: (await rowIdOf(t.db, 'p1')) as number, notes: 'edited', seconds: 0 });
    expect(await fkProblems(t)).toEqual([]);
  });

  it('keeps a deleted record that a live one requires, and removes dependents first when content goes', async () => {
    const t = await openTestDb();
    await materialize(t.db, [client(), project(), task(), entry()]);
    // The project is deleted while the entry stays alive: its row stays.
    await materialize(t.db, [{ ...project(), del: stamp(2000) }]);
    expect(await t.db.all('select name from projects')).toEqual([{ name: 'Site' }]);
    // The entry is deleted too: now both go, and a second client without dependents also goes.
    await materialize(t.db, [client('c2', { name: 'Beta' })]);
    await materialize(t.db, [
      { ...entry(), del: stamp(2000) },
      { ...client('c2', { name: 'Beta' }), del: stamp(2000) },
    ]);
    expect(await t.db.all('select id from time_entries')).toEqual([]);
    expect(await t.db.all('select id from projects')).toEqual([]);
    expect(await t.db.all('select name from clients')).toEqual([{ name: 'Acme' }]);
    expect(await rowIdOf(t.db, 'p1')).toBeNull();
  });

  it('removes every record that requires a client that lost its content, in the same call', async () => {
    const t = await openTestDb();
    await materialize(t.db, [client(), project(), task(), entry(), { uid: 'k1', tbl: 'contacts', data: { client_id: 'c1' } }]);
    await materialize(t.db, [{ uid: 'c1', tbl: 'clients', data: { currency: 'EUR' } }]);
    for (const table of ['clients', 'contacts', 'projects', 'time_entries']) {
      expect(await t.db.all(`select id from ${table}`)).toEqual([]);
    }
    expect(await rowIdOf(t.db, 'e1')).toBeNull();
    expect(await fkProblems(t)).toEqual([]);
  });

  it('writes an optional reference as null until its target has a row, then rewrites it', async () => {
    const t = await openTestDb();
    await materialize(t.db, [client(), project(), task(), entry('e1', { invoice_id: 'i1' })]);
    expect(await t.db.all('select invoice_id from time_entries')).toEqual([{ invoice_id: null }]);
    await materialize(t.db, [
      { uid: 'i1', tbl: 'invoices', data: { client_id: 'c1', number: '7', issue_date: '2026-03-01', due_date: '2026-03-31', currency: 'USD' } },
    ]);
    expect(await t.db.all('select invoice_id from time_entries')).toEqual([{ invoice_id: await rowIdOf(t.db, 'i1') }]);
    // Rewritten later on its own, the entry still finds the invoice's row.
    await materialize(t.db, [entry('e1', { invoice_id: 'i1', notes: 'again' })]);
    expect(await t.db.all('select invoice_id, notes from time_entries')).toEqual([{ invoice_id: await rowIdOf(t.db, 'i1'), notes: 'again' }]);
  });

  it('lets the smaller uid hold a Harvest id, and hands it on when that record goes', async () => {
    const t = await openTestDb();
    await materialize(t.db, [client('cb', { name: 'Later', harvest_id: 42 })]);
    await materialize(t.db, [client('ca', { name: 'Earlier', harvest_id: 42 })]);
    expect(await t.db.all('select name, harvest_id from clients order by name')).toEqual([
      { name: 'Earlier', harvest_id: 42 },
      { name: 'Later', harvest_id: null },
    ]);
    await materialize(t.db, [{ ...client('ca', { name: 'Earlier', harvest_id: 42 }), del: stamp(5000) }]);
    expect(await t.db.all('select name, harvest_id from clients')).toEqual([{ name: 'Later', harvest_id: 42 }]);
    // The removed row left its tombstone; a created row that holds the id takes it away again.
    expect(await t.db.all('select tbl, harvest_id from harvest_deleted')).toEqual([{ tbl: 'clients', harvest_id: 42 }]);
    await materialize(t.db, [client('cz', { name: 'Other', harvest_id: 42 })]);
    expect(await t.db.all('select tbl, harvest_id from harvest_deleted')).toEqual([]);
  });

  it('writes lines in order, with defaults, without absent projects and without a Harvest id already used', async () => {
    const t = await openTestDb();
    const invoice = (uid: string, lines: unknown[]): Given => ({
      uid,
      tbl: 'invoices',
      data: { client_id: 'c1', number: uid, issue_date: '2026-03-01', due_date: '2026-03-31', currency: 'USD', lines },
    });
    await materialize(t.db, [
      client(),
      project(),
      invoice('i1', [{ description: 'First', harvest_id: 9, project_id: 'p1' }, { description: 'Second', project_id: 'gone' }]),
    ]);
    await materialize(t.db, [invoice('i2', [{ description: 'Copy', harvest_id: 9 }])]);
    const lines = await t.db.all('select description, kind, quantity, harvest_id, project_id is not null as linked from invoice_lines order by id');
    expect(lines).toEqual([
      { description: 'First', kind: 'Service', quantity: 1, harvest_id: 9, linked: 1 },
      { description: 'Second', kind: 'Service', quantity: 1, harvest_id: null, linked: 0 },
      { description: 'Copy', kind: 'Service', quantity: 1, harvest_id: null, linked: 0 },
    ]);
  });

  it('shows files only once they are here, and leaves the paths of an uncaptured local change alone', async () => {
    const t = await openTestDb();
    const invoice: Given = {
      uid: 'i1',
      tbl: 'invoices',
      data: { client_id: 'c1', number: '1', issue_date: '2026-03-01', due_date: '2026-03-31', currency: 'USD' },
    };
    const receipt = { file: 'blob1', name: 'r.pdf' };
    const category: Given = { uid: 'x1', tbl: 'expense_categories', data: { name: 'Travel' } };
    const expense: Given = {
      uid: 'ex1',
      tbl: 'expenses',
      data: { project_id: 'p1', category_id: 'x1', spent_date: '2026-03-02', receipt_path: receipt },
    };
    await materialize(t.db, [client(), project(), category, invoice, expense, { uid: 'a1', tbl: 'invoice_attachments', data: { invoice_id: 'i1', path: receipt, name: 'r.pdf' } }]);
    expect(await t.db.all('select receipt_path from expenses')).toEqual([{ receipt_path: null }]);
    expect(await t.db.all('select path from invoice_attachments')).toEqual([{ path: '' }]);
    expect(await t.db.all('select uid, field, file, path from sync_files order by uid')).toEqual([
      { uid: 'a1', field: 'path', file: 'blob1', path: '' },
      { uid: 'ex1', field: 'receipt_path', file: 'blob1', path: '' },
    ]);
    // Downloaded: the path shows on the next write.
    await t.db.run("update sync_files set path = '/data/Receipts/r.pdf' where uid = 'ex1'");
    await materialize(t.db, [{ ...expense, data: { ...expense.data, notes: 'taxi' } }]);
    expect(await t.db.all('select receipt_path, notes from expenses')).toEqual([{ receipt_path: '/data/Receipts/r.pdf', notes: 'taxi' }]);
    // A local change not captured yet keeps its own path, even when the record names another file.
    const id = (await rowIdOf(t.db, 'ex1')) as number;
    await t.db.run("update expenses set receipt_path = '/data/Receipts/mine.pdf' where id = ?", [id]);
    await t.db.run("insert into sync_dirty(tbl, row_id, at) values ('expenses', ?, 1)", [id]);
    await materialize(t.db, [{ ...expense, data: { ...expense.data, receipt_path: { file: 'blob2', name: 's.pdf' }, notes: 'bus' } }]);
    expect(await t.db.all('select receipt_path, notes from expenses')).toEqual([{ receipt_path: '/data/Receipts/mine.pdf', notes: 'bus' }]);
    // Once clean, the new file replaces the entry and the old local copy is handed back as an orphan.
    await t.db.run('delete from sync_dirty');
    const orphans = await materialize(t.db, [{ ...expense, data: { ...expense.data, receipt_path: { file: 'blob2', name: 's.pdf' } } }]);
    expect(orphans).toEqual(['/data/Receipts/r.pdf']);
    expect(await t.db.all("select file, path from sync_files where uid = 'ex1'")).toEqual([{ file: 'blob2', path: '' }]);
    expect(await t.db.all('select receipt_path from expenses')).toEqual([{ receipt_path: null }]);
  });

  it('gives new rows ids after the highest of each table, and marks rows edited after import', async () => {
    const t = await openTestDb();
    await t.db.run("insert into clients(id, name) values (40, 'Local')");
    await materialize(t.db, [
      client('c1', { imported_at: 500, updated_at: 500, '~edited': 1 }),
      client('c2', { name: 'B', imported_at: 500, updated_at: 500 }),
    ]);
    expect(await t.db.all('select id, name, updated_at from clients order by id')).toEqual([
      { id: 40, name: 'Local', updated_at: 0 },
      { id: 41, name: 'Acme', updated_at: 501 },
      { id: 42, name: 'B', updated_at: 500 },
    ]);
  });

  it('never makes a row for a reference into the wrong table', async () => {
    const t = await openTestDb();
    await materialize(t.db, [task(), { uid: 'p1', tbl: 'projects', data: { client_id: 't1', name: 'Odd' } }]);
    expect(await t.db.all('select id from projects')).toEqual([]);
  });
});

import { beforeEach, describe, expect, it } from 'vitest';
import { setSetting } from '../lib/settings-store';
import type { DbHandle } from '../platform/types';
import { openTestDb } from './testing';

let db: DbHandle;

beforeEach(async () => {
  ({ db } = await openTestDb());
  await db.run("insert into clients(id, name) values (1, 'Acme')");
  await db.run("insert into projects(id, client_id, name) values (1, 1, 'Site')");
  await db.run("insert into tasks(id, name) values (1, 'Design')");
});

const capture = (on: 0 | 1) => db.run('update sync_state set capture = ?', [on]);
const dirty = () => db.all<{ tbl: string; row_id: unknown; at: number }>('select tbl, row_id, at from sync_dirty order by tbl, row_id');
const dirtyKeys = async () => (await dirty()).map((r) => [r.tbl, r.row_id]);
const gone = () => db.all<{ uid: string }>('select uid from sync_gone order by uid');

describe('sync capture', () => {
  it('records nothing while capture is off, yet keeps tombstones', async () => {
    await db.run("insert into clients(id, name, harvest_id) values (5, 'Beta', 42)");
    await db.run("insert into sync_rows(uid, tbl, row_id, data, ts) values ('u5', 'clients', 5, '{}', '{}')");
    await db.run("update clients set name = 'Beta Ltd' where id = 5");
    await setSetting(db, 'prefs', { roundTo: 15 });
    await db.run('delete from clients where id = 5');
    expect(await dirty()).toEqual([]);
    expect(await gone()).toEqual([]);
    expect(await db.all('select row_id from sync_rows')).toEqual([{ row_id: 5 }]);
    expect(await db.all('select tbl, harvest_id from harvest_deleted')).toEqual([{ tbl: 'clients', harvest_id: 42 }]);
  });

  it('marks inserted and updated rows, and on delete moves a linked uid to sync_gone', async () => {
    await capture(1);
    const before = Date.now();
    await db.run("insert into clients(id, name) values (5, 'Beta')");
    const [first] = await dirty();
    expect(first).toMatchObject({ tbl: 'clients', row_id: 5 });
    expect(first!.at).toBeGreaterThanOrEqual(before - 1000);
    expect(first!.at).toBeLessThanOrEqual(Date.now() + 1000);

    await db.run("update clients set name = 'Beta Ltd' where id = 5");
    const again = await dirty();
    expect(again).toHaveLength(1);
    expect(again[0]!.at).toBeGreaterThanOrEqual(first!.at);

    await db.run("insert into sync_rows(uid, tbl, row_id, data, ts) values ('u5', 'clients', 5, '{}', '{}')");
    await db.run('delete from clients where id = 5');
    expect(await dirty()).toEqual([]);
    expect(await gone()).toEqual([{ uid: 'u5' }]);
    expect(await db.all("select uid, tbl, row_id, data from sync_rows where uid = 'u5'")).toEqual([
      { uid: 'u5', tbl: 'clients', row_id: null, data: '{}' },
    ]);
  });

  it('does not fail a delete whose uid is still listed as gone', async () => {
    // Sync linked the record to a new local row before the first deletion was captured.
    await capture(1);
    await db.run("insert into clients(id, name) values (5, 'Beta')");
    await db.run("insert into sync_rows(uid, tbl, row_id, data, ts) values ('u5', 'clients', 5, '{}', '{}')");
    await db.run('delete from clients where id = 5');
    await db.run("update sync_gone set at = 1 where uid = 'u5'");
    await db.run("insert into clients(id, name) values (6, 'Beta')");
    await db.run("update sync_rows set row_id = 6 where uid = 'u5'");
    await db.run('delete from clients where id = 6');
    const rows = await db.all<{ uid: string; at: number }>('select uid, at from sync_gone');
    expect(rows).toHaveLength(1);
    expect(rows[0]!.at).toBeGreaterThan(1);
    expect(await db.all("select row_id from sync_rows where uid = 'u5'")).toEqual([{ row_id: null }]);
  });

  it('leaves unknown rows out of sync_gone and drops their marks', async () => {
    await capture(1);
    await db.run("insert into clients(id, name) values (7, 'Gamma')");
    await db.run('delete from clients where id = 7');
    expect(await dirty()).toEqual([]);
    expect(await gone()).toEqual([]);
  });

  it('marks the parent of a changed line, and nothing for lines deleted with it', async () => {
    await db.run("insert into invoices(id, client_id, number, issue_date, due_date, currency) values (9, 1, 'INV-9', '2026-03-01', '2026-03-31', 'USD')");
    await db.run("insert into invoices(id, client_id, number, issue_date, due_date, currency) values (10, 1, 'INV-10', '2026-03-01', '2026-03-31', 'USD')");
    await db.run('insert into invoice_lines(id, invoice_id) values (1, 9), (2, 9)');
    await capture(1);
    await db.run('update invoice_lines set quantity = 2 where id = 1');
    expect(await dirtyKeys()).toEqual([['invoices', 9]]);
    await db.run('delete from sync_dirty');
    await db.run('update invoice_lines set invoice_id = 10 where id = 2');
    expect(await dirtyKeys()).toEqual([['invoices', 10]]);
    await db.run('delete from sync_dirty');
    await db.run('delete from invoice_lines where id = 2');
    expect(await dirtyKeys()).toEqual([['invoices', 10]]);
    await db.run('delete from sync_dirty');
    await db.run('delete from invoices where id = 9');
    expect(await dirtyKeys()).toEqual([]);
    expect(await db.all('select id from invoice_lines')).toEqual([]);
  });

  it('marks only the synchronised settings keys, by their key text', async () => {
    await capture(1);
    await setSetting(db, 'prefs', { roundTo: 15 });
    await setSetting(db, 'timer', { hotkeyOn: false });
    expect(await dirtyKeys()).toEqual([['settings', 'prefs']]);
    await db.run('delete from sync_dirty');
    await setSetting(db, 'prefs', { roundTo: 30 });
    expect(await dirtyKeys()).toEqual([['settings', 'prefs']]);
    await db.run('delete from sync_dirty');
    await db.run("delete from settings where key in ('prefs', 'timer')");
    expect(await dirtyKeys()).toEqual([]);
  });

  it('keeps an integer row id and a text key apart', async () => {
    await capture(1);
    await db.run("insert into clients(id, name) values (5, 'Beta')");
    await db.run("insert into sync_dirty(tbl, row_id, at) values ('clients', '5', 1)");
    await db.run("update clients set name = 'B' where id = 5");
    const rows = await db.all<{ t: string }>("select typeof(row_id) as t from sync_dirty where tbl = 'clients' order by t");
    expect(rows.map((r) => r.t)).toEqual(['integer', 'text']);
  });

  it('keeps one tombstone per imported row and marks it by its key text', async () => {
    await capture(1);
    await db.run("insert into clients(id, name, harvest_id) values (5, 'Beta', 42)");
    await db.run('delete from clients where id = 5');
    await db.run('delete from sync_dirty');
    // The same Harvest id imported again and deleted again adds nothing.
    await db.run("insert into clients(id, name, harvest_id) values (6, 'Beta', 42)");
    await db.run('delete from sync_dirty');
    await db.run('delete from clients where id = 6');
    expect(await db.all('select tbl, harvest_id from harvest_deleted')).toEqual([{ tbl: 'clients', harvest_id: 42 }]);
    expect(await dirtyKeys()).toEqual([]);

    await db.run("insert into time_entries(id, project_id, task_id, spent_date, harvest_id) values (3, 1, 1, '2026-03-16', 42)");
    await db.run('delete from sync_dirty');
    await db.run('delete from time_entries where id = 3');
    expect(await dirtyKeys()).toEqual([['harvest_deleted', 'time_entries:42']]);
  });
});

describe('team ownership', () => {
  const addEntry = (personId: number | null) =>
    db.run("insert into time_entries(project_id, task_id, spent_date, person_id) values (1, 1, '2026-03-16', ?)", [personId]);
  const lastPerson = async () =>
    (await db.all<{ person_id: number | null }>('select person_id from time_entries order by id desc limit 1'))[0]!.person_id;

  beforeEach(async () => {
    await db.run("insert into people(id, email) values (7, 'me@example.com'), (8, 'you@example.com')");
  });

  it.each([
    { name: 'no vault set', vault: null, capture: 0, me: 7, given: null, expected: 7 },
    { name: 'capture on', vault: 'v', capture: 1, me: 7, given: null, expected: 7 },
    { name: 'a person given', vault: null, capture: 0, me: 7, given: 8, expected: 8 },
    { name: 'no person of mine', vault: null, capture: 0, me: null, given: null, expected: null },
    { name: 'a vault with capture off', vault: 'v', capture: 0, me: 7, given: null, expected: null },
  ])('stamps a new time entry: $name', async ({ vault, capture: on, me, given, expected }) => {
    await db.run('update sync_state set vault = ?, capture = ?', [vault, on]);
    await setSetting(db, 'myPersonId', me);
    await addEntry(given);
    expect(await lastPerson()).toBe(expected);
  });

  it('stamps expenses and repeating entries too', async () => {
    await setSetting(db, 'myPersonId', 7);
    await db.run("insert into expense_categories(id, name) values (1, 'Travel')");
    await db.run("insert into expenses(project_id, category_id, spent_date) values (1, 1, '2026-03-16')");
    await db.run("insert into repeat_entries(project_id, task_id, seconds, frequency, starts_on) values (1, 1, 3600, 'weekly', '2026-03-16')");
    expect(await db.all('select person_id from expenses')).toEqual([{ person_id: 7 }]);
    expect(await db.all('select person_id from repeat_entries')).toEqual([{ person_id: 7 }]);
  });

  it('marks a stamped row again when capture is on', async () => {
    await db.run("update sync_state set vault = 'v', capture = 1");
    await setSetting(db, 'myPersonId', 7);
    await addEntry(null);
    expect((await dirtyKeys()).filter(([t]) => t === 'time_entries')).toHaveLength(1);
  });

  it('never takes a cleared person for person 0', async () => {
    await setSetting(db, 'myPersonId', 7);
    await setSetting(db, 'myPersonId', null);
    expect(await db.all("select * from settings where key = 'myPersonId'")).toEqual([]);
    await addEntry(null);
    expect(await lastPerson()).toBeNull();
    // Even a JSON null stored by other means reads as no person, not as 0.
    await db.run("insert into settings(key, value) values ('myPersonId', 'null')");
    await addEntry(null);
    expect(await lastPerson()).toBeNull();
  });
});

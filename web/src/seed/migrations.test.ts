import { describe, expect, it } from 'vitest';
import type { DbHandle } from '../platform/types';
import { migrate, migrations, newerVersionMessage, stepStatements } from './migrations';
import { migrateTo, openTestDb } from './testing';

async function version(db: DbHandle): Promise<number> {
  return (await db.all<{ user_version: number }>('PRAGMA user_version'))[0]!.user_version;
}

async function counts(db: DbHandle): Promise<Record<string, number>> {
  const rows = await db.all<{ type: string; n: number }>(
    "select type, count(*) as n from sqlite_master where name not like 'sqlite_%' and (type <> 'index' or sql is not null) group by type",
  );
  return Object.fromEntries(rows.map((r) => [r.type, r.n]));
}

// Everything a later reader sees of the schema: each object's SQL, and each table's columns.
async function schemaShape(db: DbHandle): Promise<unknown> {
  const objects = await db.all<{ type: string; name: string; sql: string | null }>(
    'select type, name, sql from sqlite_master order by type, name',
  );
  const columns: Record<string, unknown> = {};
  for (const { name } of objects.filter((o) => o.type === 'table')) {
    columns[name] = await db.all('select * from pragma_table_info(?)', [name]);
  }
  return { objects, columns };
}

describe('migrate', () => {
  it('takes a new file through sixteen steps to the current schema', async () => {
    const { db } = await openTestDb({ version: 0 });
    expect(await version(db)).toBe(0);
    expect(await migrate(db)).toBe(16);
    expect(migrations).toHaveLength(16);
    expect(await version(db)).toBe(16);
    expect(await counts(db)).toEqual({ table: 38, index: 20, trigger: 102 });
    expect(await db.all('select * from sync_state')).toEqual([
      { id: 1, capture: 0, vault: null, device: null, seq: 0, floor: 0, mark: null, head: null },
    ]);
    // A current file is left alone.
    expect(await migrate(db)).toBe(16);
    expect(await counts(db)).toEqual({ table: 38, index: 20, trigger: 102 });
  });

  it('gives each step the statement count its history has', () => {
    expect(migrations.map((step) => [typeof step === 'string' ? 'text' : 'list', stepStatements(step).length])).toEqual([
      ['text', 21],
      ['text', 2],
      ['text', 2],
      ['list', 12],
      ['text', 1],
      ['list', 30],
      ['list', 75],
      ['list', 11],
      ['list', 5],
      ['list', 6],
      ['text', 1],
      ['list', 10],
      ['list', 4],
      ['list', 5],
      ['list', 16],
      ['list', 8],
    ]);
    // Text steps are split at ";", so none of their statements may hold one.
    for (const step of migrations) {
      if (typeof step !== 'string') continue;
      for (const sql of stepStatements(step)) expect(sql).not.toMatch(/;/);
    }
  });

  it('splits a text step at every ";" and drops empty pieces', () => {
    expect(stepStatements('  create table a(x) ;\n ; create table b(y);  ')).toEqual(['create table a(x)', 'create table b(y)']);
    expect(stepStatements(['one; two', 'three'])).toEqual(['one; two', 'three']);
  });

  it.each(Array.from({ length: 16 }, (_, v) => v))('brings a file at version %i to the same schema as a new one', async (from) => {
    const fresh = await openTestDb();
    const { db } = await openTestDb({ version: from });
    expect(await version(db)).toBe(from);
    await migrate(db);
    expect(await version(db)).toBe(16);
    expect(await db.all('PRAGMA integrity_check')).toEqual([{ integrity_check: 'ok' }]);
    expect(await db.all('PRAGMA foreign_key_check')).toEqual([]);
    expect(await schemaShape(db)).toEqual(await schemaShape(fresh.db));
  });

  it('back-fills periods of recurring profiles made before step 2', async () => {
    const { db } = await openTestDb({ version: 1 });
    await db.run("insert into clients(id, name) values (1, 'Acme')");
    const invoice = "insert into invoices(id, client_id, number, issue_date, due_date, currency) values (?, 1, ?, ?, '2024-12-31', 'USD')";
    await db.run(invoice, [1, 'INV-1', '2024-01-15']);
    await db.run(invoice, [2, 'INV-2', '2024-01-10']);
    const profile = 'insert into recurring_profiles(id, client_id, source_invoice_id, frequency, next_date) values (?, 1, ?, ?, ?)';
    await db.run(profile, [1, 1, 'monthly', '2024-04-15']);
    await db.run(profile, [2, 2, 'quarterly', '2024-07-10']);
    await db.run(profile, [3, 2, 'yearly', '2024-06-10']);
    await db.run(profile, [4, 2, 'monthly', '2023-11-10']); // before the invoice: never below 1
    await db.run(profile, [5, 2, 'monthly', 'someday']); // unreadable date keeps the default
    // A profile whose source invoice is gone can only exist with foreign keys off.
    await db.run('PRAGMA foreign_keys = OFF');
    await db.run(profile, [6, 99, 'monthly', '2024-09-01']);
    await db.run('PRAGMA foreign_keys = ON');
    await migrate(db);
    expect(await db.all('select id, periods from recurring_profiles order by id')).toEqual([
      { id: 1, periods: 3 },
      { id: 2, periods: 2 },
      { id: 3, periods: 1 },
      { id: 4, periods: 1 },
      { id: 5, periods: 1 },
      { id: 6, periods: 1 },
    ]);
  });

  it('gives projects of a version-4 file their project type', async () => {
    const { db } = await openTestDb({ version: 4 });
    await db.run("insert into clients(id, name) values (1, 'Acme')");
    await db.run("insert into projects(id, client_id, name, billable) values (1, 1, 'Paid', 1), (2, 1, 'Free', 0)");
    await migrate(db);
    expect(await db.all('select id, project_type, tags, budget_alert_pct from projects order by id')).toEqual([
      { id: 1, project_type: 'tm', tags: '[]', budget_alert_pct: 80 },
      { id: 2, project_type: 'nonbillable', tags: '[]', budget_alert_pct: 80 },
    ]);
  });

  it('refuses a file of a newer version and leaves it as it was', async () => {
    const { db } = await openTestDb();
    await db.run('PRAGMA user_version = 17');
    await expect(migrate(db)).rejects.toThrow(newerVersionMessage);
    expect(newerVersionMessage).toBe('This data was saved by a newer version of Tolvar. Install the latest Tolvar to open it.');
    expect(await version(db)).toBe(17);
    // The refusal is not left holding a transaction.
    await db.run("insert into settings(key, value) values ('x', '1')");
  });

  it('rolls back a failing step whole and keeps the steps before it', async () => {
    const { db } = await openTestDb({ version: 5 });
    // A table in the way of step 6 makes its CREATE TABLE fail part-way through.
    await db.run('create table saved_reports (id integer primary key)');
    await expect(migrate(db)).rejects.toThrow(/saved_reports already exists/);
    expect(await version(db)).toBe(5);
    const columns = await db.all<{ name: string }>("select name from pragma_table_info('projects')");
    expect(columns.map((c) => c.name)).not.toContain('project_type');
    expect(await db.all("select name from sqlite_master where name in ('retainers', 'repeat_entries')")).toEqual([]);
    // Once the obstacle is gone the next start goes on from step 6.
    await db.run('drop table saved_reports');
    await migrate(db);
    expect(await version(db)).toBe(16);
  });

  it('moves one step per transaction', async () => {
    const { db } = await openTestDb({ version: 0 });
    const seen: string[] = [];
    const spy: DbHandle = {
      ...db,
      tx: (work) => {
        seen.push('tx');
        return db.tx(work);
      },
    };
    await migrateTo(spy, 0);
    await migrate(spy);
    expect(seen).toHaveLength(17);
  });
});

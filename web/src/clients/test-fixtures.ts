// Rows for the tests of this area, written straight into the tables so that a
// test of one rule does not depend on the code of another. For tests only.

import type { DbHandle, SqlParam } from '../platform/types';

/** The change time rows are given, so that a test sees which rows a write touched. */
export const fixtureStamp = 1_000;

async function insert(db: DbHandle, sql: string, params: readonly SqlParam[]): Promise<number> {
  return (await db.run(sql, params)).lastId;
}

export function addClient(db: DbHandle, name = 'Acme'): Promise<number> {
  return insert(db, 'insert into clients(name) values (?)', [name]);
}

export interface ProjectFields {
  billable?: number;
  project_type?: string;
  bill_by?: string;
  rate_cents?: number | null;
}

export function addProject(db: DbHandle, clientId: number, p: ProjectFields = {}): Promise<number> {
  return insert(db, 'insert into projects(client_id, name, billable, project_type, bill_by, rate_cents) values (?, ?, ?, ?, ?, ?)', [
    clientId,
    'Site',
    p.billable ?? 1,
    p.project_type ?? 'tm',
    p.bill_by ?? 'project',
    p.rate_cents ?? null,
  ]);
}

let taskCount = 0;

export function addTask(db: DbHandle, billableDefault: number, rateCents: number | null, archived = 0): Promise<number> {
  taskCount += 1;
  return insert(db, 'insert into tasks(name, billable_default, rate_cents, archived) values (?, ?, ?, ?)', [
    `Task ${taskCount}`,
    billableDefault,
    rateCents,
    archived,
  ]);
}

/** A project's row for a task. */
export async function linkTask(
  db: DbHandle,
  projectId: number,
  taskId: number,
  billable: number,
  rateCents: number | null,
): Promise<void> {
  await db.run('insert into project_tasks(project_id, task_id, billable, rate_cents) values (?, ?, ?, ?)', [
    projectId,
    taskId,
    billable,
    rateCents,
  ]);
}

export function addInvoice(db: DbHandle, clientId: number): Promise<number> {
  return insert(
    db,
    "insert into invoices(client_id, number, issue_date, due_date, currency) values (?, 'INV-0001', '2026-03-01', '2026-03-31', 'USD')",
    [clientId],
  );
}

export function addPerson(db: DbHandle, email = 'sam@example.com'): Promise<number> {
  return insert(db, "insert into people(email, name) values (?, 'Sam')", [email]);
}

export interface EntryFields {
  task?: number;
  rate?: number | null;
  billable?: number;
  invoiceId?: number | null;
  billedElsewhere?: number;
  running?: boolean;
  personId?: number | null;
}

/** An hour on 10 March 2026, at 12,000 an hour unless told otherwise, stamped `fixtureStamp`. */
export function addEntry(db: DbHandle, projectId: number, e: EntryFields = {}): Promise<number> {
  return insert(
    db,
    'insert into time_entries(project_id, task_id, spent_date, seconds, billable, rate_cents, invoice_id, billed_elsewhere, ' +
      'timer_started_at, person_id, created_at, updated_at) values (?, ?, ?, 3600, ?, ?, ?, ?, ?, ?, ?, ?)',
    [
      projectId,
      e.task ?? 1,
      '2026-03-10',
      e.billable ?? 1,
      e.rate === undefined ? 12000 : e.rate,
      e.invoiceId ?? null,
      e.billedElsewhere ?? 0,
      e.running ? fixtureStamp : null,
      e.personId ?? null,
      fixtureStamp,
      fixtureStamp,
    ],
  );
}

export interface EntryPrice {
  billable: number;
  rate: number | null;
  updated: number;
}

/** Every entry's flag, rate and change time by id. */
export async function entryPrices(db: DbHandle): Promise<Record<number, EntryPrice>> {
  const rows = await db.all<{ id: number; billable: number; rate_cents: number | null; updated_at: number }>(
    'select id, billable, rate_cents, updated_at from time_entries',
  );
  return Object.fromEntries(rows.map((r) => [r.id, { billable: r.billable, rate: r.rate_cents, updated: r.updated_at }]));
}

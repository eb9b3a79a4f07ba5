// Rows for the tests of this area, written straight into the tables so that a
// test of one rule does not depend on the code of another. For tests only.

import type { DbHandle, SqlParam } from '../platform/types';
import { type TestClock, type TestDb, openTestDb } from '../seed/testing';

/** The change time rows are given, so that a test sees which rows a write touched. */
export const fixtureStamp = 1_000;

async function insert(db: DbHandle, sql: string, params: readonly SqlParam[]): Promise<number> {
  return (await db.run(sql, params)).lastId;
}

export function addClient(db: DbHandle, name = 'Acme'): Promise<number> {
  return insert(db, 'insert into clients(name) values (?)', [name]);
}

export interface AcmeDb {
  t: TestDb;
  db: DbHandle;
  clock: TestClock;
  acme: number;
}

/** An empty test database with one client, Acme, where many tests of billing start. */
export async function openWithAcme(): Promise<AcmeDb> {
  const t = await openTestDb();
  return { t, db: t.db, clock: t.clock, acme: await addClient(t.db, 'Acme') };
}

export interface ProjectFields {
  name?: string;
  billable?: number;
  project_type?: string;
  bill_by?: string;
  rate_cents?: number | null;
  fee_cents?: number | null;
  archived?: number;
}

export function addProject(db: DbHandle, clientId: number, p: ProjectFields = {}): Promise<number> {
  return insert(
    db,
    'insert into projects(client_id, name, billable, project_type, bill_by, rate_cents, fee_cents, archived) values (?, ?, ?, ?, ?, ?, ?, ?)',
    [
      clientId,
      p.name ?? 'Site',
      p.billable ?? 1,
      p.project_type ?? 'tm',
      p.bill_by ?? 'project',
      p.rate_cents ?? null,
      p.fee_cents ?? null,
      p.archived ?? 0,
    ],
  );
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

export interface InvoiceFields {
  number?: string;
  issueDate?: string;
  state?: string;
  currency?: string;
}

/** A draft INV-0001 in dollars issued on 1 March 2026 unless told otherwise. */
export function addInvoice(db: DbHandle, clientId: number, i: InvoiceFields = {}): Promise<number> {
  return insert(db, "insert into invoices(client_id, number, issue_date, due_date, currency, state) values (?, ?, ?, '2026-03-31', ?, ?)", [
    clientId,
    i.number ?? 'INV-0001',
    i.issueDate ?? '2026-03-01',
    i.currency ?? 'USD',
    i.state ?? 'draft',
  ]);
}

export function addPerson(db: DbHandle, email = 'sam@example.com'): Promise<number> {
  return insert(db, "insert into people(email, name) values (?, 'Sam')", [email]);
}

export interface EntryFields {
  day?: string;
  seconds?: number;
  notes?: string;
  task?: number;
  rate?: number | null;
  billable?: number;
  invoiceId?: number | null;
  billedElsewhere?: number;
  running?: boolean;
  personId?: number | null;
}

/** An hour on 10 March 2026, at 12,000 an hour, unless told otherwise; stamped `fixtureStamp`. */
export function addEntry(db: DbHandle, projectId: number, e: EntryFields = {}): Promise<number> {
  return insert(
    db,
    'insert into time_entries(project_id, task_id, spent_date, seconds, notes, billable, rate_cents, invoice_id, billed_elsewhere, ' +
      'timer_started_at, person_id, created_at, updated_at) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
    [
      projectId,
      e.task ?? 1,
      e.day ?? '2026-03-10',
      e.seconds ?? 3600,
      e.notes ?? '',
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

/** A category; with a unit price it is a unit category ("mile"). */
export function addCategory(db: DbHandle, name = 'Travel', unitPriceCents: number | null = null): Promise<number> {
  return insert(db, 'insert into expense_categories(name, unit_name, unit_price_cents) values (?, ?, ?)', [
    name,
    unitPriceCents === null ? null : 'mile',
    unitPriceCents,
  ]);
}

export interface ExpenseFields {
  day?: string;
  amount?: number;
  notes?: string;
  billable?: number;
  invoiceId?: number | null;
  billedElsewhere?: number;
  reimburse?: number;
  reimbursedOn?: string | null;
  receiptPath?: string | null;
  personId?: number | null;
}

/** 25.00 spent on 10 March 2026, billable, stamped `fixtureStamp`, unless told otherwise. */
export async function addExpense(db: DbHandle, projectId: number, categoryId: number, x: ExpenseFields = {}): Promise<number> {
  const id = await insert(
    db,
    'insert into expenses(project_id, category_id, spent_date, amount_cents, notes, billable, invoice_id, billed_elsewhere, ' +
      'reimburse, reimbursed_on, receipt_path, created_at, updated_at) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
    [
      projectId,
      categoryId,
      x.day ?? '2026-03-10',
      x.amount ?? 2500,
      x.notes ?? '',
      x.billable ?? 1,
      x.invoiceId ?? null,
      x.billedElsewhere ?? 0,
      x.reimburse ?? 0,
      x.reimbursedOn ?? null,
      x.receiptPath ?? null,
      fixtureStamp,
      fixtureStamp,
    ],
  );
  // The insert trigger may give the row this computer's person; keep the one asked for.
  await db.run('update expenses set person_id = ? where id = ?', [x.personId ?? null, id]);
  return id;
}

// Expenses: costs spent on a project, billable with the time and maybe owed
// back to the user who paid them. A unit category prices an expense from its
// units; any other takes the typed amount. A receipt is copied into the data
// folder so the expense keeps its own file. An expense on an invoice is
// locked, except for its receipt and whether it is to be paid back.

import { isDay } from '../lib/days';
import { pickedCopyFailure } from '../lib/file-failure';
import { lineAmountCents, roundToCurrency } from '../lib/money';
import { baseName, joinPath, safeFileName, uniqueFilePath } from '../lib/paths';
import { isOwnCopy } from '../lib/stored-files';
import type { Clock, DbHandle, Platform, PlatformFiles, Row, SqlParam } from '../platform/types';
import { LockedEntryError } from '../lib/errors';
import { minePersonSql } from '../people/identity';
import { flag, numberOrNull, text, textOrNull } from './rows';

export interface ExpenseCategory {
  id: number;
  name: string;
  unitName: string | null;
  /** Set for a unit category, whose expenses are priced per unit. */
  unitPriceCents: number | null;
  archived: boolean;
}

export interface Expense {
  id: number;
  projectId: number;
  categoryId: number;
  spentDate: string;
  /** In the client's currency. */
  amountCents: number;
  units: number | null;
  notes: string;
  billable: boolean;
  receiptPath: string | null;
  /** The user paid and wants it paid back. */
  reimburse: boolean;
  /** The day it was paid back. */
  reimbursedOn: string | null;
  invoiceId: number | null;
  invoiceNumber: string | null;
  categoryName: string;
  projectName: string;
  clientId: number;
  clientName: string;
  clientColor: string;
  currency: string;
}

export interface CategoryInput {
  name: string;
  unitName?: string | null;
  unitPriceCents?: number | null;
}

export interface ExpenseInput {
  projectId: number;
  categoryId: number;
  spentDate: string;
  /** The typed amount; a unit category with units prices the expense instead. */
  amountCents?: number | null;
  units?: number | null;
  notes?: string;
  billable: boolean;
  reimburse: boolean;
  /** A file the user picked, copied in as the receipt. */
  receiptSrc?: string | null;
}

export type ExpensePatch = Partial<ExpenseInput>;

/** Fields that an expense on an invoice still takes. */
const openOnInvoice: ReadonlySet<string> = new Set(['receiptSrc', 'reimburse']);

export const expenseGoneMessage = 'That expense no longer exists.';
export const paidBackDayMessage = 'Enter the date you were paid back.';
const receiptDayMessage = 'Enter the day of the expense.';

// ---------------------------------------------------------------------------
// Categories

export function categoryFromRow(row: Row): ExpenseCategory {
  return {
    id: Number(row.id),
    name: text(row.name),
    unitName: textOrNull(row.unit_name),
    unitPriceCents: numberOrNull(row.unit_price_cents),
    archived: flag(row.archived),
  };
}

export async function listExpenseCategories(
  db: DbHandle,
  options: { includeArchived?: boolean } = {},
): Promise<ExpenseCategory[]> {
  const where = options.includeArchived ? '' : 'where archived = 0 ';
  const rows = await db.all(
    `select id, name, unit_name, unit_price_cents, archived from expense_categories ${where}order by name collate nocase, id`,
  );
  return rows.map(categoryFromRow);
}

export async function createExpenseCategory(db: DbHandle, clock: Clock, input: CategoryInput): Promise<number> {
  const name = input.name.trim();
  if (name === '') throw new Error('Give the category a name.');
  return db.tx(async (tx) => {
    const [taken] = await tx.all<{ name: string }>('select name from expense_categories where lower(name) = lower(?) limit 1', [name]);
    if (taken !== undefined) throw new Error(`There's already a category called ${taken.name}.`);
    const unitName = input.unitName?.trim() ? input.unitName.trim() : null;
    const now = clock.now();
    const r = await tx.run(
      'insert into expense_categories(name, unit_name, unit_price_cents, created_at, updated_at) values (?, ?, ?, ?, ?)',
      [name, unitName, input.unitPriceCents ?? null, now, now],
    );
    return r.lastId;
  });
}

/** Archived categories keep their expenses; they are only left out of the pickers. */
export async function archiveExpenseCategory(db: DbHandle, clock: Clock, id: number, archived: boolean): Promise<void> {
  await db.run('update expense_categories set archived = ?, updated_at = ? where id = ?', [archived ? 1 : 0, clock.now(), id]);
}

// ---------------------------------------------------------------------------
// Reading

// Conditions are written against x (the expense), k (category), p (project),
// c (client) and i (its invoice, outer-joined).
const expenseSelectSql =
  'select x.id, x.project_id, x.category_id, x.spent_date, x.amount_cents, x.units, x.notes, x.billable, x.receipt_path, ' +
  'x.reimburse, x.reimbursed_on, x.invoice_id, i.number as invoice_number, k.name as category_name, p.name as project_name, ' +
  'p.client_id, c.name as client_name, c.color as client_color, c.currency ' +
  'from expenses x join expense_categories k on k.id = x.category_id join projects p on p.id = x.project_id ' +
  'join clients c on c.id = p.client_id left join invoices i on i.id = x.invoice_id';

export function expenseFromRow(row: Row): Expense {
  return {
    id: Number(row.id),
    projectId: Number(row.project_id),
    categoryId: Number(row.category_id),
    spentDate: text(row.spent_date),
    amountCents: Number(row.amount_cents),
    units: numberOrNull(row.units),
    notes: text(row.notes),
    billable: flag(row.billable),
    receiptPath: textOrNull(row.receipt_path),
    reimburse: flag(row.reimburse),
    reimbursedOn: textOrNull(row.reimbursed_on),
    invoiceId: numberOrNull(row.invoice_id),
    invoiceNumber: textOrNull(row.invoice_number),
    categoryName: text(row.category_name),
    projectName: text(row.project_name),
    clientId: Number(row.client_id),
    clientName: text(row.client_name),
    clientColor: text(row.client_color),
    currency: text(row.currency),
  };
}

/**
 * Expenses matching a condition over the aliases above, newest first. The
 * condition is our own SQL text; values always travel as parameters.
 */
export async function queryExpenses(db: DbHandle, condition = '1 = 1', params: readonly SqlParam[] = []): Promise<Expense[]> {
  const rows = await db.all(`${expenseSelectSql} where ${condition} order by x.spent_date desc, x.id desc`, params);
  return rows.map(expenseFromRow);
}

export async function getExpense(db: DbHandle, id: number): Promise<Expense | null> {
  return (await queryExpenses(db, 'x.id = ?', [id]))[0] ?? null;
}

export interface ExpenseFilter {
  from?: string;
  to?: string;
  clientId?: number;
  /** Only the expenses of the person using this computer. */
  mine?: boolean;
}

function expenseConditions(filter: ExpenseFilter): { condition: string; params: SqlParam[] } {
  const conditions: string[] = [];
  const params: SqlParam[] = [];
  if (filter.from !== undefined) {
    conditions.push('x.spent_date >= ?');
    params.push(filter.from);
  }
  if (filter.to !== undefined) {
    conditions.push('x.spent_date <= ?');
    params.push(filter.to);
  }
  if (filter.clientId !== undefined) {
    conditions.push('p.client_id = ?');
    params.push(filter.clientId);
  }
  if (filter.mine) conditions.push(minePersonSql('x'));
  return { condition: conditions.length > 0 ? conditions.join(' and ') : '1 = 1', params };
}

export async function listExpenses(db: DbHandle, filter: ExpenseFilter = {}): Promise<Expense[]> {
  const { condition, params } = expenseConditions(filter);
  return queryExpenses(db, condition, params);
}

/** Where an expense stands in the list's order (newest day, then newest id, first). */
export type ExpenseKey = Pick<Expense, 'spentDate' | 'id'>;

/**
 * Up to `limit` expenses of the list after `after` (from the top with null), in the list's order:
 * a page read by its sort key, so that each page costs the same however far down it lies.
 */
export async function expensePage(
  db: DbHandle,
  filter: ExpenseFilter | ReimbursementList,
  after: ExpenseKey | null,
  limit: number,
): Promise<Expense[]> {
  const { condition, params } = typeof filter === 'string' ? reimbursementCondition(filter) : expenseConditions(filter);
  const keyed = after === null ? condition : `${condition} and (x.spent_date < ? or (x.spent_date = ? and x.id < ?))`;
  const keyParams = after === null ? [] : [after.spentDate, after.spentDate, after.id];
  const rows = await db.all(`${expenseSelectSql} where ${keyed} order by x.spent_date desc, x.id desc limit ?`, [
    ...params,
    ...keyParams,
    Math.max(0, Math.floor(limit)),
  ]);
  return rows.map(expenseFromRow);
}

/** How many expenses the list holds, with their sum by currency. */
export async function expenseCount(
  db: DbHandle,
  filter: ExpenseFilter | ReimbursementList,
): Promise<{ count: number; sums: AmountsByCurrency }> {
  const { condition, params } = typeof filter === 'string' ? reimbursementCondition(filter) : expenseConditions(filter);
  const rows = await db.all<{ currency: string; n: number; cents: number }>(
    'select c.currency, count(*) as n, sum(x.amount_cents) as cents from expenses x join projects p on p.id = x.project_id ' +
      `join clients c on c.id = p.client_id where ${condition} group by c.currency`,
    params,
  );
  return {
    count: rows.reduce((n, r) => n + Number(r.n), 0),
    sums: Object.fromEntries(rows.map((r) => [r.currency, Number(r.cents)])),
  };
}

// ---------------------------------------------------------------------------
// Amounts and receipts

/**
 * The stored amount: units × the category's unit price for a unit category
 * given units, else the typed amount; rounded to the unit of the project's
 * client's currency (whole yen for JPY).
 */
export async function expenseAmount(
  db: DbHandle,
  projectId: number,
  categoryId: number,
  units: number | null | undefined,
  typedCents: number | null | undefined,
): Promise<number> {
  const [category] = await db.all<{ unit_price_cents: number | null }>('select unit_price_cents from expense_categories where id = ?', [
    categoryId,
  ]);
  const [client] = await db.all<{ currency: string }>(
    'select c.currency from projects p join clients c on c.id = p.client_id where p.id = ?',
    [projectId],
  );
  const unitPrice = category?.unit_price_cents ?? null;
  const hasUnits = typeof units === 'number' && Number.isFinite(units);
  const raw = unitPrice !== null && hasUnits ? lineAmountCents(units, unitPrice) : (typedCents ?? 0);
  return roundToCurrency(raw, client?.currency ?? '');
}

/** Receipts of a year lie in Receipts/<year> of the data folder. */
export function receiptsFolder(files: Pick<PlatformFiles, 'dataDir'>): string {
  return joinPath(files.dataDir(), 'Receipts');
}

/**
 * Copies the picked file into the receipts folder of the expense's year as
 * "<id>-<name>", or "<id>-2-<name>" and so on while a file of that name
 * (in any letter case) is there; the expense's present receipt may be
 * reused and is then overwritten. Answers the stored path.
 */
export async function storeReceipt(
  files: PlatformFiles,
  expenseId: number,
  day: string,
  source: string,
  oldPath?: string | null,
): Promise<string> {
  // The year becomes a folder name: only four digits may go into the path.
  const year = day.slice(0, 4);
  if (!/^[0-9]{4}$/.test(year)) throw new Error(receiptDayMessage);
  const folder = joinPath(receiptsFolder(files), year);
  const path = await uniqueFilePath(files, folder, String(expenseId), safeFileName(baseName(source)), oldPath ?? null);
  try {
    await files.copyIn(source, path);
  } catch (failure) {
    throw pickedCopyFailure(failure, 'receipt', source);
  }
  return path;
}

// A stored path may come from another computer, a restore or a crafted row:
// only our own copy is ever removed, and a failure to remove is not an error.
async function removeReceipt(files: PlatformFiles, path: string): Promise<void> {
  if (!isOwnCopy(files.dataDir(), path, { kind: 'receipt' })) return;
  try {
    await files.remove(path);
  } catch {
    // The file stays behind; the expense no longer points at it.
  }
}

/** The refusal to open a receipt path that is not our own copy. */
export const foreignReceiptMessage = "Tolvar can't open that receipt: its copy is not in Tolvar's Receipts folder. Add the receipt again.";

/**
 * Opens an expense's receipt in the desktop's viewer. The stored path may come from another
 * computer, a restore or a crafted row, so only our own copy is ever handed to the desktop.
 */
export async function openReceipt(platform: Pick<Platform, 'files' | 'openPath'>, path: string | null): Promise<void> {
  if (!isOwnCopy(platform.files.dataDir(), path, { kind: 'receipt' })) throw new Error(foreignReceiptMessage);
  await platform.openPath(path as string);
}

// ---------------------------------------------------------------------------
// Writing

/** The refusal of a change to an invoiced expense, worded for an expense. */
function lockedExpenseError(invoiceNumber: string | null): LockedEntryError {
  const error = new LockedEntryError(invoiceNumber);
  error.message = invoiceNumber
    ? `This expense is on invoice ${invoiceNumber}. Remove it from the invoice first.`
    : 'This expense is on an invoice. Remove it from the invoice first.';
  return error;
}

/** A failed receipt copy leaves no expense behind. */
export async function createExpense(db: DbHandle, clock: Clock, files: PlatformFiles, input: ExpenseInput): Promise<number> {
  const amount = await expenseAmount(db, input.projectId, input.categoryId, input.units, input.amountCents);
  return db.tx(async (tx) => {
    const now = clock.now();
    const { lastId: id } = await tx.run(
      'insert into expenses(project_id, category_id, spent_date, amount_cents, units, notes, billable, reimburse, created_at, updated_at) ' +
        'values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
      [
        input.projectId,
        input.categoryId,
        input.spentDate,
        amount,
        input.units ?? null,
        (input.notes ?? '').trim(),
        input.billable ? 1 : 0,
        input.reimburse ? 1 : 0,
        now,
        now,
      ],
    );
    if (input.receiptSrc) {
      const path = await storeReceipt(files, id, input.spentDate, input.receiptSrc, null);
      await tx.run('update expenses set receipt_path = ? where id = ?', [path, id]);
    }
    return id;
  });
}

/**
 * Writes the changed fields. A new receipt is copied before the row is
 * written, so a failed copy leaves the row and its old file as they were;
 * the old file goes once the row points elsewhere. The paid-back day is set
 * only by `markPaidBack`, and cleared here when the expense is no longer to
 * be paid back.
 */
export async function updateExpense(
  db: DbHandle,
  clock: Clock,
  files: PlatformFiles,
  id: number,
  patch: ExpensePatch,
): Promise<void> {
  const current = await getExpense(db, id);
  if (current === null) throw new Error(expenseGoneMessage);
  const given = Object.fromEntries(Object.entries(patch).filter(([, v]) => v !== undefined)) as ExpensePatch;
  if (Object.keys(given).length === 0) return;
  const invoiced = current.invoiceId !== null;
  if (invoiced && Object.keys(given).some((field) => !openOnInvoice.has(field))) {
    throw lockedExpenseError(current.invoiceNumber);
  }

  const merged = {
    projectId: given.projectId ?? current.projectId,
    categoryId: given.categoryId ?? current.categoryId,
    spentDate: given.spentDate ?? current.spentDate,
    amountCents: given.amountCents !== undefined ? given.amountCents : current.amountCents,
    units: given.units !== undefined ? given.units : current.units,
    notes: given.notes ?? current.notes,
    billable: given.billable ?? current.billable,
    reimburse: given.reimburse ?? current.reimburse,
  };

  const repriced =
    !invoiced &&
    (given.amountCents !== undefined ||
      merged.units !== current.units ||
      merged.categoryId !== current.categoryId ||
      merged.projectId !== current.projectId);
  const amount = repriced
    ? await expenseAmount(db, merged.projectId, merged.categoryId, merged.units, merged.amountCents)
    : current.amountCents;

  const receiptPath = given.receiptSrc
    ? await storeReceipt(files, id, merged.spentDate, given.receiptSrc, current.receiptPath)
    : current.receiptPath;

  await db.run(
    'update expenses set project_id = ?, category_id = ?, spent_date = ?, amount_cents = ?, units = ?, notes = ?, billable = ?, ' +
      'receipt_path = ?, reimburse = ?, reimbursed_on = ?, updated_at = ? where id = ?',
    [
      merged.projectId,
      merged.categoryId,
      merged.spentDate,
      amount,
      merged.units ?? null,
      merged.notes.trim(),
      merged.billable ? 1 : 0,
      receiptPath,
      merged.reimburse ? 1 : 0,
      merged.reimburse ? current.reimbursedOn : null,
      clock.now(),
      id,
    ],
  );

  if (current.receiptPath !== null && receiptPath !== current.receiptPath) await removeReceipt(files, current.receiptPath);
}

export type ReimbursementList = 'owed' | 'paid';

/** Expenses to be paid back, newest first: still owed, or (any other value) already paid back. */
export async function listReimbursements(db: DbHandle, which: ReimbursementList): Promise<Expense[]> {
  return queryExpenses(db, reimbursementCondition(which).condition);
}

function reimbursementCondition(which: ReimbursementList): { condition: string; params: SqlParam[] } {
  const paidBack = which === 'owed' ? 'x.reimbursed_on is null' : 'x.reimbursed_on is not null';
  return { condition: `x.reimburse = 1 and ${paidBack}`, params: [] };
}

/**
 * Marks expenses paid back on the day, or owed again with null. Expenses not
 * to be paid back are skipped; invoiced ones are included.
 */
export async function markPaidBack(db: DbHandle, clock: Clock, ids: readonly number[], day: string | null): Promise<void> {
  // A day of the right shape that is no calendar day would sort and print as nonsense.
  if (day !== null && !isDay(day)) throw new Error(paidBackDayMessage);
  await db.tx(async (tx) => {
    const now = clock.now();
    for (const id of ids) {
      await tx.run('update expenses set reimbursed_on = ?, updated_at = ? where id = ? and reimburse = 1', [day, now, id]);
    }
  });
}

/** An invoiced expense is refused; its receipt goes with it when `files` is given. */
export async function deleteExpense(db: DbHandle, id: number, files?: PlatformFiles | null): Promise<void> {
  const expense = await getExpense(db, id);
  if (expense === null) return;
  if (expense.invoiceId !== null) throw lockedExpenseError(expense.invoiceNumber);
  await db.run('delete from expenses where id = ?', [id]);
  if (files && expense.receiptPath !== null) await removeReceipt(files, expense.receiptPath);
}

/** Cents by currency code; a currency without expenses is absent. */
export type AmountsByCurrency = Record<string, number>;

export interface ExpenseMonthSummary {
  spent: AmountsByCurrency;
  billable: AmountsByCurrency;
  /** Every billable expense not billed yet, whatever its day. */
  unbilled: AmountsByCurrency;
}

function byCurrency(rows: { currency: string; cents: number }[]): AmountsByCurrency {
  return Object.fromEntries(rows.map((r) => [r.currency, r.cents]));
}

/** Sums of every person's expenses for the month that starts on `firstDay`. */
export async function expenseMonthSummary(db: DbHandle, firstDay: string): Promise<ExpenseMonthSummary> {
  // Days compare as text, so "-31" closes every month.
  const monthEnd = `${firstDay.slice(0, 7)}-31`;
  const from = 'from expenses x join projects p on p.id = x.project_id join clients c on c.id = p.client_id';
  const month = await db.all<{ currency: string; spent: number; billable: number; billable_rows: number }>(
    'select c.currency, sum(x.amount_cents) as spent, ' +
      `sum(case when x.billable = 1 then x.amount_cents else 0 end) as billable, sum(x.billable = 1) as billable_rows ${from} ` +
      'where x.spent_date between ? and ? group by c.currency',
    [firstDay, monthEnd],
  );
  const unbilled = await db.all<{ currency: string; cents: number }>(
    `select c.currency, sum(x.amount_cents) as cents ${from} ` +
      'where x.billable = 1 and x.invoice_id is null and x.billed_elsewhere = 0 group by c.currency',
  );
  return {
    spent: byCurrency(month.map((r) => ({ currency: r.currency, cents: r.spent }))),
    billable: byCurrency(month.filter((r) => r.billable_rows > 0).map((r) => ({ currency: r.currency, cents: r.billable }))),
    unbilled: byCurrency(unbilled),
  };
}

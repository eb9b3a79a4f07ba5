// Invoices as every reader gets them, and the one way an invoice is born. An
// invoice's totals and status are never stored: each read works them out again
// from the lines, the payments and the day, so no copy can drift.

import { clampDiscount } from '../clients/clients';
import { flag, numberOrNull, text, textOrNull } from '../clients/rows';
import { addDays, addMonths, daysBetween, isDay } from '../lib/days';
import { getInvoiceDefaults } from '../lib/settings';
import { revalueInvoices } from '../lib/time-value';
import type { Clock, DbHandle, Row, SqlParam } from '../platform/types';
import { type DocumentHead, headColumnsSql, headFromRow } from './heads';
import { type InvoiceLine, type LineDraft, readLines, saveLines } from './lines';
import { assertInvoiceNumberFree, bumpNextInvoiceNumber, nextInvoiceNumber } from './numbers';
import { type PaymentTerm, type RecurringFrequency, isPaymentTerm, recurringMonths, recurringTexts } from '../clients/terms';
import { type InvoiceStatus, type TotalsLine, invoiceStatus, invoiceTotals } from './totals';
import { type UninvoicedSummaryRow, uninvoicedSummary } from './uninvoiced';

export type InvoiceState = 'draft' | 'open' | 'paid' | 'closed';

export type InvoiceKind = 'standard' | 'retainer';

export interface Invoice extends DocumentHead {
  purchaseOrder: string;
  dueDate: string;
  paymentTerm: PaymentTerm | null;
  paymentLink: string;
  /** As stored: `draft`, `open`, `paid` or `closed`. */
  state: string;
  sentAt: number | null;
  remindersOn: boolean;
  lastReminderAt: string | null;
  estimateId: number | null;
  retainerId: number | null;
  kind: InvoiceKind;
  expenseReport: boolean;
  status: InvoiceStatus;
}

export interface Payment {
  id: number;
  amountCents: number;
  paidDate: string;
  method: string;
  notes: string;
}

export interface InvoiceEvent {
  /** ms since the epoch. */
  at: number;
  text: string;
}

/** One invoice with everything the invoice page and documents show. */
export interface InvoiceDetail extends Invoice {
  clientAddress: string;
  lines: InvoiceLine[];
  payments: Payment[];
  events: InvoiceEvent[];
}

export const invoiceGoneMessage = 'That invoice no longer exists.';

/** The day to pass when the status does not matter: no due day lies before it. */
export const noStatusDay = '0000-00-00';

// Callers add their conditions against i (invoice) and c (client).
// The list's columns; one invoice's page reads the client's address as well.
const invoiceColumnsSql =
  `select ${headColumnsSql('i')}, i.purchase_order, i.due_date, i.payment_term, i.payment_link, i.sent_at, i.reminders_on, ` +
  'i.last_reminder_at, i.estimate_id, i.retainer_id, i.kind, i.expense_report';
const invoiceFromSql = ' from invoices i join clients c on c.id = i.client_id';
const invoiceSelectSql = invoiceColumnsSql + invoiceFromSql;

function invoiceFromRow(row: Row, lines: readonly TotalsLine[], paid: number, today: string): Invoice {
  const head = headFromRow(row, lines, paid);
  const dueDate = text(row.due_date);
  return {
    ...head,
    purchaseOrder: text(row.purchase_order),
    dueDate,
    paymentTerm: isPaymentTerm(row.payment_term) ? row.payment_term : null,
    paymentLink: text(row.payment_link),
    sentAt: numberOrNull(row.sent_at),
    remindersOn: flag(row.reminders_on),
    lastReminderAt: textOrNull(row.last_reminder_at),
    estimateId: numberOrNull(row.estimate_id),
    retainerId: numberOrNull(row.retainer_id),
    kind: row.kind === 'retainer' ? 'retainer' : 'standard',
    expenseReport: flag(row.expense_report),
    status: invoiceStatus({ state: head.state, total: head.totals.total, dueDate }, paid, today),
  };
}

/** The invoice with its lines, payments and history, or null when there is none. */
export async function getInvoice(db: DbHandle, id: number, today: string): Promise<InvoiceDetail | null> {
  const [row] = await db.all(`${invoiceColumnsSql}, c.address as client_address${invoiceFromSql} where i.id = ?`, [id]);
  if (row === undefined) return null;
  const lines = await readLines(db, 'invoice_lines', 'invoice_id', id);
  const payments = (
    await db.all<{ id: number; amount_cents: number; paid_date: string; method: string; notes: string }>(
      'select id, amount_cents, paid_date, method, notes from payments where invoice_id = ? order by paid_date, id',
      [id],
    )
  ).map((p) => ({ id: p.id, amountCents: p.amount_cents, paidDate: p.paid_date, method: p.method, notes: p.notes }));
  const events = await db.all<InvoiceEvent>('select at, text from invoice_events where invoice_id = ? order by at, id', [id]);
  const paid = payments.reduce((sum, p) => sum + p.amountCents, 0);
  return {
    ...invoiceFromRow(row, lines, paid, today),
    clientAddress: text(row.client_address),
    lines,
    payments,
    events: events.map((e) => ({ at: e.at, text: e.text })),
  };
}

export interface InvoiceListOptions {
  clientId?: number | null;
  /** Only the invoices of this stored state (`draft`, `open`, `paid`, `closed`). */
  state?: string | null;
  /** Only the invoices showing this status on the day. */
  status?: InvoiceStatus | null;
}

/**
 * Invoices without their lines, payments or history, newest first. Three
 * reads whatever the number of invoices: the rows, every line's amount and
 * tax flags, and the payment sums, matched up in memory.
 */
export async function listInvoices(db: DbHandle, today: string = noStatusDay, options: InvoiceListOptions = {}): Promise<Invoice[]> {
  const clientId = options.clientId ?? null;
  const only: SqlParam[] = [clientId, clientId];
  // A state asked for is read through its index, with only those invoices' lines and payments.
  let where = '(? is null or i.client_id = ?)';
  if (options.state != null) {
    where += ' and i.state = ?';
    only.push(options.state);
  }
  const rows = await db.all(`${invoiceSelectSql} where ${where} order by i.issue_date desc, i.id desc`, only);
  const lineRows = await db.all<{ invoice_id: number; amount_cents: number; taxed: number; taxed2: number }>(
    'select l.invoice_id, l.amount_cents, l.taxed, l.taxed2 from invoice_lines l join invoices i on i.id = l.invoice_id ' +
      `where ${where}`,
    only,
  );
  const paidRows = await db.all<{ invoice_id: number; paid: number }>(
    'select p.invoice_id, sum(p.amount_cents) as paid from payments p join invoices i on i.id = p.invoice_id ' +
      `where ${where} group by p.invoice_id`,
    only,
  );
  const linesOf = new Map<number, TotalsLine[]>();
  for (const l of lineRows) {
    let list = linesOf.get(l.invoice_id);
    if (list === undefined) linesOf.set(l.invoice_id, (list = []));
    list.push({ amountCents: l.amount_cents, taxed: l.taxed !== 0, taxed2: l.taxed2 !== 0 });
  }
  const paidOf = new Map(paidRows.map((p) => [p.invoice_id, p.paid]));
  const invoices = rows.map((row) => {
    const id = Number(row.id);
    return invoiceFromRow(row, linesOf.get(id) ?? [], paidOf.get(id) ?? 0, today);
  });
  return options.status ? invoices.filter((i) => i.status === options.status) : invoices;
}

/** The stored state; throws when the invoice is gone. */
export async function getInvoiceState(db: DbHandle, id: number): Promise<string> {
  const [row] = await db.all<{ state: string }>('select state from invoices where id = ?', [id]);
  if (row === undefined) throw new Error(invoiceGoneMessage);
  return row.state;
}

export interface InvoiceAmounts {
  total: number;
  paid: number;
  currency: string;
}

/** The computed total and the sum of the payments; throws when the invoice is gone. */
export async function getInvoiceAmounts(db: DbHandle, id: number): Promise<InvoiceAmounts> {
  const [row] = await db.all<{ currency: string; discount_rate: number; tax1_rate: number | null; tax2_rate: number | null; paid: number }>(
    'select currency, discount_rate, tax1_rate, tax2_rate, ' +
      '(select coalesce(sum(amount_cents), 0) from payments where invoice_id = invoices.id) as paid from invoices where id = ?',
    [id],
  );
  if (row === undefined) throw new Error(invoiceGoneMessage);
  const lines = await readLines(db, 'invoice_lines', 'invoice_id', id);
  const { total } = invoiceTotals({
    lines,
    discountRate: row.discount_rate,
    tax1Rate: row.tax1_rate,
    tax2Rate: row.tax2_rate,
    currency: row.currency,
  });
  return { total, paid: row.paid, currency: row.currency };
}

/** Adds an entry to the invoice's history, stamped now. */
export async function addInvoiceEvent(db: DbHandle, clock: Clock, invoiceId: number, eventText: string): Promise<void> {
  await db.run('insert into invoice_events(invoice_id, at, text) values (?, ?, ?)', [invoiceId, clock.now(), eventText]);
}

/** Trimmed; a link typed without a scheme ("pay.example.com/x") is taken as https. */
export function normalizePaymentLink(link: string): string {
  const trimmed = link.trim();
  if (trimmed === '' || /^[a-z][a-z0-9+.-]*:/i.test(trimmed)) return trimmed;
  return `https://${trimmed}`;
}

/**
 * Whether a stored payment link may be shown as something to click: only
 * https and mailto links. Any other scheme (javascript:, file:, data:...) is
 * kept as typed but shown as plain text, wherever the link is shown.
 */
export function isClickablePaymentLink(link: string): boolean {
  try {
    const { protocol } = new URL(link.trim());
    return protocol === 'https:' || protocol === 'mailto:';
  } catch {
    return false;
  }
}

// Linking and releasing never stamp the clock's time: the row only has to
// count as changed since its last import, so a later import keeps it.
export const workStampSql = 'updated_at = max(updated_at, coalesce(imported_at, 0) + 1)';

export const workTakenMessage =
  'Some of this time or these expenses are already on another invoice, or were deleted. Check the list and try again.';

/**
 * Puts the time entries and expenses on the invoice, only those on no
 * invoice yet. Any id that links nothing fails the whole save, so work is
 * never taken from another invoice, also one that arrived by sync meanwhile.
 */
export async function linkWorkToInvoice(
  db: DbHandle,
  invoiceId: number,
  entryIds: readonly number[],
  expenseIds: readonly number[],
): Promise<void> {
  await db.tx(async (tx) => {
    for (const [table, ids] of [
      ['time_entries', entryIds],
      ['expenses', expenseIds],
    ] as const) {
      // An id listed twice is one piece of work, not work taken by another invoice.
      const wanted = [...new Set(ids)];
      if (wanted.length === 0) continue;
      // One statement a table, however long the list: each row it does not change is work missed.
      const { changes } = await tx.run(
        `update ${table} set invoice_id = ?, ${workStampSql} where id in (select value from json_each(?)) and invoice_id is null`,
        [invoiceId, JSON.stringify(wanted)],
      );
      if (changes < wanted.length) throw new Error(workTakenMessage);
    }
    await revalueInvoices(tx);
  });
}

/** Takes every time entry and expense off the invoice, with the same stamp rule as linking. */
export async function unlinkInvoiceWork(db: DbHandle, invoiceId: number): Promise<void> {
  await db.tx(async (tx) => {
    for (const table of ['time_entries', 'expenses'] as const) {
      await tx.run(`update ${table} set invoice_id = null, ${workStampSql} where invoice_id = ?`, [invoiceId]);
    }
    await revalueInvoices(tx);
  });
}

export interface NewInvoice {
  clientId: number;
  /** Blank or absent: the next number of the counter. */
  number?: string | null;
  subject?: string;
  purchaseOrder?: string;
  issueDate: string;
  dueDate: string;
  /** Absent: the client's currency. */
  currency?: string | null;
  // Each tax field left out takes the client's; given as null it means no tax.
  tax1Name?: string | null;
  tax1Rate?: number | null;
  tax2Name?: string | null;
  tax2Rate?: number | null;
  /** Absent or null: the client's discount. */
  discountRate?: number | null;
  paymentTerm?: string | null;
  /** Absent or null: the invoice defaults'. */
  notes?: string | null;
  paymentLink?: string | null;
  remindersOn?: boolean | null;
  estimateId?: number | null;
  recurringId?: number | null;
  retainerId?: number | null;
  kind?: InvoiceKind;
  expenseReport?: boolean;
  lines: readonly LineDraft[];
  /** The time entries and expenses the lines bill. */
  entryIds?: readonly number[];
  expenseIds?: readonly number[];
  /** Starts a repeating schedule from this invoice. */
  recurring?: RecurringFrequency | null;
}

/**
 * A new draft copied from an invoice, issued on `issueDate` and due as many days later as the
 * source was: its lines and terms, none of its work, payments or history.
 */
export function invoiceCopy(source: InvoiceDetail, issueDate: string): NewInvoice {
  return {
    clientId: source.clientId,
    issueDate,
    dueDate: addDays(issueDate, daysBetween(source.issueDate, source.dueDate)),
    lines: source.lines.map(({ id: _stored, ...line }) => line),
    subject: source.subject,
    purchaseOrder: source.purchaseOrder,
    tax1Name: source.tax1Name,
    tax1Rate: source.tax1Rate,
    tax2Name: source.tax2Name,
    tax2Rate: source.tax2Rate,
    discountRate: source.discountRate,
    paymentTerm: source.paymentTerm,
    notes: source.notes,
    paymentLink: source.paymentLink,
    remindersOn: source.remindersOn,
    currency: source.currency,
    kind: source.kind,
    retainerId: source.retainerId,
  };
}

interface ClientDefaultsRow {
  currency: string;
  tax1_name: string | null;
  tax1_rate: number | null;
  tax2_name: string | null;
  tax2_rate: number | null;
  discount_rate: number | null;
}

function pick<T>(given: T | undefined, fallback: T): T {
  return given === undefined ? fallback : given;
}

/**
 * Makes a draft and answers its id: number, lines, links to the billed work,
 * the counter's advance, the history and the schedule, all or nothing. Joins
 * the caller's transaction when given one.
 */
export function createInvoice(db: DbHandle, clock: Clock, input: NewInvoice): Promise<number> {
  return db.tx(async (tx) => {
    const [client] = await tx.all<ClientDefaultsRow>(
      'select currency, tax1_name, tax1_rate, tax2_name, tax2_rate, discount_rate from clients where id = ?',
      [input.clientId ?? null],
    );
    if (client === undefined) throw new Error('Pick a client for this invoice.');
    if (!isDay(input.issueDate)) throw new Error('Enter the issue date.');
    if (!isDay(input.dueDate)) throw new Error('Enter the due date.');
    const recurring = input.recurring ?? null;
    if (recurring !== null && !Object.hasOwn(recurringMonths, recurring)) throw new Error('Pick how often the invoice repeats.');

    const defaults = await getInvoiceDefaults(tx);
    const typed = (input.number ?? '').trim();
    const number = typed !== '' ? typed : await nextInvoiceNumber(tx);
    await assertInvoiceNumberFree(tx, number);

    const currency = input.currency || client.currency;
    const now = clock.now();
    const { lastId: id } = await tx.run(
      'insert into invoices(client_id, number, subject, purchase_order, issue_date, due_date, currency, tax1_name, tax1_rate, ' +
        'tax2_name, tax2_rate, discount_rate, payment_term, notes, payment_link, state, reminders_on, estimate_id, recurring_id, ' +
        "kind, retainer_id, expense_report, created_at, updated_at) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'draft', ?, ?, ?, ?, ?, ?, ?, ?)",
      [
        input.clientId,
        number,
        input.subject ?? '',
        input.purchaseOrder ?? '',
        input.issueDate,
        input.dueDate,
        currency,
        pick(input.tax1Name, client.tax1_name),
        pick(input.tax1Rate, client.tax1_rate),
        pick(input.tax2Name, client.tax2_name),
        pick(input.tax2Rate, client.tax2_rate),
        clampDiscount(input.discountRate ?? client.discount_rate ?? 0),
        isPaymentTerm(input.paymentTerm) ? input.paymentTerm : null,
        input.notes ?? text(defaults.notes),
        normalizePaymentLink(input.paymentLink ?? text(defaults.paymentLink)),
        (input.remindersOn ?? defaults.remindersOn) ? 1 : 0,
        input.estimateId ?? null,
        input.recurringId ?? null,
        input.kind === 'retainer' ? 'retainer' : 'standard',
        input.retainerId ?? null,
        input.expenseReport ? 1 : 0,
        now,
        now,
      ],
    );
    await saveLines(tx, 'invoice_lines', 'invoice_id', id, input.lines, currency);
    await linkWorkToInvoice(tx, id, input.entryIds ?? [], input.expenseIds ?? []);
    await bumpNextInvoiceNumber(tx, number);
    await addInvoiceEvent(tx, clock, id, 'Created');
    if (recurring !== null) {
      await tx.run(
        'insert into recurring_profiles(client_id, source_invoice_id, frequency, next_date, created_at, updated_at) values (?, ?, ?, ?, ?, ?)',
        [input.clientId, id, recurring, addMonths(input.issueDate, recurringMonths[recurring]), now, now],
      );
      await addInvoiceEvent(tx, clock, id, `Repeats ${recurringTexts[recurring]}`);
    }
    await revalueInvoices(tx);
    return id;
  });
}

/** Cents by currency code; amounts in different currencies are never added together. */
export type CurrencyTotals = Map<string, number>;

export function addToTotals(map: CurrencyTotals, currency: string, cents: number): void {
  if (cents === 0) return;
  map.set(currency, (map.get(currency) ?? 0) + cents);
}

export interface DashboardTotals {
  /** Balances of sent invoices, overdue ones included. */
  waiting: CurrencyTotals;
  overdue: CurrencyTotals;
  /** Tracked work and fixed fees not on an invoice yet. */
  readyToBill: CurrencyTotals;
}

function withoutZeros(map: CurrencyTotals): CurrencyTotals {
  for (const [code, cents] of map) if (cents === 0) map.delete(code);
  return map;
}

export async function invoiceDashboardTotals(db: DbHandle, today: string): Promise<DashboardTotals> {
  return dashboardTotalsOf(await listInvoices(db, today), await uninvoicedSummary(db));
}

/** The dashboard's totals from an invoice list of the day and the summary of work ready to bill, read once for the page. */
export function dashboardTotalsOf(invoices: readonly Invoice[], ready: readonly UninvoicedSummaryRow[]): DashboardTotals {
  const waiting: CurrencyTotals = new Map();
  const overdue: CurrencyTotals = new Map();
  const readyToBill: CurrencyTotals = new Map();
  for (const invoice of invoices) {
    const { status, currency, totals } = invoice;
    if (status === 'Sent' || status === 'Partly paid' || status === 'Overdue') addToTotals(waiting, currency, totals.balance);
    if (status === 'Overdue') addToTotals(overdue, currency, totals.balance);
  }
  // The per-client summary values time per project, task and rate, as asked here.
  for (const row of ready) addToTotals(readyToBill, row.currency, row.amountCents);
  return { waiting: withoutZeros(waiting), overdue: withoutZeros(overdue), readyToBill: withoutZeros(readyToBill) };
}


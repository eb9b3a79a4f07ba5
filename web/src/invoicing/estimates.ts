// Estimates (quotes) carry the same lines, taxes and discount as invoices, but
// have their own numbers and states and no payments. An accepted estimate turns
// into a draft invoice; from then on it is frozen and the invoice is edited.

import { type FieldMap, updateAssignments } from '../clients/assignments';
import { clampDiscount } from '../clients/clients';
import { numberOrNull, text, textOrNull } from '../clients/rows';
import { addDays, isDay } from '../lib/days';
import { getSetting, setSetting } from '../lib/settings-store';
import type { Clock, DbHandle, Row } from '../platform/types';
import { givenNumbersOf } from '../backups/numbers-record';
import { createInvoice } from './invoices';
import { type DocumentHead, headColumnsSql, headFromRow } from './heads';
import { type InvoiceLine, type LineDraft, readLines, saveLines } from './lines';
import { dueDateForTerm, termsForClient } from '../clients/terms';
import type { InvoiceTotals, TotalsLine } from './totals';

export const estimateStates = ['draft', 'sent', 'accepted', 'declined'] as const;

export type EstimateState = (typeof estimateStates)[number];

export const estimateStatusLabels: Readonly<Record<EstimateState, string>> = {
  draft: 'Draft',
  sent: 'Sent',
  accepted: 'Accepted',
  declined: 'Declined',
};

/** The note the estimate editor puts into a new estimate. */
export const defaultEstimateNote = 'This is an estimate. Work beyond this scope is billed at the same hourly rate.';

export const estimateGoneMessage = 'That estimate no longer exists.';
export const estimateClientMessage = 'Pick a client for this estimate.';
export const estimateInvoicedMessage =
  'This estimate is already on an invoice. Edit the invoice instead, so the two stay in step.';
const issueDayMessage = 'Enter the issue date.';
const validUntilMessage = 'Enter the valid-until date, or leave it empty.';

export interface Estimate extends DocumentHead {
  validUntil: string | null;
  /** As stored; normally one of `estimateStates`. */
  state: string;
  /** The state's label. */
  status: string;
  invoiceId: number | null;
  /** With nothing paid. */
  totals: InvoiceTotals;
  acceptUrl: string | null;
  answeredBy: string | null;
  answeredAt: number | null;
}

export interface EstimateWithLines extends Estimate {
  clientAddress: string;
  lines: InvoiceLine[];
}

/** The fields an estimate is edited by; `lines` travels beside them. */
export interface EstimateFields {
  subject: string;
  issueDate: string;
  validUntil: string | null;
  discountRate: number | null;
  notes: string;
  clientId: number;
  tax1Name: string | null;
  tax1Rate: number | null;
  tax2Name: string | null;
  tax2Rate: number | null;
}

export const estimateFieldColumns: FieldMap<EstimateFields> = {
  subject: 'subject',
  issueDate: 'issue_date',
  validUntil: 'valid_until',
  discountRate: 'discount_rate',
  notes: 'notes',
  clientId: 'client_id',
  tax1Name: 'tax1_name',
  tax1Rate: 'tax1_rate',
  tax2Name: 'tax2_name',
  tax2Rate: 'tax2_rate',
};

/**
 * A new estimate. A tax field left out takes the client's value; one given as
 * null means no such tax. The client's discount is never applied.
 */
export interface NewEstimate {
  clientId: number;
  subject?: string;
  issueDate: string;
  validUntil?: string | null;
  tax1Name?: string | null;
  tax1Rate?: number | null;
  tax2Name?: string | null;
  tax2Rate?: number | null;
  discountRate?: number | null;
  notes?: string;
  lines: readonly LineDraft[];
}

export type EstimateChange = Partial<EstimateFields> & { lines?: readonly LineDraft[] };

// ---------------------------------------------------------------------------
// Numbers

const defaultPrefix = 'EST-';

/** Prefix and counter padded to 4 digits; a longer counter is written whole. */
export function formatEstimateNumber(prefix: string, counter: number): string {
  return prefix + String(counter).padStart(4, '0');
}

// Both settings come from the settings page or another computer: bound them here.
async function readNumbering(db: DbHandle): Promise<{ prefix: string; counter: number }> {
  const prefix = await getSetting<unknown>(db, 'estimatePrefix', defaultPrefix);
  const stored = await getSetting<unknown>(db, 'nextEstimateNumber', 1);
  const n = Math.floor(typeof stored === 'number' ? stored : typeof stored === 'string' && stored.trim() !== '' ? Number(stored) : NaN);
  return { prefix: typeof prefix === 'string' ? prefix : defaultPrefix, counter: Number.isFinite(n) ? Math.max(1, n) : 1 };
}

/** The number the next estimate will get, as the editor shows it; reserves nothing. */
export async function comingEstimateNumber(db: DbHandle): Promise<string> {
  const { prefix, counter } = await readNumbering(db);
  return formatEstimateNumber(prefix, counter);
}

/**
 * Takes the next free number from the counter and moves the counter past it.
 * Numbers of deleted estimates are never handed out again.
 */
export function takeEstimateNumber(db: DbHandle): Promise<string> {
  return db.tx(async (tx) => {
    const { prefix, counter: start } = await readNumbering(tx);
    const used = new Set((await tx.all<{ number: string }>('select number from estimates')).map((r) => r.number));
    let counter = start;
    while (used.has(formatEstimateNumber(prefix, counter))) counter += 1;
    await setSetting(tx, 'nextEstimateNumber', counter + 1);
    return formatEstimateNumber(prefix, counter);
  });
}

/** The numbers this database has given out: every estimate's, those it keeps as given, and the one just below the counter. */
export async function givenEstimateNumbers(db: DbHandle): Promise<string[]> {
  const { prefix, counter } = await readNumbering(db);
  const numbers = (await db.all<{ number: string }>('select number from estimates')).map((r) => r.number);
  numbers.push(...(await givenNumbersOf(db, 'estimate')));
  if (counter > 1) numbers.push(formatEstimateNumber(prefix, counter - 1));
  return numbers;
}

/** After the data was replaced by older data: the counter moves past every number with the present prefix. */
export async function keepEstimateCounterPast(db: DbHandle, numbers: readonly string[]): Promise<void> {
  const { prefix, counter } = await readNumbering(db);
  let next = counter;
  for (const number of numbers) {
    const rest = number.startsWith(prefix) ? number.slice(prefix.length) : '';
    const n = /^[0-9]+$/.test(rest) ? Number(rest) : NaN;
    if (Number.isSafeInteger(n) && n >= next) next = n + 1;
  }
  if (next !== counter) await setSetting(db, 'nextEstimateNumber', next);
}

// ---------------------------------------------------------------------------
// Reading

const estimateSelectSql =
  `select ${headColumnsSql('e')}, c.address as client_address, e.valid_until, e.invoice_id, e.accept_url, e.answered_by, ` +
  'e.answered_at from estimates e join clients c on c.id = e.client_id';

interface TotalsLineRow {
  estimate_id: number;
  amount_cents: number;
  taxed: number;
  taxed2: number;
}

function statusOf(state: string): string {
  return Object.hasOwn(estimateStatusLabels, state) ? estimateStatusLabels[state as EstimateState] : state;
}

function estimateFromRow(row: Row, lines: readonly TotalsLine[]): Estimate {
  const head = headFromRow(row, lines);
  return {
    ...head,
    validUntil: textOrNull(row.valid_until),
    status: statusOf(head.state),
    invoiceId: numberOrNull(row.invoice_id),
    acceptUrl: textOrNull(row.accept_url),
    answeredBy: textOrNull(row.answered_by),
    answeredAt: numberOrNull(row.answered_at),
  };
}

/** One estimate with its lines and the client's address, or null. */
export async function getEstimate(db: DbHandle, id: number): Promise<EstimateWithLines | null> {
  const [row] = await db.all(`${estimateSelectSql} where e.id = ?`, [id]);
  if (!row) return null;
  const lines = await readLines(db, 'estimate_lines', 'estimate_id', id);
  return { ...estimateFromRow(row, lines), clientAddress: text(row.client_address), lines };
}

/** Every estimate, newest first; the lines of all of them come from one query. */
export async function listEstimates(db: DbHandle): Promise<Estimate[]> {
  const rows = await db.all(`${estimateSelectSql} order by e.issue_date desc, e.id desc`);
  const lineRows = await db.all<TotalsLineRow>('select estimate_id, amount_cents, taxed, taxed2 from estimate_lines');
  const byEstimate = new Map<number, { amountCents: number; taxed: boolean; taxed2: boolean }[]>();
  for (const l of lineRows) {
    const list = byEstimate.get(l.estimate_id) ?? [];
    list.push({ amountCents: l.amount_cents, taxed: l.taxed !== 0, taxed2: l.taxed2 !== 0 });
    byEstimate.set(l.estimate_id, list);
  }
  return rows.map((row) => estimateFromRow(row, byEstimate.get(Number(row.id)) ?? []));
}

// ---------------------------------------------------------------------------
// Writing

interface ClientTaxRow {
  currency: string;
  tax1_name: string | null;
  tax1_rate: number | null;
  tax2_name: string | null;
  tax2_rate: number | null;
}

async function readClient(db: DbHandle, clientId: unknown): Promise<ClientTaxRow> {
  const rows =
    typeof clientId === 'number'
      ? await db.all<ClientTaxRow>('select currency, tax1_name, tax1_rate, tax2_name, tax2_rate from clients where id = ?', [clientId])
      : [];
  const client = rows[0];
  if (!client) throw new Error(estimateClientMessage);
  return client;
}

function checkDays(issueDate: unknown, validUntil: unknown): void {
  if (issueDate !== undefined && !isDay(issueDate)) throw new Error(issueDayMessage);
  if (validUntil !== undefined && validUntil !== null && !isDay(validUntil)) throw new Error(validUntilMessage);
}

/** Saves a new draft estimate under the next estimate number; returns its id. */
export async function createEstimate(db: DbHandle, clock: Clock, input: NewEstimate): Promise<number> {
  return db.tx(async (tx) => {
    const client = await readClient(tx, input.clientId);
    // Required here; in a change only when given.
    checkDays(input.issueDate ?? null, input.validUntil);
    const number = await takeEstimateNumber(tx);
    // Left out takes the client's tax; null is a deliberate "no tax".
    const pick = <T>(given: T | undefined, clients: T): T => (given === undefined ? clients : given);
    const now = clock.now();
    const { lastId } = await tx.run(
      'insert into estimates(client_id, number, subject, issue_date, valid_until, currency, tax1_name, tax1_rate, ' +
        "tax2_name, tax2_rate, discount_rate, notes, state, created_at, updated_at) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'draft', ?, ?)",
      [
        input.clientId,
        number,
        input.subject ?? '',
        input.issueDate,
        input.validUntil ?? null,
        client.currency,
        pick(input.tax1Name, client.tax1_name),
        pick(input.tax1Rate, client.tax1_rate),
        pick(input.tax2Name, client.tax2_name),
        pick(input.tax2Rate, client.tax2_rate),
        clampDiscount(input.discountRate ?? 0),
        input.notes ?? '',
        now,
        now,
      ],
    );
    await saveLines(tx, 'estimate_lines', 'estimate_id', lastId, input.lines, client.currency);
    return lastId;
  });
}

/**
 * Writes the fields present in the change (and the lines, when given). Moving
 * the estimate to another client also moves it to that client's currency.
 */
export async function updateEstimate(db: DbHandle, clock: Clock, id: number, change: EstimateChange): Promise<void> {
  await db.tx(async (tx) => {
    const [stored] = await tx.all<{ client_id: number; currency: string; invoice_id: number | null }>(
      'select client_id, currency, invoice_id from estimates where id = ?',
      [id],
    );
    if (!stored) throw new Error(estimateGoneMessage);
    if (stored.invoice_id !== null) throw new Error(estimateInvoicedMessage);
    checkDays(change.issueDate, change.validUntil);
    const { lines, ...fields } = change;
    if (fields.discountRate !== undefined) fields.discountRate = clampDiscount(fields.discountRate);
    let currency = stored.currency;
    const { set, params } = updateAssignments(fields, estimateFieldColumns);
    const extra: string[] = [];
    if (fields.clientId !== undefined && fields.clientId !== stored.client_id) {
      currency = (await readClient(tx, fields.clientId)).currency;
      extra.push('currency = ?');
      params.push(currency);
    }
    const assignments = [set, ...extra, 'updated_at = ?'].filter((s) => s !== '').join(', ');
    await tx.run(`update estimates set ${assignments} where id = ?`, [...params, clock.now(), id]);
    if (lines !== undefined) await saveLines(tx, 'estimate_lines', 'estimate_id', id, lines, currency);
  });
}

/**
 * Moves the estimate to a state. Sending stamps `sent_at` every time but only
 * moves a draft to `sent`: an answered estimate sent again keeps its answer.
 */
export async function setEstimateState(db: DbHandle, clock: Clock, id: number, state: EstimateState): Promise<void> {
  if (!(estimateStates as readonly string[]).includes(state)) throw new Error(`An estimate can't be ${String(state)}.`);
  const now = clock.now();
  const result =
    state === 'sent'
      ? await db.run(
          "update estimates set state = case when state = 'draft' then 'sent' else state end, sent_at = ?, updated_at = ? where id = ?",
          [now, now, id],
        )
      : await db.run('update estimates set state = ?, updated_at = ? where id = ?', [state, now, id]);
  if (result.changes === 0) throw new Error(estimateGoneMessage);
}

/** Deletes the estimate and its lines; an invoice made from it stays. */
export async function deleteEstimate(db: DbHandle, id: number): Promise<void> {
  await db.tx(async (tx) => {
    await tx.run('update invoices set estimate_id = null where estimate_id = ?', [id]);
    await tx.run('delete from estimates where id = ?', [id]);
  });
}

/**
 * Makes a draft invoice of the estimate, dated today, and marks the estimate
 * accepted (a declined one stays declined). Asked again while that invoice
 * exists, it answers the same invoice and changes nothing.
 */
export function estimateToInvoice(db: DbHandle, clock: Clock, id: number): Promise<number> {
  return db.tx(async (tx) => {
    const [row] = await tx.all(
      'select e.client_id, e.subject, e.currency, e.tax1_name, e.tax1_rate, e.tax2_name, e.tax2_rate, e.discount_rate, e.notes, ' +
        'e.invoice_id, c.name as client_name, c.currency as client_currency, ' +
        '(select count(*) from invoices i where i.id = e.invoice_id) as invoice_exists ' +
        'from estimates e join clients c on c.id = e.client_id where e.id = ?',
      [id],
    );
    if (!row) throw new Error(estimateGoneMessage);
    if (row.invoice_id !== null && Number(row.invoice_exists) > 0) return Number(row.invoice_id);
    const currency = text(row.currency);
    const clientCurrency = text(row.client_currency);
    if (clientCurrency !== currency) {
      throw new Error(
        `This estimate is in ${currency}, but ${text(row.client_name)} is now billed in ${clientCurrency}. ` +
          `Make a new estimate for them in ${clientCurrency}, or set the client back to ${currency} for now.`,
      );
    }
    const clientId = Number(row.client_id);
    const { term, days } = await termsForClient(tx, clientId);
    const today = clock.today();
    const notes = text(row.notes);
    const lines = (await readLines(tx, 'estimate_lines', 'estimate_id', id)).map(({ id: _line, ...line }) => line);
    const invoiceId = await createInvoice(tx, clock, {
      clientId,
      issueDate: today,
      dueDate: dueDateForTerm(today, term, addDays(today, days)),
      paymentTerm: term,
      lines,
      subject: text(row.subject),
      tax1Name: textOrNull(row.tax1_name),
      tax1Rate: numberOrNull(row.tax1_rate),
      tax2Name: textOrNull(row.tax2_name),
      tax2Rate: numberOrNull(row.tax2_rate),
      discountRate: numberOrNull(row.discount_rate) ?? 0,
      // The estimate's stock note is no message for an invoice; the invoice's own stock note is not wanted either.
      notes: notes.trim() === defaultEstimateNote ? '' : notes,
      estimateId: id,
    });
    await tx.run(
      "update estimates set invoice_id = ?, state = case when state = 'declined' then 'declined' else 'accepted' end, updated_at = ? where id = ?",
      [invoiceId, clock.now(), id],
    );
    return invoiceId;
  });
}

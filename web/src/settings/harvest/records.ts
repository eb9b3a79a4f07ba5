// How each kind of Harvest record becomes or refreshes its row. Each handler
// writes one page of records inside the page's transaction; the id maps it
// reads were built before its list began.

import type { DbHandle, SqlParam, Statement } from '../../platform/types';
import { clientColors } from '../../clients/clients';
import { isDay } from '../../lib/days';
import { revalueInvoices } from '../../lib/time-value';
import {
  HarvestAddressError,
  HarvestNetworkError,
  HarvestNotFoundError,
  HarvestRateLimitError,
  importPages,
  type HarvestClient,
} from './client';
import {
  amountToCents,
  billByFrom,
  budgetFrom,
  hoursToSeconds,
  idOf,
  invoiceRoleFrom,
  isRecord,
  numberOrNull,
  paymentTermFrom,
  projectTypeFrom,
  tagsFrom,
  textOrEmpty,
  timeEntrySeconds,
  timeOrNull,
  toFlag,
  type HarvestRecord,
} from './convert';
import {
  adoptByName,
  inSlices,
  onLocalInvoices,
  uncounted,
  upsertImportedRows,
  type ImportCounters,
  type ImportItem,
  type UpsertResult,
} from './upsert';

/** Harvest id to local id, per table, as the run built them before the list. */
export interface ImportMaps {
  clients?: ReadonlyMap<number, number>;
  projects?: ReadonlyMap<number, number>;
  tasks?: ReadonlyMap<number, number>;
  invoices?: ReadonlyMap<number, number>;
  estimates?: ReadonlyMap<number, number>;
  categories?: ReadonlyMap<number, number>;
}

/** What the handlers share over one run. */
export interface ImportContext {
  importStart: number;
  counters: ImportCounters;
  maps: ImportMaps;
  /** Running sums of the task budgets of projects budgeted by task fees, by Harvest project id. */
  taskFeeSums: Map<number, number>;
  /** Client rows before the run plus client records read so far: picks each new client's colour. */
  clientPosition: number;
  /** [invoice, estimate] Harvest ids of invoices that named an estimate. */
  estimateLinks: [number, number][];
}

export function newImportContext(importStart: number, counters: ImportCounters, clientRowsBefore = 0): ImportContext {
  return { importStart, counters, maps: {}, taskFeeSums: new Map(), clientPosition: clientRowsBefore, estimateLinks: [] };
}

type Handler = (tx: DbHandle, records: readonly unknown[], ctx: ImportContext) => Promise<void>;

function local(map: ReadonlyMap<number, number> | undefined, id: number | null): number | null {
  return id === null ? null : (map?.get(id) ?? null);
}

function orUsd(currency: unknown): string {
  return textOrEmpty(currency) || 'USD';
}

function nonEmptyText(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

/** The records with an id, as upsert items made by `values`, skipping those it answers null for. */
function itemsOf(records: readonly unknown[], values: (r: HarvestRecord) => Record<string, SqlParam> | null) {
  const picked: { record: HarvestRecord; item: ImportItem; at: number }[] = [];
  records.forEach((record, at) => {
    const harvestId = idOf(record);
    if (harvestId === null || !isRecord(record)) return;
    const row = values(record);
    if (row !== null) picked.push({ record, item: { harvestId, values: row }, at });
  });
  return picked;
}

// ---- clients and contacts -----------------------------------------------------------------

export const importClients: Handler = async (tx, records, ctx) => {
  const picked = itemsOf(records, (c) => ({
    name: textOrEmpty(c.name),
    address: textOrEmpty(c.address),
    currency: orUsd(c.currency),
    archived: c.is_active ? 0 : 1,
  }));
  // Every record read moves the colour on, also one that ends up kept or deleted.
  const first = ctx.clientPosition;
  ctx.clientPosition += records.length;
  const results = await upsertImportedRows(tx, 'clients', picked.map((p) => p.item), ctx.importStart, ctx.counters);
  const colourings: Statement[] = [];
  results.forEach((result, i) => {
    const colour = clientColors[(first + picked[i]!.at) % clientColors.length] ?? null;
    if (result.outcome === 'inserted') colourings.push(['UPDATE clients SET color = ? WHERE id = ?', [colour, result.id]]);
  });
  await tx.runMany(colourings);
};

export const importContacts: Handler = async (tx, records, ctx) => {
  const picked = itemsOf(records, (c) => {
    const clientId = local(ctx.maps.clients, idOf(c, 'client'));
    if (clientId === null) return null;
    return {
      client_id: clientId,
      first_name: textOrEmpty(c.first_name),
      last_name: textOrEmpty(c.last_name),
      title: textOrEmpty(c.title),
      email: textOrEmpty(c.email),
      phone: nonEmptyText(c.phone_office) ?? textOrEmpty(c.phone_mobile),
      invoice_role: invoiceRoleFrom(c.invoice_recipient_status),
    };
  });
  await upsertImportedRows(tx, 'contacts', picked.map((p) => p.item), ctx.importStart, ctx.counters, { ids: false });
};

// ---- projects, tasks and assignments ------------------------------------------------------

export const importProjects: Handler = async (tx, records, ctx) => {
  const picked = itemsOf(records, (p) => {
    const clientId = local(ctx.maps.clients, idOf(p, 'client'));
    if (clientId === null) return null;
    const pct = numberOrNull(p.over_budget_notification_percentage);
    return {
      client_id: clientId,
      name: textOrEmpty(p.name),
      code: textOrEmpty(p.code),
      notes: textOrEmpty(p.notes),
      billable: toFlag(p.is_billable),
      bill_by: billByFrom(p.bill_by),
      rate_cents: amountToCents(p.hourly_rate),
      ...budgetFrom(p),
      ...projectTypeFrom(p),
      budget_monthly: p.budget_is_monthly ? 1 : 0,
      tags: tagsFrom(p.tags),
      budget_alert_pct: p.notify_when_over_budget ? (pct === null ? 80 : Math.round(pct)) : null,
      starts_on: typeof p.starts_on === 'string' ? p.starts_on : null,
      ends_on: typeof p.ends_on === 'string' ? p.ends_on : null,
      archived: p.is_active ? 0 : 1,
    };
  });
  for (const { record, item } of picked) if (record.budget_by === 'task_fees') ctx.taskFeeSums.set(item.harvestId, 0);
  await upsertImportedRows(tx, 'projects', picked.map((p) => p.item), ctx.importStart, ctx.counters, { ids: false });
};

/** Tasks and expense categories: a same-named local row is adopted first, and its first write is not counted. */
async function upsertAdopting(
  tx: DbHandle,
  table: 'tasks' | 'expense_categories',
  picked: readonly { item: ImportItem }[],
  ctx: ImportContext,
): Promise<void> {
  const adopted: ImportItem[] = [];
  const others: ImportItem[] = [];
  for (const { item } of picked) {
    const name = item.values.name;
    if (await adoptByName(tx, table, item.harvestId, typeof name === 'string' ? name : '')) adopted.push(item);
    else others.push(item);
  }
  await upsertImportedRows(tx, table, adopted, ctx.importStart, uncounted(), { ids: false });
  await upsertImportedRows(tx, table, others, ctx.importStart, ctx.counters, { ids: false });
}

export const importTasks: Handler = async (tx, records, ctx) => {
  const picked = itemsOf(records, (t) => {
    const row: Record<string, SqlParam> = {
      name: textOrEmpty(t.name),
      billable_default: toFlag(t.billable_by_default),
      rate_cents: amountToCents(t.default_hourly_rate),
      archived: t.is_active === false ? 1 : 0,
    };
    // Left unwritten otherwise, so a new task stays common.
    if (typeof t.is_default === 'boolean') row.is_common = t.is_default ? 1 : 0;
    return row;
  });
  await upsertAdopting(tx, 'tasks', picked, ctx);
};

export const importTaskAssignments: Handler = async (tx, records, ctx) => {
  const before: Statement[] = [];
  const items: ImportItem[] = [];
  for (const record of records) {
    const harvestId = idOf(record);
    if (harvestId === null || !isRecord(record)) continue;
    const projectHarvestId = idOf(record, 'project');
    const projectId = local(ctx.maps.projects, projectHarvestId);
    const taskId = local(ctx.maps.tasks, idOf(record, 'task'));
    if (projectId === null || taskId === null) continue;
    if (record.is_active === false) {
      // Its tombstone keeps the assignment from coming back.
      before.push(['DELETE FROM project_tasks WHERE harvest_id = ?', [harvestId]]);
      continue;
    }
    const budget = numberOrNull(record.budget);
    const feeSum = projectHarvestId === null ? undefined : ctx.taskFeeSums.get(projectHarvestId);
    if (feeSum !== undefined && budget !== null) ctx.taskFeeSums.set(projectHarvestId!, feeSum + budget);
    // The pair is unique: a row made here for it takes the Harvest id, so it is matched, not added twice.
    before.push([
      'UPDATE project_tasks SET imported_at = CASE WHEN harvest_id IS NULL THEN updated_at ELSE imported_at END, harvest_id = ? ' +
        'WHERE project_id = ? AND task_id = ? AND (harvest_id IS NULL OR harvest_id <> ?)',
      [harvestId, projectId, taskId, harvestId],
    ]);
    items.push({
      harvestId,
      values: {
        project_id: projectId,
        task_id: taskId,
        billable: toFlag(record.billable),
        rate_cents: amountToCents(record.hourly_rate),
        budget_seconds: budget !== null && feeSum === undefined ? hoursToSeconds(budget) : null,
      },
    });
  }
  await tx.runMany(before);
  await upsertImportedRows(tx, 'project_tasks', items, ctx.importStart, ctx.counters, { ids: false });
};

/**
 * After the whole assignments list: projects budgeted by task fees take the
 * sum of their tasks' budgets, and projects whose tasks carry hours budgets
 * are budgeted by task hours; neither touches a project edited here.
 */
export async function applyTaskBudgets(db: DbHandle, taskFeeSums: ReadonlyMap<number, number>): Promise<void> {
  const notEdited = 'updated_at <= coalesce(imported_at, 0)';
  const statements: Statement[] = [...taskFeeSums]
    .filter(([, sum]) => sum > 0)
    .map(([harvestId, sum]) => [
      `UPDATE projects SET budget_by = 'fees', budget_cents = ?, budget_seconds = NULL WHERE harvest_id = ? AND budget_by = 'none' AND ${notEdited}`,
      [amountToCents(sum), harvestId],
    ]);
  statements.push([
    `UPDATE projects SET budget_by = 'task_hours', budget_seconds = NULL WHERE harvest_id IS NOT NULL AND budget_by IN ('none', 'hours') AND ${notEdited} ` +
      'AND EXISTS (SELECT 1 FROM project_tasks pt WHERE pt.project_id = projects.id AND pt.budget_seconds IS NOT NULL)',
    [],
  ]);
  await db.tx((tx) => tx.runMany(statements));
}

// ---- invoices and estimates ---------------------------------------------------------------

/** What was fetched for one invoice before its page was written; null where the fetch gave no list. */
export interface InvoiceExtras {
  messages: unknown[] | null;
  payments: unknown[] | null;
}

async function allRecords(client: HarvestClient, path: string, key: string): Promise<unknown[]> {
  const records: unknown[] = [];
  for await (const page of importPages(client, path, key)) records.push(...page.records);
  return records;
}

// Trouble that ends the import passes on; anything else about these side lists means no list.
async function listOrNothing(read: Promise<unknown[]>): Promise<unknown[] | null> {
  try {
    return await read;
  } catch (failure) {
    if (failure instanceof HarvestNotFoundError) return null;
    if (failure instanceof HarvestNetworkError || failure instanceof HarvestRateLimitError) throw failure;
    if (failure instanceof HarvestAddressError) throw failure;
    return null;
  }
}

/**
 * Reads, outside any transaction, the messages of every invoice of a page and
 * the payments of those Harvest shows partly or wholly paid.
 */
export async function fetchInvoiceExtras(client: HarvestClient, records: readonly unknown[]): Promise<Map<number, InvoiceExtras>> {
  const extras = new Map<number, InvoiceExtras>();
  for (const record of records) {
    const id = idOf(record);
    if (id === null || !isRecord(record)) continue;
    const messages = await listOrNothing(allRecords(client, `invoices/${id}/messages`, 'invoice_messages'));
    const amount = numberOrNull(record.amount) ?? 0;
    const due = numberOrNull(record.due_amount) ?? numberOrNull(record.amount);
    const payments =
      due !== null && due < amount ? await listOrNothing(allRecords(client, `invoices/${id}/payments`, 'invoice_payments')) : [];
    extras.set(id, { messages, payments });
  }
  return extras;
}

function taxColumns(r: HarvestRecord): Record<string, SqlParam> {
  return {
    tax1_name: r.tax ? 'Tax' : null,
    tax1_rate: numberOrNull(r.tax),
    tax2_name: r.tax2 ? 'Tax 2' : null,
    tax2_rate: numberOrNull(r.tax2),
    discount_rate: numberOrNull(r.discount) ?? 0,
  };
}

const invoiceStates = new Set(['draft', 'open', 'paid', 'closed']);
const estimateStates = new Set(['draft', 'sent', 'accepted', 'declined']);

function lineRows(
  table: 'invoice_lines' | 'estimate_lines',
  parent: 'invoice_id' | 'estimate_id',
  parentId: number,
  lines: unknown,
  projects: ImportMaps['projects'] | null,
  importStart: number,
): Statement[] {
  if (!Array.isArray(lines)) return [];
  return lines.filter(isRecord).map((line, sort) => {
    const values: Record<string, SqlParam> = {
      [parent]: parentId,
      kind: textOrEmpty(line.kind) || 'Service',
      description: textOrEmpty(line.description),
      quantity: numberOrNull(line.quantity) ?? 1,
      unit_cents: amountToCents(line.unit_price) ?? 0,
      amount_cents: amountToCents(line.amount) ?? 0,
      taxed: toFlag(line.taxed),
      taxed2: toFlag(line.taxed2),
      sort,
      harvest_id: idOf(line),
      imported_at: importStart,
    };
    if (projects !== null) values.project_id = local(projects, idOf(line, 'project'));
    const names = Object.keys(values);
    return [
      `INSERT INTO ${table} (${names.join(', ')}) VALUES (${names.map(() => '?').join(', ')})`,
      names.map((n) => values[n] ?? null),
    ] as Statement;
  });
}

function messageText(message: HarvestRecord): string {
  const what = message.reminder ? 'Reminder sent' : message.thank_you ? 'Thank-you sent' : 'Emailed';
  const recipients = (Array.isArray(message.recipients) ? message.recipients : [])
    .map((r) => (isRecord(r) ? nonEmptyText(r.email) ?? textOrEmpty(r.name) : ''))
    .filter((r) => r !== '');
  return `${what}${recipients.length > 0 ? ` to ${recipients.join(', ')}` : ''} (in Harvest)`;
}

function paymentItems(invoiceId: number, payments: readonly unknown[]): ImportItem[] {
  return itemsOf(payments, (p) => ({
    invoice_id: invoiceId,
    amount_cents: amountToCents(p.amount) ?? 0,
    paid_date: nonEmptyText(p.paid_date) ?? textOrEmpty(p.paid_at).slice(0, 10),
    method: textOrEmpty(isRecord(p.payment_gateway) ? p.payment_gateway.name : undefined),
    notes: textOrEmpty(p.notes),
  })).map((p) => p.item);
}

/** The invoices of a page, with the messages and payments fetched for them. */
export async function importInvoices(
  tx: DbHandle,
  records: readonly unknown[],
  ctx: ImportContext,
  extras: ReadonlyMap<number, InvoiceExtras>,
): Promise<void> {
  const picked = itemsOf(records, (inv) => {
    const clientId = local(ctx.maps.clients, idOf(inv, 'client'));
    if (clientId === null || !isDay(inv.issue_date)) return null;
    const issued = inv.issue_date;
    return {
      client_id: clientId,
      number: textOrEmpty(inv.number),
      subject: textOrEmpty(inv.subject),
      purchase_order: textOrEmpty(inv.purchase_order),
      notes: textOrEmpty(inv.notes),
      issue_date: issued,
      due_date: isDay(inv.due_date) ? inv.due_date : issued,
      currency: orUsd(inv.currency),
      ...taxColumns(inv),
      state: typeof inv.state === 'string' && invoiceStates.has(inv.state) ? inv.state : 'open',
      sent_at: timeOrNull(inv.sent_at),
      payment_term: paymentTermFrom(inv.payment_term),
    };
  });
  for (const { record, item } of picked) {
    const estimate = idOf(record, 'estimate');
    if (estimate !== null) ctx.estimateLinks.push([item.harvestId, estimate]);
  }
  const results = await upsertImportedRows(tx, 'invoices', picked.map((p) => p.item), ctx.importStart, ctx.counters);

  const written = picked
    .map((p, i) => ({ ...p, result: results[i] as UpsertResult }))
    .filter(({ result }) => result.outcome === 'inserted' || result.outcome === 'updated');
  const events = new Set(
    (
      await inSlices(
        written.map((w) => w.result.id),
        (slice, marks) =>
          tx.all<{ invoice_id: number; at: number; text: string }>(
            `SELECT invoice_id, at, text FROM invoice_events WHERE invoice_id IN (${marks})`,
            slice,
          ),
      )
    ).flatMap((e) => [JSON.stringify([e.invoice_id, e.at, e.text]), JSON.stringify([e.invoice_id, e.text])]),
  );

  const statements: Statement[] = [];
  const lines: Statement[] = [];
  const counted: ImportItem[] = [];
  const notCounted: ImportItem[] = [];
  picked.forEach(({ record, item }, i) => {
    const { id, outcome } = results[i] as UpsertResult;
    const fetched = extras.get(item.harvestId) ?? { messages: null, payments: null };
    if (outcome === 'deleted') return;
    if (outcome === 'kept') {
      // Edited here: only new payments and Harvest's word that it is settled come across.
      notCounted.push(...paymentItems(id, fetched.payments ?? []));
      if (record.state === 'paid' || record.state === 'closed') {
        statements.push(["UPDATE invoices SET state = ? WHERE id = ? AND state IN ('draft', 'open')", [record.state, id]]);
      }
      return;
    }
    // A message without a time of its own is known by its text alone: stamped
    // with each run's start, it would otherwise come back on every import.
    const addEvent = (at: number | null, text: string) => {
      const key = JSON.stringify(at === null ? [id, text] : [id, at, text]);
      if (events.has(key)) return;
      events.add(key);
      events.add(JSON.stringify([id, text]));
      statements.push(['INSERT INTO invoice_events (invoice_id, at, text) VALUES (?, ?, ?)', [id, at ?? ctx.importStart, text]]);
    };
    if (outcome === 'inserted') addEvent(ctx.importStart, 'Imported from Harvest');
    for (const message of (fetched.messages ?? []).filter(isRecord)) {
      addEvent(timeOrNull(message.created_at), messageText(message));
    }
    statements.push(['DELETE FROM invoice_lines WHERE invoice_id = ?', [id]]);
    lines.push(...lineRows('invoice_lines', 'invoice_id', id, record.line_items, ctx.maps.projects ?? new Map(), ctx.importStart));
    if (fetched.payments !== null) {
      const payments = paymentItems(id, fetched.payments);
      const keep = payments.map((p) => p.harvestId);
      // Payments made here have no Harvest id and are never touched.
      statements.push([
        `DELETE FROM payments WHERE invoice_id = ? AND harvest_id IS NOT NULL${keep.length > 0 ? ` AND harvest_id NOT IN (${keep.map(() => '?').join(', ')})` : ''}`,
        [id, ...keep],
      ]);
      counted.push(...payments);
    }
  });
  await tx.runMany([...statements, ...lines]);
  await revalueInvoices(tx);
  await upsertImportedRows(tx, 'payments', counted, ctx.importStart, ctx.counters, { ids: false });
  await upsertImportedRows(tx, 'payments', notCounted, ctx.importStart, uncounted(), { ids: false });
}

export const importEstimates: Handler = async (tx, records, ctx) => {
  const picked = itemsOf(records, (est) => {
    const clientId = local(ctx.maps.clients, idOf(est, 'client'));
    if (clientId === null || !isDay(est.issue_date)) return null;
    return {
      client_id: clientId,
      number: textOrEmpty(est.number),
      subject: textOrEmpty(est.subject),
      issue_date: est.issue_date,
      currency: orUsd(est.currency),
      ...taxColumns(est),
      notes: textOrEmpty(est.notes),
      valid_until: null,
      state: typeof est.state === 'string' && estimateStates.has(est.state) ? est.state : 'sent',
      sent_at: timeOrNull(est.sent_at),
    };
  });
  const results = await upsertImportedRows(tx, 'estimates', picked.map((p) => p.item), ctx.importStart, ctx.counters);
  const statements: Statement[] = [];
  picked.forEach(({ record }, i) => {
    const { id, outcome } = results[i] as UpsertResult;
    if (outcome !== 'inserted' && outcome !== 'updated') return;
    statements.push(['DELETE FROM estimate_lines WHERE estimate_id = ?', [id]]);
    statements.push(...lineRows('estimate_lines', 'estimate_id', id, record.line_items, null, ctx.importStart));
  });
  await tx.runMany(statements);
};

/** After the estimates list: each invoice that named an estimate points at it, and the estimate back unless it has an invoice. */
export async function linkInvoicesToEstimates(
  db: DbHandle,
  links: readonly [number, number][],
  maps: Pick<ImportMaps, 'invoices' | 'estimates'>,
): Promise<void> {
  const statements: Statement[] = [];
  for (const [invoice, estimate] of links) {
    const invoiceId = local(maps.invoices, invoice);
    const estimateId = local(maps.estimates, estimate);
    if (invoiceId === null || estimateId === null) continue;
    statements.push(['UPDATE invoices SET estimate_id = ? WHERE id = ?', [estimateId, invoiceId]]);
    statements.push(['UPDATE estimates SET invoice_id = ? WHERE id = ? AND invoice_id IS NULL', [invoiceId, estimateId]]);
  }
  await db.tx((tx) => tx.runMany(statements));
}

// ---- time entries and expenses ------------------------------------------------------------

/** Billed in Harvest: marked billed, or on a Harvest invoice. */
function billedIn(record: HarvestRecord): boolean {
  return Boolean(record.is_billed) || idOf(record, 'invoice') !== null;
}

/**
 * Time entries and expenses share their shape: the record's own columns, then
 * the invoice link. A row on an invoice made here is left exactly as it is;
 * a kept row only learns where Harvest billed it, if it has no invoice yet.
 */
async function importBillable(
  tx: DbHandle,
  table: 'time_entries' | 'expenses',
  records: readonly unknown[],
  ctx: ImportContext,
  values: (r: HarvestRecord) => Record<string, SqlParam> | null,
): Promise<void> {
  const picked = itemsOf(records, (r) => {
    const own = values(r);
    if (own === null) return null;
    const invoiceId = local(ctx.maps.invoices, idOf(r, 'invoice'));
    return { ...own, invoice_id: invoiceId, billed_elsewhere: billedIn(r) && invoiceId === null ? 1 : 0 };
  });
  const onLocal = await onLocalInvoices(tx, table, picked.map((p) => p.item.harvestId));
  const writing = picked.filter((p) => {
    if (!onLocal.has(p.item.harvestId)) return true;
    ctx.counters.keptLocal += 1;
    return false;
  });
  // Only kept rows need their ids here, and those come with the lookup.
  const results = await upsertImportedRows(tx, table, writing.map((p) => p.item), ctx.importStart, ctx.counters, { ids: false });
  const links: Statement[] = [];
  writing.forEach(({ record, item }, i) => {
    if (results[i]?.outcome !== 'kept' || !billedIn(record)) return;
    const invoiceId = item.values.invoice_id ?? null;
    links.push([
      `UPDATE ${table} SET invoice_id = ?, billed_elsewhere = ? WHERE id = ? AND invoice_id IS NULL`,
      [invoiceId, invoiceId === null ? 1 : 0, results[i]!.id],
    ]);
  });
  await tx.runMany(links);
  await revalueInvoices(tx);
}

export const importTimeEntries: Handler = (tx, records, ctx) =>
  importBillable(tx, 'time_entries', records, ctx, (e) => {
    const projectId = local(ctx.maps.projects, idOf(e, 'project'));
    const taskId = local(ctx.maps.tasks, idOf(e, 'task'));
    if (projectId === null || taskId === null || !isDay(e.spent_date)) return null;
    const row: Record<string, SqlParam> = {
      project_id: projectId,
      task_id: taskId,
      spent_date: e.spent_date,
      seconds: timeEntrySeconds(e),
      notes: textOrEmpty(e.notes),
      billable: toFlag(e.billable),
      rate_cents: e.billable ? amountToCents(e.billable_rate) : null,
      timer_started_at: null,
    };
    // The hourly cost, only when Harvest gives one.
    if (numberOrNull(e.cost_rate) !== null) row.cost_cents = amountToCents(e.cost_rate);
    return row;
  });

export const importExpenseCategories: Handler = async (tx, records, ctx) => {
  const picked = itemsOf(records, (c) => ({
    name: textOrEmpty(c.name),
    unit_name: typeof c.unit_name === 'string' ? c.unit_name : null,
    unit_price_cents: amountToCents(c.unit_price),
    archived: c.is_active === false ? 1 : 0,
  }));
  await upsertAdopting(tx, 'expense_categories', picked, ctx);
};

export const importExpenses: Handler = (tx, records, ctx) =>
  importBillable(tx, 'expenses', records, ctx, (x) => {
    const projectId = local(ctx.maps.projects, idOf(x, 'project'));
    const categoryId = local(ctx.maps.categories, idOf(x, 'expense_category'));
    if (projectId === null || categoryId === null || !isDay(x.spent_date)) return null;
    return {
      project_id: projectId,
      category_id: categoryId,
      spent_date: x.spent_date,
      amount_cents: amountToCents(x.total_cost) ?? 0,
      units: numberOrNull(x.units),
      notes: textOrEmpty(x.notes),
      billable: toFlag(x.billable),
      reimburse: x.reimbursement ? 1 : 0,
    };
  });

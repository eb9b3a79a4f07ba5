// Work that was tracked but not billed yet: billable time and expenses that are
// on no invoice and not billed elsewhere, and the unbilled rest of fixed fees.
// Time on fixed-fee projects is billed through the fee, never by the hour, and
// a running timer's time is not ready to bill. Everything here only reads.

import { type Expense, queryExpenses } from '../clients/expenses';
import { formatDayShort } from '../lib/days';
import { type Grouping, groupOf } from '../lib/groupings';
import { secondsToInvoiceHours } from '../lib/durations';
import { getPrefs, roundUpSeconds } from '../lib/settings';
import { groupedValues, readyToBillSql } from '../lib/time-value';
import type { DbHandle } from '../platform/types';
import { type TimeEntry, queryEntries } from '../tracking/entries';
import { type InvoiceLine, lineKinds, toInvoiceLine } from './lines';

export type { Grouping };

/** The builder's choices, default first. */
export const groupingOptions: readonly (readonly [Grouping, string])[] = [
  ['project_task', 'Project and task'],
  ['project', 'Project'],
  ['task', 'Task'],
  ['detailed', 'Every entry'],
];

export interface UninvoicedSummaryRow {
  clientId: number;
  client: string;
  currency: string;
  /** After rounding each entry up to the preferred step. */
  seconds: number;
  timeCents: number;
  expensesCents: number;
  feesCents: number;
  amountCents: number;
  lastInvoiced: string | null;
}

export interface TrackedWorkRequest {
  clientId: number;
  /** Both days included. */
  from: string;
  to: string;
  grouping: Grouping | string;
  excludeEntryIds: readonly number[];
  excludeExpenseIds: readonly number[];
  excludeFeeProjectIds?: readonly number[];
}

export interface TrackedWork {
  lines: Omit<InvoiceLine, 'id'>[];
  /** Every entry found, unticked ones too, by day, creation and id. */
  entries: TimeEntry[];
  /** Every expense found, unticked ones too, oldest first. */
  expenses: Expense[];
}

// Conditions over e (entry), p (project) and c (client); and x (expense).
const uninvoicedTimeSql = readyToBillSql;
const uninvoicedExpenseSql = 'x.billable = 1 and x.invoice_id is null and x.billed_elsewhere = 0';

// The fee of a fixed-fee project p less every fixed-fee line billing it, on
// invoices in any state; never below 0, and 0 for any other project.
const feeRemainingSql =
  "case when p.project_type = 'fixed' then max(0, coalesce(p.fee_cents, 0) - coalesce((select sum(l.amount_cents) " +
  "from invoice_lines l where l.kind = 'Fixed fee' and l.project_id = p.id), 0)) else 0 end";

/** What is left to bill of a fixed-fee project's fee, in cents. */
export async function fixedFeeRemaining(db: DbHandle, projectId: number): Promise<number> {
  const [row] = await db.all<{ remaining: number }>(`select ${feeRemainingSql} as remaining from projects p where p.id = ?`, [projectId]);
  return row?.remaining ?? 0;
}

/** The project and client of a row of time or an expense, for clients that are not archived. */
function openClientJoin(alias: 'e' | 'x'): string {
  return `join projects p on p.id = ${alias}.project_id join clients c on c.id = p.client_id and c.archived = 0`;
}

/**
 * Money ready to bill per client that is not archived, by client name. Time is
 * valued per project, task and rate, as the builder's default lines are, so
 * the two always agree.
 */
export async function uninvoicedSummary(db: DbHandle): Promise<UninvoicedSummaryRow[]> {
  // The rule every report values time by, which is how these lines are billed.
  const groups = await groupedValues(db, { sql: `c.archived = 0 and ${uninvoicedTimeSql} and e.seconds > 0`, params: [] }, { notInvoiced: true });
  const expenses = await db.all<{ client_id: number; cents: number }>(
    `select p.client_id, sum(x.amount_cents) as cents from expenses x ${openClientJoin('x')} ` +
      `where ${uninvoicedExpenseSql} group by p.client_id`,
  );
  const fees = await db.all<{ client_id: number; cents: number }>(
    `select p.client_id, sum(${feeRemainingSql}) as cents from projects p join clients c on c.id = p.client_id and c.archived = 0 ` +
      "where p.project_type = 'fixed' and p.archived = 0 group by p.client_id",
  );
  const clients = await db.all<{ id: number; name: string; currency: string; last_invoiced: string | null }>(
    'select c.id, c.name, c.currency, (select max(i.issue_date) from invoices i where i.client_id = c.id) as last_invoiced ' +
      'from clients c where c.archived = 0 order by c.name collate nocase, c.id',
  );

  const expenseCents = new Map(expenses.map((r) => [r.client_id, r.cents]));
  const feeCents = new Map(fees.map((r) => [r.client_id, r.cents]));
  const rows: UninvoicedSummaryRow[] = [];
  for (const c of clients) {
    let seconds = 0;
    let timeCents = 0;
    for (const g of groups) {
      if (g.clientId !== c.id) continue;
      seconds += g.billedSeconds;
      timeCents += g.cents;
    }
    const expensesCents = expenseCents.get(c.id) ?? 0;
    const feesCents = feeCents.get(c.id) ?? 0;
    const amountCents = timeCents + expensesCents + feesCents;
    if (seconds === 0 && amountCents === 0) continue;
    rows.push({
      clientId: c.id,
      client: c.name,
      currency: c.currency,
      seconds,
      timeCents,
      expensesCents,
      feesCents,
      amountCents,
      lastInvoiced: c.last_invoiced,
    });
  }
  return rows;
}

/** The latest issue day of the client's invoices (any state) that bill each project. */
export async function lastInvoicedByProject(db: DbHandle, clientId: number): Promise<Map<number, string>> {
  const rows = await db.all<{ project_id: number; day: string }>(
    'select l.project_id, max(i.issue_date) as day from invoice_lines l join invoices i on i.id = l.invoice_id ' +
      'where i.client_id = ? and l.project_id is not null group by l.project_id',
    [clientId],
  );
  return new Map(rows.map((r) => [r.project_id, r.day]));
}

/**
 * The earliest day of the client's unbilled billable time or expenses. Wider
 * than what the builder bills (running timers, empty entries and fixed-fee
 * time count), because it only moves the start of the builder's range.
 */
export async function oldestUnbilledDate(db: DbHandle, clientId: number): Promise<string | null> {
  const [row] = await db.all<{ day: string | null }>(
    'select min(day) as day from (' +
      'select e.spent_date as day from time_entries e join projects p on p.id = e.project_id ' +
      'where p.client_id = ? and e.billable = 1 and e.invoice_id is null and e.billed_elsewhere = 0 ' +
      'union all select x.spent_date from expenses x join projects p on p.id = x.project_id ' +
      `where p.client_id = ? and ${uninvoicedExpenseSql})`,
    [clientId, clientId],
  );
  return row?.day ?? null;
}

interface TimeGroup {
  description: string;
  projectId: number | null;
  rate: number;
  seconds: number;
}

/** With a detail line after a middle dot when there are notes. */
function dayAndNotes(day: string, notes: string): string {
  return notes.trim() !== '' ? `${formatDayShort(day)} · ${notes}` : formatDayShort(day);
}

/**
 * The lines an invoice of the client's tracked work would get: grouped time,
 * then the unbilled fixed fees, then the expenses, leaving out what the user
 * unticked. Fee lines do not depend on the range.
 */
export async function linesFromTrackedWork(db: DbHandle, request: TrackedWorkRequest): Promise<TrackedWork> {
  const { clientId, from, to } = request;
  const entries = await queryEntries(db, `p.client_id = ? and e.spent_date between ? and ? and ${uninvoicedTimeSql} and e.seconds > 0`, [
    clientId,
    from,
    to,
  ]);
  const { roundTo } = await getPrefs(db);
  const expenses = (
    await queryExpenses(db, `p.client_id = ? and x.spent_date between ? and ? and ${uninvoicedExpenseSql}`, [clientId, from, to])
  ).reverse();

  const period = `${formatDayShort(from)} – ${formatDayShort(to)}`;
  const skippedEntries = new Set(request.excludeEntryIds);
  const groups = new Map<string, TimeGroup>();
  for (const entry of entries) {
    if (skippedEntries.has(entry.id)) continue;
    const rate = entry.rateCents ?? 0;
    const { key, text, projectId } = groupOf(request.grouping, {
      id: entry.id,
      projectId: entry.projectId,
      taskId: entry.taskId,
      project: entry.projectName,
      task: entry.taskName,
      rate,
    });
    let group = groups.get(key);
    if (group === undefined) {
      // Each entry's own line says its day and notes; a group's, the period.
      const detail = request.grouping === 'detailed' ? dayAndNotes(entry.spentDate, entry.notes) : period;
      group = { description: `${text}\n${detail}`, projectId, rate, seconds: 0 };
      groups.set(key, group);
    }
    group.seconds += roundUpSeconds(entry.seconds, roundTo);
  }

  const lines: Omit<InvoiceLine, 'id'>[] = [];
  for (const g of groups.values()) {
    lines.push(
      toInvoiceLine({
        kind: lineKinds.service,
        description: g.description,
        quantity: secondsToInvoiceHours(g.seconds),
        unitCents: g.rate,
        projectId: g.projectId,
      }),
    );
  }

  const skippedFees = new Set(request.excludeFeeProjectIds ?? []);
  const feeProjects = await db.all<{ id: number; name: string; remaining: number }>(
    `select p.id, p.name, ${feeRemainingSql} as remaining from projects p ` +
      "where p.client_id = ? and p.project_type = 'fixed' and p.archived = 0 order by p.name collate nocase, p.id",
    [clientId],
  );
  for (const p of feeProjects) {
    if (skippedFees.has(p.id) || p.remaining <= 0) continue;
    lines.push(
      toInvoiceLine({ kind: lineKinds.fixedFee, description: `${p.name} · fixed fee`, quantity: 1, unitCents: p.remaining, projectId: p.id }),
    );
  }

  const skippedExpenses = new Set(request.excludeExpenseIds);
  for (const x of expenses) {
    if (skippedExpenses.has(x.id)) continue;
    lines.push(
      toInvoiceLine({
        kind: lineKinds.product,
        description: `Expense · ${x.categoryName}\n${dayAndNotes(x.spentDate, x.notes)}`,
        quantity: 1,
        unitCents: x.amountCents,
        projectId: x.projectId,
      }),
    );
  }

  return { lines, entries, expenses };
}

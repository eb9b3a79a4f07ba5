// The value of tracked time and the work still to invoice. Read only.

import { getPrefs, roundUpSql } from '../lib/settings';
import { lineAmountCents, roundToCurrency } from '../lib/money';
import { secondsToInvoiceHours } from '../lib/durations';
import { fixedFeeRemaining } from '../invoicing/uninvoiced';
import type { DbHandle } from '../platform/types';

export interface DateRange {
  from: string;
  to: string;
}

/**
 * The billable value of some seconds at an hourly rate: invoice hours times
 * the rate, rounded to the currency. Taken over a sum of seconds, never per
 * entry, so that it matches what an invoice line for the same work says.
 */
export function timeValueCents(seconds: number, rateCents: number | null | undefined, currency: string): number {
  if (!(seconds > 0)) return 0;
  return roundToCurrency(lineAmountCents(secondsToInvoiceHours(seconds), rateCents ?? 0), currency);
}

/** Every entry with its project, client and task. */
export const timeJoinSql =
  'from time_entries e join projects p on p.id = e.project_id join clients c on c.id = p.client_id ' +
  'join tasks t on t.id = e.task_id';

export interface UninvoicedRow {
  projectId: number;
  client: string;
  project: string;
  currency: string;
  /** Billable seconds still to invoice, each entry rounded up to the preference's step. */
  seconds: number;
  /** Their value plus any fixed fee still open. */
  amountCents: number;
  expensesCents: number;
}

/**
 * Billable time and expenses in the range that no invoice holds yet, per
 * project, with the fee still open on every active fixed-fee project whatever
 * the range. Running timers, time billed elsewhere and fixed-fee time are
 * left out; by client name, then project name.
 */
export async function uninvoicedReport(db: DbHandle, range: DateRange): Promise<UninvoicedRow[]> {
  const { roundTo } = await getPrefs(db);
  const rows = new Map<number, UninvoicedRow>();
  const rowOf = (projectId: number): UninvoicedRow => {
    let row = rows.get(projectId);
    if (row === undefined) {
      row = { projectId, client: '', project: '', currency: '', seconds: 0, amountCents: 0, expensesCents: 0 };
      rows.set(projectId, row);
    }
    return row;
  };

  // Each entry is rounded up before the sum; NULL and 0 rates are one group.
  const time = await db.all<{ project_id: number; currency: string; rate: number; seconds: number }>(
    `select e.project_id, c.currency, coalesce(e.rate_cents, 0) as rate, sum(${roundUpSql('e.seconds', roundTo)}) as seconds ` +
      `${timeJoinSql} where e.spent_date between ? and ? and e.billable = 1 and e.invoice_id is null ` +
      "and e.billed_elsewhere = 0 and e.timer_started_at is null and p.project_type <> 'fixed' " +
      'group by e.project_id, e.task_id, coalesce(e.rate_cents, 0)',
    [range.from, range.to],
  );
  for (const group of time) {
    const row = rowOf(Number(group.project_id));
    const seconds = Number(group.seconds ?? 0);
    row.seconds += seconds;
    row.amountCents += timeValueCents(seconds, Number(group.rate), String(group.currency));
  }

  const expenses = await db.all<{ project_id: number; cents: number }>(
    'select project_id, sum(amount_cents) as cents from expenses where spent_date between ? and ? and billable = 1 ' +
      'and invoice_id is null and billed_elsewhere = 0 group by project_id',
    [range.from, range.to],
  );
  for (const group of expenses) rowOf(Number(group.project_id)).expensesCents += Number(group.cents ?? 0);

  for (const { projectId, cents } of await openFixedFees(db)) {
    if (cents > 0) rowOf(projectId).amountCents += cents;
  }

  if (rows.size === 0) return [];
  const names = await db.all<{ id: number; project: string; client: string; currency: string }>(
    'select p.id, p.name as project, c.name as client, c.currency from projects p join clients c on c.id = p.client_id ' +
      'where p.id in (select value from json_each(?))',
    [JSON.stringify([...rows.keys()])],
  );
  for (const name of names) {
    const row = rowOf(Number(name.id));
    row.project = String(name.project);
    row.client = String(name.client);
    row.currency = String(name.currency);
  }
  return [...rows.values()].sort((a, b) => a.client.localeCompare(b.client) || a.project.localeCompare(b.project));
}

/** The fee still open on each fixed-fee project that is not archived, of a client that is not archived. */
async function openFixedFees(db: DbHandle): Promise<{ projectId: number; cents: number }[]> {
  const projects = await db.all<{ id: number }>(
    "select p.id from projects p join clients c on c.id = p.client_id where p.project_type = 'fixed' and p.archived = 0 " +
      'and c.archived = 0',
  );
  const fees: { projectId: number; cents: number }[] = [];
  for (const { id } of projects) fees.push({ projectId: Number(id), cents: await fixedFeeRemaining(db, Number(id)) });
  return fees;
}

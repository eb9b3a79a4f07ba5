// Reports on tracked time: hours and amounts grouped by client, project or
// task with their weekly and daily series, one row per entry, and the work
// still to invoice. Every function here only reads.

import { addDays, addMonths, daysBetween, startOfWeek } from '../lib/days';
import { secondsToInvoiceHours, timeValueCents } from '../lib/durations';
import { getWeekStartsOn } from '../lib/settings';
import { entryValues, groupedValues, readyToBillSql, timeJoinSql, type TimeValueGroup } from '../lib/time-value';
import { fixedFeeRemaining } from '../invoicing/uninvoiced';
import type { DbHandle, SqlParam } from '../platform/types';
import { addAmount, type CurrencyAmounts, type DateRange } from './ranges';

// The value rule lives with the durations; reports' callers take it from here as before.
export { timeValueCents };

export type { DateRange };

export interface WeekHours {
  /** The day the week starts on. */
  week: string;
  seconds: number;
  billableSeconds: number;
}


export { timeJoinSql };

export interface TimeFilters {
  clientId?: number | null;
  projectId?: number | null;
  billable?: boolean | null;
}

export interface SqlCondition {
  sql: string;
  params: SqlParam[];
}

/** The range and the filters as a condition over `timeJoinSql`. */
export function timeFilterSql(range: DateRange, filters: TimeFilters = {}): SqlCondition {
  const parts = ['e.spent_date between ? and ?'];
  const params: SqlParam[] = [range.from, range.to];
  if (filters.clientId != null) {
    parts.push('p.client_id = ?');
    params.push(filters.clientId);
  }
  if (filters.projectId != null) {
    parts.push('e.project_id = ?');
    params.push(filters.projectId);
  }
  // Only ever the text 1 or 0, so it can stand in the statement itself.
  if (filters.billable != null) parts.push(`e.billable = ${filters.billable ? 1 : 0}`);
  return { sql: parts.join(' and '), params };
}

/** The same condition over `time_entries e` alone, for reads that sum the entries before any join. */
export function entryFilterSql(range: DateRange, filters: TimeFilters = {}): SqlCondition {
  const own = timeFilterSql(range, { ...filters, clientId: null });
  if (filters.clientId == null) return own;
  return {
    sql: `${own.sql} and e.project_id in (select id from projects where client_id = ?)`,
    params: [...own.params, filters.clientId],
  };
}

export type TimeGrouping = 'client' | 'project' | 'task';

/** The label of a project wherever a report names one: "Site (Acme)". */
export const projectLabelSql = "p.name || ' (' || c.name || ')'";

const timeGroups: Record<TimeGrouping, { key: string; label: string; color: string | null; of: (v: Pick<TimeValueGroup, 'clientId' | 'projectId' | 'taskId'>) => number }> = {
  client: { key: 'c.id', label: 'c.name', color: 'c.color', of: (v) => v.clientId },
  project: { key: 'p.id', label: projectLabelSql, color: 'c.color', of: (v) => v.projectId },
  task: { key: 't.id', label: 't.name', color: null, of: (v) => v.taskId },
};

export interface DayHours {
  day: string;
  seconds: number;
  billableSeconds: number;
}

export interface MonthHours {
  /** "YYYY-MM" */
  month: string;
  seconds: number;
  billableSeconds: number;
}

export interface TimeReportRow {
  key: string;
  label: string;
  /** The client's colour; only when grouping by client or project. */
  color?: string;
  seconds: number;
  billableSeconds: number;
  billableCents: CurrencyAmounts;
}

export interface TimeReport {
  rows: TimeReportRow[];
  totals: { seconds: number; billableSeconds: number; billableCents: CurrencyAmounts };
  byWeek: WeekHours[];
  byDay: DayHours[];
  byMonth: MonthHours[];
}

/** One entry as the series count it. */
export interface SeriesEntry {
  day: string;
  seconds: number;
  billable: boolean;
}

export async function timeReport(
  db: DbHandle,
  range: DateRange,
  grouping: TimeGrouping,
  filters: TimeFilters = {},
): Promise<TimeReport> {
  const group = timeGroups[grouping];
  if (group === undefined) throw new Error(`There is no time report by ${String(grouping)}.`);
  const where = timeFilterSql(range, filters);
  const weekStart = await getWeekStartsOn(db);

  // Both the groups' seconds and the days are read from the entries' sums per day and kind of
  // work, which the writes keep (a row per day and kind rather than per entry), in one statement;
  // the few groups meet their projects, clients and tasks only once summed.
  const entries = entryFilterSql(range, filters);
  const both = await db.all<{
    key: number | null;
    label: string | null;
    color: string | null;
    currency: string | null;
    rate: number | null;
    day: string | null;
    seconds: number;
    billable_seconds: number;
  }>(
    `select ${group.key} as key, ${group.label} as label, ${group.color ?? 'null'} as color, c.currency, ` +
      'g.rate, null as day, g.seconds, g.billable_seconds from (select e.project_id, e.task_id, e.rate_cents as rate, ' +
      'sum(e.seconds) as seconds, sum(case when e.billable = 1 then e.seconds else 0 end) as billable_seconds ' +
      `from time_day_sums e where ${entries.sql} group by e.project_id, e.task_id, e.rate_cents) g ` +
      'join projects p on p.id = g.project_id join clients c on c.id = p.client_id join tasks t on t.id = g.task_id ' +
      // The days in the sums' own order, so they need no sorting; every entry has its project and task.
      'union all select null, null, null, null, null, e.spent_date, sum(e.seconds), ' +
      `sum(case when e.billable = 1 then e.seconds else 0 end) from time_day_sums e where ${entries.sql} group by e.spent_date`,
    [...entries.params, ...entries.params],
  );
  const groups = both.filter((r) => r.day === null);
  const rows = new Map<string, TimeReportRow>();
  const totals = { seconds: 0, billableSeconds: 0, billableCents: {} as CurrencyAmounts };
  for (const g of groups) {
    const key = String(g.key);
    let row = rows.get(key);
    if (row === undefined) {
      row = { key, label: String(g.label ?? ''), seconds: 0, billableSeconds: 0, billableCents: {} };
      if (g.color) row.color = g.color;
      rows.set(key, row);
    }
    const seconds = Number(g.seconds ?? 0);
    const billableSeconds = Number(g.billable_seconds ?? 0);
    row.seconds += seconds;
    row.billableSeconds += billableSeconds;
    totals.seconds += seconds;
    totals.billableSeconds += billableSeconds;
  }
  // The amounts are the rows' values summed: invoiced time as its invoices billed it (their day sums),
  // the rest as the builder would.
  const invoiced = await db.all<{ client_id: number; project_id: number; task_id: number; currency: string; cents: number }>(
    'select p.client_id, g.project_id, g.task_id, g.currency, g.cents from (select e.project_id, e.task_id, e.currency, ' +
      `sum(e.cents) as cents from time_value_days e where ${entries.sql} group by e.project_id, e.task_id, e.currency) g ` +
      'join projects p on p.id = g.project_id',
    entries.params,
  );
  const values = [
    ...invoiced.map((g) => ({ clientId: g.client_id, projectId: g.project_id, taskId: g.task_id, currency: g.currency, cents: Number(g.cents) })),
    ...(await groupedValues(db, where, { notInvoiced: true })),
  ];
  for (const value of values) {
    const row = rows.get(String(group.of(value)));
    if (row === undefined) continue;
    addAmount(row.billableCents, value.currency, value.cents);
    addAmount(totals.billableCents, value.currency, value.cents);
  }

  const days = both
    .filter((r) => r.day !== null)
    .flatMap((d): SeriesEntry[] => [
      { day: d.day!, seconds: Number(d.billable_seconds ?? 0), billable: true },
      { day: d.day!, seconds: Number(d.seconds ?? 0) - Number(d.billable_seconds ?? 0), billable: false },
    ]);

  return {
    rows: [...rows.values()].sort((a, b) => b.seconds - a.seconds || a.label.localeCompare(b.label)),
    totals,
    byWeek: fillWeekGaps(weeklySeries(days, weekStart)),
    byDay: dailySeries(range, days),
    byMonth: monthlySeries(days),
  };
}

/** Every month from the first with time to the last, the ones between with none included. */
export function monthlySeries(entries: readonly SeriesEntry[]): MonthHours[] {
  const months = new Map<string, MonthHours>();
  for (const e of entries) {
    const month = e.day.slice(0, 7);
    let m = months.get(month);
    if (m === undefined) months.set(month, (m = { month, seconds: 0, billableSeconds: 0 }));
    m.seconds += e.seconds;
    if (e.billable) m.billableSeconds += e.seconds;
  }
  const found = [...months.keys()].sort();
  const first = found[0];
  const last = found[found.length - 1];
  if (first === undefined || last === undefined) return [];
  const filled: MonthHours[] = [];
  for (let month = first; month <= last; month = addMonths(`${month}-01`, 1).slice(0, 7)) {
    filled.push(months.get(month) ?? { month, seconds: 0, billableSeconds: 0 });
  }
  return filled;
}

function weeklySeries(entries: readonly SeriesEntry[], weekStart: number): WeekHours[] {
  const weeks = new Map<string, WeekHours>();
  // A year of entries falls on a few hundred days: find each day's week once.
  const weekOf = new Map<string, string>();
  for (const e of entries) {
    let week = weekOf.get(e.day);
    if (week === undefined) weekOf.set(e.day, (week = startOfWeek(e.day, weekStart)));
    let w = weeks.get(week);
    if (w === undefined) weeks.set(week, (w = { week, seconds: 0, billableSeconds: 0 }));
    w.seconds += e.seconds;
    if (e.billable) w.billableSeconds += e.seconds;
  }
  return [...weeks.values()].sort((a, b) => (a.week < b.week ? -1 : a.week > b.week ? 1 : 0));
}

/** Every week from the first listed to the last, the missing ones with no time. */
export function fillWeekGaps(weeks: readonly WeekHours[]): WeekHours[] {
  if (weeks.length < 2) return [...weeks];
  const byWeek = new Map(weeks.map((w) => [w.week, w]));
  const last = weeks[weeks.length - 1]!.week;
  const filled: WeekHours[] = [];
  for (let week = weeks[0]!.week; week <= last; week = addDays(week, 7)) {
    filled.push(byWeek.get(week) ?? { week, seconds: 0, billableSeconds: 0 });
  }
  return filled;
}

/** One row per day of a range of at most 31 days; none for a longer or backward range. */
export function dailySeries(range: DateRange, entries: readonly SeriesEntry[]): DayHours[] {
  if (range.from > range.to || daysBetween(range.from, range.to) + 1 > 31) return [];
  const days = new Map<string, DayHours>();
  for (let day = range.from; day <= range.to; day = addDays(day, 1)) days.set(day, { day, seconds: 0, billableSeconds: 0 });
  for (const e of entries) {
    const d = days.get(e.day);
    if (d === undefined) continue;
    d.seconds += e.seconds;
    if (e.billable) d.billableSeconds += e.seconds;
  }
  return [...days.values()];
}

export interface DetailedTimeRow {
  date: string;
  client: string;
  project: string;
  task: string;
  notes: string;
  /** Invoice hours, to 0.01. */
  hours: number;
  seconds: number;
  billable: boolean;
  rateCents: number | null;
  /** What the entry is worth (its share of its invoice, or what the builder would bill); 0 when not billable. */
  amountCents: number;
  /** The invoice's currency while the entry is on one, else the client's. */
  currency: string;
  /** The number of the invoice holding the entry, or "". */
  invoice: string;
  /** The seconds the amount is counted by (rounded to the step, or as its invoice billed them); null when not billable. */
  countedSeconds: number | null;
  /**
   * A line of its own for what a set of entries is worth beyond the sum of its rows (its hours rounded
   * once, an invoice's discount), so the rows add up to the total; such a line has no day and no hours.
   */
  difference: boolean;
}

/** Notes of a difference line. */
export const invoiceDifferenceText = 'Difference to what the invoice billed';
export const groupDifferenceText = 'Difference from billing the hours together';

/**
 * One row per entry, by day and then id, each counted as its own hours times its rate; then one
 * difference line for each set of entries valued together whose value is not the sum of its rows.
 */
export async function detailedTimeReport(db: DbHandle, range: DateRange, filters: TimeFilters = {}): Promise<DetailedTimeRow[]> {
  const where = timeFilterSql(range, filters);
  const rows = await db.all<{
    id: number;
    spent_date: string;
    client: string;
    project: string;
    task: string;
    notes: string;
    seconds: number;
    billable: number;
    rate_cents: number | null;
    currency: string;
    invoice: string | null;
  }>(
    'select e.id, e.spent_date, c.name as client, p.name as project, t.name as task, e.notes, e.seconds, e.billable, e.rate_cents, ' +
      'c.currency, i.number as invoice ' +
      `${timeJoinSql} left join invoices i on i.id = e.invoice_id where ${where.sql} order by e.spent_date, e.id`,
    where.params,
  );
  // Each entry's value by the one rule, so that the rows add up to their invoices and to the totals.
  const values = await entryValues(db, where);
  const differences = new Map<string, { rows: DetailedTimeRow[]; cents: number }>();
  const out = rows.map((r): DetailedTimeRow => {
    const seconds = Number(r.seconds ?? 0);
    const billable = r.billable === 1;
    const value = billable ? values.get(r.id) : undefined;
    const amountCents = value === undefined ? 0 : timeValueCents(value.countedSeconds, value.rateCents, value.currency);
    const row: DetailedTimeRow = {
      date: r.spent_date,
      client: r.client,
      project: r.project,
      task: r.task,
      notes: r.notes ?? '',
      hours: secondsToInvoiceHours(seconds),
      seconds,
      billable,
      rateCents: r.rate_cents ?? null,
      amountCents,
      currency: value?.currency ?? r.currency,
      invoice: r.invoice ?? '',
      countedSeconds: value === undefined ? null : value.countedSeconds,
      difference: false,
    };
    if (value !== undefined) {
      const set = differences.get(value.group) ?? differences.set(value.group, { rows: [], cents: 0 }).get(value.group)!;
      set.rows.push(row);
      set.cents += value.cents - amountCents;
    }
    return row;
  });
  for (const { rows: members, cents } of differences.values()) {
    if (cents === 0) continue;
    const first = members[0]!;
    const same = (field: 'client' | 'project' | 'task') => (members.every((m) => m[field] === first[field]) ? first[field] : '');
    out.push({
      date: '',
      client: same('client'),
      project: same('project'),
      task: same('task'),
      notes: first.invoice !== '' ? invoiceDifferenceText : groupDifferenceText,
      hours: 0,
      seconds: 0,
      billable: true,
      rateCents: null,
      amountCents: cents,
      currency: first.currency,
      invoice: first.invoice,
      countedSeconds: null,
      difference: true,
    });
  }
  return out;
}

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
  const rows = new Map<number, UninvoicedRow>();
  const rowOf = (projectId: number): UninvoicedRow => {
    let row = rows.get(projectId);
    if (row === undefined) {
      row = { projectId, client: '', project: '', currency: '', seconds: 0, amountCents: 0, expensesCents: 0 };
      rows.set(projectId, row);
    }
    return row;
  };

  // What the builder would bill, by the rule every report values time by.
  const time = await groupedValues(db, { sql: `e.spent_date between ? and ? and ${readyToBillSql}`, params: [range.from, range.to] }, { notInvoiced: true });
  for (const group of time) {
    const row = rowOf(group.projectId);
    row.seconds += group.billedSeconds;
    row.amountCents += group.cents;
  }

  const expenses = await db.all<{ project_id: number; cents: number }>(
    'select project_id, sum(amount_cents) as cents from expenses where spent_date between ? and ? and billable = 1 ' +
      'and invoice_id is null and billed_elsewhere = 0 group by project_id',
    [range.from, range.to],
  );
  for (const group of expenses) rowOf(Number(group.project_id)).expensesCents += Number(group.cents ?? 0);

  const fixed = await db.all<{ id: number }>(
    "select p.id from projects p join clients c on c.id = p.client_id where p.project_type = 'fixed' and p.archived = 0 " +
      'and c.archived = 0',
  );
  for (const { id } of fixed) {
    const cents = await fixedFeeRemaining(db, Number(id));
    if (cents > 0) rowOf(Number(id)).amountCents += cents;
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

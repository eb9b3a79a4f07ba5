// What tracked time is worth: one rule under every screen and file that shows
// an amount of time (the invoice builder, Reports and its tables, the CSV and
// accounting files, budgets, the project page).
//
// - Time on an invoice is worth what that invoice billed for it. Its time lines
//   are matched to the groups the builder made of its entries (project and
//   task, project, task or every entry, each at one rate) and each line is
//   shared over its group's entries by their seconds; entries whose line can't
//   be told share what is left of the invoice's time lines, by seconds. So the
//   rows of an invoice add up to what it billed for time, in its currency, net
//   of the time's part of its discount, before tax. That value is written once,
//   by the writes that change the invoice (`time_values`, summed per day in
//   `time_value_days`), and readers sum what is stored.
// - Time on no invoice is worth what the builder would bill for it: per
//   project, task and rate, each entry's seconds rounded up to the preferred
//   step, the sum as invoice hours times the rate, rounded to the currency,
//   and that shared back over the entries by their rounded seconds.
// - Only billable time has a value; a total is the sum of its rows.

import type { DbHandle, SqlParam } from '../platform/types';
import { secondsToInvoiceHours, timeValueCents } from './durations';
import { type GroupedEntry, type GroupKey, groupings } from './groupings';
import { discountPercent, spreadCents, unitRound } from './money';
import { getPrefs, roundUpSql } from './settings';

/** Every entry with its project, client and task (aliases e, p, c and t). */
export const timeJoinSql =
  'from time_entries e join projects p on p.id = e.project_id join clients c on c.id = p.client_id join tasks t on t.id = e.task_id';

/** Time the builder bills: billable, on no invoice, not billed elsewhere, not running, not on a fixed-fee project. */
export const readyToBillSql =
  "e.billable = 1 and e.invoice_id is null and e.billed_elsewhere = 0 and e.timer_started_at is null and p.project_type <> 'fixed'";

/** Which entries to value: a condition over `timeJoinSql`'s aliases and its parameters. */
export interface TimeScope {
  sql: string;
  params: readonly SqlParam[];
}

/** The value of one entry, in the currency of its invoice, or of its client while it is on none. */
export interface EntryValue {
  cents: number;
  currency: string;
  /** The seconds the entry is counted by: its invoice's for invoiced work, else rounded up to the preferred step. */
  countedSeconds: number;
  /** The rate it is counted at: its invoice's for invoiced work, else its own. */
  rateCents: number;
  /** The set of entries whose value was reckoned together (one invoice, or one group the builder would bill). */
  group: string;
}

/** The value of the entries of one project, task and currency, on invoices or on none. */
export interface TimeValueGroup {
  clientId: number;
  projectId: number;
  taskId: number;
  currency: string;
  /** On an invoice (drafts too). */
  invoiced: boolean;
  /** On no invoice and ready for the builder (not running, not billed elsewhere, not fixed fee). */
  ready: boolean;
  /** Each entry's seconds rounded up to the preferred step, as the builder counts them; 0 for invoiced time. */
  billedSeconds: number;
  cents: number;
}

export interface ValueOptions {
  /** Leave the time on invoices out (it is then neither read nor valued). */
  notInvoiced?: boolean;
}

interface InvoicedEntry {
  id: number;
  invoice_id: number;
  project_id: number;
  task_id: number;
  project: string;
  task: string;
  rate: number;
  billed: number;
}

interface TimeLine {
  invoice_id: number;
  kind: string;
  description: string;
  quantity: number;
  unit_cents: number;
  amount_cents: number;
  project_id: number | null;
}

/** Each entry's value, for the entries of the scope that are billable; the others are worth nothing. */
export async function entryValues(db: DbHandle, scope: TimeScope, options: ValueOptions = {}): Promise<Map<number, EntryValue>> {
  const { roundTo } = await getPrefs(db);
  const values = new Map<number, EntryValue>();
  const open = await db.all<{ id: number; project_id: number; task_id: number; rate: number; billed: number; ready: number; currency: string }>(
    `select e.id, e.project_id, e.task_id, coalesce(e.rate_cents, 0) as rate, ${roundUpSql('e.seconds', roundTo)} as billed, ` +
      `(${readyToBillSql}) as ready, c.currency ${timeJoinSql} where (${scope.sql}) and e.billable = 1 and e.invoice_id is null ` +
      'order by e.id',
    scope.params,
  );
  const groups = new Map<string, typeof open>();
  for (const entry of open) {
    const key = `${entry.project_id}:${entry.task_id}:${entry.rate}:${entry.ready}`;
    const group = groups.get(key);
    if (group) group.push(entry);
    else groups.set(key, [entry]);
  }
  for (const [key, group] of groups) {
    const { rate, currency } = group[0]!;
    const weights = group.map((e) => Number(e.billed ?? 0));
    const total = timeValueCents(weights.reduce((a, b) => a + b, 0), rate, currency);
    spreadCents(total, weights, currency).forEach((cents, i) =>
      values.set(group[i]!.id, { cents, currency, countedSeconds: weights[i]!, rateCents: rate, group: `open:${key}` }),
    );
  }
  if (!options.notInvoiced) {
    const stored = await db.all<{ id: number; cents: number; currency: string; billed_seconds: number; billed_rate_cents: number; invoice_id: number }>(
      `select e.id, v.cents, v.currency, v.billed_seconds, v.billed_rate_cents, v.invoice_id ${timeJoinSql} join time_values v on v.entry_id = e.id ` +
        `where (${scope.sql}) and e.billable = 1`,
      scope.params,
    );
    for (const v of stored) {
      values.set(v.id, {
        cents: Number(v.cents),
        currency: v.currency,
        countedSeconds: Number(v.billed_seconds ?? 0),
        rateCents: Number(v.billed_rate_cents ?? 0),
        group: `invoice:${v.invoice_id}`,
      });
    }
  }
  return values;
}

/**
 * The same values summed per client, project, task and currency, split by
 * invoiced, ready and the rest, all by the database: invoiced time as its
 * invoices stored it, the rest as the builder would bill it.
 */
export async function groupedValues(db: DbHandle, scope: TimeScope, options: ValueOptions = {}): Promise<TimeValueGroup[]> {
  const { roundTo } = await getPrefs(db);
  const open = await db.all<{ client_id: number; project_id: number; task_id: number; rate: number; billed: number; ready: number; currency: string }>(
    `select p.client_id, e.project_id, e.task_id, coalesce(e.rate_cents, 0) as rate, sum(${roundUpSql('e.seconds', roundTo)}) as billed, ` +
      `(${readyToBillSql}) as ready, c.currency ${timeJoinSql} where (${scope.sql}) and e.billable = 1 and e.invoice_id is null ` +
      `group by e.project_id, e.task_id, coalesce(e.rate_cents, 0), (${readyToBillSql})`,
    scope.params,
  );
  const out = new Map<string, TimeValueGroup>();
  const add = (g: Omit<TimeValueGroup, 'cents' | 'billedSeconds'>, billedSeconds: number, cents: number) => {
    const key = `${g.projectId}:${g.taskId}:${g.currency}:${g.invoiced}:${g.ready}`;
    let sum = out.get(key);
    if (sum === undefined) out.set(key, (sum = { ...g, billedSeconds: 0, cents: 0 }));
    sum.billedSeconds += billedSeconds;
    sum.cents += cents;
  };
  for (const g of open) {
    const billed = Number(g.billed ?? 0);
    const group = { clientId: g.client_id, projectId: g.project_id, taskId: g.task_id, currency: g.currency, invoiced: false, ready: g.ready === 1 };
    add(group, billed, timeValueCents(billed, g.rate, g.currency));
  }
  if (!options.notInvoiced) {
    const stored = await db.all<{ client_id: number; project_id: number; task_id: number; currency: string; cents: number }>(
      `select p.client_id, e.project_id, e.task_id, v.currency, sum(v.cents) as cents ${timeJoinSql} join time_values v on v.entry_id = e.id ` +
        `where (${scope.sql}) and e.billable = 1 group by e.project_id, e.task_id, v.currency`,
      scope.params,
    );
    for (const g of stored) {
      add({ clientId: g.client_id, projectId: g.project_id, taskId: g.task_id, currency: g.currency, invoiced: true, ready: false }, 0, Number(g.cents));
    }
  }
  return [...out.values()];
}

const valueBatch = 200;

/**
 * Values the invoices that writes since the last valuation marked (their lines, discount or
 * work changed, or they arrived by a merge or an import), inside the caller's transaction:
 * every write that changes an invoice calls it before it commits.
 */
export async function revalueInvoices(tx: DbHandle): Promise<void> {
  const stale = await tx.all<{ invoice_id: number }>('select invoice_id from time_value_stale');
  if (stale.length === 0) return;
  // A first merge or the step that first stores values may hold years of invoices: a few hundred at a
  // time keeps each statement's rows and text small.
  const ids = stale.map((r) => r.invoice_id);
  for (let at = 0; at < ids.length; at += valueBatch) await valueInvoices(tx, ids.slice(at, at + valueBatch));
  await tx.run('delete from time_value_stale');
}

/**
 * Writes the value of every billable entry of the invoices: each invoice's time lines shared
 * over its entries, net of its share of the discount. An entry valued before keeps how it
 * was billed (its project, task, rate and counted seconds), so a later move or a new rounding
 * step changes nothing it was billed; new work is counted as the builder counts it.
 */
async function valueInvoices(tx: DbHandle, invoiceIds: readonly number[]): Promise<void> {
  const { roundTo } = await getPrefs(tx);
  const ids = JSON.stringify(invoiceIds);
  const entries = await tx.all<InvoicedEntry & { currency: string }>(
    'select e.id, e.invoice_id, i.currency, coalesce(v.billed_project_id, e.project_id) as project_id, ' +
      'coalesce(v.billed_task_id, e.task_id) as task_id, coalesce(v.billed_rate_cents, e.rate_cents, 0) as rate, ' +
      `coalesce(v.billed_seconds, ${roundUpSql('e.seconds', roundTo)}) as billed ` +
      'from time_entries e join invoices i on i.id = e.invoice_id left join time_values v on v.entry_id = e.id ' +
      'where e.billable = 1 and e.invoice_id in (select value from json_each(?)) ' +
      'order by e.invoice_id, e.spent_date, e.created_at, e.id',
    [ids],
  );
  await tx.run('delete from time_values where invoice_id in (select value from json_each(?))', [ids]);
  if (entries.length === 0) return;
  // The names the builder wrote into its lines, read once rather than with every entry.
  const names = async (table: 'projects' | 'tasks', of: number[]) =>
    new Map(
      (await tx.all<{ id: number; name: string }>(`select id, name from ${table} where id in (select value from json_each(?))`, [JSON.stringify(of)])).map(
        (r) => [r.id, String(r.name ?? '')],
      ),
    );
  const projectNames = await names('projects', [...new Set(entries.map((e) => e.project_id))]);
  const taskNames = await names('tasks', [...new Set(entries.map((e) => e.task_id))]);
  for (const e of entries) {
    e.project = projectNames.get(e.project_id) ?? '';
    e.task = taskNames.get(e.task_id) ?? '';
  }
  const lines = await tx.all<TimeLine>(
    'select l.invoice_id, l.kind, l.description, l.quantity, l.unit_cents, l.amount_cents, l.project_id ' +
      'from invoice_lines l where l.invoice_id in (select value from json_each(?)) order by l.invoice_id, l.sort, l.id',
    [ids],
  );
  const linesOf = new Map<number, TimeLine[]>();
  for (const line of lines) (linesOf.get(line.invoice_id) ?? linesOf.set(line.invoice_id, []).get(line.invoice_id)!).push(line);
  const discounts = new Map(
    (await tx.all<{ id: number; discount_rate: number | null }>('select id, discount_rate from invoices where id in (select value from json_each(?))', [ids])).map(
      (r) => [r.id, discountPercent(r.discount_rate)],
    ),
  );

  const rows: (number | string)[][] = [];
  let start = 0;
  while (start < entries.length) {
    let end = start;
    const invoiceId = entries[start]!.invoice_id;
    while (end < entries.length && entries[end]!.invoice_id === invoiceId) end += 1;
    const own = entries.slice(start, end);
    const currency = own[0]!.currency;
    const all = linesOf.get(invoiceId) ?? [];
    const shares = netOfDiscount(
      shareInvoice(
        own,
        all.filter((line) => line.kind === 'Service'),
        currency,
      ),
      all,
      discounts.get(invoiceId) ?? 0,
      currency,
    );
    own.forEach((e, i) => rows.push([e.id, invoiceId, currency, e.project_id, e.task_id, e.rate, Number(e.billed ?? 0), shares[i]!]));
    start = end;
  }
  await tx.run(
    'insert into time_values (entry_id, invoice_id, currency, billed_project_id, billed_task_id, billed_rate_cents, billed_seconds, cents) ' +
      `select ${[0, 1, 2, 3, 4, 5, 6, 7].map((i) => `json_extract(value, '$[${i}]')`).join(', ')} from json_each(?)`,
    [JSON.stringify(rows)],
  );
}

/**
 * The shares less the time's part of the invoice's discount: the discount as the invoice's
 * totals round it, in the proportion of the time's lines to every line, shared as the time is.
 */
function netOfDiscount(shares: number[], lines: readonly TimeLine[], rate: number, currency: string): number[] {
  if (rate === 0) return shares;
  const subtotal = lines.reduce((sum, line) => sum + unitRound(Number(line.amount_cents), currency), 0);
  const time = shares.reduce((a, b) => a + b, 0);
  if (subtotal === 0 || time === 0) return shares;
  const discount = unitRound((subtotal * rate) / 100, currency);
  const net = time - unitRound((discount * time) / subtotal, currency);
  return spreadCents(net, shares, currency);
}

/** An entry as the builder's groupings read it. */
const grouped = (e: InvoicedEntry): GroupedEntry => ({
  id: e.id,
  projectId: e.project_id,
  taskId: e.task_id,
  project: e.project,
  task: e.task,
  rate: e.rate,
});

interface EntryGroup {
  text: string;
  projectId: number | null;
  rate: number;
  billed: number;
  members: number[];
}

interface Matching {
  /** The line each group takes, or -1. */
  taken: number[];
  groups: EntryGroup[];
  /** Entries whose group found its line, and lines found. */
  entries: number;
  lines: number;
}

const firstLine = (text: string): string => text.split('\n', 1)[0]!.trim();

const fits = (line: TimeLine, g: EntryGroup) => line.unit_cents === g.rate && (line.project_id ?? null) === g.projectId;

/**
 * Finds each group's line: the same rate and project, then the builder's first
 * line and hours, the first line alone, or the hours alone, in that order.
 */
function matchLines(entries: readonly InvoicedEntry[], lines: readonly TimeLine[], groupOf: (e: GroupedEntry) => GroupKey): Matching {
  const byKey = new Map<string, EntryGroup>();
  entries.forEach((e, i) => {
    const { key, text, projectId } = groupOf(grouped(e));
    let group = byKey.get(key);
    if (group === undefined) byKey.set(key, (group = { text, projectId, rate: e.rate, billed: 0, members: [] }));
    group.billed += Number(e.billed ?? 0);
    group.members.push(i);
  });
  const groups = [...byKey.values()];
  const used = new Set<number>();
  const taken = groups.map(() => -1);
  const sameText = (line: TimeLine, g: EntryGroup) => firstLine(line.description) === g.text;
  const sameHours = (line: TimeLine, g: EntryGroup) => Number(line.quantity) === secondsToInvoiceHours(g.billed);
  for (const test of [
    (line: TimeLine, g: EntryGroup) => sameText(line, g) && sameHours(line, g),
    sameText,
    sameHours,
  ]) {
    groups.forEach((g, k) => {
      if (taken[k] !== -1) return;
      const at = lines.findIndex((line, j) => !used.has(j) && fits(line, g) && test(line, g));
      if (at === -1) return;
      used.add(at);
      taken[k] = at;
    });
  }
  const found = groups.reduce((n, g, k) => n + (taken[k] !== -1 ? g.members.length : 0), 0);
  return { taken, groups, entries: found, lines: used.size };
}

/** Each entry's share of the invoice's time lines, in the order given. */
function shareInvoice(entries: readonly InvoicedEntry[], lines: readonly TimeLine[], currency: string): number[] {
  let best: Matching | null = null;
  for (const [, groupOf] of groupings) {
    const m = matchLines(entries, lines, groupOf);
    if (best === null || m.entries > best.entries || (m.entries === best.entries && m.lines > best.lines)) best = m;
    if (m.entries === entries.length && m.lines === lines.length) break;
  }
  const { taken, groups } = best!;
  // What each set of entries shares, summed first so that a set shares once and each row is off its part by one unit at most.
  const buckets = new Map<string, { members: number[]; cents: number }>();
  const share = (cents: number, members: readonly number[]) => {
    const sorted = [...members].sort((a, b) => a - b);
    const key = sorted.join(',');
    const bucket = buckets.get(key);
    if (bucket) bucket.cents += cents;
    else buckets.set(key, { members: sorted, cents });
  };
  groups.forEach((g, k) => {
    if (taken[k] !== -1) share(lines[taken[k]!]!.amount_cents, g.members);
  });
  // The time lines no group told as its own (a line the user split or retyped, one added by hand for
  // these projects): each goes to the groups of its rate and project, first those without a line of
  // their own, else to the entries that have none, else to all, by seconds.
  const used = new Set(taken);
  const projects = new Set(entries.map((e) => e.project_id));
  const unmatched = groups.filter((_, k) => taken[k] === -1);
  const rest = unmatched.flatMap((g) => g.members);
  lines.forEach((line, j) => {
    if (used.has(j) || (line.project_id !== null && !projects.has(line.project_id))) return;
    const open = unmatched.filter((g) => fits(line, g));
    const any = open.length > 0 ? open : groups.filter((g) => fits(line, g));
    const members = any.length > 0 ? any.flatMap((g) => g.members) : rest.length > 0 ? rest : entries.map((_, i) => i);
    share(line.amount_cents, members);
  });
  const shares = entries.map(() => 0);
  for (const { members, cents } of buckets.values()) {
    const weights = members.map((i) => Number(entries[i]!.billed ?? 0));
    spreadCents(cents, weights, currency).forEach((part, m) => (shares[members[m]!] = shares[members[m]!]! + part));
  }
  return shares;
}

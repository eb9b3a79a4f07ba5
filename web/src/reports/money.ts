// Reports on money: expenses, receivables aging, budgets, profitability and
// payments. Read only; every currency stays apart, nothing is converted.

import { budgetStatusesOf, type BudgetStatus } from '../clients/budgets';
import { listProjects } from '../clients/projects';
import { listInvoices } from '../invoicing/invoices';
import { daysBetween } from '../lib/days';
import type { DbHandle, SqlParam } from '../platform/types';
import { addAmount, type CurrencyAmounts, type DateRange } from './ranges';
import { groupedValues } from '../lib/time-value';
import { projectLabelSql, timeJoinSql } from './time';

const byLabel = (a: { label: string }, b: { label: string }) => a.label.localeCompare(b.label);

// Expenses x with their project p, its client c and their category k.
const expenseJoinSql =
  'from expenses x join projects p on p.id = x.project_id join clients c on c.id = p.client_id ' +
  'join expense_categories k on k.id = x.category_id';

export type ExpenseGrouping = 'client' | 'project' | 'category';

const expenseGroups: Record<ExpenseGrouping, { id: string; label: string }> = {
  client: { id: 'c.id', label: 'c.name' },
  project: { id: 'p.id', label: projectLabelSql },
  category: { id: 'k.id', label: 'k.name' },
};

export interface ExpenseReportRow {
  label: string;
  amountCents: CurrencyAmounts;
  billableCents: CurrencyAmounts;
}

/** Expenses in the range per client, project or category, archived ones too; by label. */
export async function expensesReport(db: DbHandle, range: DateRange, grouping: ExpenseGrouping): Promise<ExpenseReportRow[]> {
  const group = expenseGroups[grouping];
  if (group === undefined) throw new Error(`There is no expense report by ${String(grouping)}.`);
  const sums = await db.all<{ id: number; label: string; currency: string; amount: number; billable: number }>(
    `select ${group.id} as id, ${group.label} as label, c.currency, sum(x.amount_cents) as amount, ` +
      'sum(case when x.billable = 1 then x.amount_cents else 0 end) as billable ' +
      `${expenseJoinSql} where x.spent_date between ? and ? group by ${group.id}, c.currency`,
    [range.from, range.to],
  );
  const rows = new Map<number, ExpenseReportRow>();
  for (const s of sums) {
    let row = rows.get(s.id);
    if (row === undefined) rows.set(s.id, (row = { label: String(s.label ?? ''), amountCents: {}, billableCents: {} }));
    addAmount(row.amountCents, s.currency, Number(s.amount ?? 0));
    addAmount(row.billableCents, s.currency, Number(s.billable ?? 0));
  }
  return [...rows.values()].sort(byLabel);
}

/** The aging buckets, in order; the labels hold an en dash. */
export const agingBuckets = ['Current', '1–30 days', '31–60 days', '61–90 days', 'Over 90 days'] as const;

export type AgingBucket = (typeof agingBuckets)[number];

export interface AgingRow {
  id: number;
  number: string;
  client: string;
  dueDate: string;
  daysOverdue: number;
  balanceCents: number;
  currency: string;
  bucket: AgingBucket;
}

export interface AgingReport {
  buckets: { label: AgingBucket; amounts: CurrencyAmounts }[];
  rows: AgingRow[];
}

function agingBucket(daysPast: number): AgingBucket {
  if (daysPast <= 0) return agingBuckets[0];
  if (daysPast <= 30) return agingBuckets[1];
  if (daysPast <= 60) return agingBuckets[2];
  if (daysPast <= 90) return agingBuckets[3];
  return agingBuckets[4];
}

/** Open invoices with a balance on the day, by how long they are past due; in the invoice list's order. */
export async function receivablesAging(db: DbHandle, day: string): Promise<AgingReport> {
  const buckets = agingBuckets.map((label) => ({ label, amounts: {} as CurrencyAmounts }));
  const rows: AgingRow[] = [];
  for (const invoice of await listInvoices(db, day)) {
    // Drafts, paid and closed invoices are owed nothing, whatever their numbers say.
    if (invoice.state !== 'open' || !(invoice.totals.balance > 0)) continue;
    const daysPast = daysBetween(invoice.dueDate, day);
    const bucket = agingBucket(daysPast);
    addAmount(buckets[agingBuckets.indexOf(bucket)]!.amounts, invoice.currency, invoice.totals.balance);
    rows.push({
      id: invoice.id,
      number: invoice.number,
      client: invoice.clientName,
      dueDate: invoice.dueDate,
      daysOverdue: Math.max(0, daysPast),
      balanceCents: invoice.totals.balance,
      currency: invoice.currency,
      bucket,
    });
  }
  return { buckets, rows };
}

export interface BudgetReportRow extends BudgetStatus {
  projectId: number;
  project: string;
  client: string;
  currency: string;
}

/** In the project list's order (client, then project name); the day decides the month of monthly budgets. */
export async function budgetReport(db: DbHandle, day: string): Promise<BudgetReportRow[]> {
  const rows: BudgetReportRow[] = [];
  // A project of an archived client is archived too, even where its own flag was never set.
  const archivedClients = new Set(
    (await db.all<{ id: number }>('select id from clients where archived <> 0')).map((row) => Number(row.id)),
  );
  const budgeted = (await listProjects(db, { archived: false })).filter((p) => p.budgetBy !== 'none' && !archivedClients.has(p.clientId));
  const statuses = await budgetStatusesOf(db, budgeted, day);
  budgeted.forEach((project, i) => {
    rows.push({ projectId: project.id, project: project.name, client: project.clientName, currency: project.currency, ...statuses[i]! });
  });
  return rows;
}

export type ProfitGrouping = 'client' | 'project';

export interface ProfitRow {
  /** The group's id and the currency: "12|EUR". */
  key: string;
  label: string;
  currency: string;
  revenueCents: number;
  costCents: number;
  profitCents: number;
  /** Profit over cost, a fraction; null without a cost. */
  returnOnCost: number | null;
  /** Whether the row's first contribution came from a fixed-fee project. */
  fixed: boolean;
}

export interface ProfitReport {
  rows: ProfitRow[];
  /** Entries in the range with time and no cost rate. */
  missingCostEntries: number;
}

export interface ProfitOptions {
  includeFixed?: boolean;
}

const profitGroups: Record<ProfitGrouping, { id: string; label: string; of: (v: { clientId: number; projectId: number }) => number }> = {
  client: { id: 'c.id', label: 'c.name', of: (v) => v.clientId },
  project: { id: 'p.id', label: projectLabelSql, of: (v) => v.projectId },
};

/** Revenue against the cost of time and expenses, per client or project and currency; most profit first. */
export async function profitabilityReport(
  db: DbHandle,
  range: DateRange,
  grouping: ProfitGrouping,
  options: ProfitOptions = {},
): Promise<ProfitReport> {
  const group = profitGroups[grouping];
  if (group === undefined) throw new Error(`There is no profitability report by ${String(grouping)}.`);
  const includeFixed = options.includeFixed !== false;
  const noFixed = includeFixed ? '' : " and p.project_type <> 'fixed'";
  const inRange: SqlParam[] = [range.from, range.to];

  const rows = new Map<string, ProfitRow>();
  const add = (id: number, label: string, currency: string, fixed: boolean, revenue: number, cost: number) => {
    const key = `${id}|${currency}`;
    let row = rows.get(key);
    if (row === undefined) {
      row = { key, label, currency, revenueCents: 0, costCents: 0, profitCents: 0, returnOnCost: null, fixed };
      rows.set(key, row);
    }
    row.revenueCents += revenue;
    row.costCents += cost;
  };

  // Each entry's cost is rounded on its own.
  const time = await db.all<{
    id: number;
    label: string;
    currency: string;
    fixed: number;
    cost: number;
  }>(
    `select ${group.id} as id, ${group.label} as label, c.currency, (p.project_type = 'fixed') as fixed, ` +
      'sum(round(e.seconds * coalesce(e.cost_cents, 0) / 3600.0)) as cost ' +
      `${timeJoinSql} where e.spent_date between ? and ?${noFixed} ` +
      `group by ${group.id}, c.currency, p.project_type = 'fixed'`,
    inRange,
  );
  const labels = new Map<number, string>();
  for (const t of time) {
    labels.set(t.id, String(t.label ?? ''));
    add(t.id, String(t.label ?? ''), t.currency, t.fixed === 1, 0, Number(t.cost ?? 0));
  }
  // Revenue is what the time is worth by the one rule: invoiced time as billed, the rest as the builder would bill it.
  // Fixed-fee time brings none: those projects earn their fee.
  const values = await groupedValues(db, { sql: "e.spent_date between ? and ? and p.project_type <> 'fixed'", params: inRange });
  for (const v of values) {
    const id = group.of(v);
    add(id, labels.get(id) ?? '', v.currency, false, v.cents, 0);
  }

  const expenses = await db.all<{ id: number; label: string; currency: string; fixed: number; amount: number; billable: number }>(
    `select ${group.id} as id, ${group.label} as label, c.currency, (p.project_type = 'fixed') as fixed, ` +
      'sum(x.amount_cents) as amount, sum(case when x.billable = 1 then x.amount_cents else 0 end) as billable ' +
      `${expenseJoinSql} where x.spent_date between ? and ?${noFixed} group by ${group.id}, c.currency, p.project_type = 'fixed'`,
    inRange,
  );
  for (const x of expenses) {
    const fixed = x.fixed === 1;
    add(x.id, String(x.label ?? ''), x.currency, fixed, fixed ? 0 : Number(x.billable ?? 0), Number(x.amount ?? 0));
  }

  if (includeFixed) {
    // The amounts as the lines hold them, before the invoice's discount and taxes; products are not the fee.
    const fees = await db.all<{ id: number; label: string; currency: string; amount: number }>(
      `select ${group.id} as id, ${group.label} as label, i.currency, sum(l.amount_cents) as amount ` +
        'from invoice_lines l join invoices i on i.id = l.invoice_id join projects p on p.id = l.project_id ' +
        "join clients c on c.id = p.client_id where p.project_type = 'fixed' and i.state <> 'draft' " +
        "and i.issue_date between ? and ? and l.kind is not 'Product' group by " +
        `${group.id}, i.currency`,
      inRange,
    );
    for (const f of fees) add(f.id, String(f.label ?? ''), f.currency, true, Number(f.amount ?? 0), 0);
  }

  const [missing] = await db.all<{ n: number }>(
    `select count(*) as n ${timeJoinSql} where e.spent_date between ? and ?${noFixed} and e.seconds > 0 and e.cost_cents is null`,
    inRange,
  );

  const list = [...rows.values()];
  for (const row of list) {
    row.profitCents = row.revenueCents - row.costCents;
    row.returnOnCost = row.costCents > 0 ? row.profitCents / row.costCents : null;
  }
  list.sort((a, b) => b.profitCents - a.profitCents || byLabel(a, b));
  return { rows: list, missingCostEntries: Number(missing?.n ?? 0) };
}

export interface PaymentRow {
  id: number;
  invoiceId: number;
  number: string;
  client: string;
  amountCents: number;
  paidDate: string;
  method: string;
  notes: string;
  currency: string;
}

export interface PaymentsReport {
  rows: PaymentRow[];
  totals: CurrencyAmounts;
}

/**
 * Money received in the range, newest first. A payment drawn from a retainer
 * is left out: that money already came in as a payment of the retainer's invoice.
 */
export async function paymentsReport(db: DbHandle, range: DateRange): Promise<PaymentsReport> {
  const found = await db.all<{
    id: number;
    invoice_id: number;
    number: string;
    client: string;
    amount_cents: number;
    paid_date: string;
    method: string;
    notes: string;
    currency: string;
  }>(
    'select y.id, y.invoice_id, i.number, c.name as client, y.amount_cents, y.paid_date, y.method, y.notes, i.currency ' +
      'from payments y join invoices i on i.id = y.invoice_id join clients c on c.id = i.client_id ' +
      'where y.paid_date between ? and ? and y.retainer_id is null order by y.paid_date desc, y.id desc',
    [range.from, range.to],
  );
  const totals: CurrencyAmounts = {};
  const rows = found.map((y) => {
    addAmount(totals, y.currency, y.amount_cents);
    return {
      id: y.id,
      invoiceId: y.invoice_id,
      number: y.number,
      client: y.client,
      amountCents: y.amount_cents,
      paidDate: y.paid_date,
      method: y.method,
      notes: y.notes,
      currency: y.currency,
    };
  });
  return { rows, totals };
}

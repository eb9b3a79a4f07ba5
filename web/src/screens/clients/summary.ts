// One project's standing: its time, costs, what is still to invoice, budgets,
// the last twelve weeks, the tasks and the invoices that bill it. Read only,
// in a few grouped queries whatever the number of entries.

import { addDays, startOfWeek } from '../../lib/days';
import { timeValueCents } from '../../lib/durations';
import { getWeekStartsOn } from '../../lib/settings';
import { groupedValues, readyToBillSql } from '../../lib/time-value';
import { fixedFeeRemaining } from '../../invoicing';
import type { DbHandle } from '../../platform/types';
import { type BudgetStatus, getBudgetStatus, getProject, getTaskBudgets, type Project, type TaskBudget } from '../../clients';

export interface ProjectTaskTotal {
  taskId: number;
  name: string;
  seconds: number;
  billableSeconds: number;
  /** What the task's billable time is worth, as invoiced or as the builder would bill it; 0 unless time and materials. */
  billableCents: number;
}

export interface WeekTotal {
  /** The day the week starts on. */
  week: string;
  seconds: number;
  billableSeconds: number;
}

export interface ProjectInvoiceRow {
  id: number;
  number: string;
  issueDate: string;
  /** Only this project's lines on the invoice. */
  amountCents: number;
  state: string;
}

export interface ProjectSummary {
  project: Project;
  seconds: number;
  billableSeconds: number;
  timeCostCents: number;
  expensesCents: number;
  costCents: number;
  missingCostEntries: number;
  uninvoicedCents: number;
  invoicedCents: number;
  feeInvoicedCents: number;
  feeRemainingCents: number;
  budget: BudgetStatus;
  taskBudgets: TaskBudget[];
  tasks: ProjectTaskTotal[];
  weeks: WeekTotal[];
  invoices: ProjectInvoiceRow[];
}

export const projectGoneMessage = 'That project no longer exists.';

const unbilledSql = 'billable = 1 and invoice_id is null and billed_elsewhere = 0';

const n = (value: unknown): number => Number(value ?? 0);

export async function getProjectSummary(db: DbHandle, projectId: number, today: string): Promise<ProjectSummary> {
  const project = await getProject(db, projectId);
  if (project === null) throw new Error(projectGoneMessage);
  const tm = project.type === 'tm';

  // Each entry's cost is rounded to whole cents on its own (SQLite's round goes half away from zero).
  const [time] = await db.all(
    'select sum(seconds) as seconds, sum(case when billable = 1 then seconds else 0 end) as billable, ' +
      'sum(round(seconds * coalesce(cost_cents, 0) / 3600.0)) as cost, ' +
      'sum(case when cost_cents is null and seconds > 0 then 1 else 0 end) as missing ' +
      'from time_entries where project_id = ?',
    [projectId],
  );
  const [money] = await db.all(
    'select (select sum(amount_cents) from expenses where project_id = ?) as expenses, ' +
      `(select sum(amount_cents) from expenses where project_id = ? and ${unbilledSql}) as unbilled, ` +
      // The time as its invoices billed it, net of their discounts, wherever its entries now are; other lines
      // (fees, expenses, service lines of invoices without tracked time) as they stand.
      '(select sum(v.cents) from time_values v join time_entries e on e.id = v.entry_id where e.project_id = ?) as time_invoiced, ' +
      "(select sum(l.amount_cents) from invoice_lines l where l.project_id = ? and (l.kind <> 'Service' or " +
      'not exists (select 1 from time_values v where v.invoice_id = l.invoice_id))) as invoiced, ' +
      "(select sum(amount_cents) from invoice_lines where project_id = ? and kind = 'Fixed fee') as fee",
    [projectId, projectId, projectId, projectId, projectId],
  );

  // What the builder would bill for the time still to invoice.
  let unbilledTimeCents = 0;
  if (tm) {
    const groups = await groupedValues(db, { sql: `e.project_id = ? and ${readyToBillSql}`, params: [projectId] }, { notInvoiced: true });
    for (const group of groups) unbilledTimeCents += group.cents;
  }

  const tasks = await taskTotals(db, projectId, tm, project.currency);
  const weeks = await weekTotals(db, projectId, today);
  const invoiceRows = await db.all(
    'select i.id, i.number, i.issue_date, i.state, sum(l.amount_cents) as amount from invoice_lines l ' +
      'join invoices i on i.id = l.invoice_id where l.project_id = ? group by i.id order by i.issue_date desc, i.id desc',
    [projectId],
  );

  const timeCostCents = n(time?.cost);
  const expensesCents = n(money?.expenses);
  return {
    project,
    seconds: n(time?.seconds),
    billableSeconds: n(time?.billable),
    timeCostCents,
    expensesCents,
    costCents: timeCostCents + expensesCents,
    missingCostEntries: n(time?.missing),
    uninvoicedCents: unbilledTimeCents + n(money?.unbilled),
    invoicedCents: n(money?.time_invoiced) + n(money?.invoiced),
    feeInvoicedCents: n(money?.fee),
    feeRemainingCents: project.type === 'fixed' ? await fixedFeeRemaining(db, projectId) : 0,
    budget: await getBudgetStatus(db, projectId, today),
    taskBudgets: await getTaskBudgets(db, projectId, today),
    tasks,
    weeks,
    invoices: invoiceRows.map((row) => ({
      id: n(row.id),
      number: String(row.number ?? ''),
      issueDate: String(row.issue_date ?? ''),
      amountCents: n(row.amount),
      state: String(row.state ?? ''),
    })),
  };
}

/** All time per task, the tasks in the order of their largest rate group. */
async function taskTotals(db: DbHandle, projectId: number, tm: boolean, currency: string): Promise<ProjectTaskTotal[]> {
  const groups = await db.all(
    'select e.task_id, t.name, coalesce(e.rate_cents, 0) as rate, sum(e.seconds) as seconds, ' +
      'sum(case when e.billable = 1 then e.seconds else 0 end) as billable, ' +
      'sum(case when e.billable = 1 and e.invoice_id is null then e.seconds else 0 end) as open ' +
      'from time_entries e join tasks t on t.id = e.task_id where e.project_id = ? ' +
      'group by e.task_id, coalesce(e.rate_cents, 0) order by seconds desc, e.task_id',
    [projectId],
  );
  const byTask = new Map<number, ProjectTaskTotal>();
  for (const group of groups) {
    const taskId = n(group.task_id);
    let total = byTask.get(taskId);
    if (total === undefined) {
      total = { taskId, name: String(group.name ?? ''), seconds: 0, billableSeconds: 0, billableCents: 0 };
      byTask.set(taskId, total);
    }
    total.seconds += n(group.seconds);
    total.billableSeconds += n(group.billable);
    // Time not yet invoiced by its seconds as tracked, not rounded to the step.
    if (tm) total.billableCents += timeValueCents(n(group.open), n(group.rate), currency);
  }
  if (tm) {
    const invoiced = await db.all(
      'select e.task_id, sum(v.cents) as cents from time_values v join time_entries e on e.id = v.entry_id ' +
        'where e.project_id = ? and e.billable = 1 group by e.task_id',
      [projectId],
    );
    for (const value of invoiced) {
      const total = byTask.get(n(value.task_id));
      if (total) total.billableCents += n(value.cents);
    }
  }
  return [...byTask.values()];
}

/** Twelve weeks ending with the one holding today, oldest first. */
async function weekTotals(db: DbHandle, projectId: number, today: string): Promise<WeekTotal[]> {
  const weekStart = await getWeekStartsOn(db);
  const thisWeek = startOfWeek(today, weekStart);
  const first = addDays(thisWeek, -77);
  const weeks: WeekTotal[] = Array.from({ length: 12 }, (_, k) => ({ week: addDays(first, 7 * k), seconds: 0, billableSeconds: 0 }));
  const index = new Map(weeks.map((w, k) => [w.week, k]));
  const days = await db.all(
    'select spent_date, sum(seconds) as seconds, sum(case when billable = 1 then seconds else 0 end) as billable ' +
      'from time_entries where project_id = ? and spent_date between ? and ? group by spent_date',
    [projectId, first, addDays(thisWeek, 6)],
  );
  for (const day of days) {
    const k = index.get(startOfWeek(String(day.spent_date), weekStart));
    if (k === undefined) continue;
    weeks[k]!.seconds += n(day.seconds);
    weeks[k]!.billableSeconds += n(day.billable);
  }
  return weeks;
}

// How much of a project's budget is used: hours, hours per task, or money,
// for all time or from the first of the month. Read only; budgets are set on
// the project itself.

import type { DbHandle } from '../platform/types';
import { getProject, type BudgetBy, type Project } from './projects';

export type BudgetLevel = 'ok' | 'warn' | 'over';

export interface BudgetStatus {
  by: BudgetBy;
  /** Seconds for the hour kinds, cents for `fees`. */
  used: number;
  budget: number;
  /** Used over budget, to 0.001. */
  ratio: number;
  level: BudgetLevel;
  alertPct: number | null;
  monthly: boolean;
}

export interface TaskBudget {
  taskId: number;
  name: string;
  used: number;
  budget: number;
  ratio: number;
  level: BudgetLevel;
}

/** Below the alert percentage `ok`, from it `warn`, from the whole budget `over`; no alert of its own warns at 80 %. */
export function budgetLevel(used: number, budget: number, alertPct: number | null | undefined): { ratio: number; level: BudgetLevel } {
  const r = budget > 0 ? used / budget : used > 0 ? Infinity : 0;
  const threshold = typeof alertPct === 'number' && alertPct > 0 ? Math.min(100, alertPct) / 100 : 0.8;
  const level: BudgetLevel = r >= 1 ? 'over' : r >= threshold ? 'warn' : 'ok';
  // Anything used of no budget at all reads as the whole of it.
  return { ratio: Number.isFinite(r) ? Math.floor(r * 1000 + 0.5) / 1000 : 1, level };
}

/** The first day the budget counts: the month's first for a monthly budget, else before every day. */
export function budgetWindowStart(project: Pick<Project, 'budgetMonthly'>, day?: string | null): string {
  return project.budgetMonthly && day ? `${day.slice(0, 7)}-01` : '0000-00-00';
}

const noBudget: BudgetStatus = { by: 'none', used: 0, budget: 0, ratio: 0, level: 'ok', alertPct: null, monthly: false };

async function sumOf(db: DbHandle, sql: string, params: readonly (string | number)[]): Promise<number> {
  const [row] = await db.all<{ n: number | null }>(sql, params);
  return Number(row?.n ?? 0);
}

/** The budget status of a project on a day (today for every caller); no budget for a missing project. */
export async function getBudgetStatus(db: DbHandle, projectId: number, day: string): Promise<BudgetStatus> {
  return budgetStatusOf(db, await getProject(db, projectId), day);
}

/** The same for a project already read. */
export async function budgetStatusOf(db: DbHandle, project: Project | null, day: string): Promise<BudgetStatus> {
  return (await budgetStatusesOf(db, [project], day))[0]!;
}

/**
 * The budget status of each project already read, in their order. The time of
 * every fee budget is valued together, once for the monthly ones and once for
 * the others, so that a list of projects reads each invoice's entries once.
 */
export async function budgetStatusesOf(db: DbHandle, projects: readonly (Project | null)[], day: string): Promise<BudgetStatus[]> {
  const feeTime = new Map<number, number>();
  for (const monthly of [true, false]) {
    const ids = projects.filter((p): p is Project => p !== null && p.budgetBy === 'fees' && p.budgetMonthly === monthly).map((p) => p.id);
    if (ids.length === 0) continue;
    // Invoiced time at what its invoice billed for it; the rest each entry at its own rate, to the cent.
    const time = await db.all<{ project_id: number; cents: number }>(
      'select e.project_id, sum(case when e.invoice_id is null then round(e.seconds * coalesce(e.rate_cents, 0) / 3600.0) ' +
        'else coalesce(v.cents, 0) end) as cents from time_entries e left join time_values v on v.entry_id = e.id ' +
        'where e.billable = 1 and e.project_id in (select value from json_each(?)) and e.spent_date >= ? group by e.project_id',
      [JSON.stringify(ids), budgetWindowStart({ budgetMonthly: monthly }, day)],
    );
    for (const group of time) feeTime.set(group.project_id, Number(group.cents ?? 0));
  }
  const statuses: BudgetStatus[] = [];
  for (const project of projects) statuses.push(await statusOf(db, project, day, feeTime));
  return statuses;
}

async function statusOf(db: DbHandle, project: Project | null, day: string, feeTime: ReadonlyMap<number, number>): Promise<BudgetStatus> {
  if (project === null || project.budgetBy === 'none') return { ...noBudget };
  const projectId = project.id;
  const start = budgetWindowStart(project, day);
  let used: number;
  let budget: number;
  if (project.budgetBy === 'hours' || project.budgetBy === 'task_hours') {
    // Every entry counts: billable or not, invoiced or not, everybody's, a running timer with what it stored.
    used = await sumOf(db, 'select sum(seconds) as n from time_entries where project_id = ? and spent_date >= ?', [
      projectId,
      start,
    ]);
    budget =
      project.budgetBy === 'hours'
        ? (project.budgetSeconds ?? 0)
        : // Rows of archived tasks count too, unlike the project's task list.
          await sumOf(db, 'select sum(budget_seconds) as n from project_tasks where project_id = ?', [projectId]);
  } else {
    used =
      (feeTime.get(projectId) ?? 0) +
      (await sumOf(db, 'select sum(amount_cents) as n from expenses where project_id = ? and billable = 1 and spent_date >= ?', [
        projectId,
        start,
      ]));
    budget = project.budgetCents ?? 0;
  }
  return {
    by: project.budgetBy,
    used,
    budget,
    ...budgetLevel(used, budget, project.budgetAlertPct),
    alertPct: project.budgetAlertPct,
    monthly: project.budgetMonthly,
  };
}

/** Per task of a project budgeted by task hours: the active tasks that have a budget, by name. */
export async function getTaskBudgets(db: DbHandle, projectId: number, day: string): Promise<TaskBudget[]> {
  const project = await getProject(db, projectId);
  if (project === null || project.budgetBy !== 'task_hours') return [];
  const rows = await db.all<{ task_id: number; n: number }>(
    'select task_id, sum(seconds) as n from time_entries where project_id = ? and spent_date >= ? group by task_id',
    [projectId, budgetWindowStart(project, day)],
  );
  const usedByTask = new Map(rows.map((row) => [Number(row.task_id), Number(row.n ?? 0)]));
  return project.tasks
    .filter((task) => task.budgetSeconds !== null)
    .map((task) => {
      const used = usedByTask.get(task.taskId) ?? 0;
      const budget = task.budgetSeconds as number;
      return { taskId: task.taskId, name: task.name, used, budget, ...budgetLevel(used, budget, project.budgetAlertPct) };
    });
}

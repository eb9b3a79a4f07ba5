// The billable flag and hourly rate that a time entry carries are never typed:
// they follow from its project, its task and the project's row for that task,
// and unbilled time is kept in step whenever one of those changes. Time already
// on an invoice or billed elsewhere keeps the price it was billed at.

import type { Clock, DbHandle, SqlParam } from '../platform/types';

export interface RateChoice {
  billable: boolean;
  /** Cents per hour; null when the time has no hourly price. */
  rateCents: number | null;
}

const notBillable: RateChoice = { billable: false, rateCents: null };

interface RuleRow {
  project_billable: number;
  project_type: string;
  bill_by: string;
  project_rate: number | null;
  task_billable: number;
  task_rate: number | null;
  link_id: number | null;
  link_billable: number | null;
  link_rate: number | null;
}

// The project's row for the task counts whatever the task's archived state.
const ruleSql =
  'select p.billable as project_billable, p.project_type, p.bill_by, p.rate_cents as project_rate, ' +
  't.billable_default as task_billable, t.rate_cents as task_rate, ' +
  'pt.id as link_id, pt.billable as link_billable, pt.rate_cents as link_rate ' +
  'from projects p join tasks t on t.id = ? ' +
  'left join project_tasks pt on pt.project_id = p.id and pt.task_id = t.id ' +
  'where p.id = ?';

/** The flag and rate that time on the project and task gets; a missing project or task is not billable. */
export async function resolveRate(db: DbHandle, projectId: number, taskId: number): Promise<RateChoice> {
  const row = (await db.all<RuleRow>(ruleSql, [taskId, projectId]))[0];
  if (row === undefined || row.project_billable === 0) return notBillable;
  const hasLink = row.link_id !== null;
  const billable = (hasLink ? row.link_billable : row.task_billable) !== 0;
  if (row.project_type === 'fixed') return { billable, rateCents: null };
  let rateCents: number | null = null;
  if (row.bill_by === 'task') rateCents = (hasLink ? row.link_rate : null) ?? row.task_rate;
  else if (row.bill_by === 'project') rateCents = row.project_rate;
  return { billable, rateCents };
}

/**
 * Which unbilled time to re-price. Only these fixed conditions are accepted, so
 * no text from data ever reaches the statement; the value goes in as a parameter.
 */
export type RepriceCondition = 'e.project_id = ?' | 'e.task_id = ?';

const repriceConditions: ReadonlySet<string> = new Set<RepriceCondition>(['e.project_id = ?', 'e.task_id = ?']);

const unbilledSql = 'invoice_id is null and billed_elsewhere = 0';
const unbilledOfE = 'e.invoice_id is null and e.billed_elsewhere = 0';

// NULL counts as -1 on both sides, so a rate of 0 differs from no rate while
// entries already in step are not written and keep their change time.
const repriceSql =
  'update time_entries set billable = ?, rate_cents = ?, updated_at = ? ' +
  `where project_id = ? and task_id = ? and ${unbilledSql} ` +
  'and (billable <> ? or coalesce(rate_cents, -1) <> coalesce(?, -1))';

/**
 * Applies the rate rule again to every unbilled entry matching the condition:
 * every person's, running timers included. Runs inside the caller's
 * transaction when given one, so it sees the caller's uncommitted change.
 */
export async function repriceUnbilledTime(
  db: DbHandle,
  clock: Clock,
  condition: RepriceCondition,
  params: readonly SqlParam[],
): Promise<void> {
  if (!repriceConditions.has(condition)) throw new Error(`Unbilled time can't be re-priced by ${condition}.`);
  await db.tx(async (tx) => {
    const pairs = await tx.all<{ project_id: number; task_id: number }>(
      `select distinct e.project_id, e.task_id from time_entries e where (${condition}) and ${unbilledOfE}`,
      params,
    );
    const now = clock.now();
    for (const { project_id: projectId, task_id: taskId } of pairs) {
      const { billable, rateCents } = await resolveRate(tx, projectId, taskId);
      const flag = billable ? 1 : 0;
      await tx.run(repriceSql, [flag, rateCents, now, projectId, taskId, flag, rateCents]);
    }
  });
}

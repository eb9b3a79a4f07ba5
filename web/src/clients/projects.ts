// Projects and the tasks that may be tracked on them. A project's type, its
// billable flag and its fee are kept consistent by every write here; rates
// of unbilled time follow every change.

import { formatPlain } from '../lib/money';
import type { Clock, DbHandle, Row } from '../platform/types';
import { updateAssignments, type FieldMap } from './assignments';
import { flag, numberOrNull, text, textOrNull } from './rows';
import { stopTimersOnProjects } from './clients';
import { repriceUnbilledTime } from './rates';

export type ProjectType = 'tm' | 'fixed' | 'nonbillable';
export type BillBy = 'project' | 'task' | 'none';
export type BudgetBy = 'none' | 'hours' | 'task_hours' | 'fees';

export interface ProjectTask {
  taskId: number;
  name: string;
  billable: boolean;
  rateCents: number | null;
  budgetSeconds: number | null;
}

export interface Project {
  id: number;
  clientId: number;
  clientName: string;
  clientColor: string;
  currency: string;
  name: string;
  code: string;
  type: ProjectType;
  feeCents: number | null;
  tags: string[];
  billable: boolean;
  billBy: BillBy;
  rateCents: number | null;
  budgetBy: BudgetBy;
  budgetSeconds: number | null;
  budgetCents: number | null;
  budgetMonthly: boolean;
  budgetAlertPct: number | null;
  startsOn: string | null;
  endsOn: string | null;
  notes: string;
  archived: boolean;
  /** Unarchived tasks only, by name. */
  tasks: ProjectTask[];
}

/** True for a project billed by its own hourly rate that has none: its billable hours come to no amount. */
export function lacksRate(project: Pick<Project, 'type' | 'billable' | 'billBy' | 'rateCents'>): boolean {
  return project.type === 'tm' && project.billable && project.billBy === 'project' && project.rateCents === null;
}

export const noRateHint = 'This project has no hourly rate, so its billable time comes to no amount. Set one on the project.';

export interface ProjectInput {
  clientId: number;
  name: string;
  code?: string;
  type?: ProjectType;
  billable?: boolean;
  feeCents?: number | null;
  tags?: readonly string[];
  billBy?: BillBy;
  rateCents?: number | null;
  budgetBy?: BudgetBy;
  budgetSeconds?: number | null;
  budgetCents?: number | null;
  budgetMonthly?: boolean;
  /** Absent: 80. Null: no alert of the project's own. */
  budgetAlertPct?: number | null;
  startsOn?: string | null;
  endsOn?: string | null;
  notes?: string;
  /** Absent: every common, unarchived task. Empty: none. */
  taskIds?: readonly number[];
}

/** The fields an update may change; `archived` true archives on its own, false unarchives. */
export type ProjectPatch = Partial<Omit<ProjectInput, 'taskIds'>> & { archived?: boolean };

export interface ProjectTaskRow {
  taskId: number;
  billable: boolean;
  rateCents?: number | null;
  budgetSeconds?: number | null;
}

/** Refused start or addition of time on an archived project, or on a project of an archived client. */
export class ArchivedProjectError extends Error {
  override name = 'ArchivedProjectError';
  readonly projectName: string;

  constructor(projectName: string) {
    super(`${projectName} is archived. Unarchive it in Projects to track time on it.`);
    this.projectName = projectName;
  }
}

const feeMessage = () => `Enter the fixed fee for this project, like ${formatPlain(2500, 0)}.`;

// The patch as it reaches the SQL: tags already turned into their JSON text.
type StoredPatch = Omit<ProjectPatch, 'tags'> & { tags?: string };

const projectFields: FieldMap<StoredPatch> = {
  clientId: 'client_id',
  name: 'name',
  code: 'code',
  billable: 'billable',
  billBy: 'bill_by',
  rateCents: 'rate_cents',
  type: 'project_type',
  feeCents: 'fee_cents',
  tags: 'tags',
  budgetMonthly: 'budget_monthly',
  budgetBy: 'budget_by',
  budgetSeconds: 'budget_seconds',
  budgetCents: 'budget_cents',
  budgetAlertPct: 'budget_alert_pct',
  startsOn: 'starts_on',
  endsOn: 'ends_on',
  notes: 'notes',
  archived: 'archived',
};

const projectTypes: readonly ProjectType[] = ['tm', 'fixed', 'nonbillable'];

const projectSelectSql =
  'select p.id, p.client_id, c.name as client_name, c.color as client_color, c.currency as client_currency, p.name, ' +
  'p.code, p.project_type, p.fee_cents, p.tags, p.billable, p.bill_by, p.rate_cents, p.budget_by, p.budget_seconds, ' +
  'p.budget_cents, p.budget_monthly, p.budget_alert_pct, p.starts_on, p.ends_on, p.notes, p.archived ' +
  'from projects p join clients c on c.id = p.client_id';




function readType(value: unknown): ProjectType {
  return projectTypes.includes(value as ProjectType) ? (value as ProjectType) : 'tm';
}

function readTags(value: unknown): string[] {
  if (typeof value !== 'string') return [];
  try {
    const parsed: unknown = JSON.parse(value);
    return Array.isArray(parsed) ? parsed.map((tag) => text(tag)) : [];
  } catch {
    return [];
  }
}

export function projectFromRow(row: Row, tasks: ProjectTask[]): Project {
  return {
    id: Number(row.id),
    clientId: Number(row.client_id),
    clientName: text(row.client_name),
    clientColor: text(row.client_color),
    currency: text(row.client_currency),
    name: text(row.name),
    code: text(row.code),
    type: readType(row.project_type),
    feeCents: numberOrNull(row.fee_cents),
    tags: readTags(row.tags),
    billable: flag(row.billable, true),
    billBy: text(row.bill_by) as BillBy,
    rateCents: numberOrNull(row.rate_cents),
    budgetBy: text(row.budget_by) as BudgetBy,
    budgetSeconds: numberOrNull(row.budget_seconds),
    budgetCents: numberOrNull(row.budget_cents),
    budgetMonthly: flag(row.budget_monthly),
    budgetAlertPct: numberOrNull(row.budget_alert_pct),
    startsOn: textOrNull(row.starts_on),
    endsOn: textOrNull(row.ends_on),
    notes: text(row.notes),
    archived: flag(row.archived),
    tasks,
  };
}

/** Trimmed, without empty tags, and without a second spelling of a tag in other letter case. */
export function normalizeTags(tags: readonly string[]): string[] {
  const kept: string[] = [];
  const seen = new Set<string>();
  for (const tag of tags) {
    const trimmed = text(tag).trim();
    const key = trimmed.toLowerCase();
    if (trimmed === '' || seen.has(key)) continue;
    seen.add(key);
    kept.push(trimmed);
  }
  return kept;
}

/** The type a create or update leaves the project with. */
export function resolveProjectType(
  patch: { type?: ProjectType | null; billable?: boolean | null },
  current?: ProjectType | null,
): ProjectType {
  if (patch.type !== undefined && patch.type !== null) return patch.type;
  if (patch.billable === false) return 'nonbillable';
  if (patch.billable === true && current === 'nonbillable') return 'tm';
  return current ?? 'tm';
}

function checkFee(type: ProjectType, fee: number | null | undefined): void {
  if (type === 'fixed' && !(typeof fee === 'number' && fee > 0)) throw new Error(feeMessage());
}

/** Each project's unarchived task rows by task name; every asked id has a list, maybe empty. */
const projectTaskSql =
  'select pt.project_id, pt.task_id, t.name, pt.billable, pt.rate_cents, pt.budget_seconds ' +
  'from project_tasks pt join tasks t on t.id = pt.task_id';

function projectTaskFromRow(row: Row): ProjectTask {
  return {
    taskId: Number(row.task_id),
    name: text(row.name),
    billable: flag(row.billable),
    rateCents: numberOrNull(row.rate_cents),
    budgetSeconds: numberOrNull(row.budget_seconds),
  };
}

export async function loadProjectTasks(db: DbHandle, projectIds: readonly number[]): Promise<Map<number, ProjectTask[]>> {
  const byProject = new Map<number, ProjectTask[]>();
  if (projectIds.length === 0) return byProject;
  for (const id of projectIds) byProject.set(id, []);
  const rows = await db.all(
    `${projectTaskSql} where t.archived = 0 and pt.project_id in (select value from json_each(?)) ` +
      'order by t.name collate nocase, pt.task_id',
    [JSON.stringify(projectIds)],
  );
  for (const row of rows) byProject.get(Number(row.project_id))?.push(projectTaskFromRow(row));
  return byProject;
}

export async function getProject(db: DbHandle, id: number): Promise<Project | null> {
  const [row] = await db.all(`${projectSelectSql} where p.id = ?`, [id]);
  if (row === undefined) return null;
  const tasks = await loadProjectTasks(db, [id]);
  return projectFromRow(row, tasks.get(id) ?? []);
}

/**
 * Projects by client name, then name; `archived` true: archived ones, false: active ones, absent: both;
 * `ids`: only those.
 */
export async function listProjects(
  db: DbHandle,
  options: { clientId?: number; archived?: boolean; ids?: readonly number[] } = {},
): Promise<Project[]> {
  const where: string[] = [];
  const params: (number | string)[] = [];
  if (options.clientId !== undefined) {
    where.push('p.client_id = ?');
    params.push(options.clientId);
  }
  if (options.ids !== undefined) {
    where.push('p.id in (select value from json_each(?))');
    params.push(JSON.stringify(options.ids));
  }
  if (options.archived !== undefined) where.push(options.archived ? 'p.archived <> 0' : 'p.archived = 0');
  const rows = await db.all(
    `${projectSelectSql}${where.length > 0 ? ` where ${where.join(' and ')}` : ''} ` +
      'order by c.name collate nocase, p.name collate nocase, p.id',
    params,
  );
  // The same projects' tasks, chosen by the same conditions rather than by a list of every id.
  const tasks = new Map<number, ProjectTask[]>();
  if (rows.length === 0) return [];
  const taskRows = await db.all(
    `${projectTaskSql} join projects p on p.id = pt.project_id where t.archived = 0` +
      `${where.length > 0 ? ` and ${where.join(' and ')}` : ''} order by t.name collate nocase, pt.task_id`,
    params,
  );
  for (const row of taskRows) {
    const id = Number(row.project_id);
    let list = tasks.get(id);
    if (list === undefined) tasks.set(id, (list = []));
    list.push(projectTaskFromRow(row));
  }
  return rows.map((row) => projectFromRow(row, tasks.get(Number(row.id)) ?? []));
}

/** Whether there is any project at all, archived or not. */
export async function hasAnyProject(db: DbHandle): Promise<boolean> {
  const [row] = await db.all<{ n: number }>('select exists (select 1 from projects) as n');
  return row?.n === 1;
}

export async function createProject(db: DbHandle, clock: Clock, input: ProjectInput): Promise<number> {
  const now = clock.now();
  const type = resolveProjectType(input);
  checkFee(type, input.feeCents);
  return db.tx(async (tx) => {
    const result = await tx.run(
      'insert into projects(client_id, name, code, project_type, fee_cents, tags, billable, bill_by, rate_cents, ' +
        'budget_by, budget_seconds, budget_cents, budget_monthly, budget_alert_pct, starts_on, ends_on, notes, ' +
        'created_at, updated_at) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
      [
        input.clientId,
        text(input.name).trim(),
        input.code ?? '',
        type,
        type === 'fixed' ? (input.feeCents as number) : null,
        JSON.stringify(normalizeTags(input.tags ?? [])),
        type === 'nonbillable' ? 0 : 1,
        input.billBy ?? 'project',
        input.rateCents ?? null,
        input.budgetBy ?? 'none',
        input.budgetSeconds ?? null,
        input.budgetCents ?? null,
        input.budgetMonthly ? 1 : 0,
        input.budgetAlertPct !== undefined ? input.budgetAlertPct : 80,
        input.startsOn ?? null,
        input.endsOn ?? null,
        input.notes ?? '',
        now,
        now,
      ],
    );
    const projectId = result.lastId;
    const addRows =
      'insert into project_tasks(project_id, task_id, billable, created_at, updated_at) ' +
      'select ?, id, billable_default, ?, ? from tasks';
    if (input.taskIds === undefined) {
      await tx.run(`${addRows} where is_common = 1 and archived = 0 order by id`, [projectId, now, now]);
    } else {
      // A repeated id would break the one-row-per-task rule and fail the whole create.
      for (const taskId of new Set(input.taskIds)) await tx.run(`${addRows} where id = ?`, [projectId, now, now, taskId]);
    }
    return projectId;
  });
}

/**
 * Writes the fields present in the patch. A change of type, billable flag or
 * fee brings the other two in line; archiving stops the project's timers;
 * every update that writes re-prices the project's unbilled time.
 */
export async function updateProject(db: DbHandle, clock: Clock, id: number, patch: ProjectPatch): Promise<void> {
  const { tags, ...rest } = patch;
  const fields: StoredPatch = { ...rest };
  if (tags !== undefined) fields.tags = JSON.stringify(normalizeTags(tags));
  const touchesType = patch.type !== undefined || patch.billable !== undefined || patch.feeCents !== undefined;
  if (!touchesType && updateAssignments(fields, projectFields).set === '') return;

  const now = clock.now();
  // Re-pricing stamps the same moment as the update.
  const at: Clock = { now: () => now, today: () => clock.today() };
  await db.tx(async (tx) => {
    if (touchesType) {
      const [current] = await tx.all('select project_type, fee_cents from projects where id = ?', [id]);
      if (current === undefined) throw new Error('That project no longer exists.');
      const type = resolveProjectType(patch, readType(current.project_type));
      const fee = patch.feeCents !== undefined ? patch.feeCents : numberOrNull(current.fee_cents);
      checkFee(type, fee);
      fields.type = type;
      fields.billable = type !== 'nonbillable';
      fields.feeCents = type === 'fixed' ? fee : null;
    }
    const { set, params } = updateAssignments(fields, projectFields);
    if (patch.archived === false) {
      const [owner] = await tx.all(
        'select c.archived from projects p join clients c on c.id = p.client_id where p.id = ?',
        [id],
      );
      if (owner !== undefined && flag(owner.archived)) {
        throw new Error("This project's client is archived. Unarchive the client first, then the project.");
      }
    }
    if (patch.archived === true) await stopTimersOnProjects(tx, now, 'id = ?', [id]);
    await tx.run(`update projects set ${set}, updated_at = ? where id = ?`, [...params, now, id]);
    await repriceUnbilledTime(tx, at, 'e.project_id = ?', [id]);
  });
}

/**
 * Replaces the project's task list. A left-out task that has time on the
 * project keeps its row as it was, since that time still needs its rate.
 */
export async function saveProjectTasks(
  db: DbHandle,
  clock: Clock,
  projectId: number,
  rows: readonly ProjectTaskRow[],
): Promise<void> {
  const now = clock.now();
  const at: Clock = { now: () => now, today: () => clock.today() };
  await db.tx(async (tx) => {
    await tx.run(
      'delete from project_tasks where project_id = ? and task_id not in (select value from json_each(?)) ' +
        'and not exists (select 1 from time_entries e where e.project_id = project_tasks.project_id ' +
        'and e.task_id = project_tasks.task_id)',
      [projectId, JSON.stringify(rows.map((row) => row.taskId))],
    );
    for (const row of rows) {
      await tx.run(
        'insert into project_tasks(project_id, task_id, billable, rate_cents, budget_seconds, created_at, updated_at) ' +
          'values (?, ?, ?, ?, ?, ?, ?) on conflict(project_id, task_id) do update set billable = excluded.billable, ' +
          'rate_cents = excluded.rate_cents, budget_seconds = excluded.budget_seconds, updated_at = excluded.updated_at',
        [projectId, row.taskId, row.billable ? 1 : 0, row.rateCents ?? null, row.budgetSeconds ?? null, now, now],
      );
    }
    await repriceUnbilledTime(tx, at, 'e.project_id = ?', [projectId]);
  });
}

/** Refuses time on an archived project or on a project of an archived client; an unknown id passes. */
export async function assertProjectOpen(db: DbHandle, projectId: number): Promise<void> {
  const [row] = await db.all(
    'select p.name, p.archived, c.archived as client_archived from projects p left join clients c on c.id = p.client_id ' +
      'where p.id = ?',
    [projectId],
  );
  if (row === undefined) return;
  if (flag(row.archived) || flag(row.client_archived)) {
    throw new ArchivedProjectError(text(row.name));
  }
}

// What the project dialog checks and saves, apart from its drawing, so that
// the rules run against a real database in tests.

import { formatPlain, parseMoney, parseNumber, typedDecimal } from '../lib/money';
import type { Clock, DbHandle } from '../platform/types';
import type { Client } from './clients';
import { changedFields, centsToInput } from './forms';
import {
  createProject,
  getProject,
  saveProjectTasks,
  updateProject,
  type BillBy,
  type BudgetBy,
  type Project,
  type ProjectTaskRow,
  type ProjectType,
} from './projects';
import type { Task } from './tasks';

export interface ProjectForm {
  clientId: number | null;
  name: string;
  code: string;
  /** YYYY-MM-DD or ''. */
  startsOn: string;
  endsOn: string;
  type: ProjectType;
  fee: string;
  billBy: BillBy;
  rate: string;
  budgetBy: BudgetBy;
  /** Hours for `hours`, money for `fees`. */
  budgetAmount: string;
  budgetMonthly: boolean;
  alert: string;
  tags: string;
  notes: string;
}

/** One task of the dialog's task table. */
export interface TaskRow {
  taskId: number;
  name: string;
  /** The project uses the task. */
  on: boolean;
  billable: boolean;
  rate: string;
  /** Hours. */
  budget: string;
}

export const projectLinkedGroups = [
  ['type', 'feeCents', 'billBy'],
  ['budgetBy', 'budgetSeconds', 'budgetCents', 'budgetMonthly', 'budgetAlertPct'],
] as const;

export function projectFormFrom(project: Project | undefined, clients: readonly Client[], clientId?: number): ProjectForm {
  if (project) {
    return {
      clientId: project.clientId,
      name: project.name,
      code: project.code,
      startsOn: project.startsOn ?? '',
      endsOn: project.endsOn ?? '',
      type: project.type,
      fee: centsToInput(project.feeCents),
      billBy: project.billBy,
      rate: centsToInput(project.rateCents),
      budgetBy: project.budgetBy,
      budgetAmount:
        project.budgetBy === 'hours' && project.budgetSeconds !== null
          ? String(project.budgetSeconds / 3600)
          : project.budgetBy === 'fees'
            ? centsToInput(project.budgetCents)
            : '',
      budgetMonthly: project.budgetMonthly,
      alert: project.budgetAlertPct === null ? '' : String(project.budgetAlertPct),
      tags: project.tags.join(', '),
      notes: project.notes,
    };
  }
  return {
    clientId: clientId ?? clients[0]?.id ?? null,
    name: '',
    code: '',
    startsOn: '',
    endsOn: '',
    type: 'tm',
    fee: '',
    billBy: 'project',
    rate: '',
    budgetBy: 'none',
    budgetAmount: '',
    budgetMonthly: false,
    alert: '80',
    tags: '',
    notes: '',
  };
}

/** Hours to two decimals without trailing zeros: 36000 s → "10", 5400 s → "1.5". */
function hoursInput(seconds: number | null): string {
  if (seconds === null) return '';
  return typedDecimal((seconds / 3600).toFixed(2).replace(/\.?0+$/, ''));
}

/** One row per active task, in the order of the list, as the project holds them (or as a new project starts). */
export function taskRowsFrom(tasks: readonly Task[], project: Project | undefined): TaskRow[] {
  return tasks.map((task) => {
    if (!project) {
      return { taskId: task.id, name: task.name, on: task.isCommon, billable: task.billableDefault, rate: '', budget: '' };
    }
    const row = project.tasks.find((t) => t.taskId === task.id);
    return {
      taskId: task.id,
      name: task.name,
      on: row !== undefined,
      billable: row ? row.billable : task.billableDefault,
      rate: centsToInput(row?.rateCents ?? null),
      budget: hoursInput(row?.budgetSeconds ?? null),
    };
  });
}

const blank = (text: string) => text.trim() === '';
const hours = (text: string) => parseNumber(text, 'quantity');
const percent = (text: string) => parseNumber(text.replace('%', ''), 'percent');

/** The text of the first failed check, or null when the form may be saved. */
export function checkProjectForm(form: ProjectForm, rows: readonly TaskRow[]): string | null {
  if (blank(form.name)) return 'Give the project a name.';
  if (form.clientId === null) return 'Pick a client.';
  if (!blank(form.rate)) {
    const rate = parseMoney(form.rate);
    if (rate === null || rate < 0) return 'The hourly rate should be a number, like 95.';
  }
  if (form.startsOn !== '' && form.endsOn !== '' && form.endsOn < form.startsOn) return 'The end date is before the start date.';
  const used = rows.filter((row) => row.on);
  if (used.length === 0) return 'Pick at least one task.';
  if (form.type === 'fixed') {
    const fee = parseMoney(form.fee);
    if (fee === null || fee <= 0) return `Enter the fixed fee, like ${formatPlain(2500, 0)}.`;
  }
  if (form.budgetBy === 'task_hours') {
    for (const row of used) {
      if (blank(row.budget)) continue;
      const h = hours(row.budget);
      if (h === null || h < 0) return `The budget for ${row.name} should be hours, like 12.`;
    }
    if (!used.some((row) => !blank(row.budget) && (hours(row.budget) ?? 0) > 0)) return 'Give at least one task a budget in hours.';
  }
  if (form.budgetBy === 'hours') {
    const h = hours(form.budgetAmount);
    if (h === null || h <= 0) return 'Enter the budget in hours, like 80.';
  }
  if (form.budgetBy === 'fees') {
    const cents = parseMoney(form.budgetAmount);
    if (cents === null || cents <= 0) return `Enter the budget amount, like ${formatPlain(5000, 0)}.`;
  }
  if (form.budgetBy !== 'none' && !blank(form.alert)) {
    const pct = percent(form.alert);
    if (pct === null || !(pct > 0 && pct <= 100)) {
      return 'The alert is a percentage from 1 to 100, like 80. Leave it empty for no alerts.';
    }
  }
  for (const row of used) {
    if (blank(row.rate)) continue;
    const rate = parseMoney(row.rate);
    if (rate === null || rate < 0) return `The rate for ${row.name} should be a number, like 95.`;
  }
  return null;
}

/** The project fields the dialog edits, as it builds them on save. */
export type ProjectRecord = Pick<
  Project,
  | 'clientId'
  | 'name'
  | 'code'
  | 'type'
  | 'feeCents'
  | 'tags'
  | 'billBy'
  | 'rateCents'
  | 'budgetBy'
  | 'budgetSeconds'
  | 'budgetCents'
  | 'budgetMonthly'
  | 'budgetAlertPct'
  | 'startsOn'
  | 'endsOn'
  | 'notes'
>;

/** The project the form stands for; call it only on a form that passed the checks. Hidden fields count too. */
export function projectRecord(form: ProjectForm): ProjectRecord {
  const alert = blank(form.alert) ? null : percent(form.alert);
  return {
    clientId: form.clientId as number,
    name: form.name.trim(),
    code: form.code,
    type: form.type,
    feeCents: form.type === 'fixed' ? parseMoney(form.fee) : null,
    // As the project stores them: trimmed pieces without empty ones.
    tags: form.tags
      .split(',')
      .map((tag) => tag.trim())
      .filter((tag) => tag !== ''),
    billBy: form.billBy,
    rateCents: blank(form.rate) ? null : parseMoney(form.rate),
    budgetBy: form.budgetBy,
    budgetSeconds: form.budgetBy === 'hours' ? Math.round((hours(form.budgetAmount) ?? 0) * 3600) : null,
    budgetCents: form.budgetBy === 'fees' ? parseMoney(form.budgetAmount) : null,
    budgetMonthly: form.budgetBy !== 'none' && form.budgetMonthly,
    budgetAlertPct: alert === null ? null : Math.round(alert),
    startsOn: form.startsOn === '' ? null : form.startsOn,
    endsOn: form.endsOn === '' ? null : form.endsOn,
    notes: form.notes,
  };
}

const sameRow = (a: TaskRow, b: TaskRow) =>
  a.on === b.on && a.billable === b.billable && a.rate === b.rate && a.budget === b.budget;

/**
 * The project's task list to store: the rows changed in the dialog that are
 * used, then the stored rows the dialog did not change, as they stand now.
 */
export function projectTaskList(
  budgetBy: BudgetBy,
  rows: readonly TaskRow[],
  snapshot: readonly TaskRow[] | null,
  current: readonly { taskId: number; billable: boolean; rateCents: number | null; budgetSeconds: number | null }[],
): ProjectTaskRow[] {
  const changed =
    snapshot === null
      ? rows
      : rows.filter((row) => {
          const before = snapshot.find((s) => s.taskId === row.taskId);
          return before === undefined || !sameRow(before, row);
        });
  const byTask = budgetBy === 'task_hours';
  const list: ProjectTaskRow[] = changed
    .filter((row) => row.on)
    .map((row) => ({
      taskId: row.taskId,
      billable: row.billable,
      rateCents: blank(row.rate) ? null : parseMoney(row.rate),
      budgetSeconds: byTask && !blank(row.budget) ? Math.round((hours(row.budget) ?? 0) * 3600) : null,
    }));
  const changedIds = new Set(changed.map((row) => row.taskId));
  for (const row of current) {
    if (changedIds.has(row.taskId)) continue;
    list.push({ taskId: row.taskId, billable: row.billable, rateCents: row.rateCents, budgetSeconds: byTask ? row.budgetSeconds : null });
  }
  return list;
}

/**
 * Saves the project and its task list in one transaction, so that a failure
 * leaves neither a project without its tasks nor half of an edit. Only changed
 * project fields are written, each linked group whole. Answers the project's id.
 */
export async function saveProjectForm(
  db: DbHandle,
  clock: Clock,
  opened: Project | undefined,
  form: ProjectForm,
  rows: readonly TaskRow[],
  snapshot: readonly TaskRow[],
): Promise<number> {
  const record = projectRecord(form);
  return db.tx(async (tx) => {
    let projectId: number;
    let current: Project['tasks'] = [];
    if (opened) {
      projectId = opened.id;
      await updateProject(tx, clock, projectId, changedFields(opened, record, projectLinkedGroups));
      const now = await getProject(tx, projectId);
      if (now === null) throw new Error('That project no longer exists.');
      current = now.tasks;
    } else {
      // No task rows of its own: the list below is the dialog's.
      projectId = await createProject(tx, clock, { ...record, taskIds: [] });
    }
    await saveProjectTasks(tx, clock, projectId, projectTaskList(record.budgetBy, rows, opened ? snapshot : null, current));
    return projectId;
  });
}

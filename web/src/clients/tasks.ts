// The one list of tasks of the data set. A task carries the defaults of the
// project rows that pick it and of the rate rule; tasks are archived, never
// deleted, so their time stays.

import type { Clock, DbHandle, Row } from '../platform/types';
import { repriceUnbilledTime } from './rates';

export interface Task {
  id: number;
  name: string;
  /** The flag of a new project row, and of the rate rule where a project has no row. */
  billableDefault: boolean;
  /** Cents per hour where a project bills by task and its row has no rate. */
  rateCents: number | null;
  archived: boolean;
  /** Added to every new project. */
  isCommon: boolean;
}

export function taskFromRow(row: Row): Task {
  return {
    id: Number(row.id),
    name: String(row.name ?? ''),
    billableDefault: Number(row.billable_default) !== 0,
    rateCents: row.rate_cents === null || row.rate_cents === undefined ? null : Number(row.rate_cents),
    archived: Number(row.archived) !== 0,
    isCommon: Number(row.is_common) !== 0,
  };
}

const taskColumns = 'id, name, billable_default, rate_cents, archived, is_common';

/** Active tasks, or all with `includeArchived`, by name whatever its case. */
export async function listTasks(db: DbHandle, options: { includeArchived?: boolean } = {}): Promise<Task[]> {
  const where = options.includeArchived ? '' : 'where archived = 0 ';
  const rows = await db.all(`select ${taskColumns} from tasks ${where}order by name collate nocase, id`);
  return rows.map(taskFromRow);
}

export interface NewTask {
  name: string;
  billableDefault?: boolean;
  rateCents?: number | null;
  isCommon?: boolean;
}

/**
 * Adds a task and answers its id. Names are told apart as SQLite's lower()
 * folds them, which is A to Z only: "É" and "é" are two tasks.
 */
export async function createTask(db: DbHandle, clock: Clock, input: NewTask): Promise<number> {
  const name = input.name.trim();
  if (name === '') throw new Error('Give the task a name.');
  // In one transaction, so that two adds of one name cannot both pass the check.
  return db.tx(async (tx) => {
    const same = await tx.all<{ name: string }>('select name from tasks where lower(name) = lower(?) order by id limit 1', [
      name,
    ]);
    if (same[0]) throw new Error(`There's already a task called ${same[0].name}.`);
    const now = clock.now();
    const result = await tx.run(
      'insert into tasks(name, billable_default, rate_cents, is_common, created_at, updated_at) values (?, ?, ?, ?, ?, ?)',
      [name, input.billableDefault === false ? 0 : 1, input.rateCents ?? null, input.isCommon === false ? 0 : 1, now, now],
    );
    return result.lastId;
  });
}

export interface TaskChange {
  name: string;
  billableDefault: boolean;
  rateCents: number | null;
  /** Written only when present. */
  isCommon?: boolean;
}

/**
 * Writes the task and re-prices its unbilled time on every project. The name
 * is not checked: callers pass the current name with the setting they change.
 */
export async function updateTask(db: DbHandle, clock: Clock, id: number, input: TaskChange): Promise<void> {
  await db.tx(async (tx) => {
    const now = clock.now();
    await tx.run('update tasks set name = ?, billable_default = ?, rate_cents = ?, updated_at = ? where id = ?', [
      input.name.trim(),
      input.billableDefault ? 1 : 0,
      input.rateCents,
      now,
      id,
    ]);
    if (input.isCommon !== undefined) {
      await tx.run('update tasks set is_common = ? where id = ?', [input.isCommon ? 1 : 0, id]);
    }
    await repriceUnbilledTime(tx, clock, 'e.task_id = ?', [id]);
  });
}

/** Hides or brings back a task; its project rows, time and running timers stay as they are. */
export async function archiveTask(db: DbHandle, clock: Clock, id: number, archived: boolean): Promise<void> {
  await db.run('update tasks set archived = ?, updated_at = ? where id = ?', [archived ? 1 : 0, clock.now(), id]);
}

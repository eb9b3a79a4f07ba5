// One person's week as a grid: a row per project and task, a cell per day. A
// total typed into a cell is spread over the entries behind it without
// touching invoiced time or a running timer; last week's rows can be copied
// into the shown week, with or without their time.

import { assertProjectOpen } from '../clients/projects';
import { addDays, daysBetween } from '../lib/days';
import type { Clock, DbHandle } from '../platform/types';
import { personSql } from '../people/identity';
import { insertTimeEntry, queryEntries, type TimeEntry } from './entries';
import { LockedEntryError } from '../lib/errors';
import { assertWeekOpen } from './weeks';

export interface WeekGridRow {
  projectId: number;
  taskId: number;
  /** Project and task name joined by " · ". */
  label: string;
  clientName: string;
  clientColor: string;
  /** Stored seconds per day, index 0 the week start. */
  days: number[];
  /** The entries behind each day's cell, in entry order. */
  entryIds: number[][];
  total: number;
  /** The project or its client is archived. */
  archived: boolean;
}

export interface WeekGrid {
  rows: WeekGridRow[];
  dayTotals: number[];
  total: number;
  /** The week's entries by day, created time and id. */
  entries: TimeEntry[];
}

const byText = new Intl.Collator().compare;

const pairKey = (projectId: number, taskId: number) => `${projectId}:${taskId}`;

/** Which of the projects are archived, or have an archived client: only the week's, never every year's. */
async function archivedProjectIds(db: DbHandle, ids: readonly number[]): Promise<Set<number>> {
  if (ids.length === 0) return new Set();
  const rows = await db.all<{ id: number }>(
    'SELECT p.id FROM projects p JOIN clients c ON c.id = p.client_id ' +
      'WHERE p.id IN (SELECT value FROM json_each(?)) AND (p.archived <> 0 OR c.archived <> 0)',
    [JSON.stringify(ids)],
  );
  return new Set(rows.map((r) => r.id));
}

/** The seven days from the week start of one person, or mine. Totals are stored seconds: a running timer's run is not in them. */
export async function getWeekGrid(db: DbHandle, weekStart: string, personId?: number | null): Promise<WeekGrid> {
  const entries = await queryEntries(db, `e.spent_date >= ? AND e.spent_date <= ? AND ${personSql('e', personId)}`, [
    weekStart,
    addDays(weekStart, 6),
  ]);
  const archived = await archivedProjectIds(db, [...new Set(entries.map((e) => e.projectId))]);
  const rows = new Map<string, WeekGridRow>();
  const dayTotals = [0, 0, 0, 0, 0, 0, 0];
  let total = 0;
  for (const e of entries) {
    const key = pairKey(e.projectId, e.taskId);
    let row = rows.get(key);
    if (!row) {
      row = {
        projectId: e.projectId,
        taskId: e.taskId,
        label: `${e.projectName} · ${e.taskName}`,
        clientName: e.clientName,
        clientColor: e.clientColor,
        days: [0, 0, 0, 0, 0, 0, 0],
        entryIds: [[], [], [], [], [], [], []],
        total: 0,
        archived: archived.has(e.projectId),
      };
      rows.set(key, row);
    }
    const i = dayIndexInWeek(weekStart, e.spentDate);
    row.days[i] = (row.days[i] ?? 0) + e.seconds;
    row.entryIds[i]?.push(e.id);
    row.total += e.seconds;
    dayTotals[i] = (dayTotals[i] ?? 0) + e.seconds;
    total += e.seconds;
  }
  const sorted = [...rows.values()].sort((a, b) => byText(a.clientName, b.clientName) || byText(a.label, b.label));
  return { rows: sorted, dayTotals, total, entries };
}

/** 0 to 6: the day's place in the week; 0 for a day outside it. */
export function dayIndexInWeek(weekStart: string, day: string): number {
  const n = daysBetween(weekStart, day);
  return n >= 0 && n <= 6 ? n : 0;
}

/**
 * Makes a cell hold `total` seconds. Invoiced and running entries are fixed;
 * the rest (the editable entries) grow or shrink, the newest first. Lowering
 * a cell below its invoiced time is refused; below a running timer's stored
 * time it only empties the editable entries. Only growing needs an open
 * project, so an archived project's time can still be taken away.
 */
export async function setWeekCell(
  db: DbHandle,
  clock: Clock,
  projectId: number,
  taskId: number,
  day: string,
  total: number,
  personId?: number | null,
): Promise<void> {
  await assertWeekOpen(db, personId, day);
  const cell = await queryEntries(
    db,
    `e.project_id = ? AND e.task_id = ? AND e.spent_date = ? AND ${personSql('e', personId)}`,
    [projectId, taskId, day],
    'e.created_at, e.id',
  );
  const invoiced = cell.filter((e) => e.invoiceId !== null);
  const editable = cell.filter((e) => e.invoiceId === null && e.timerStartedAt === null);
  const fixed = cell.filter((e) => e.invoiceId !== null || e.timerStartedAt !== null).reduce((sum, e) => sum + e.seconds, 0);
  const editableSum = editable.reduce((sum, e) => sum + e.seconds, 0);
  const wanted = Math.round(total);

  const first = invoiced[0];
  if (wanted < fixed && first) throw new LockedEntryError(first.invoiceNumber);
  const target = Math.max(0, wanted - fixed);
  if (target === editableSum) return;

  if (target > editableSum) {
    await assertProjectOpen(db, projectId);
    const newest = editable[editable.length - 1];
    await db.tx(async (tx) => {
      if (newest) {
        await tx.run('UPDATE time_entries SET seconds = seconds + ?, updated_at = ? WHERE id = ?', [
          target - editableSum,
          clock.now(),
          newest.id,
        ]);
      } else {
        await insertTimeEntry(tx, clock, { projectId, taskId, spentDate: day, seconds: target, notes: '', personId: personId ?? null });
      }
    });
    return;
  }

  await db.tx(async (tx) => {
    let rest = editableSum - target;
    for (const e of [...editable].reverse()) {
      if (rest <= 0) break;
      const taken = Math.min(e.seconds, rest);
      rest -= taken;
      const left = e.seconds - taken;
      // An entry with notes stays at 0 seconds, so its words are not lost.
      if (left === 0 && e.notes === '') await tx.run('DELETE FROM time_entries WHERE id = ?', [e.id]);
      else await tx.run('UPDATE time_entries SET seconds = ?, updated_at = ? WHERE id = ?', [left, clock.now(), e.id]);
    }
  });
}

export interface CopyWeekOptions {
  /** Copy the entries themselves; without, each row gets one empty entry on the week start. */
  withTime: boolean;
  /** The person whose weeks these are; none means mine. */
  who?: number | null;
}

/**
 * Copies last week's rows that the week lacks, skipping rows of archived
 * projects, and answers how many rows were copied. With time, running
 * entries and entries of repeating schedules stay behind. All of it is one
 * transaction, so a locked day leaves the week as it was.
 */
export async function copyLastWeek(db: DbHandle, clock: Clock, weekStart: string, options: CopyWeekOptions): Promise<number> {
  const who = options.who ?? null;
  const last = await getWeekGrid(db, addDays(weekStart, -7), who);
  const current = await getWeekGrid(db, weekStart, who);
  const present = new Set(current.rows.map((r) => pairKey(r.projectId, r.taskId)));
  return db.tx(async (tx) => {
    let copied = 0;
    for (const row of last.rows) {
      if (row.archived || present.has(pairKey(row.projectId, row.taskId))) continue;
      const { projectId, taskId } = row;
      if (options.withTime) {
        for (const e of last.entries) {
          if (e.projectId !== projectId || e.taskId !== taskId || e.timerStartedAt !== null || e.repeatId !== null) continue;
          await insertTimeEntry(tx, clock, {
            projectId,
            taskId,
            spentDate: addDays(e.spentDate, 7),
            seconds: e.seconds,
            notes: e.notes,
            personId: who,
          });
        }
      } else {
        await insertTimeEntry(tx, clock, { projectId, taskId, spentDate: weekStart, seconds: 0, notes: '', personId: who });
      }
      copied += 1;
    }
    return copied;
  });
}

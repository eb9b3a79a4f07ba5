// Repeating entries: a schedule that books the same time on the same project
// and task daily, on weekdays, weekly or monthly. The schedule carries itself
// forward through `made_through`, so a pass makes each day once and a day it
// had to skip (a locked week, an archived project) is never made later.

import { addDays, addMonths, dayToDate } from '../lib/days';
import type { Clock, DbHandle } from '../platform/types';
import { minePersonSql } from '../people/identity';
import { insertTimeEntry } from './entries';
import { WeekLockedError } from '../lib/errors';
import { assertWeekOpen } from './weeks';

export const repeatFrequencies = ['daily', 'weekdays', 'weekly', 'monthly'] as const;
export type RepeatFrequency = (typeof repeatFrequencies)[number];

export interface RepeatEntry {
  id: number;
  projectId: number;
  taskId: number;
  projectName: string;
  clientName: string;
  taskName: string;
  seconds: number;
  notes: string;
  frequency: string;
  startsOn: string;
  endsOn: string | null;
  madeThrough: string | null;
  active: boolean;
}

export interface NewRepeatEntry {
  projectId: number;
  taskId: number;
  seconds: number;
  notes: string;
  frequency: string;
  startsOn: string;
  endsOn?: string | null;
}

function isFrequency(text: string): text is RepeatFrequency {
  return (repeatFrequencies as readonly string[]).includes(text);
}

export async function createRepeatEntry(db: DbHandle, clock: Clock, input: NewRepeatEntry): Promise<number> {
  if (!isFrequency(input.frequency)) throw new Error('Pick how often this repeats.');
  if (!(input.seconds > 0)) throw new Error('Enter how long each entry is, like 0:30.');
  const endsOn = input.endsOn || null;
  if (endsOn !== null && endsOn < input.startsOn) throw new Error('The end date is before the start date.');
  const now = clock.now();
  const result = await db.run(
    'INSERT INTO repeat_entries (project_id, task_id, seconds, notes, frequency, starts_on, ends_on, created_at, updated_at) ' +
      'VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)',
    [input.projectId, input.taskId, Math.round(input.seconds), input.notes.trim(), input.frequency, input.startsOn, endsOn, now, now],
  );
  return result.lastId;
}

interface RepeatRow {
  id: number;
  project_id: number;
  task_id: number;
  project_name: string;
  client_name: string;
  task_name: string;
  seconds: number;
  notes: string;
  frequency: string;
  starts_on: string;
  ends_on: string | null;
  made_through: string | null;
  active: number;
}

/** Every schedule, whoever it belongs to, by start day. One whose task or client is gone is not listed. */
export async function listRepeatEntries(db: DbHandle): Promise<RepeatEntry[]> {
  const rows = await db.all<RepeatRow>(
    'SELECT r.id, r.project_id, r.task_id, p.name AS project_name, c.name AS client_name, t.name AS task_name, r.seconds, r.notes, ' +
      'r.frequency, r.starts_on, r.ends_on, r.made_through, r.active FROM repeat_entries r JOIN projects p ON p.id = r.project_id ' +
      'JOIN clients c ON c.id = p.client_id JOIN tasks t ON t.id = r.task_id ORDER BY r.starts_on, r.id',
  );
  return rows.map((r) => ({
    id: r.id,
    projectId: r.project_id,
    taskId: r.task_id,
    projectName: r.project_name,
    clientName: r.client_name,
    taskName: r.task_name,
    seconds: r.seconds,
    notes: r.notes,
    frequency: r.frequency,
    startsOn: r.starts_on,
    endsOn: r.ends_on ?? null,
    madeThrough: r.made_through ?? null,
    active: r.active !== 0,
  }));
}

/** Removes the schedule only: the entries it made stay. */
export async function deleteRepeatEntry(db: DbHandle, id: number): Promise<void> {
  await db.run('DELETE FROM repeat_entries WHERE id = ?', [id]);
}

/** Pauses or resumes; a resumed schedule makes the days it missed on the next pass. */
export async function setRepeatActive(db: DbHandle, clock: Clock, id: number, active: boolean): Promise<void> {
  await db.run('UPDATE repeat_entries SET active = ?, updated_at = ? WHERE id = ?', [active ? 1 : 0, clock.now(), id]);
}

function weekday(day: string): number {
  return dayToDate(day).getUTCDay();
}

const isWeekend = (day: string) => weekday(day) === 0 || weekday(day) === 6;

/** The first day the schedule can book: a weekdays schedule starting on a weekend waits for Monday. */
export function firstRepeatDay(frequency: string, startsOn: string): string {
  if (frequency !== 'weekdays') return startsOn;
  const w = weekday(startsOn);
  return w === 6 ? addDays(startsOn, 2) : w === 0 ? addDays(startsOn, 1) : startsOn;
}

/** The schedule's days from its start to today, or to its end day when that comes first. */
export function repeatDays(schedule: Pick<RepeatEntry, 'frequency' | 'startsOn' | 'endsOn'>, today: string): string[] {
  const last = schedule.endsOn && schedule.endsOn < today ? schedule.endsOn : today;
  const start = schedule.startsOn;
  const days: string[] = [];
  if (start > last) return days;
  if (schedule.frequency === 'monthly') {
    // Each month counted from the start day, so the 31st comes back after a short month.
    for (let k = 0, d = start; d <= last; k += 1, d = addMonths(start, k)) days.push(d);
  } else if (schedule.frequency === 'weekly') {
    for (let d = start; d <= last; d = addDays(d, 7)) days.push(d);
  } else {
    const weekdaysOnly = schedule.frequency === 'weekdays';
    for (let d = start; d <= last; d = addDays(d, 1)) if (!weekdaysOnly || !isWeekend(d)) days.push(d);
  }
  return days;
}

/**
 * Makes my active schedules' entries up to today and answers how many were
 * made. Each schedule is one transaction: its entries and its new
 * `made_through` are written together. Days in a locked week are skipped, and
 * an archived project makes none, but `made_through` moves past them all the
 * same. Any other failure rolls that schedule back and ends the pass.
 */
export async function addDueRepeatEntries(db: DbHandle, clock: Clock): Promise<number> {
  const today = clock.today();
  const mine = new Map(
    (await db.all<{ id: number; person_id: number | null }>(`SELECT r.id, r.person_id FROM repeat_entries r WHERE ${minePersonSql('r')}`)).map(
      (r) => [r.id, r.person_id ?? null],
    ),
  );
  let made = 0;
  for (const schedule of await listRepeatEntries(db)) {
    if (!schedule.active || !mine.has(schedule.id)) continue;
    const personId = mine.get(schedule.id) ?? null;
    const [state] = await db.all<{ archived: number; client_archived: number }>(
      'SELECT p.archived, c.archived AS client_archived FROM projects p JOIN clients c ON c.id = p.client_id WHERE p.id = ?',
      [schedule.projectId],
    );
    const open = state !== undefined && state.archived === 0 && state.client_archived === 0;
    const due = repeatDays(schedule, today).filter((d) => schedule.madeThrough === null || d > schedule.madeThrough);
    const lastDue = due[due.length - 1];
    if (lastDue === undefined) continue;
    made += await db.tx(async (tx) => {
      let count = 0;
      if (open) {
        for (const day of due) {
          try {
            await assertWeekOpen(tx, personId, day);
          } catch (e) {
            if (e instanceof WeekLockedError) continue;
            throw e;
          }
          await insertTimeEntry(tx, clock, {
            projectId: schedule.projectId,
            taskId: schedule.taskId,
            spentDate: day,
            seconds: schedule.seconds,
            notes: schedule.notes,
            repeatId: schedule.id,
            personId,
          });
          count += 1;
        }
      }
      await tx.run('UPDATE repeat_entries SET made_through = ?, updated_at = ? WHERE id = ?', [lastDue, clock.now(), schedule.id]);
      return count;
    });
  }
  return made;
}

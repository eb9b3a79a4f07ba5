// Week approval in a team. A person submits a week, an admin approves it,
// sends it back with a note or reopens it; while a week is submitted or
// approved, none of that person's time in its seven days may change. Rows of
// `timesheet_weeks` are never deleted: the newest row of a person and week
// start is the week's state, so rows merged in from other computers simply
// stand behind it.

import { getMyPersonId, isTeamAdmin, verifiedAdminSql } from '../people/identity';
import type { Clock, DbHandle } from '../platform/types';
import { WeekLockedError } from '../lib/errors';

export type WeekStatus = 'open' | 'submitted' | 'approved' | 'returned';

export interface TimesheetWeek {
  status: WeekStatus;
  note: string;
  submittedAt: number | null;
  /** The decider's e-mail, when that person is known. */
  decidedBy: string | null;
  decidedAt: number | null;
}

export interface SubmittedWeek {
  personId: number;
  email: string;
  name: string;
  weekStart: string;
  seconds: number;
  submittedAt: number | null;
}

// The seven days from a week start, in the database's own day arithmetic so
// that a week starting on any weekday holds the right days.
const inWeekSql = (day: string, start: string) => `(${day} >= ${start} AND ${day} <= date(${start}, '+6 days'))`;

const newestFirst = 'ORDER BY updated_at DESC, id DESC LIMIT 1';

function statusOf(text: string): WeekStatus {
  return text === 'submitted' || text === 'approved' || text === 'returned' ? text : 'open';
}

interface WeekRow {
  id: number;
  status: string;
  note: string;
  submitted_at: number | null;
  decided_by: string | null;
  decided_at: number | null;
}

/**
 * The status a row counts as here: an approval travels like any row, so one
 * made by someone this computer does not know as an admin is still waiting.
 */
const countedStatusSql = (w: string) =>
  `CASE WHEN ${w}.status = 'approved' AND NOT ${verifiedAdminSql(`${w}.decider_id`)} THEN 'submitted' ELSE ${w}.status END`;

async function newestRow(db: DbHandle, personId: number, weekStart: string): Promise<WeekRow | null> {
  const rows = await db.all<WeekRow>(
    `SELECT w.id, ${countedStatusSql('w')} AS status, w.note,` +
      ' w.submitted_at, p.email AS decided_by, w.decided_at FROM timesheet_weeks w ' +
      'LEFT JOIN people p ON p.id = w.decider_id WHERE w.person_id = ? AND w.week_start = ? ' +
      'ORDER BY w.updated_at DESC, w.id DESC LIMIT 1',
    [personId, weekStart],
  );
  return rows[0] ?? null;
}

/** The state of the week with exactly that start, or null when it has no row. */
export async function getWeekState(db: DbHandle, personId: number, weekStart: string): Promise<TimesheetWeek | null> {
  const row = await newestRow(db, personId, weekStart);
  if (!row) return null;
  return {
    status: statusOf(row.status),
    note: row.note,
    submittedAt: row.submitted_at,
    decidedBy: row.decided_by,
    decidedAt: row.decided_at,
  };
}

/**
 * Refuses a time change on a day of a submitted or approved week. The person
 * is the one whose time it is, or else this computer's; with neither there is
 * nothing to lock. The newest row whose seven days hold the day decides,
 * whatever weekday it starts on, so a change of the week's first day neither
 * frees nor locks time on its own.
 */
export async function assertWeekOpen(db: DbHandle, personId: number | null | undefined, day: string): Promise<void> {
  const person = personId ?? (await getMyPersonId(db));
  if (person == null) return;
  const rows = await db.all<{ week_start: string; status: string }>(
    `SELECT week_start, status FROM timesheet_weeks WHERE person_id = ? AND ${inWeekSql('?', 'week_start')} ${newestFirst}`,
    [person, day, day],
  );
  const row = rows[0];
  if (row && (row.status === 'submitted' || row.status === 'approved')) throw new WeekLockedError(row.week_start, row.status);
}

interface StateWrite {
  status: WeekStatus;
  note?: string;
  submitted?: boolean;
  decided?: boolean;
}

/** Writes a state over the newest row of the week, or as its first row. */
async function writeWeekState(db: DbHandle, clock: Clock, personId: number, weekStart: string, write: StateWrite): Promise<void> {
  const now = clock.now();
  const row = await newestRow(db, personId, weekStart);
  const submittedAt = write.submitted ? now : (row?.submitted_at ?? null);
  const deciderId = write.decided ? await getMyPersonId(db) : null;
  const decidedAt = write.decided ? now : null;
  const values = [write.status, write.note ?? '', submittedAt, deciderId, decidedAt, now];
  if (row) {
    await db.run(
      'UPDATE timesheet_weeks SET status = ?, note = ?, submitted_at = ?, decider_id = ?, decided_at = ?, updated_at = ? WHERE id = ?',
      [...values, row.id],
    );
  } else {
    await db.run(
      'INSERT INTO timesheet_weeks (status, note, submitted_at, decider_id, decided_at, updated_at, person_id, week_start, created_at) ' +
        'VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)',
      [...values, personId, weekStart, now],
    );
  }
}

export const noTeamToSubmitMessage = "This computer isn't in a team, so there is no one to submit the week to.";

/** Submits this computer's person's week; a week already submitted or approved stays as it is. */
export async function submitWeek(db: DbHandle, clock: Clock, weekStart: string): Promise<void> {
  await db.tx(async (tx) => {
    const person = await getMyPersonId(tx);
    if (person == null) throw new Error(noTeamToSubmitMessage);
    // Only time that names the person counts: rows without one are shown as
    // mine but belong to nobody an admin could approve.
    const [time] = await tx.all<{ n: number; seconds: number | null; running: number }>(
      'SELECT count(*) AS n, sum(seconds) AS seconds, count(timer_started_at) AS running FROM time_entries ' +
        `WHERE person_id = ? AND ${inWeekSql('spent_date', '?')}`,
      [person, weekStart, weekStart],
    );
    if ((time?.running ?? 0) > 0) throw new Error('Stop the timer first: it is running on this week.');
    if (!time || time.n === 0 || !time.seconds) throw new Error("There's no time on this week to submit.");
    const state = await getWeekState(tx, person, weekStart);
    if (state?.status === 'submitted' || state?.status === 'approved') return;
    await writeWeekState(tx, clock, person, weekStart, { status: 'submitted', submitted: true });
  });
}

/** Takes a submitted week back; without a person on this computer there is nothing to withdraw. */
export async function withdrawWeek(db: DbHandle, clock: Clock, weekStart: string): Promise<void> {
  await db.tx(async (tx) => {
    const person = await getMyPersonId(tx);
    if (person == null) return;
    const state = await getWeekState(tx, person, weekStart);
    if (state?.status === 'approved') throw new Error('That week is approved already. An admin can reopen it.');
    if (state?.status !== 'submitted') return;
    await writeWeekState(tx, clock, person, weekStart, { status: 'open' });
  });
}

async function decide(
  db: DbHandle,
  clock: Clock,
  personId: number,
  weekStart: string,
  required: WeekStatus,
  write: StateWrite,
): Promise<void> {
  await db.tx(async (tx) => {
    if (!(await isTeamAdmin(tx))) throw new Error('Only team admins can approve timesheets.');
    const state = await getWeekState(tx, personId, weekStart);
    if ((state?.status ?? 'open') !== required) {
      throw new Error(required === 'approved' ? "That week isn't approved." : "That week hasn't been submitted.");
    }
    await writeWeekState(tx, clock, personId, weekStart, { ...write, decided: true });
  });
}

export function approveWeek(db: DbHandle, clock: Clock, personId: number, weekStart: string): Promise<void> {
  return decide(db, clock, personId, weekStart, 'submitted', { status: 'approved' });
}

export function sendBackWeek(db: DbHandle, clock: Clock, personId: number, weekStart: string, note: string): Promise<void> {
  return decide(db, clock, personId, weekStart, 'submitted', { status: 'returned', note: note.trim() });
}

export function reopenWeek(db: DbHandle, clock: Clock, personId: number, weekStart: string): Promise<void> {
  return decide(db, clock, personId, weekStart, 'approved', { status: 'open' });
}

/** Every week whose newest row is submitted (or approved by someone not known here as an admin), by week start, then e-mail; for admins to decide. */
export async function listWeeksToApprove(db: DbHandle): Promise<SubmittedWeek[]> {
  const rows = await db.all<{
    person_id: number;
    email: string;
    name: string;
    week_start: string;
    seconds: number;
    submitted_at: number | null;
  }>(
    `WITH newest AS (SELECT person_id, week_start, ${countedStatusSql('timesheet_weeks')} AS status, submitted_at, ` +
      'row_number() OVER (PARTITION BY person_id, week_start ORDER BY updated_at DESC, id DESC) AS position FROM timesheet_weeks) ' +
      'SELECT w.person_id, p.email, p.name, w.week_start, w.submitted_at, ' +
      `(SELECT coalesce(sum(e.seconds), 0) FROM time_entries e WHERE e.person_id = w.person_id AND ${inWeekSql('e.spent_date', 'w.week_start')}) AS seconds ` +
      "FROM newest w JOIN people p ON p.id = w.person_id WHERE w.position = 1 AND w.status = 'submitted' " +
      'ORDER BY w.week_start, p.email',
  );
  return rows.map((r) => ({
    personId: r.person_id,
    email: r.email,
    name: r.name,
    weekStart: r.week_start,
    seconds: r.seconds,
    submittedAt: r.submitted_at,
  }));
}

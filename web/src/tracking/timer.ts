// The running timer. There is no timer object: an entry whose
// `timer_started_at` is set is running, and its time so far is its booked
// seconds plus the time since that moment. Of my entries with a start, the
// newest is the one running here; live figures come from `secondsSoFar` on
// each tick of the current time, never from a read per tick.

import { assertProjectOpen } from '../clients/projects';
import { getSetting, setSetting } from '../lib/settings';
import type { Clock, DbHandle } from '../platform/types';
import { minePersonSql } from '../people/identity';
import { entryGoneMessage, getTimeEntry, insertTimeEntry, queryEntries, type TimeEntry } from './entries';
import { assertWeekOpen } from './weeks';

export const longRunMs = 36_000_000;

type RunFields = Pick<TimeEntry, 'seconds' | 'timerStartedAt'>;

/** Whole seconds from one moment to a later one, halves up; nothing for a clock that stands before the start. */
function runSeconds(fromMs: number, toMs: number): number {
  return Math.max(0, Math.round((toMs - fromMs) / 1000));
}

export async function getRunningEntry(db: DbHandle): Promise<TimeEntry | null> {
  const rows = await queryEntries(
    db,
    `e.timer_started_at IS NOT NULL AND ${minePersonSql('e')}`,
    [],
    'e.timer_started_at DESC, e.id DESC LIMIT 1',
  );
  return rows[0] ?? null;
}

export function secondsSoFar(entry: RunFields, now: number): number {
  return entry.seconds + (entry.timerStartedAt == null ? 0 : runSeconds(entry.timerStartedAt, now));
}

/** More than ten hours in the current run; exactly ten is not long. */
export function isLongRunning(entry: RunFields, now: number): boolean {
  return entry.timerStartedAt != null && now - entry.timerStartedAt > longRunMs;
}

/**
 * Ends the entry's run at a moment, adding the run inside the statement. Only
 * the run that was read is ended: when two stops of the same run meet in the
 * queue, the second finds it gone and adds nothing.
 */
export async function stopEntryAt(db: DbHandle, clock: Clock, entry: RunFields & { id: number }, moment: number): Promise<void> {
  const start = entry.timerStartedAt;
  const run = start == null ? 0 : runSeconds(start, moment);
  await db.run(
    'UPDATE time_entries SET seconds = seconds + ?, timer_started_at = NULL, updated_at = ? WHERE id = ? AND timer_started_at IS ?',
    [run, clock.now(), entry.id, start],
  );
}

/** The last look at the running timer: its run, the clock then and the monotonic clock then. */
interface RunLook {
  id: number;
  startedAt: number;
  wallMs: number;
  monotonicMs: number;
}

/** How far the clock may stand behind the monotonic clock's count before it counts as set back. */
export const setBackToleranceMs = 2_000;

let lastLook: RunLook | null = null;
let lookMonotonic: () => number = () => performance.now();
let keptUntold: number | null = null;

/** Forgets the last look at the timer; for tests. */
export function forgetRunLooks(): void {
  lastLook = null;
  keptUntold = null;
}

/**
 * Looks at the running timer. When the clock was set back since the last look at the same run,
 * the run so far (as the monotonic clock counted it, which no clock change moves) is added to
 * the booked seconds and the run counts on from now, so the time already run is never taken back
 * and no span is negative. Answers the seconds kept, or null when the clock was not set back.
 * `monotonic` is the monotonic clock in ms (the page's own, unless a test gives one).
 */
export async function keepRunOverClockChange(db: DbHandle, clock: Clock, monotonic?: () => number): Promise<number | null> {
  if (monotonic) lookMonotonic = monotonic;
  const running = await getRunningEntry(db);
  const start = running?.timerStartedAt ?? null;
  const now = clock.now();
  const mono = lookMonotonic();
  const before = lastLook;
  lastLook = running && start !== null ? { id: running.id, startedAt: start, wallMs: now, monotonicMs: mono } : null;
  if (!running || start === null || !before || before.id !== running.id || before.startedAt !== start) return null;
  const expected = before.wallMs + (mono - before.monotonicMs);
  if (now >= expected - setBackToleranceMs) return null;
  const kept = runSeconds(start, expected);
  const changed = await db.run(
    'UPDATE time_entries SET seconds = seconds + ?, timer_started_at = ?, updated_at = ? WHERE id = ? AND timer_started_at IS ?',
    [kept, now, now, running.id, start],
  );
  if (changed.changes === 0) return null;
  lastLook = { id: running.id, startedAt: now, wallMs: now, monotonicMs: mono };
  keptUntold = kept;
  return kept;
}

/** The seconds kept over a clock set back that nobody was told about yet, once; null when none. */
export function takeKeptOverClockChange(): number | null {
  const kept = keptUntold;
  keptUntold = null;
  return kept;
}

/** Stops whatever runs here, whatever the locks: a running timer can always be stopped. */
export async function stopTimer(db: DbHandle, clock: Clock): Promise<TimeEntry | null> {
  // A clock set back since the last look must not take back what had run.
  if (lastLook !== null) await keepRunOverClockChange(db, clock);
  const running = await getRunningEntry(db);
  if (!running) return null;
  await stopEntryAt(db, clock, running, clock.now());
  return getTimeEntry(db, running.id);
}

export interface TimerStart {
  projectId: number;
  taskId: number;
  notes: string;
  spentDate?: string;
  personId?: number | null;
}

/** Starts a new entry running, stopping the one before; a refused start leaves that one running. */
export function startTimer(db: DbHandle, clock: Clock, start: TimerStart): Promise<number> {
  return db.tx(async (tx) => {
    await assertProjectOpen(tx, start.projectId);
    await stopTimer(tx, clock);
    return insertTimeEntry(tx, clock, {
      projectId: start.projectId,
      taskId: start.taskId,
      spentDate: start.spentDate ?? clock.today(),
      seconds: 0,
      notes: start.notes,
      timerStartedAt: clock.now(),
      personId: start.personId ?? null,
    });
  });
}

/**
 * Takes an entry up again and answers the id of the entry that runs. Today's
 * own entry runs on from its booked seconds; an entry of another day, or one
 * on an invoice, is left alone and its work continues in an entry for today
 * (or in today's running twin: same project, task and notes exactly).
 */
export function resumeTimer(db: DbHandle, clock: Clock, id: number): Promise<number> {
  return db.tx(async (tx) => {
    const entry = await getTimeEntry(tx, id);
    if (!entry) throw new Error(entryGoneMessage);
    if (entry.timerStartedAt != null) return entry.id;
    await assertProjectOpen(tx, entry.projectId);
    const today = clock.today();
    if (entry.spentDate !== today || entry.invoiceId != null) {
      const running = await getRunningEntry(tx);
      const twin =
        running &&
        running.spentDate === today &&
        running.projectId === entry.projectId &&
        running.taskId === entry.taskId &&
        running.notes === entry.notes;
      if (twin) return running.id;
      return startTimer(tx, clock, { projectId: entry.projectId, taskId: entry.taskId, notes: entry.notes });
    }
    // Running again changes the entry's time, so a submitted or approved week
    // refuses it before the other timer is touched.
    await assertWeekOpen(tx, entry.personId, entry.spentDate);
    await stopTimer(tx, clock);
    const now = clock.now();
    await tx.run('UPDATE time_entries SET timer_started_at = ?, updated_at = ? WHERE id = ?', [now, now, id]);
    return id;
  });
}

/** A duration typed into a running entry: the display shows it and counts on from now. A stopped entry stays as it is. */
export async function setRunningSeconds(db: DbHandle, clock: Clock, id: number, seconds: number): Promise<void> {
  const now = clock.now();
  await db.run(
    'UPDATE time_entries SET seconds = ?, timer_started_at = ?, updated_at = ? WHERE id = ? AND timer_started_at IS NOT NULL',
    [Math.max(0, Math.round(seconds)), now, now, id],
  );
}

export interface IdleSpan {
  entryId: number;
  /** The start of the run that was observed. */
  startedAt: number;
  /** When the user went away. */
  fromMs: number;
  /** When the user came back. */
  toMs: number;
  stop: boolean;
}

/**
 * Takes the time the user was away out of an entry; answers whether any was
 * removed. While the observed run goes on, the run is cut at `fromMs` and
 * counts on from the return (or stops); when it was stopped or restarted in
 * between, the away span is already in the seconds and is taken out of them.
 */
export function discardIdleTime(db: DbHandle, clock: Clock, span: IdleSpan): Promise<boolean> {
  return db.tx(async (tx) => {
    const [row] = await tx.all<{ timer_started_at: number | null }>('SELECT timer_started_at FROM time_entries WHERE id = ?', [
      span.entryId,
    ]);
    if (!row) return false;
    const now = clock.now();
    if (row.timer_started_at === span.startedAt) {
      const kept = runSeconds(span.startedAt, span.fromMs);
      const restart = span.stop ? null : Math.min(span.toMs, now);
      await tx.run('UPDATE time_entries SET seconds = seconds + ?, timer_started_at = ?, updated_at = ? WHERE id = ?', [
        kept,
        restart,
        now,
        span.entryId,
      ]);
      return true;
    }
    const away = runSeconds(span.fromMs, span.toMs);
    await tx.run('UPDATE time_entries SET seconds = max(0, seconds - ?), updated_at = ? WHERE id = ?', [away, now, span.entryId]);
    return away > 0;
  });
}

/** Notes that the user was at the computer while a timer ran. */
export async function stampLastActive(db: DbHandle, clock: Clock): Promise<void> {
  await setSetting(db, 'lastActiveAt', clock.now());
}

/** The last activity stamp, or null when there is none or it can't be read. */
export async function getLastActiveAt(db: DbHandle): Promise<number | null> {
  const value = Number(await getSetting<unknown>(db, 'lastActiveAt', null));
  return Number.isFinite(value) && value !== 0 ? value : null;
}

import { beforeEach, describe, expect, it } from 'vitest';
import { ArchivedProjectError } from '../clients/projects';
import { addInvoice } from '../clients/test-fixtures';
import { setSetting } from '../lib/settings-store';
import { openTestDb, type TestClock } from '../seed/testing';
import type { DbHandle } from '../platform/types';
import { WeekLockedError } from '../lib/errors';
import { actAs, addBasics, ana, ben, rawEntry, rawWeek } from './test-fixture';
import {
  discardIdleTime,
  forgetRunLooks,
  getLastActiveAt,
  keepRunOverClockChange,
  getRunningEntry,
  isLongRunning,
  resumeTimer,
  secondsSoFar,
  setRunningSeconds,
  stampLastActive,
  startTimer,
  stopTimer,
  takeKeptOverClockChange,
} from './timer';

let db: DbHandle;
let clock: TestClock;

const at = (hour: number, minute = 0, day = 16) => new Date(2026, 2, day, hour, minute).getTime();
const today = '2026-03-16';

beforeEach(async () => {
  ({ db, clock } = await openTestDb({ now: at(9, 30) }));
  await addBasics(db);
});

type Stored = { id: number; seconds: number; timer_started_at: number | null; spent_date: string; notes: string; updated_at: number };
const rows = () => db.all<Stored>('SELECT id, seconds, timer_started_at, spent_date, notes, updated_at FROM time_entries ORDER BY id');
const row = async (id: number) => (await rows()).find((r) => r.id === id);

describe('figures of a running entry', () => {
  it.each([
    [600, 1500, 602],
    [600, 1499, 601],
    [600, -5000, 600], // a clock that stands before the start adds nothing
  ])('%i booked seconds started %i ms ago show %i', (seconds, ago, shown) => {
    const now = at(12);
    expect(secondsSoFar({ seconds, timerStartedAt: now - ago }, now)).toBe(shown);
  });

  it('counts a run as long only past ten hours', () => {
    const now = at(20);
    expect(isLongRunning({ seconds: 0, timerStartedAt: now - 36_000_000 }, now)).toBe(false);
    expect(isLongRunning({ seconds: 0, timerStartedAt: now - 36_000_001 }, now)).toBe(true);
    expect(isLongRunning({ seconds: 99_999, timerStartedAt: null }, now)).toBe(false);
    expect(secondsSoFar({ seconds: 42, timerStartedAt: null }, now)).toBe(42);
  });
});

describe('finding and stopping the running entry', () => {
  it('takes my entry with the latest start', async () => {
    await rawEntry(db, { day: today, running: at(8), person: ana });
    const newer = await rawEntry(db, { day: today, running: at(9), person: null });
    await rawEntry(db, { day: today, running: at(9, 10), person: ben });
    expect((await getRunningEntry(db))?.personId).toBe(ben); // outside a team every row is mine
    await actAs(db, ana);
    expect((await getRunningEntry(db))?.id).toBe(newer);
  });

  it('adds the run to the booked seconds once, also when two stops meet', async () => {
    const id = await rawEntry(db, { day: today, seconds: 100, running: at(9) });
    clock.set(at(9, 30) + 500);
    const [first, second] = await Promise.all([stopTimer(db, clock), stopTimer(db, clock)]);
    expect(first).toMatchObject({ id, seconds: 100 + 1801, timerStartedAt: null });
    expect(second).toMatchObject({ id, seconds: 1901 });
    expect(await row(id)).toMatchObject({ seconds: 1901, timer_started_at: null, updated_at: clock.now() });
    expect(await stopTimer(db, clock)).toBeNull();
  });
});

describe('starting', () => {
  it('stops the timer before and runs a new entry from now', async () => {
    const before = await rawEntry(db, { day: today, seconds: 0, running: at(9) });
    const id = await startTimer(db, clock, { projectId: 1, taskId: 2, notes: ' Review ' });
    expect(await row(before)).toMatchObject({ seconds: 1800, timer_started_at: null });
    expect(await row(id)).toMatchObject({ seconds: 0, timer_started_at: at(9, 30), spent_date: today, notes: 'Review' });
    expect((await getRunningEntry(db))?.id).toBe(id);
  });

  it.each([
    ['a submitted week', WeekLockedError, () => rawWeek(db, ana, '2026-03-16', 'submitted')],
    ['an archived project', ArchivedProjectError, () => db.run('UPDATE projects SET archived = 1')],
    ['a project of an archived client', ArchivedProjectError, () => db.run('UPDATE clients SET archived = 1')],
  ])('is refused in %s and leaves the timer before running', async (_what, kind, lock) => {
    await actAs(db, ana);
    const before = await rawEntry(db, { day: '2026-03-13', running: at(9), person: ana });
    await lock();
    await expect(startTimer(db, clock, { projectId: 1, taskId: 1, notes: '' })).rejects.toBeInstanceOf(kind);
    expect(await rows()).toEqual([expect.objectContaining({ id: before, timer_started_at: at(9) })]);
  });
});

describe('resuming', () => {
  it('continues yesterday\u2019s work in a new entry for today, or in today\u2019s running twin', async () => {
    const yesterday = await rawEntry(db, { day: '2026-03-15', seconds: 900, notes: 'Logo' });
    const fresh = await resumeTimer(db, clock, yesterday);
    expect(await row(yesterday)).toMatchObject({ seconds: 900, timer_started_at: null, updated_at: 1 });
    expect(await row(fresh)).toMatchObject({ spent_date: today, seconds: 0, notes: 'Logo', timer_started_at: at(9, 30) });

    const state = await rows();
    clock.advance(60_000);
    expect(await resumeTimer(db, clock, yesterday)).toBe(fresh);
    expect(await rows()).toEqual(state);

    // Letter case makes another piece of work.
    const shouting = await rawEntry(db, { day: '2026-03-15', notes: 'LOGO' });
    const other = await resumeTimer(db, clock, shouting);
    expect(other).not.toBe(fresh);
    expect(await row(fresh)).toMatchObject({ seconds: 60, timer_started_at: null });
    expect(await row(other)).toMatchObject({ notes: 'LOGO', timer_started_at: clock.now() });
  });

  it('leaves an invoiced entry of today alone', async () => {
    const invoice = await addInvoice(db, 1);
    const billed = await rawEntry(db, { day: today, seconds: 600, invoice });
    const id = await resumeTimer(db, clock, billed);
    expect(id).not.toBe(billed);
    expect(await row(billed)).toMatchObject({ seconds: 600, timer_started_at: null, updated_at: 1 });
    expect(await row(id)).toMatchObject({ spent_date: today, seconds: 0 });
  });

  it('runs today\u2019s entry on from its booked seconds, stopping the other timer', async () => {
    const other = await rawEntry(db, { day: today, seconds: 0, running: at(9) });
    const mine = await rawEntry(db, { day: today, seconds: 600, task: 2 });
    expect(await resumeTimer(db, clock, mine)).toBe(mine);
    expect(await row(other)).toMatchObject({ seconds: 1800, timer_started_at: null });
    expect(await row(mine)).toMatchObject({ seconds: 600, timer_started_at: at(9, 30), updated_at: at(9, 30) });
    expect(await resumeTimer(db, clock, mine)).toBe(mine); // already running
    await expect(resumeTimer(db, clock, 404)).rejects.toThrow('That time entry no longer exists.');
  });

  it('refuses today\u2019s stopped entry in a submitted week before stopping the other timer', async () => {
    await actAs(db, ana);
    const other = await rawEntry(db, { day: '2026-03-13', seconds: 0, running: at(9), person: ana });
    const locked = await rawEntry(db, { day: today, seconds: 600, person: ana });
    await rawWeek(db, ana, '2026-03-16', 'submitted');
    await expect(resumeTimer(db, clock, locked)).rejects.toBeInstanceOf(WeekLockedError);
    expect(await row(other)).toMatchObject({ seconds: 0, timer_started_at: at(9) });
    expect(await row(locked)).toMatchObject({ seconds: 600, timer_started_at: null });
  });

  it('refuses an archived project', async () => {
    const id = await rawEntry(db, { day: today });
    await db.run('UPDATE projects SET archived = 1');
    await expect(resumeTimer(db, clock, id)).rejects.toBeInstanceOf(ArchivedProjectError);
  });
});

describe('a clock set back while the timer runs', () => {
  const minute = 60_000;
  let mono = 0;
  const monotonic = () => mono;
  const look = () => keepRunOverClockChange(db, clock, monotonic);
  beforeEach(() => {
    forgetRunLooks();
    mono = 0;
  });

  it('keeps what had run, counts on from the change and tells it once', async () => {
    const id = await rawEntry(db, { day: today, seconds: 100, running: at(9) });
    expect(await look()).toBeNull(); // 9:30, the first look
    clock.advance(10 * minute);
    mono += 10 * minute;
    expect(await look()).toBeNull();
    // An hour back, five seconds after the last look.
    clock.set(at(9, 40) - 60 * minute + 5000);
    mono += 5000;
    expect(await look()).toBe(40 * 60 + 5);
    expect(await row(id)).toMatchObject({ seconds: 100 + 2405, timer_started_at: clock.now() });
    expect([takeKeptOverClockChange(), takeKeptOverClockChange()]).toEqual([2405, null]);
    clock.advance(minute);
    mono += minute;
    expect(await look()).toBeNull();
    expect(await stopTimer(db, clock)).toMatchObject({ id, seconds: 100 + 2405 + 60, timerStartedAt: null });
  });

  it('a stop before the next look keeps the run as well; a span is never negative', async () => {
    const id = await rawEntry(db, { day: today, seconds: 100, running: at(9) });
    await look();
    clock.set(at(8, 30));
    mono += 1000;
    expect(await stopTimer(db, clock)).toMatchObject({ id, seconds: 100 + 1801, timerStartedAt: null });
    expect(takeKeptOverClockChange()).toBe(1801);

    // Never looked at: a clock that stands before the start adds nothing, and takes nothing.
    forgetRunLooks();
    const other = await rawEntry(db, { day: today, seconds: 50, running: at(9) });
    expect(await stopTimer(db, clock)).toMatchObject({ id: other, seconds: 50 });
  });

  it.each<[string, () => Promise<void>]>([
    ['a clock moved on further than the monotonic one (a sleeping computer)', async () => clock.advance(120 * minute)],
    ['a correction inside the tolerance', async () => void clock.set(clock.now() - 1500)],
    ['another run started in between', async () => void (await db.run('UPDATE time_entries SET timer_started_at = ?', [at(9, 20)]))],
  ])('%s changes nothing', async (_label, change) => {
    const id = await rawEntry(db, { day: today, seconds: 100, running: at(9) });
    await look();
    await change();
    expect(await look()).toBeNull();
    expect((await row(id))?.seconds).toBe(100);
  });
});

describe('typed durations of a running entry', () => {
  it('sets the seconds and counts on from now, and leaves a stopped entry alone', async () => {
    const running = await rawEntry(db, { day: today, seconds: 10, running: at(9) });
    const stopped = await rawEntry(db, { day: today, seconds: 10 });
    await setRunningSeconds(db, clock, running, 5400.5);
    await setRunningSeconds(db, clock, stopped, 5400);
    expect(await row(running)).toMatchObject({ seconds: 5401, timer_started_at: at(9, 30) });
    expect(await row(stopped)).toMatchObject({ seconds: 10, timer_started_at: null, updated_at: 1 });
  });
});

describe('idle time', () => {
  // Started at 09:00, away from 10:00 to 10:30, answered at 10:32.
  const span = (entryId: number, stop: boolean) => ({ entryId, startedAt: at(9), fromMs: at(10), toMs: at(10, 30), stop });

  it.each([
    [false, at(10, 30)],
    [true, null],
  ])('keeps the hour before leaving (stop %s)', async (stop, restart) => {
    const id = await rawEntry(db, { day: today, seconds: 0, running: at(9) });
    clock.set(at(10, 32));
    expect(await discardIdleTime(db, clock, span(id, stop))).toBe(true);
    expect(await row(id)).toMatchObject({ seconds: 3600, timer_started_at: restart, updated_at: at(10, 32) });
    if (restart) expect(secondsSoFar({ seconds: 3600, timerStartedAt: restart }, clock.now())).toBe(3720);
  });

  it('takes the away span out of a run stopped during the question, never below 0', async () => {
    const stopped = await rawEntry(db, { day: today, seconds: 5520 }); // stopped at 10:32
    const short = await rawEntry(db, { day: today, seconds: 60 });
    clock.set(at(10, 33));
    expect(await discardIdleTime(db, clock, span(stopped, false))).toBe(true);
    expect(await discardIdleTime(db, clock, span(short, true))).toBe(true);
    expect(await row(stopped)).toMatchObject({ seconds: 3720, timer_started_at: null });
    expect(await row(short)).toMatchObject({ seconds: 0 });
    expect(await discardIdleTime(db, clock, { ...span(short, false), toMs: at(10) })).toBe(false);
    expect(await discardIdleTime(db, clock, span(404, true))).toBe(false);
  });
});

describe('the activity stamp', () => {
  it.each([
    ['missing', undefined, null],
    ['0', 0, null],
    ['not a number', 'soon', null],
  ])('reads as null when %s', async (_what, value, read) => {
    if (value !== undefined) await setSetting(db, 'lastActiveAt', value);
    expect(await getLastActiveAt(db)).toBe(read);
  });

  it('keeps the clock\u2019s now as decimal text', async () => {
    await stampLastActive(db, clock);
    expect(await db.all("SELECT value FROM settings WHERE key = 'lastActiveAt'")).toEqual([{ value: String(at(9, 30)) }]);
    expect(await getLastActiveAt(db)).toBe(at(9, 30));
  });
});

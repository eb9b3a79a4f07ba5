import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { dataVersion } from '../app/context';
import { openTestDb, type TestClock } from '../seed/testing';
import type { DbHandle, Platform } from '../platform/types';
import { startRepeatEntries } from '../shell/jobs';
import { resetServices } from '../shell/areas';
import type { Database } from 'sql.js';
import {
  addDueRepeatEntries,
  createRepeatEntry,
  deleteRepeatEntry,
  firstRepeatDay,
  listRepeatEntries,
  repeatDays,
  setRepeatActive,
  type NewRepeatEntry,
} from './repeats';
import { actAs, addBasics, ana, ben, rawWeek } from './test-fixture';

let db: DbHandle;
let clock: TestClock;
let engine: Database;

beforeEach(async () => {
  ({ db, clock, engine } = await openTestDb()); // today is Monday 16 March 2026
  await addBasics(db);
});

const schedule = (more: Partial<NewRepeatEntry> = {}) =>
  createRepeatEntry(db, clock, { projectId: 1, taskId: 1, seconds: 1800, notes: 'Stand-up', frequency: 'daily', startsOn: '2026-03-16', ...more });
const entries = () =>
  db.all<{ spent_date: string; seconds: number; notes: string; repeat_id: number; person_id: number | null }>(
    'SELECT spent_date, seconds, notes, repeat_id, person_id FROM time_entries ORDER BY spent_date, id',
  );
const days = async () => (await entries()).map((e) => e.spent_date);
const madeThrough = async (id: number) =>
  (await db.all<{ made_through: string | null }>('SELECT made_through FROM repeat_entries WHERE id = ?', [id]))[0]?.made_through;

describe('creating a schedule', () => {
  it.each([
    [{ frequency: 'yearly', seconds: 0, startsOn: '2026-03-16', endsOn: '2026-03-01' }, 'Pick how often this repeats.'],
    [{ frequency: 'weekly', seconds: 0, endsOn: '2026-03-01' }, 'Enter how long each entry is, like 0:30.'],
    [{ frequency: 'weekly', seconds: Number.NaN }, 'Enter how long each entry is, like 0:30.'],
    [{ frequency: 'weekly', seconds: 60, endsOn: '2026-03-15' }, 'The end date is before the start date.'],
  ])('refuses %o with the first failed check', async (input, message) => {
    await expect(schedule(input)).rejects.toThrow(message);
    expect(await db.all('SELECT * FROM repeat_entries')).toEqual([]);
  });

  it('stores whole seconds and trimmed notes, not yet carried through, and lists it with its names', async () => {
    clock.advance(5);
    const id = await schedule({ seconds: 1799.6, notes: '  Stand-up  ', endsOn: '2026-03-16' });
    expect(await db.all('SELECT * FROM repeat_entries')).toMatchObject([
      { id, seconds: 1800, notes: 'Stand-up', ends_on: '2026-03-16', made_through: null, active: 1, created_at: clock.now(), updated_at: clock.now() },
    ]);
    expect(await listRepeatEntries(db)).toEqual([
      {
        id,
        projectId: 1,
        taskId: 1,
        projectName: 'Site',
        clientName: 'Acme',
        taskName: 'Design',
        seconds: 1800,
        notes: 'Stand-up',
        frequency: 'daily',
        startsOn: '2026-03-16',
        endsOn: '2026-03-16',
        madeThrough: null,
        active: true,
      },
    ]);
  });
});

describe('the days of a schedule', () => {
  it.each([
    ['daily from three days back', { frequency: 'daily', startsOn: '2026-03-13' }, '2026-03-16', ['2026-03-13', '2026-03-14', '2026-03-15', '2026-03-16']],
    ['weekdays from a Saturday', { frequency: 'weekdays', startsOn: '2026-03-14' }, '2026-03-23', ['2026-03-16', '2026-03-17', '2026-03-18', '2026-03-19', '2026-03-20', '2026-03-23']],
    ['monthly from Jan 31 in a leap year', { frequency: 'monthly', startsOn: '2024-01-31' }, '2024-05-31', ['2024-01-31', '2024-02-29', '2024-03-31', '2024-04-30', '2024-05-31']],
    ['monthly from Jan 31 in 2025', { frequency: 'monthly', startsOn: '2025-01-31' }, '2025-04-29', ['2025-01-31', '2025-02-28', '2025-03-31']],
    ['weekly past its end day', { frequency: 'weekly', startsOn: '2026-03-02', endsOn: '2026-03-12' }, '2026-03-30', ['2026-03-02', '2026-03-09']],
    ['one starting after today', { frequency: 'daily', startsOn: '2026-03-17' }, '2026-03-16', []],
  ])('%s', (_name, s, today, want) => {
    expect(repeatDays({ endsOn: null, ...s }, today)).toEqual(want);
  });

  it.each([
    ['weekdays', '2026-03-14', '2026-03-16'],
    ['weekdays', '2026-03-15', '2026-03-16'],
    ['weekdays', '2026-03-17', '2026-03-17'],
    ['daily', '2026-03-14', '2026-03-14'],
    ['weekly', '2026-03-15', '2026-03-15'],
  ])('a %s schedule from %s first books on %s', (frequency, start, first) => {
    expect(firstRepeatDay(frequency, start)).toBe(first);
  });
});

describe('making the due entries', () => {
  it('books each day up to today once, with the schedule\u2019s link, and carries the schedule through', async () => {
    const id = await schedule({ startsOn: '2026-03-13', notes: ' Stand-up ' });
    expect(await addDueRepeatEntries(db, clock)).toBe(4);
    expect(await entries()).toEqual(
      ['2026-03-13', '2026-03-14', '2026-03-15', '2026-03-16'].map((d) => ({ spent_date: d, seconds: 1800, notes: 'Stand-up', repeat_id: id, person_id: null })),
    );
    expect(await madeThrough(id)).toBe('2026-03-16');
    expect(await addDueRepeatEntries(db, clock)).toBe(0);
    await deleteRepeatEntry(db, id);
    expect(await entries()).toHaveLength(4);
  });

  it('makes nothing for an archived project but still moves past the days', async () => {
    const id = await schedule({ startsOn: '2026-03-10' });
    await db.run('UPDATE clients SET archived = 1');
    expect(await addDueRepeatEntries(db, clock)).toBe(0);
    expect(await madeThrough(id)).toBe('2026-03-16');
    await db.run('UPDATE clients SET archived = 0');
    expect(await addDueRepeatEntries(db, clock)).toBe(0);
    expect(await entries()).toEqual([]);
  });

  it('skips the days of a submitted week for good, also after the week is withdrawn', async () => {
    await actAs(db, ana);
    const id = await schedule({ frequency: 'weekdays', startsOn: '2026-03-12' });
    await rawWeek(db, ana, '2026-03-09', 'submitted');
    expect(await addDueRepeatEntries(db, clock)).toBe(1);
    expect(await entries()).toMatchObject([{ spent_date: '2026-03-16', person_id: ana }]);
    expect(await madeThrough(id)).toBe('2026-03-16');
    await rawWeek(db, ana, '2026-03-09', 'open', 2);
    expect(await addDueRepeatEntries(db, clock)).toBe(0);
  });

  it('makes the days missed while paused once resumed', async () => {
    clock.set(new Date(2026, 2, 2, 9, 0));
    const id = await schedule({ startsOn: '2026-03-02' });
    expect(await addDueRepeatEntries(db, clock)).toBe(1);
    await setRepeatActive(db, clock, id, false);
    clock.set(new Date(2026, 2, 16, 9, 0));
    expect(await addDueRepeatEntries(db, clock)).toBe(0);
    expect(await madeThrough(id)).toBe('2026-03-02');
    await setRepeatActive(db, clock, id, true);
    expect(await addDueRepeatEntries(db, clock)).toBe(14);
    expect((await days()).at(-1)).toBe('2026-03-16');
  });

  it('leaves another person\u2019s schedule alone on a team computer', async () => {
    await actAs(db, ana);
    const bens = await schedule({ startsOn: '2026-03-16' });
    await db.run('UPDATE repeat_entries SET person_id = ? WHERE id = ?', [ben, bens]);
    const mine = await schedule({ startsOn: '2026-03-16', notes: 'Mine' });
    expect(await addDueRepeatEntries(db, clock)).toBe(1);
    expect(await entries()).toMatchObject([{ notes: 'Mine', person_id: ana }]);
    expect(await madeThrough(bens)).toBeNull();
    expect(await madeThrough(mine)).toBe('2026-03-16');
  });

  it('rolls back the schedule that fails and ends the pass there', async () => {
    const first = await schedule({ frequency: 'weekly', startsOn: '2026-03-10' });
    const failing = await schedule({ startsOn: '2026-03-13' });
    const untouched = await schedule({ startsOn: '2026-03-16' });
    engine.run(
      "CREATE TEMP TRIGGER no_sunday BEFORE INSERT ON time_entries WHEN NEW.spent_date = '2026-03-15' BEGIN SELECT RAISE(ABORT, 'The disk is full.'); END",
    );
    await expect(addDueRepeatEntries(db, clock)).rejects.toThrow('The disk is full.');
    expect(await days()).toEqual(['2026-03-10']);
    expect([await madeThrough(first), await madeThrough(failing), await madeThrough(untouched)]).toEqual(['2026-03-10', null, null]);
  });
});

describe('the shell\u2019s hourly job', () => {
  afterEach(() => {
    resetServices();
    vi.useRealTimers();
  });

  it('books the due days at start and again an hour later, with time tracking in the build', async () => {
    vi.useFakeTimers({ toFake: ['setInterval'] });
    await schedule({ startsOn: '2026-03-15' });
    const version = dataVersion.value;
    await startRepeatEntries({ db, clock } as unknown as Platform);
    expect(await days()).toEqual(['2026-03-15', '2026-03-16']);
    expect(dataVersion.value).toBe(version + 1);
    clock.advance(24 * 3_600_000);
    vi.advanceTimersByTime(3_600_000);
    await vi.waitFor(async () => expect(await days()).toEqual(['2026-03-15', '2026-03-16', '2026-03-17']));
  });
});

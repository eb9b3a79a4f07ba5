import { beforeEach, describe, expect, it } from 'vitest';
import { getSetting, setSetting } from '../lib/settings-store';
import type { DbHandle } from '../platform/types';
import { openTestDb } from '../seed/testing';
import { addTimeOff, isWeekendDay, listTimeOff, removeTimeOff, timeOffLabel, type NewTimeOff } from './timeoff';

let db: DbHandle;

beforeEach(async () => {
  ({ db } = await openTestDb());
});

const stored = () => getSetting<unknown>(db, 'timeOff', null);
const dates = async () => (await listTimeOff(db)).map((e) => e.date);
const add = (from: string, to: string, extra: Partial<NewTimeOff> = {}) => addTimeOff(db, { from, to, kind: 'vacation', hours: 8, ...extra });

describe('adding time off', () => {
  // 2026-03-16 is a Monday.
  it.each([
    ['Monday to Sunday takes the five weekdays', '2026-03-16', '2026-03-22', ['2026-03-16', '2026-03-17', '2026-03-18', '2026-03-19', '2026-03-20']],
    ['a Saturday alone is taken', '2026-03-21', '2026-03-21', ['2026-03-21']],
    ['Saturday to Sunday takes nothing', '2026-03-21', '2026-03-22', []],
    ['Friday to Monday skips the weekend', '2026-03-20', '2026-03-23', ['2026-03-20', '2026-03-23']],
  ])('%s', async (_name, from, to, expected) => {
    await add(from, to);
    expect(await dates()).toEqual(expected);
  });

  it('Saturday to Sunday leaves the stored list as it was', async () => {
    await add('2026-03-16', '2026-03-16');
    const before = await stored();
    await add('2026-03-21', '2026-03-22');
    expect(await stored()).toEqual(before);
  });

  it('a range of 400 days stops after its first 366', async () => {
    await add('2026-01-01', '2027-02-04');
    const list = await dates();
    // Day 366 is 2027-01-01, a Friday: the 261 weekdays of 2026 and that one.
    expect(list.at(-1)).toBe('2027-01-01');
    expect(list).toHaveLength(262);
    expect(list.every((d) => !isWeekendDay(d))).toBe(true);
  });

  it('replaces what a day held, whatever its kind, with a new id counting on from the highest', async () => {
    await add('2026-03-16', '2026-03-17', { kind: 'holiday', note: 'Easter' });
    await add('2026-03-20', '2026-03-20', { kind: 'sick', hours: 4 });
    await removeTimeOff(db, 1);
    await add('2026-03-17', '2026-03-18', { note: '  Trip  ' });
    expect(await listTimeOff(db)).toEqual([
      { id: 4, date: '2026-03-17', kind: 'vacation', hours: 8, note: 'Trip' },
      { id: 5, date: '2026-03-18', kind: 'vacation', hours: 8, note: 'Trip' },
      { id: 3, date: '2026-03-20', kind: 'sick', hours: 4, note: '' },
    ]);
  });

  it.each([
    [0, false],
    [25, false],
    [-1, false],
    [Number.NaN, false],
    [24, true],
    [0.5, true],
  ])('hours of %s are accepted: %s', async (hours, accepted) => {
    const adding = add('2026-03-16', '2026-03-16', { hours });
    if (accepted) {
      await adding;
      expect((await listTimeOff(db))[0]?.hours).toBe(hours);
    } else {
      await expect(adding).rejects.toThrow('Hours off must be between 0 and 24.');
      expect(await stored()).toBeNull();
    }
  });

  it('refuses an end before the start and writes nothing', async () => {
    await expect(add('2026-03-18', '2026-03-17')).rejects.toThrow('The end date is before the start date.');
    expect(await stored()).toBeNull();
  });

  it('keeps an unlisted kind, shown as time off', async () => {
    await add('2026-03-16', '2026-03-16', { kind: 'jury' });
    const [entry] = await listTimeOff(db);
    expect(entry?.kind).toBe('jury');
    expect(timeOffLabel(entry?.kind)).toBe('Time off');
    expect(timeOffLabel('sick')).toBe('Sick day');
  });
});

describe('listing and removing', () => {
  it('lists by date within the bounds given, and every record without bounds', async () => {
    await add('2026-03-20', '2026-03-20');
    await add('2026-03-09', '2026-03-10');
    await add('2026-03-16', '2026-03-16');
    expect(await dates()).toEqual(['2026-03-09', '2026-03-10', '2026-03-16', '2026-03-20']);
    expect((await listTimeOff(db, '2026-03-10', '2026-03-16')).map((e) => e.date)).toEqual(['2026-03-10', '2026-03-16']);
    expect((await listTimeOff(db, '2026-03-16')).map((e) => e.date)).toEqual(['2026-03-16', '2026-03-20']);
    expect((await listTimeOff(db, null, '2026-03-09')).map((e) => e.date)).toEqual(['2026-03-09']);
  });

  it('removes by id, and an unknown id changes nothing', async () => {
    await add('2026-03-16', '2026-03-17');
    await removeTimeOff(db, 1);
    await removeTimeOff(db, 99);
    expect(await dates()).toEqual(['2026-03-17']);
  });

  it('reads past records without a day that a merge may have left', async () => {
    await setSetting(db, 'timeOff', [{ id: 2, date: '2026-03-16', kind: 'holiday', hours: 8, note: '' }, { id: 7 }, 'x']);
    expect(await dates()).toEqual(['2026-03-16']);
    await add('2026-03-17', '2026-03-17');
    expect((await listTimeOff(db)).map((e) => e.id)).toEqual([2, 3]);
  });
});

describe('weekends', () => {
  it('come from the calendar date', () => {
    expect(['2026-03-20', '2026-03-21', '2026-03-22', '2026-03-23'].map(isWeekendDay)).toEqual([false, true, true, false]);
  });
});

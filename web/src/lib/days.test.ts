import { afterEach, describe, expect, it } from 'vitest';
import {
  addDays,
  addMonths,
  dateToDay,
  dayToDate,
  daysBetween,
  formatDate,
  formatDateTyped,
  formatDayLong,
  formatDayShort,
  formatWeekday,
  formatWeekdayLong,
  isDay,
  setDateFormat,
  startOfWeek,
} from './days';

// These run under several TZ settings (see the test command); every expectation
// must hold in all of them.

describe('day arithmetic', () => {
  it.each([
    ['2024-02-28', 1, '2024-02-29'],
    ['2024-12-31', 1, '2025-01-01'],
    ['2025-03-30', -30, '2025-02-28'],
    // across the European and American daylight-saving changes
    ['2025-03-29', 1, '2025-03-30'],
    ['2025-03-30', 1, '2025-03-31'],
    ['2025-03-08', 1, '2025-03-09'],
    ['2025-11-02', -1, '2025-11-01'],
    ['2025-01-01', 365, '2026-01-01'],
    ['2025-06-15', 0, '2025-06-15'],
  ])('addDays(%j, %d) = %j', (day, n, want) => {
    expect(addDays(day, n)).toBe(want);
  });

  it.each([
    ['2025-01-31', 1, '2025-02-28'],
    ['2024-01-31', 1, '2024-02-29'],
    ['2025-03-31', -1, '2025-02-28'],
    ['2025-11-15', 2, '2026-01-15'],
    ['2025-01-15', -1, '2024-12-15'],
    ['2025-01-15', -13, '2023-12-15'],
    ['2024-02-29', 12, '2025-02-28'],
    ['2000-01-31', 1, '2000-02-29'],
    ['1900-01-31', 1, '1900-02-28'],
    ['2025-05-31', 1, '2025-06-30'],
  ])('addMonths(%j, %d) = %j', (day, n, want) => {
    expect(addMonths(day, n)).toBe(want);
  });

  it('finds the start of the week for either week start', () => {
    // 2025-06-15 is a Sunday
    expect(startOfWeek('2025-06-15', 1)).toBe('2025-06-09');
    expect(startOfWeek('2025-06-15')).toBe('2025-06-09');
    expect(startOfWeek('2025-06-15', 0)).toBe('2025-06-15');
    expect(startOfWeek('2025-06-09', 1)).toBe('2025-06-09');
    expect(startOfWeek('2025-06-14', 0)).toBe('2025-06-08');
    expect(startOfWeek('2025-01-01', 1)).toBe('2024-12-30');
  });

  it('counts whole days between two days, also across daylight saving', () => {
    expect(daysBetween('2025-03-01', '2025-02-01')).toBe(-28);
    expect(daysBetween('2025-03-01', '2025-04-01')).toBe(31);
    expect(daysBetween('2025-10-20', '2025-11-10')).toBe(21);
    expect(daysBetween('2025-06-15', '2025-06-15')).toBe(0);
  });

  it('converts a day to its noon UTC instant and back', () => {
    expect(dayToDate('2025-06-15').toISOString()).toBe('2025-06-15T12:00:00.000Z');
    expect(dateToDay(new Date('2025-06-15T23:59:59Z'))).toBe('2025-06-15');
  });

  it.each(['2025-02-30', '2025-13-01', '25-01-01', '2025-1-5', 'tomorrow', ''])(
    'refuses %j in arithmetic rather than rolling it over',
    (bad) => {
      expect(() => addDays(bad, 1)).toThrow(RangeError);
      expect(() => addMonths(bad, 1)).toThrow(RangeError);
      expect(isDay(bad)).toBe(false);
    },
  );

  it('tells calendar days from texts of the same shape', () => {
    expect(['2024-02-29', '2000-02-29', '2025-12-31', '0001-01-01'].map(isDay)).toEqual([true, true, true, true]);
    expect(['2023-02-29', '1900-02-29', '2024-13-45', '2024-04-31', '2024-00-10', ' 2024-01-01', null, 20240101].map(isDay)).toEqual(
      Array(8).fill(false),
    );
  });
});

describe('day formats', () => {
  afterEach(() => setDateFormat('locale'));

  it.each([
    ['locale', 'Nov 27, 2026'],
    ['dmy', '27/11/2026'],
    ['mdy', '11/27/2026'],
    ['ymd', '2026-11-27'],
  ] as const)('the %s format shows 2026-11-27 as %j', (format, want) => {
    setDateFormat(format);
    expect(formatDate('2026-11-27')).toBe(want);
  });

  it('shows the first and last day of a year unmoved', () => {
    expect(formatDate('2026-01-01')).toBe('Jan 1, 2026');
    expect(formatDate('2026-12-31')).toBe('Dec 31, 2026');
  });

  it('writes the short, weekday and long forms', () => {
    expect(formatDayShort('2026-11-27')).toBe('Nov 27');
    expect(formatWeekday('2026-11-27')).toBe('Fri');
    expect(formatDayLong('2026-11-27')).toBe('Friday, Nov 27');
  });

  it('shows a text that is not a day as it stands', () => {
    setDateFormat('dmy');
    expect(formatDate('soon')).toBe('soon');
    setDateFormat('locale');
    expect(formatDate('2025-02-30')).toBe('2025-02-30');
    expect(formatDayShort('')).toBe('');
  });
});

describe("days in the user's date format", () => {
  it.each([
    ['locale', 'Dec 23', 'Wednesday, Dec 23', '12/23/2026'],
    ['dmy', '23/12', 'Wednesday, 23/12/2026', '23/12/2026'],
    ['mdy', '12/23', 'Wednesday, 12/23/2026', '12/23/2026'],
    ['ymd', '2026-12-23', 'Wednesday, 2026-12-23', '2026-12-23'],
  ] as const)('%s writes the day %s, %s and types it %s', (format, short, long, typed) => {
    setDateFormat(format);
    try {
      expect(formatDayShort('2026-12-23')).toBe(short);
      expect(formatDayLong('2026-12-23')).toBe(long);
      expect(formatDateTyped('2026-12-23')).toBe(typed);
      expect(formatWeekdayLong('2026-12-23')).toBe('Wednesday');
    } finally {
      setDateFormat('locale');
    }
  });
});

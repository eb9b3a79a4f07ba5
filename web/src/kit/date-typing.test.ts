import { describe, expect, it } from 'vitest';
import type { DayPart } from '../lib/days';
import { readTypedDay, typedDate } from './date-typing';

const dmy: DayPart[] = ['day', 'month', 'year'];
const mdy: DayPart[] = ['month', 'day', 'year'];
const ymd: DayPart[] = ['year', 'month', 'day'];

describe('a date typed into a date field', () => {
  it.each([
    ['12142026', mdy, '2026-12-14'],
    ['14122026', dmy, '2026-12-14'],
    ['20261214', ymd, '2026-12-14'],
    ['02292028', mdy, '2028-02-29'],
    ['02292026', mdy, null],
    ['13012026', mdy, null],
    ['00142026', mdy, null],
    ['12142026', dmy, null],
    ['1214202', mdy, null],
  ])('the digits %s in the order %j are %s', (digits, order, want) => {
    expect(typedDate(digits, order)).toBe(want);
    expect(readTypedDay(digits, order)).toBe(want);
  });

  it.each([
    ['23.12.2026', dmy, '2026-12-23'],
    ['23.12.2026.', dmy, '2026-12-23'],
    ['23/12/2026', dmy, '2026-12-23'],
    ['1.2.2026', dmy, '2026-02-01'],
    [' 23 12 2026 ', dmy, '2026-12-23'],
    ['12/14/2026', mdy, '2026-12-14'],
    ['12-14-2026', mdy, '2026-12-14'],
    ['2026-12-14', mdy, '2026-12-14'],
    ['2026-12-23', dmy, '2026-12-23'],
    ['2026/2/3', ymd, '2026-02-03'],
    ['31.02.2026', dmy, null],
    ['29.02.2028', dmy, '2028-02-29'],
    ['12/14/26', mdy, null],
    ['23.12', dmy, null],
    ['23.12.2026.1', dmy, null],
    ['31122', dmy, null],
    ['Dec 14, 2026', mdy, null],
    ['', dmy, null],
  ])('%j in the order %j is %s', (text, order, want) => expect(readTypedDay(text, order)).toBe(want));
});

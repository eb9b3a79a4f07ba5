import { describe, expect, it } from 'vitest';
import { datePartOrder, typedDate } from './date-typing';

describe('a date typed as digits', () => {
  it.each([
    ['en-US', ['month', 'day', 'year']],
    ['en-GB', ['day', 'month', 'year']],
    ['de-DE', ['day', 'month', 'year']],
    ['sv-SE', ['year', 'month', 'day']],
  ])('a field of %s takes its parts in the order %j', (locale, order) => expect(datePartOrder(locale)).toEqual(order));

  it.each([
    ['12142026', 'en-US', '2026-12-14'],
    ['14122026', 'en-GB', '2026-12-14'],
    ['20261214', 'sv-SE', '2026-12-14'],
    ['02292028', 'en-US', '2028-02-29'],
    ['02292026', 'en-US', null],
    ['13012026', 'en-US', null],
    ['00142026', 'en-US', null],
    ['12142026', 'en-GB', null],
    ['1214202', 'en-US', null],
    ['12/14/2026', 'en-US', null],
  ])('%s in %s is %s', (digits, locale, want) => expect(typedDate(digits, datePartOrder(locale))).toBe(want));
});

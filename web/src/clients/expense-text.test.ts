import { describe, expect, it } from 'vitest';
import { formatAmountsByCurrency, sumByCurrency, unitLabel, unitsText } from './expense-text';

describe('expense texts', () => {
  it.each<[Record<string, number>, string, string]>([
    [{ USD: 1200, EUR: 500 }, 'USD', '€5.00\u00a0· $12.00'],
    [{ USD: 0, GBP: 250 }, 'USD', '£2.50'],
    [{ USD: 0 }, 'EUR', '€0.00'],
    [{}, 'JPY', '¥0'],
  ])('formatAmountsByCurrency(%j, %s)', (amounts, fallback, want) => {
    expect(formatAmountsByCurrency(amounts, fallback)).toBe(want);
  });

  it.each([
    ['mile', 'Miles'],
    ['km', 'Kms'],
    ['miles', 'Miles'],
    ['hour', 'Hours'],
  ])('unitLabel(%s) = %s', (unit, want) => {
    expect(unitLabel(unit)).toBe(want);
  });

  it('writes units after the category, plural unless exactly one', () => {
    expect([unitsText(12.5, 'mile'), unitsText(1, 'mile'), unitsText(2, 'miles'), unitsText(0, 'km')]).toEqual([
      '12.5 miles',
      '1 mile',
      '2 miles',
      '0 kms',
    ]);
  });

  it('adds amounts up per currency', () => {
    const rows = [
      { currency: 'USD', amountCents: 100 },
      { currency: 'EUR', amountCents: 50 },
      { currency: 'USD', amountCents: 25 },
    ];
    expect(sumByCurrency(rows)).toEqual({ USD: 125, EUR: 50 });
  });
});

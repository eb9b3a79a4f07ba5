import { describe, expect, it } from 'vitest';
import { addAmount, dateRanges, type CurrencyAmounts } from './ranges';

const preset = (today: string, weekStart: number, key: string) => {
  const found = dateRanges(today, weekStart).find((p) => p.key === key);
  return found && [found.from, found.to];
};

describe('dateRanges', () => {
  it('gives the eight presets in order with their labels', () => {
    expect(dateRanges('2026-12-16', 1).map((p) => [p.key, p.label])).toEqual([
      ['this_week', 'This week'],
      ['last_week', 'Last week'],
      ['this_month', 'This month'],
      ['last_month', 'Last month'],
      ['last_12_weeks', 'Last 12 weeks'],
      ['this_year', 'This year'],
      ['last_year', 'Last year'],
      ['all_time', 'All time'],
    ]);
  });

  it.each([
    ['2026-12-16', 1, 'this_week', '2026-12-14', '2026-12-20'],
    ['2026-12-16', 1, 'last_week', '2026-12-07', '2026-12-13'],
    ['2026-12-16', 1, 'last_12_weeks', '2026-09-28', '2026-12-20'],
    ['2026-12-16', 0, 'this_week', '2026-12-13', '2026-12-19'],
    ['2026-12-13', 1, 'this_week', '2026-12-07', '2026-12-13'],
    ['2026-12-13', 0, 'this_week', '2026-12-13', '2026-12-19'],
    ['2026-12-16', 1, 'this_month', '2026-12-01', '2026-12-31'],
    ['2026-12-16', 1, 'this_year', '2026-01-01', '2026-12-31'],
    ['2024-03-31', 1, 'last_month', '2024-02-01', '2024-02-29'],
    ['2024-03-31', 1, 'this_month', '2024-03-01', '2024-03-31'],
    ['2025-01-15', 1, 'last_month', '2024-12-01', '2024-12-31'],
    ['2025-01-15', 1, 'last_year', '2024-01-01', '2024-12-31'],
    ['2025-01-01', 1, 'last_week', '2024-12-23', '2024-12-29'],
    ['2026-02-10', 1, 'this_month', '2026-02-01', '2026-02-28'],
    ['2026-12-16', 1, 'all_time', '1900-01-01', '2999-12-31'],
  ])('on %s with weeks from %i, %s is %s to %s', (today, weekStart, key, from, to) => {
    expect(preset(today, weekStart, key)).toEqual([from, to]);
  });
});

describe('addAmount', () => {
  it('keeps currencies apart and adds no zero contribution', () => {
    const amounts: CurrencyAmounts = {};
    addAmount(amounts, 'USD', 500);
    addAmount(amounts, 'EUR', 0);
    addAmount(amounts, 'EUR', 200);
    addAmount(amounts, 'USD', -500);
    addAmount(amounts, 'JPY', 0);
    // Contributions that cancel out leave their currency at 0.
    expect(amounts).toEqual({ USD: 0, EUR: 200 });
  });
});

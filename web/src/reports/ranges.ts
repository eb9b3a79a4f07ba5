// The named date ranges every report and export dialog offers, and the
// per-currency amounts the reports add up.

import { addDays, addMonths, startOfWeek } from '../lib/days';

/** Both ends included; ISO days, compared as texts. */
export interface DateRange {
  from: string;
  to: string;
}

export type DatePresetKey =
  | 'this_week'
  | 'last_week'
  | 'this_month'
  | 'last_month'
  | 'last_12_weeks'
  | 'this_year'
  | 'last_year'
  | 'all_time';

export interface DatePreset extends DateRange {
  key: DatePresetKey;
  label: string;
}

/**
 * The eight presets for the day. The current week and month run to their
 * ends even when those lie after today; `weekStart` 1 is Monday, 0 Sunday.
 */
export function dateRanges(today: string, weekStart: number): DatePreset[] {
  const week = startOfWeek(today, weekStart);
  const month = `${today.slice(0, 7)}-01`;
  const year = Number(today.slice(0, 4));
  const yearText = (y: number) => String(y).padStart(4, '0');
  return [
    { key: 'this_week', label: 'This week', from: week, to: addDays(week, 6) },
    { key: 'last_week', label: 'Last week', from: addDays(week, -7), to: addDays(week, -1) },
    { key: 'this_month', label: 'This month', from: month, to: addDays(addMonths(month, 1), -1) },
    { key: 'last_month', label: 'Last month', from: addMonths(month, -1), to: addDays(month, -1) },
    { key: 'last_12_weeks', label: 'Last 12 weeks', from: addDays(week, -77), to: addDays(week, 6) },
    { key: 'this_year', label: 'This year', from: `${yearText(year)}-01-01`, to: `${yearText(year)}-12-31` },
    { key: 'last_year', label: 'Last year', from: `${yearText(year - 1)}-01-01`, to: `${yearText(year - 1)}-12-31` },
    { key: 'all_time', label: 'All time', from: '1900-01-01', to: '2999-12-31' },
  ];
}

/** Cents per ISO currency code; amounts in different currencies are never added together. */
export type CurrencyAmounts = Record<string, number>;

/** Adds a contribution under its currency; a zero one leaves the map as it is. */
export function addAmount(amounts: CurrencyAmounts, currency: string, cents: number): void {
  if (cents === 0) return;
  amounts[currency] = (amounts[currency] ?? 0) + cents;
}

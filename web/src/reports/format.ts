// Small formatting pieces of the reports that other pages share.

import { formatDurationAs } from '../lib/durations';
import { centsToDecimal, formatMoney, formatPlain } from '../lib/money';
import type { CurrencyAmounts } from './ranges';

/** Seconds as hours with one decimal for the screen, in the user's number format: 5400 → "1.5" ("1,5"). */
export function hoursText(seconds: number): string {
  return formatPlain(seconds / 3600, 1);
}

/**
 * Seconds as hours with two decimals for files: 5400 → "1.50". Rounded from
 * whole seconds with exact halves up (54 s is "0.02"), which a float's
 * `toFixed` would get wrong.
 */
export function hoursText2(seconds: number): string {
  return formatDurationAs(Math.round(seconds), 'decimal');
}

/** A value as a whole percent, halves up: 0.125 → 13. */
export function wholePercent(ratio: number): number {
  return Math.floor(ratio * 100 + 0.5);
}

/** Amounts in several currencies as one text, by currency code; "–" when there are none. */
export function formatByCurrency(
  amounts: CurrencyAmounts,
  formatter: (cents: number, currency: string) => string = formatMoney,
): string {
  const shown = Object.entries(amounts)
    .filter(([, cents]) => cents !== 0)
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
    .map(([currency, cents]) => formatter(cents, currency));
  return shown.length === 0 ? '\u2013' : shown.join('\u00a0\u00b7 ');
}

/** Amounts as (decimal text, currency) pairs in the map's order. */
export function amountRows(amounts: CurrencyAmounts): [string, string][] {
  return Object.entries(amounts).map(([currency, cents]) => [centsToDecimal(cents), currency]);
}

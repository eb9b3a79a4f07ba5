// How the expense pages (and the Invoices page) write amounts and units.

import { formatMoney } from '../lib/money';
import type { AmountsByCurrency } from './expenses';

/**
 * Amounts in several currencies as one text, by currency code, without
 * converting any: "$12.00 · €5.00". All zero: zero in the fallback currency.
 */
export function formatAmountsByCurrency(amounts: Readonly<AmountsByCurrency>, fallbackCurrency: string): string {
  const shown = Object.entries(amounts)
    .filter(([, cents]) => cents !== 0)
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  if (shown.length === 0) return formatMoney(0, fallbackCurrency);
  return shown.map(([code, cents]) => formatMoney(cents, code)).join('\u00a0· ');
}

/** A unit's plural with a capital first letter: mile → Miles, km → Kms, miles → Miles. */
export function unitLabel(unitName: string): string {
  const plural = unitName.endsWith('s') ? unitName : `${unitName}s`;
  return plural.charAt(0).toUpperCase() + plural.slice(1);
}

/** The units after a category's name: "12.5 miles", "1 mile". */
export function unitsText(units: number, unitName: string): string {
  return `${units} ${units !== 1 && !unitName.endsWith('s') ? `${unitName}s` : unitName}`;
}

/** Adds amounts up per currency. */
export function sumByCurrency(rows: readonly { currency: string; amountCents: number }[]): AmountsByCurrency {
  const sums: AmountsByCurrency = {};
  for (const r of rows) sums[r.currency] = (sums[r.currency] ?? 0) + r.amountCents;
  return sums;
}

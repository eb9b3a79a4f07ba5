// Every amount an invoice or estimate shows is worked out here from its lines,
// discount and taxes; totals are never stored, so every reader gets the same
// figures from the same rounding.

import { discountPercent, finiteOr0, roundHalfAway, roundToCurrency, unitRound } from '../lib/money';

/** What the totals read of a line; other fields of a line are ignored. */
export interface TotalsLine {
  /** Signed cents; credits are negative. */
  amountCents: number;
  /** The first tax applies. */
  taxed: boolean;
  /** The second tax applies. */
  taxed2: boolean;
}

export interface TotalsDocument {
  lines: readonly TotalsLine[];
  /** Per cent of the subtotal. */
  discountRate?: number | null;
  /** Per cent; null or 0 is no tax. */
  tax1Rate?: number | null;
  tax2Rate?: number | null;
  /** Picks the rounding unit; none leaves whole cents. */
  currency?: string | null;
}

/** All in signed cents of the document's currency. */
export interface InvoiceTotals {
  subtotal: number;
  /** A positive amount that is taken off. */
  discount: number;
  tax1: number;
  tax2: number;
  total: number;
  paid: number;
  /** Negative when more was paid than the total. */
  balance: number;
}

export type InvoiceStatus = 'Draft' | 'Closed' | 'Paid' | 'Sent' | 'Overdue' | 'Partly paid';


// Kept below the areas, since what time is worth is net of the discount.
export { discountPercent, finiteOr0, roundHalfAway };

function taxOn(base: number, keptPercent: number, rate: number, currency: string | null | undefined): number {
  if (rate === 0) return 0;
  // The discount comes off the taxed base first, rounded on its own.
  const discounted = unitRound((base * keptPercent) / 100, currency);
  return unitRound((discounted * rate) / 100, currency);
}

/** The document's totals; `paid` is the sum of its payments (estimates pass 0). */
export function invoiceTotals(doc: TotalsDocument, paid = 0): InvoiceTotals {
  const { currency } = doc;
  // Each line is rounded on its own; the subtotal never is as a whole.
  const amounts = doc.lines.map((line) => unitRound(line.amountCents, currency));
  let subtotal = 0;
  let base1 = 0;
  let base2 = 0;
  doc.lines.forEach((line, i) => {
    const amount = amounts[i] ?? 0;
    subtotal += amount;
    if (line.taxed) base1 += amount;
    if (line.taxed2) base2 += amount;
  });
  const d = discountPercent(doc.discountRate);
  const discount = unitRound((subtotal * d) / 100, currency);
  // Each tax is charged on its own base; the second never on the first.
  const tax1 = taxOn(base1, 100 - d, finiteOr0(doc.tax1Rate), currency);
  const tax2 = taxOn(base2, 100 - d, finiteOr0(doc.tax2Rate), currency);
  const total = subtotal - discount + tax1 + tax2;
  return { subtotal, discount, tax1, tax2, total, paid, balance: total - paid };
}

export interface StatusFields {
  /** `draft`, `open`, `paid` or `closed`. */
  state: string;
  /** The `total` of the invoice's totals. */
  total: number;
  dueDate: string;
}

/**
 * The status shown for an invoice on the day. A reader that has no use for
 * "Overdue" passes "0000-00-00", before which no due day lies.
 */
export function invoiceStatus(invoice: StatusFields, paid: number, today: string): InvoiceStatus {
  if (invoice.state === 'draft') return 'Draft';
  if (invoice.state === 'closed') return 'Closed';
  if (invoice.state === 'paid' || (invoice.total > 0 && invoice.total - paid <= 0)) return 'Paid';
  // An open invoice of nothing or a credit is never overdue.
  if (invoice.total <= 0) return 'Sent';
  if (invoice.dueDate < today) return 'Overdue';
  if (paid > 0) return 'Partly paid';
  return 'Sent';
}

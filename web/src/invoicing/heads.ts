// What an invoice and an estimate share at their head, read the same way from either table:
// the client, number, subject, issue day, currency, taxes, discount, notes, stored state, and
// the totals of its lines.

import { numberOrNull, text, textOrNull } from '../clients/rows';
import type { Row } from '../platform/types';
import { type InvoiceTotals, type TotalsLine, invoiceTotals } from './totals';

export interface DocumentHead {
  id: number;
  clientId: number;
  clientName: string;
  clientColor: string;
  number: string;
  subject: string;
  issueDate: string;
  currency: string;
  tax1Name: string | null;
  tax1Rate: number | null;
  tax2Name: string | null;
  tax2Rate: number | null;
  discountRate: number;
  notes: string;
  /** As stored. */
  state: string;
  totals: InvoiceTotals;
}

/** The head's columns of the document table under `d` (`i` invoices, `e` estimates), its client joined as `c`. */
export function headColumnsSql(d: 'i' | 'e'): string {
  return (
    `${d}.id, ${d}.client_id, c.name as client_name, c.color as client_color, ${d}.number, ${d}.subject, ${d}.issue_date, ` +
    `${d}.currency, ${d}.tax1_name, ${d}.tax1_rate, ${d}.tax2_name, ${d}.tax2_rate, ${d}.discount_rate, ${d}.notes, ${d}.state`
  );
}

/** The head of a row read with `headColumnsSql`, totalled over its lines with `paid` already paid. */
export function headFromRow(row: Row, lines: readonly TotalsLine[], paid = 0): DocumentHead {
  const currency = text(row.currency);
  const tax1Rate = numberOrNull(row.tax1_rate);
  const tax2Rate = numberOrNull(row.tax2_rate);
  const discountRate = numberOrNull(row.discount_rate) ?? 0;
  return {
    id: Number(row.id),
    clientId: Number(row.client_id),
    clientName: text(row.client_name),
    clientColor: text(row.client_color),
    number: text(row.number),
    subject: text(row.subject),
    issueDate: text(row.issue_date),
    currency,
    tax1Name: textOrNull(row.tax1_name),
    tax1Rate,
    tax2Name: textOrNull(row.tax2_name),
    tax2Rate,
    discountRate,
    notes: text(row.notes),
    state: text(row.state),
    totals: invoiceTotals({ lines, discountRate, tax1Rate, tax2Rate, currency }, paid),
  };
}

// Payment terms say when an invoice is due, counted in calendar days from its
// issue day. Clients keep a default term and every invoice the term it was made
// with, both as one of a fixed list of keys.

import { addDays } from '../lib/days';
import { getInvoiceDefaults } from '../lib/settings';
import type { DbHandle } from '../platform/types';

export const paymentTerms = ['receipt', 'net15', 'net30', 'net45', 'net60', 'custom'] as const;

export type PaymentTerm = (typeof paymentTerms)[number];

/** Days from issue to due; `custom` has none, its due day is picked by hand. */
export const paymentTermDays: Readonly<Record<PaymentTerm, number | null>> = {
  receipt: 0,
  net15: 15,
  net30: 30,
  net45: 45,
  net60: 60,
  custom: null,
};

/** "Due on receipt", "Net 30", "Custom". */
export function paymentTermLabel(term: PaymentTerm): string {
  if (term === 'receipt') return 'Due on receipt';
  if (term === 'custom') return 'Custom';
  return `Net ${paymentTermDays[term]}`;
}

/** True only for one of the six keys; anything else stored as a term reads as none. */
export function isPaymentTerm(value: unknown): value is PaymentTerm {
  return typeof value === 'string' && (paymentTerms as readonly string[]).includes(value);
}

/** The due day of an invoice issued on the day; a custom term takes the fallback day. */
export function dueDateForTerm(issueDay: string, term: PaymentTerm, fallbackDay: string = issueDay): string {
  const days = paymentTermDays[term];
  return days === null ? fallbackDay : addDays(issueDay, days);
}

/** The first term of exactly that many days, else `custom`. */
export function termForDays(days: number): PaymentTerm {
  return paymentTerms.find((term) => paymentTermDays[term] === days) ?? 'custom';
}

export interface ClientTerms {
  term: PaymentTerm;
  /** The default due days of the invoice settings. */
  days: number;
}

const fallbackDueDays = 30;

// The settings reader lays stored values over the defaults without checking
// them, and the value may come from another computer: bound it here.
function dueDaysOf(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(n) ? Math.max(0, Math.floor(n)) : fallbackDueDays;
}

/** The client's own term, or the term matching the default due days (`custom` when none does). */
export async function termsForClient(db: DbHandle, clientId: number): Promise<ClientTerms> {
  const days = dueDaysOf((await getInvoiceDefaults(db)).dueDays);
  const rows = await db.all<{ payment_term: unknown }>('select payment_term from clients where id = ?', [clientId]);
  const stored = rows[0]?.payment_term;
  return { term: isPaymentTerm(stored) ? stored : termForDays(days), days };
}

export const recurringFrequencies = ['monthly', 'quarterly', 'yearly'] as const;

export type RecurringFrequency = (typeof recurringFrequencies)[number];

/** Months between two invoices of a repeating schedule. */
export const recurringMonths: Readonly<Record<RecurringFrequency, number>> = {
  monthly: 1,
  quarterly: 3,
  yearly: 12,
};

/** How a schedule's frequency reads in an invoice's history. */
export const recurringTexts: Readonly<Record<RecurringFrequency, string>> = {
  monthly: 'every month',
  quarterly: 'every 3 months',
  yearly: 'every year',
};

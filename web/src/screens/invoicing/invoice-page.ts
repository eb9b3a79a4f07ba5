// What the invoice page offers and says for an invoice in its present state,
// kept apart from the page so that the rules can be read and tested alone.

import { addMonths, daysBetween, formatDate, formatDayShort } from '../../lib/days';
import { formatMoney } from '../../lib/money';
import type { Invoice, Payment, Retainer } from '../../invoicing';
import { type RecurringFrequency, paymentTermLabel, recurringMonths } from '../../clients';

export type SummaryAction = 'send' | 'sendAgain' | 'recordPayment' | 'payFromRetainer' | 'thanks' | 'openPdf';

export type MenuAction =
  | 'markSent'
  | 'edit'
  | 'print'
  | 'exportUbl'
  | 'repeat'
  | 'duplicate'
  | 'unbill'
  | 'close'
  | 'reopen'
  | 'deleteDraft';

export interface InvoiceActions {
  summary: SummaryAction[];
  /** "sep" is the dividing line before the closing and deleting items. */
  menu: (MenuAction | 'sep')[];
}

type ActionFields = Pick<Invoice, 'status' | 'state' | 'sentAt'>;

/** Paid and closed invoices are settled; a draft is not. */
export function isUnsettled(invoice: Pick<Invoice, 'status'>): boolean {
  return invoice.status !== 'Paid' && invoice.status !== 'Closed';
}

/** The actions of the summary card and the menu, in their order. */
/** True when the invoice's history shows it went out by email: drafted in a mail program or sent from Tolvar. */
export function wasMailed(events: readonly { text: string }[]): boolean {
  return events.some((e) => e.text === 'Email drafted in your mail app' || /^(Emailed|Sent automatically) to /.test(e.text));
}

export function invoiceActions(
  invoice: ActionFields,
  options: { repeats: boolean; retainerOffered: boolean; /** False for one only marked as sent: it is sent, not sent again. */ mailed?: boolean },
): InvoiceActions {
  const unsettled = isUnsettled(invoice);
  const draft = invoice.state === 'draft';
  const summary: SummaryAction[] = [];
  if (unsettled) {
    summary.push(!draft && invoice.sentAt !== null && options.mailed !== false ? 'sendAgain' : 'send', 'recordPayment');
    if (options.retainerOffered) summary.push('payFromRetainer');
  }
  if (invoice.status === 'Paid') summary.push('thanks');
  summary.push('openPdf');

  const before: MenuAction[] = [];
  if (draft) before.push('markSent');
  if (unsettled) before.push('edit');
  before.push('print', 'exportUbl');
  if (!options.repeats && !draft) before.push('repeat');
  before.push('duplicate');
  if (!draft) before.push('unbill');
  const after: MenuAction[] = [];
  if (unsettled && !draft) after.push('close');
  if (invoice.status === 'Closed') after.push('reopen');
  if (draft) after.push('deleteDraft');
  return { summary, menu: after.length > 0 ? [...before, 'sep', ...after] : before };
}

/** The retainer the summary offers to pay from, or null. */
export function offeredRetainer(
  invoice: Pick<Invoice, 'status' | 'kind' | 'clientId' | 'currency'>,
  retainers: readonly Retainer[],
): Retainer | null {
  if (!isUnsettled(invoice) || invoice.kind !== 'standard') return null;
  return (
    retainers.find((r) => r.clientId === invoice.clientId && r.currency === invoice.currency && !r.archived && r.balanceCents > 0) ?? null
  );
}

export interface StatusLine {
  /** The first part; `late` marks the days overdue. */
  lead: string;
  late: boolean;
  /** The rest, each part starting with " · ". */
  rest: string;
}

export function statusLine(invoice: Pick<Invoice, 'status' | 'dueDate' | 'paymentTerm' | 'kind'>, today: string): StatusLine {
  let lead: string;
  if (invoice.status === 'Overdue') lead = `${daysBetween(invoice.dueDate, today)} days overdue`;
  else if (invoice.status === 'Paid') lead = 'Thank you, all paid.';
  else if (invoice.status === 'Closed') lead = 'Closed';
  else lead = `Due ${formatDate(invoice.dueDate)}`;
  let rest = '';
  if (isUnsettled(invoice) && invoice.paymentTerm !== null && invoice.paymentTerm !== 'custom') {
    rest += ` · ${paymentTermLabel(invoice.paymentTerm)}`;
  }
  if (invoice.kind === 'retainer') rest += ' · Retainer invoice';
  return { lead, late: invoice.status === 'Overdue', rest };
}

/** Whether the reminders card shows: sent invoices that are not settled. */
export function showsReminders(invoice: Pick<Invoice, 'status'>): boolean {
  return invoice.status === 'Sent' || invoice.status === 'Overdue' || invoice.status === 'Partly paid';
}

export function remindersText(invoice: Pick<Invoice, 'remindersOn' | 'lastReminderAt'>): string {
  if (!invoice.remindersOn) return 'Off for this invoice.';
  const last = invoice.lastReminderAt ? ` Last one: ${formatDayShort(invoice.lastReminderAt)}.` : '';
  return `Tolvar reminds you 3 days after the due date, then every 7 days, and drafts the email for you.${last}`;
}

/** What a payment row says after its day: "$150.00 · Card · by wire". */
export function paymentText(payment: Payment, currency: string): string {
  let text = formatMoney(payment.amountCents, currency);
  if (payment.method !== '') text += ` · ${payment.method}`;
  if (payment.notes !== '') text += ` · ${payment.notes}`;
  return text;
}

export function deleteDraftBody(startsSchedule: boolean): string {
  const stops = startsSchedule ? ' It also stops the repeating schedule that starts from this invoice.' : '';
  return `Its hours and expenses go back to unbilled.${stops}`;
}

/** The first date after today on the invoice's schedule: the issue date plus whole periods. */
export function firstDraftDate(issueDate: string, frequency: RecurringFrequency, today: string): string {
  const months = recurringMonths[frequency];
  let k = 1;
  while (addMonths(issueDate, k * months) <= today) k += 1;
  return addMonths(issueDate, k * months);
}

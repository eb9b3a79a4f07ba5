// Unpaid invoices come up for a reminder three days after their due day, then
// seven days after each reminder. Nothing is sent from here: this only says
// which invoices are due today and records a reminder once it went out.

import { addDays, daysBetween, isDay } from '../lib/days';
import type { Clock, DbHandle } from '../platform/types';
import type { ReminderDue } from '../frame/registry';
import { type Invoice, addInvoiceEvent, invoiceGoneMessage, listInvoices } from './invoices';

export type { ReminderDue };

/** Days after the due day before the first reminder. */
export const firstReminderDays = 3;
/** Days after a reminder before the next one. */
export const reminderIntervalDays = 7;

export const reminderDraftedText = 'Reminder email drafted';

/**
 * The sent invoices that owe money and are due a reminder today, in the invoice list's order;
 * `listed` is that list of the day when the caller has read it already.
 */
export async function remindersDue(db: DbHandle, today: string, listed?: readonly Invoice[]): Promise<ReminderDue[]> {
  const due: ReminderDue[] = [];
  // Read on its own (the start's check), only the open invoices are read: no other is ever due one.
  for (const invoice of listed ?? (await listInvoices(db, today, { state: 'open' }))) {
    if (invoice.state !== 'open' || !invoice.remindersOn || invoice.totals.balance <= 0) continue;
    // A due day that is no day (imported or merged from elsewhere) cannot be counted from.
    if (!isDay(invoice.dueDate)) continue;
    const first = addDays(invoice.dueDate, firstReminderDays);
    const last = invoice.lastReminderAt;
    const next = last !== null && isDay(last) ? addDays(last, reminderIntervalDays) : first;
    // Both must have come, so a due day moved later also holds back the next reminder.
    if (today < first || today < next) continue;
    due.push({
      invoiceId: invoice.id,
      number: invoice.number,
      clientName: invoice.clientName,
      daysOverdue: daysBetween(invoice.dueDate, today),
      balanceCents: invoice.totals.balance,
      currency: invoice.currency,
    });
  }
  return due;
}

/** Records that a reminder went out today, in the invoice and its history. */
export function markReminderDrafted(db: DbHandle, clock: Clock, invoiceId: number): Promise<void> {
  return db.tx(async (tx) => {
    const { changes } = await tx.run('update invoices set last_reminder_at = ?, updated_at = ? where id = ?', [
      clock.today(),
      clock.now(),
      invoiceId,
    ]);
    if (changes === 0) throw new Error(invoiceGoneMessage);
    await addInvoiceEvent(tx, clock, invoiceId, reminderDraftedText);
  });
}

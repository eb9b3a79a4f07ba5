// Repeating invoices: a schedule copies its source invoice on each scheduled
// day. Every scheduled day is worked out from the source's own issue day, so a
// schedule from the 31st comes back to the 31st after a short month.

import { flag, text } from '../clients/rows';
import { addMonths } from '../lib/days';
import type { Clock, DbHandle } from '../platform/types';
import { myPersonIdSql } from '../seed/migrations';
import { addInvoiceEvent, createInvoice, getInvoice, invoiceCopy, invoiceGoneMessage, noStatusDay } from './invoices';
import { type RecurringFrequency, recurringMonths, recurringTexts } from '../clients/terms';

export interface RecurringProfile {
  id: number;
  clientId: number;
  clientName: string;
  clientColor: string;
  sourceInvoiceId: number;
  frequency: RecurringFrequency;
  nextDate: string;
  active: boolean;
  autoSend: boolean;
  title: string;
  amountCents: number;
  currency: string;
  sender: string | null;
}

export const alreadyRepeatsMessage = 'This invoice already repeats. Find it under Invoices, Recurring.';

export class AlreadyRepeatsError extends Error {
  constructor() {
    super(alreadyRepeatsMessage);
    this.name = 'AlreadyRepeatsError';
  }
}

/** Months of a stored frequency; an unknown one counts as monthly. */
function monthsOf(frequency: string): number {
  return Object.hasOwn(recurringMonths, frequency) ? recurringMonths[frequency as RecurringFrequency] : 1;
}

export async function listRecurringProfiles(db: DbHandle): Promise<RecurringProfile[]> {
  const rows = await db.all<{
    id: number;
    client_id: number;
    client_name: string;
    client_color: string;
    source_invoice_id: number;
    frequency: string;
    next_date: string;
    active: number;
    auto_send: number;
    sender: string | null;
  }>(
    'select r.id, r.client_id, c.name as client_name, c.color as client_color, r.source_invoice_id, r.frequency, r.next_date, ' +
      'r.active, r.auto_send, p.email as sender from recurring_profiles r join clients c on c.id = r.client_id ' +
      'left join people p on p.id = r.sender_id order by r.next_date, r.id',
  );
  const profiles: RecurringProfile[] = [];
  for (const row of rows) {
    const source = await getInvoice(db, row.source_invoice_id, noStatusDay);
    const firstLine = (source?.lines[0]?.description ?? '').split('\n')[0]?.trim() ?? '';
    profiles.push({
      id: row.id,
      clientId: row.client_id,
      clientName: text(row.client_name),
      clientColor: text(row.client_color),
      sourceInvoiceId: row.source_invoice_id,
      frequency: (Object.hasOwn(recurringMonths, row.frequency) ? row.frequency : 'monthly') as RecurringFrequency,
      nextDate: row.next_date,
      active: flag(row.active),
      autoSend: flag(row.auto_send),
      title: source?.subject.trim() || firstLine || 'Invoice',
      amountCents: source?.totals.total ?? 0,
      currency: source?.currency ?? 'USD',
      sender: row.sender ?? null,
    });
  }
  return profiles;
}

export async function setRecurringActive(db: DbHandle, clock: Clock, id: number, on: boolean): Promise<void> {
  await db.run('update recurring_profiles set active = ?, updated_at = ? where id = ?', [on ? 1 : 0, clock.now(), id]);
}

/** Switching it on makes this computer's person the sender (none outside a team); off keeps the sender. */
export async function setRecurringAutoSend(db: DbHandle, clock: Clock, id: number, on: boolean): Promise<void> {
  if (on) {
    await db.run(`update recurring_profiles set auto_send = 1, sender_id = ${myPersonIdSql}, updated_at = ? where id = ?`, [clock.now(), id]);
  } else {
    await db.run('update recurring_profiles set auto_send = 0, updated_at = ? where id = ?', [clock.now(), id]);
  }
}

/** The drafts this computer sends now: all of them outside a team, else only those of its own schedules. */
export async function draftsDueForAutoSend(db: DbHandle, today: string): Promise<number[]> {
  const rows = await db.all<{ id: number }>(
    'select i.id from invoices i join recurring_profiles r on r.id = i.recurring_id ' +
      "where r.auto_send = 1 and i.state = 'draft' and i.issue_date <= ? and i.id <> r.source_invoice_id " +
      `and (${myPersonIdSql} is null or r.sender_id = ${myPersonIdSql}) order by i.issue_date, i.id`,
    [today],
  );
  return rows.map((r) => r.id);
}

export async function stopRecurring(db: DbHandle, id: number): Promise<void> {
  await db.tx(async (tx) => {
    await tx.run('update invoices set recurring_id = null where recurring_id = ?', [id]);
    await tx.run('delete from recurring_profiles where id = ?', [id]);
  });
}

/** Makes every copy that is due, one transaction each; a failure stops the run and the copies made stay. */
export async function makeRecurringDrafts(db: DbHandle, clock: Clock): Promise<number[]> {
  const today = clock.today();
  const due = await db.all<{ id: number; source_invoice_id: number; frequency: string; next_date: string; periods: number | null }>(
    'select r.id, r.source_invoice_id, r.frequency, r.next_date, r.periods from recurring_profiles r join clients c on c.id = r.client_id ' +
      'where r.active = 1 and coalesce(c.archived, 0) = 0 and r.next_date <= ? order by r.next_date, r.id',
    [today],
  );
  const made: number[] = [];
  for (const schedule of due) {
    const source = await getInvoice(db, schedule.source_invoice_id, today);
    if (source === null) continue;
    const months = monthsOf(schedule.frequency);
    let periods = schedule.periods ?? 1;
    let day = schedule.next_date;
    while (day <= today) {
      const scheduled = day;
      const next = addMonths(source.issueDate, (periods + 1) * months);
      const copy = await db.tx(async (tx) => {
        // Unlike a duplicate, a scheduled copy carries no payment term.
        const id = await createInvoice(tx, clock, { ...invoiceCopy(source, scheduled), paymentTerm: null, recurringId: schedule.id });
        await addInvoiceEvent(tx, clock, id, 'Made from recurring invoice');
        await tx.run('update recurring_profiles set next_date = ?, periods = ?, updated_at = ? where id = ?', [
          next,
          periods + 1,
          clock.now(),
          schedule.id,
        ]);
        return id;
      });
      made.push(copy);
      periods += 1;
      day = next;
    }
  }
  return made;
}

/** The schedule the invoice is the source of, else the one it is a copy of, or null. */
export async function findRecurringProfile(db: DbHandle, invoiceId: number): Promise<number | null> {
  const [row] = await db.all<{ id: number }>(
    'select id from recurring_profiles where source_invoice_id = ? ' +
      'union all select r.id from invoices i join recurring_profiles r on r.id = i.recurring_id where i.id = ? limit 1',
    [invoiceId, invoiceId],
  );
  return row?.id ?? null;
}

export function repeatInvoice(
  db: DbHandle,
  clock: Clock,
  invoiceId: number,
  frequency: RecurringFrequency,
): Promise<{ id: number; nextDate: string }> {
  return db.tx(async (tx) => {
    const [invoice] = await tx.all<{ client_id: number; issue_date: string }>('select client_id, issue_date from invoices where id = ?', [invoiceId]);
    if (invoice === undefined) throw new Error(invoiceGoneMessage);
    if (!Object.hasOwn(recurringMonths, frequency)) throw new Error('Pick how often the invoice repeats.');
    if ((await findRecurringProfile(tx, invoiceId)) !== null) throw new AlreadyRepeatsError();
    const months = recurringMonths[frequency];
    const today = clock.today();
    let periods = 1;
    while (addMonths(invoice.issue_date, periods * months) <= today) periods += 1;
    const nextDate = addMonths(invoice.issue_date, periods * months);
    const now = clock.now();
    const { lastId: id } = await tx.run(
      'insert into recurring_profiles(client_id, source_invoice_id, frequency, next_date, periods, created_at, updated_at) values (?, ?, ?, ?, ?, ?, ?)',
      [invoice.client_id, invoiceId, frequency, nextDate, periods, now, now],
    );
    await addInvoiceEvent(tx, clock, invoiceId, `Set to repeat ${recurringTexts[frequency]}`);
    return { id, nextDate };
  });
}

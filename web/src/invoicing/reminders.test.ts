import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { addInvoice, openWithAcme } from '../clients/test-fixtures';
import type { DbHandle } from '../platform/types';
import type { TestClock, TestDb } from '../seed/testing';
import { getInvoice, listInvoices } from './invoices';
import { markReminderDrafted, remindersDue } from './reminders';

let t: TestDb;
let db: DbHandle;
let clock: TestClock;
let acme: number;

beforeEach(async () => {
  ({ t, db, clock, acme } = await openWithAcme());
});
afterEach(() => t.close());

interface Sent {
  number?: string;
  state?: string;
  due?: string;
  lastReminder?: string | null;
  remindersOn?: number;
  /** Of a total of 1,000.00. */
  paid?: number;
}

/** An invoice of 1,000.00 due 1 May 2025, sent and not reminded yet, unless told otherwise. */
async function sent(s: Sent = {}): Promise<number> {
  const id = await addInvoice(db, acme, { number: s.number ?? 'INV-0001', issueDate: '2025-04-01', state: s.state ?? 'open' });
  await db.run('update invoices set due_date = ?, last_reminder_at = ?, reminders_on = ? where id = ?', [
    s.due ?? '2025-05-01',
    s.lastReminder ?? null,
    s.remindersOn ?? 1,
    id,
  ]);
  await db.run("insert into invoice_lines(invoice_id, description, quantity, unit_cents, amount_cents, taxed, taxed2) values (?, 'Work', 1, 100000, 100000, 0, 0)", [
    id,
  ]);
  if (s.paid) await db.run("insert into payments(invoice_id, amount_cents, paid_date) values (?, ?, '2025-04-20')", [id, s.paid]);
  return id;
}

async function dueOn(today: string): Promise<string[]> {
  const due = await remindersDue(db, today);
  // The invoices page hands over the list it read for the day: the same reminders come of it.
  expect(await remindersDue(db, today, await listInvoices(db, today))).toEqual(due);
  return due.map((r) => r.number);
}

describe('remindersDue', () => {
  it('comes three days after the due day, then seven days after each reminder', async () => {
    const cases: [Sent, string, boolean][] = [
      [{}, '2025-05-01', false],
      [{}, '2025-05-03', false],
      [{}, '2025-05-04', true],
      [{}, '2025-06-30', true],
      [{ lastReminder: '2025-05-04' }, '2025-05-10', false],
      [{ lastReminder: '2025-05-04' }, '2025-05-11', true],
      // The due day moved later after a reminder: both waits must be over.
      [{ lastReminder: '2025-05-04', due: '2025-06-01' }, '2025-06-03', false],
      [{ lastReminder: '2025-05-04', due: '2025-06-01' }, '2025-06-04', true],
      [{ lastReminder: '2025-06-20', due: '2025-06-01' }, '2025-06-26', false],
      [{ lastReminder: '2025-06-20', due: '2025-06-01' }, '2025-06-27', true],
    ];
    for (const [invoice, today, due] of cases) {
      await db.run('delete from invoices');
      await sent(invoice);
      expect(await dueOn(today), `${JSON.stringify(invoice)} on ${today}`).toEqual(due ? ['INV-0001'] : []);
    }
  });

  it('lists only sent invoices that still owe, with reminders on', async () => {
    await sent({ number: 'owes' });
    await sent({ number: 'part-paid', paid: 40000 });
    await sent({ number: 'paid up', paid: 100000 });
    await sent({ number: 'draft', state: 'draft' });
    await sent({ number: 'paid', state: 'paid' });
    await sent({ number: 'closed', state: 'closed' });
    await sent({ number: 'off', remindersOn: 0 });
    const credit = await sent({ number: 'credit' });
    await db.run('update invoice_lines set amount_cents = -5000 where invoice_id = ?', [credit]);
    expect(await remindersDue(db, '2025-05-04')).toEqual([
      { invoiceId: 2, number: 'part-paid', clientName: 'Acme', daysOverdue: 3, balanceCents: 60000, currency: 'USD' },
      { invoiceId: 1, number: 'owes', clientName: 'Acme', daysOverdue: 3, balanceCents: 100000, currency: 'USD' },
    ]);
  });

  it('passes over a due day that is no day instead of failing the whole list', async () => {
    await sent({ number: 'fine' });
    await sent({ number: 'broken', due: 'soon' });
    expect(await dueOn('2025-05-04')).toEqual(['fine']);
  });
});

describe('markReminderDrafted', () => {
  it('records the day and the history line, and puts off the next reminder', async () => {
    const id = await sent();
    clock.set(new Date(2025, 4, 4, 10, 0));
    await markReminderDrafted(db, clock, id);
    const invoice = await getInvoice(db, id, '2025-05-04');
    expect(invoice?.lastReminderAt).toBe('2025-05-04');
    expect(invoice?.events).toEqual([{ at: clock.now(), text: 'Reminder email drafted' }]);
    expect(await db.all('select updated_at from invoices where id = ?', [id])).toEqual([{ updated_at: clock.now() }]);
    expect(await dueOn('2025-05-10')).toEqual([]);
    await expect(markReminderDrafted(db, clock, 999)).rejects.toThrow('That invoice no longer exists.');
  });
});

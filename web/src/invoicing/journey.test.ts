// Tracked time on its way to a paid invoice, through the real operations of
// clients, time tracking and invoicing.

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createClient } from '../clients/clients';
import { createProject } from '../clients/projects';
import { getInvoiceDefaults } from '../lib/settings';
import type { DbHandle } from '../platform/types';
import { type TestDb, openTestDb } from '../seed/testing';
import { getTimeEntry, updateTimeEntry } from '../tracking/entries';
import { startTimer, stopTimer } from '../tracking/timer';
import { createInvoice, getInvoice } from './invoices';
import { deleteDraftInvoice, recordPayment } from './lifecycle';
import { linesFromTrackedWork } from './uninvoiced';

let t: TestDb;
let db: DbHandle;

beforeEach(async () => {
  t = await openTestDb({ seed: true });
  db = t.db;
});
afterEach(() => t.close());

/** Acme's Website at 100.00 an hour, 90 minutes of Design on it, and the draft that bills them. */
async function billedDraft(): Promise<{ invoiceId: number; entryId: number }> {
  const clientId = await createClient(db, t.clock, { name: 'Acme' });
  const [design] = await db.all<{ id: number }>("select id from tasks where name = 'Design'");
  const projectId = await createProject(db, t.clock, { clientId, name: 'Website', rateCents: 10000, taskIds: [design!.id] });

  const entryId = await startTimer(db, t.clock, { projectId, taskId: design!.id, notes: '' });
  t.clock.advance(90 * 60_000);
  await stopTimer(db, t.clock);

  const today = t.clock.today();
  const work = await linesFromTrackedWork(db, {
    clientId,
    from: today,
    to: today,
    grouping: 'project_task',
    excludeEntryIds: [],
    excludeExpenseIds: [],
  });
  expect(work.lines).toMatchObject([{ description: 'Website · Design\nMar 16 – Mar 16', quantity: 1.5, unitCents: 10000, amountCents: 15000 }]);

  const invoiceId = await createInvoice(db, t.clock, {
    clientId,
    issueDate: today,
    dueDate: '2026-04-15',
    lines: work.lines,
    entryIds: work.entries.map((e) => e.id),
  });
  return { invoiceId, entryId };
}

describe('from the timer to a paid invoice', () => {
  it('bills the tracked time, locks it, and a payment of the whole makes it paid', async () => {
    const { invoiceId, entryId } = await billedDraft();
    const draft = await getInvoice(db, invoiceId, t.clock.today());
    expect(draft).toMatchObject({ number: 'INV-0001', state: 'draft', status: 'Draft', totals: { total: 15000 } });
    expect(draft?.events.map((e) => e.text)).toEqual(['Created']);
    expect((await getInvoiceDefaults(db)).nextNumber).toBe(2);

    await expect(updateTimeEntry(db, t.clock, entryId, { notes: 'More' })).rejects.toThrow(
      'This time is on invoice INV-0001. Remove it from the invoice first.',
    );

    await recordPayment(db, t.clock, invoiceId, { amountCents: 15000, paidDate: t.clock.today(), method: 'Card' });
    const paid = await getInvoice(db, invoiceId, t.clock.today());
    expect(paid).toMatchObject({ state: 'paid', status: 'Paid', totals: { paid: 15000, balance: 0 } });
    expect(paid?.events.map((e) => e.text)).toEqual(['Created', 'Payment of $150.00 recorded']);
  });

  it('deleting the draft instead frees the time and hands INV-0001 out again', async () => {
    const { invoiceId, entryId } = await billedDraft();
    await deleteDraftInvoice(db, invoiceId);
    expect((await getTimeEntry(db, entryId))?.invoiceId).toBeNull();
    await updateTimeEntry(db, t.clock, entryId, { notes: 'More' });
    expect((await getInvoiceDefaults(db)).nextNumber).toBe(1);
    expect(await getInvoice(db, invoiceId, t.clock.today())).toBeNull();
  });
});

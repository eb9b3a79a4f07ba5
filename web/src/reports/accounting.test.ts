// The plain accounting files: which rows each holds for a period, in order, and their cells.
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { type AcmeDb, addCategory, addExpense, addProject, openWithAcme } from '../clients/test-fixtures';
import { createInvoice } from '../invoicing/invoices';
import { markInvoiceSent, recordPayment } from '../invoicing/lifecycle';
import { plainAccountingFiles } from './accounting';

const march = { from: '2026-03-01', to: '2026-03-31' };
const rowsOf = (text: string | undefined) => (text ?? '').replace(/^\uFEFF/, '').split('\r\n').filter((line) => line !== '');

describe('the plain accounting files', { timeout: 60_000 }, () => {
  let a: AcmeDb;
  beforeEach(async () => {
    a = await openWithAcme();
  });
  afterEach(() => a.t.close());

  const invoice = async (number: string, issueDate: string, sent: boolean) => {
    const id = await createInvoice(a.db, a.clock, {
      clientId: a.acme,
      number,
      issueDate,
      dueDate: '2026-04-30',
      lines: [{ kind: 'Service', description: 'Work', quantity: 1, unitCents: 12_345 }],
    });
    if (sent) await markInvoiceSent(a.db, a.clock, id, 'Marked as sent');
    return id;
  };

  test('sent invoices and payments of the period, oldest first, drafts and retainer payments left out', async () => {
    const later = await invoice('INV-0002', '2026-03-20', true);
    await invoice('INV-0001', '2026-03-05', true);
    await invoice('INV-0003', '2026-03-06', false);
    await invoice('INV-0000', '2026-02-27', true);
    await recordPayment(a.db, a.clock, later, { amountCents: 2_345, paidDate: '2026-03-21', method: 'Card', notes: 'part' });
    const drawn = await recordPayment(a.db, a.clock, later, { amountCents: 1_000, paidDate: '2026-03-22', method: 'Retainer', notes: '' });
    await a.db.run('update payments set retainer_id = 1 where id = ?', [drawn]);
    const project = await addProject(a.db, a.acme, { name: 'Site' });
    await addExpense(a.db, project, await addCategory(a.db, 'Travel'), { day: '2026-03-10', amount: 2_500, notes: 'Train' });

    const { files, empty } = await plainAccountingFiles(a.db, march, '2026-03-16');
    expect([...files.keys()]).toEqual(['invoices.csv', 'payments.csv', 'expenses.csv']);
    expect(empty).toBe(false);
    expect(rowsOf(files.get('invoices.csv'))).toEqual([
      'Invoice Number,Client,Issue Date,Due Date,Currency,Subtotal,Discount,Tax 1,Tax 2,Total,Paid,Balance,Status',
      'INV-0001,Acme,2026-03-05,2026-04-30,USD,123.45,0.00,0.00,0.00,123.45,0.00,123.45,Sent',
      'INV-0002,Acme,2026-03-20,2026-04-30,USD,123.45,0.00,0.00,0.00,123.45,33.45,90.00,Partly paid',
    ]);
    expect(rowsOf(files.get('payments.csv'))).toEqual([
      'Invoice Number,Client,Date,Amount,Currency,Method,Notes',
      'INV-0002,Acme,2026-03-21,23.45,USD,Card,part',
    ]);
    expect(rowsOf(files.get('expenses.csv'))).toEqual([
      'Date,Client,Project,Category,Notes,Amount,Currency,Billable,Invoiced',
      '2026-03-10,Acme,Site,Travel,Train,25.00,USD,Yes,No',
    ]);
  });

  test('a period with nothing in it gives every file with its headings alone', async () => {
    await invoice('INV-0001', '2026-03-05', false);
    const { files, empty } = await plainAccountingFiles(a.db, march, '2026-03-16');
    expect(empty).toBe(true);
    for (const text of files.values()) expect(rowsOf(text)).toHaveLength(1);
  });
});

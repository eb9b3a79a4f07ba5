import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { addClient } from '../clients/test-fixtures';
import type { DbHandle } from '../platform/types';
import { type TestClock, type TestDb, openTestDb } from '../seed/testing';
import { discountMessage, taxRateMessage } from './DocumentEditor';
import { noLinesMessage, saveNewInvoice, validationMessage } from './InvoiceBuilderPage';
import { invalidLinesMessage, emptyLineRow } from './LineEditor';
import { recordPayment } from './lifecycle';
import { createRetainer, topUpRetainer } from './retainers';

describe('validationMessage', () => {
  const base = { triedWithoutLines: false, hasLines: true, rows: [], taxRates: ['', ''], discount: '' };
  const badRow = { ...emptyLineRow(), description: 'Call', quantity: 'two' };
  it.each([
    ['nothing wrong', {}, null],
    ['a save tried without lines', { triedWithoutLines: true, hasLines: false }, noLinesMessage],
    ['lines came back after the try', { triedWithoutLines: true }, null],
    ['a bad line comes before a bad tax', { rows: [badRow], taxRates: ['120', ''] }, invalidLinesMessage],
    ['a tax of 120', { taxRates: ['120', ''] }, taxRateMessage()],
    ['a second tax of letters', { taxRates: ['20', 'abc'] }, taxRateMessage()],
    ['a tax of 8.875 and a discount of 0', { taxRates: ['8.875', ''], discount: '0' }, null],
    ['a discount of letters', { discount: 'ten' }, discountMessage],
  ])('%s', (_name, over, want) => {
    expect(validationMessage({ ...base, ...over })).toBe(want);
  });
});

describe('saveNewInvoice', () => {
  let t: TestDb;
  let db: DbHandle;
  let clock: TestClock;
  let acme: number;
  beforeEach(async () => {
    t = await openTestDb();
    db = t.db;
    clock = t.clock;
    acme = await addClient(db, 'Acme');
  });
  afterEach(() => t.close());

  const draft = (unitCents: number) => ({
    clientId: acme,
    issueDate: '2026-03-16',
    dueDate: '2026-04-15',
    tax1Rate: null,
    tax2Rate: null,
    discountRate: 0,
    lines: [{ description: 'Work', quantity: 1, unitCents }],
  });

  it('a refused retainer payment keeps the saved draft and says why; a paid one is drawn', async () => {
    const retainer = await createRetainer(db, clock, { clientId: acme, name: 'Support' });
    const topUp = await topUpRetainer(db, clock, retainer, { amountCents: 10_000, issueDate: '2026-03-01', dueDate: '2026-03-01' });
    await recordPayment(db, clock, topUp, { amountCents: 10_000, paidDate: '2026-03-01', method: 'Bank transfer' });

    const refused = await saveNewInvoice(db, clock, draft(0), { id: retainer, paidDay: '2026-03-16' });
    expect(refused).toEqual({ id: expect.any(Number), paymentError: expect.stringMatching(/./) });
    expect(await db.all('select state from invoices where id = ?', [refused.id])).toEqual([{ state: 'draft' }]);

    const paid = await saveNewInvoice(db, clock, draft(4_000), { id: retainer, paidDay: '2026-03-16' });
    expect(paid.paymentError).toBeNull();
    expect(await db.all('select amount_cents, paid_date from payments where invoice_id = ?', [paid.id])).toEqual([
      { amount_cents: 4_000, paid_date: '2026-03-16' },
    ]);
  });
});

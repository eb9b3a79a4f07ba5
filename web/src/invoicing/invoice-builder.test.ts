import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { addClient } from '../clients/test-fixtures';
import type { DbHandle } from '../platform/types';
import { type TestClock, type TestDb, openTestDb } from '../seed/testing';
import { currencyCodes, formatMoney } from '../lib/money';
import { discountMessage, documentMoney, taxRateMessage } from '../screens/invoicing/DocumentEditor';
import { noLinesMessage, saveNewInvoice, validationMessage } from '../screens/invoicing/InvoiceBuilderPage';
import { getInvoice } from './invoices';
import { invalidLinesMessage, emptyLineRow, rowsToLines } from '../screens/invoicing/LineEditor';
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

// A small deterministic generator, so that a failure can be replayed.
function random(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

/** The amount the paper shows, read back as cents ("¥1,235" → 123500, "-$5.00" → -500). */
const shownCents = (cents: number, currency: string) => Math.round(Number(formatMoney(cents, currency).replace(/[^0-9.-]/g, '')) * 100);

describe('the builder\'s lines add up to its totals', () => {
  it('as typed and as saved, over random lines in every currency', async () => {
    const t = await openTestDb();
    const next = random(97);
    const pick = <T,>(list: readonly T[]) => list[Math.floor(next() * list.length)]!;
    for (const currency of currencyCodes) {
      const client = (await t.db.run('insert into clients(name, currency) values (?, ?)', [`Client ${currency}`, currency])).lastId;
      const rows = Array.from({ length: 1 + Math.floor(next() * 8) }, (_, i) => ({
        ...emptyLineRow(),
        description: `Work ${i}`,
        quantity: pick(['1', '0.25', '1.5', '0.3333', '7.75', '-1']),
        unit: pick(['9.99', '123.45', '0.33', '1500', '1.01', '77.7']),
        taxed: next() < 0.6,
      }));
      const texts = { tax1Name: 'VAT', tax1Rate: pick(['', '20', '8.875']), tax2Name: '', tax2Rate: pick(['', '5']), discount: pick(['', '10', '12.5', '3.33']) };
      const lines = rowsToLines(rows);
      const { totals } = documentMoney(texts, lines, currency).shown;
      const sum = lines.reduce((a, line) => a + shownCents(line.amountCents, currency), 0);
      expect(sum, currency).toBe(shownCents(totals.subtotal, currency));
      const [sub, discount, tax1, tax2, total] = [totals.subtotal, totals.discount, totals.tax1, totals.tax2, totals.total].map((c) => shownCents(c, currency));
      expect(sub! - discount! + tax1! + tax2!, currency).toBe(total);

      const { saved } = documentMoney(texts, lines, currency);
      const { id } = await saveNewInvoice(t.db, t.clock, { clientId: client, issueDate: '2026-03-16', dueDate: '2026-04-15', ...saved, lines }, null);
      const invoice = (await getInvoice(t.db, id, '2026-03-16'))!;
      expect(invoice.lines.reduce((a, line) => a + shownCents(line.amountCents, currency), 0), currency).toBe(shownCents(invoice.totals.subtotal, currency));
      expect(invoice.totals, currency).toEqual(totals);
    }
    t.close();
  });
});

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { addClient, addInvoice, openWithAcme } from '../clients/test-fixtures';
import { getSetting, setSetting } from '../lib/settings-store';
import type { DbHandle } from '../platform/types';
import type { TestClock, TestDb } from '../seed/testing';
import {
  type NewEstimate,
  comingEstimateNumber,
  defaultEstimateNote,
  estimateToInvoice,
  createEstimate,
  deleteEstimate,
  getEstimate,
  listEstimates,
  setEstimateState,
  takeEstimateNumber,
  updateEstimate,
} from './estimates';
import { getInvoice } from './invoices';

let t: TestDb;
let db: DbHandle;
let clock: TestClock;
let acme: number;

beforeEach(async () => {
  ({ t, db, clock, acme } = await openWithAcme());
  // A client with every default an invoice could take from it.
  await db.run("update clients set tax1_name = 'VAT', tax1_rate = 20, tax2_name = 'City', tax2_rate = 2, discount_rate = 10 where id = ?", [
    acme,
  ]);
});
afterEach(() => t.close());

const work = { description: 'Design', quantity: 2, unitCents: 10000 };

function estimate(more: Partial<NewEstimate> = {}): Promise<number> {
  return createEstimate(db, clock, { clientId: acme, issueDate: '2026-03-16', lines: [work], ...more });
}

async function addEur(name = 'Bistro'): Promise<number> {
  const id = await addClient(db, name);
  await db.run("update clients set currency = 'EUR' where id = ?", [id]);
  return id;
}

describe('estimate numbers', () => {
  it('skip numbers in use and move the counter past the one taken', async () => {
    await setSetting(db, 'nextEstimateNumber', 7);
    await db.run("insert into estimates(client_id, number, issue_date, currency) values (?, 'EST-0007', '2026-01-01', 'USD')", [acme]);
    expect(await comingEstimateNumber(db)).toBe('EST-0007');
    expect(await takeEstimateNumber(db)).toBe('EST-0008');
    expect(await getSetting(db, 'nextEstimateNumber', 0)).toBe(9);
  });

  it('take the prefix, grow past four digits and never give a number back', async () => {
    await setSetting(db, 'estimatePrefix', 'Q');
    await setSetting(db, 'nextEstimateNumber', 12345);
    const id = await estimate();
    expect((await getEstimate(db, id))?.number).toBe('Q12345');
    await deleteEstimate(db, id);
    expect((await getEstimate(db, await estimate()))?.number).toBe('Q12346');
  });

  it('fall back to the defaults when the stored values are unusable', async () => {
    await setSetting(db, 'estimatePrefix', 5);
    await setSetting(db, 'nextEstimateNumber', 'many');
    expect(await takeEstimateNumber(db)).toBe('EST-0001');
  });

  it('stay untaken when the estimate cannot be saved', async () => {
    await expect(estimate({ clientId: 999 })).rejects.toThrow('Pick a client for this estimate.');
    await expect(estimate({ lines: [{ description: null as unknown as string, quantity: 1, unitCents: 1 }] })).rejects.toThrow();
    expect(await getSetting(db, 'nextEstimateNumber', 1)).toBe(1);
  });
});

describe('createEstimate', () => {
  it('takes left-out taxes from the client, keeps null taxes null and never takes its discount', async () => {
    const cases: [Partial<NewEstimate>, Partial<Record<string, unknown>>][] = [
      [{}, { tax1Name: 'VAT', tax1Rate: 20, tax2Name: 'City', tax2Rate: 2, discountRate: 0 }],
      [{ tax1Name: null, tax1Rate: null }, { tax1Name: null, tax1Rate: null, tax2Name: 'City', tax2Rate: 2 }],
      [{ tax2Rate: 5, discountRate: null }, { tax1Rate: 20, tax2Rate: 5, discountRate: 0 }],
      [{ discountRate: 250 }, { discountRate: 100 }],
      [{ discountRate: Number.NaN }, { discountRate: 0 }],
    ];
    for (const [given, expected] of cases) {
      const made = await getEstimate(db, await estimate(given));
      expect(made, JSON.stringify(given)).toMatchObject(expected);
    }
  });

  it('is a draft in the client’s currency with its lines rounded to it', async () => {
    const yen = await addClient(db, 'Kaisha');
    await db.run("update clients set currency = 'JPY' where id = ?", [yen]);
    clock.set(5_000);
    const id = await estimate({ clientId: yen, validUntil: '2026-04-15', lines: [{ description: 'Fee', quantity: 1, unitCents: 12345 }] });
    const made = await getEstimate(db, id);
    expect(made).toMatchObject({
      state: 'draft',
      status: 'Draft',
      currency: 'JPY',
      subject: '',
      notes: '',
      validUntil: '2026-04-15',
      clientName: 'Kaisha',
      invoiceId: null,
    });
    expect(made?.lines.map((l) => l.amountCents)).toEqual([12300]);
    expect(await db.all('select created_at, updated_at from estimates where id = ?', [id])).toEqual([{ created_at: 5_000, updated_at: 5_000 }]);
  });

  it('refuses days that are not calendar days', async () => {
    await expect(estimate({ issueDate: '2026-02-30' })).rejects.toThrow('Enter the issue date.');
    await expect(estimate({ issueDate: undefined as unknown as string })).rejects.toThrow('Enter the issue date.');
    await expect(estimate({ validUntil: '' })).rejects.toThrow('Enter the valid-until date, or leave it empty.');
    expect(await listEstimates(db)).toEqual([]);
  });
});

describe('reading estimates', () => {
  it('lists newest first with totals from each estimate’s own lines', async () => {
    const older = await estimate({ issueDate: '2026-03-01' });
    const newer = await estimate({ tax1Rate: null, tax2Rate: null, discountRate: 50, lines: [work, { ...work, unitCents: 5000 }] });
    const same = await estimate({ lines: [] });
    const list = await listEstimates(db);
    expect(list.map((e) => e.id)).toEqual([same, newer, older]);
    // 20,000 with VAT 20 % and City 2 %; 30,000 halved, untaxed; nothing.
    expect(list.map((e) => e.totals.total)).toEqual([0, 15000, 24400]);
    expect(list[0]).not.toHaveProperty('lines');
    const one = await getEstimate(db, newer);
    expect(one?.totals).toEqual(list[1]?.totals);
    expect(one?.clientAddress).toBe('');
    expect(await getEstimate(db, 999)).toBeNull();
  });
});

describe('updateEstimate', () => {
  it('writes only the fields given', async () => {
    const id = await estimate({ subject: 'Site', notes: 'Hi' });
    clock.advance(1000);
    await updateEstimate(db, clock, id, { subject: 'Shop', discountRate: -5, tax2Name: null, tax2Rate: null });
    expect(await getEstimate(db, id)).toMatchObject({ subject: 'Shop', notes: 'Hi', discountRate: 0, tax1Rate: 20, tax2Rate: null });
    clock.advance(1000);
    await updateEstimate(db, clock, id, {});
    expect(await db.all('select updated_at from estimates where id = ?', [id])).toEqual([{ updated_at: clock.now() }]);
  });

  it('moves the estimate to another client’s currency and rounds the new lines in it', async () => {
    const yen = await addClient(db, 'Kaisha');
    await db.run("update clients set currency = 'JPY' where id = ?", [yen]);
    const id = await estimate();
    await updateEstimate(db, clock, id, { clientId: yen, lines: [{ description: 'Fee', quantity: 1, unitCents: 12355 }] });
    const moved = await getEstimate(db, id);
    expect(moved).toMatchObject({ clientId: yen, currency: 'JPY', clientName: 'Kaisha' });
    expect(moved?.lines.map((l) => l.amountCents)).toEqual([12400]);
  });

  it('refuses a client that is gone, writing nothing', async () => {
    const id = await estimate({ subject: 'Site' });
    await expect(updateEstimate(db, clock, id, { subject: 'Shop', clientId: 999, lines: [] })).rejects.toThrow(
      'Pick a client for this estimate.',
    );
    const kept = await getEstimate(db, id);
    expect(kept).toMatchObject({ subject: 'Site', clientId: acme });
    expect(kept?.lines).toHaveLength(1);
  });

  it('refuses an estimate that is on an invoice, whatever its state, and one that is gone', async () => {
    const id = await estimate();
    await setEstimateState(db, clock, id, 'declined');
    await updateEstimate(db, clock, id, { subject: 'Still editable' });
    const invoice = await addInvoice(db, acme);
    await db.run('update estimates set invoice_id = ? where id = ?', [invoice, id]);
    await expect(updateEstimate(db, clock, id, { subject: 'x' })).rejects.toThrow(
      'This estimate is already on an invoice. Edit the invoice instead, so the two stay in step.',
    );
    await expect(updateEstimate(db, clock, 999, {})).rejects.toThrow('That estimate no longer exists.');
  });
});

describe('setEstimateState', () => {
  it('moves only a draft to sent, stamping the send every time', async () => {
    const cases: [string, string, string][] = [
      ['draft', 'sent', 'sent'],
      ['accepted', 'sent', 'accepted'],
      ['declined', 'sent', 'declined'],
      ['sent', 'accepted', 'accepted'],
      ['draft', 'declined', 'declined'],
      ['accepted', 'draft', 'draft'],
    ];
    for (const [from, to, expected] of cases) {
      const id = await estimate();
      await db.run("update estimates set state = ?, sent_at = 1 where id = ?", [from, id]);
      clock.advance(1000);
      await setEstimateState(db, clock, id, to as 'sent');
      const [row] = await db.all<{ state: string; sent_at: number; updated_at: number }>(
        'select state, sent_at, updated_at from estimates where id = ?',
        [id],
      );
      expect(row, `${from} → ${to}`).toEqual({ state: expected, sent_at: to === 'sent' ? clock.now() : 1, updated_at: clock.now() });
    }
  });

  it('refuses a state it does not know and an estimate that is gone', async () => {
    const id = await estimate();
    await expect(setEstimateState(db, clock, id, 'paid' as 'sent')).rejects.toThrow('An estimate can\'t be paid.');
    await expect(setEstimateState(db, clock, 999, 'sent')).rejects.toThrow('That estimate no longer exists.');
  });
});

describe('deleteEstimate', () => {
  it('deletes the lines and leaves the invoice made from it', async () => {
    const id = await estimate();
    const invoice = await addInvoice(db, acme);
    await db.run('update invoices set estimate_id = ? where id = ?', [id, invoice]);
    await deleteEstimate(db, id);
    expect(await db.all('select count(*) as n from estimate_lines')).toEqual([{ n: 0 }]);
    expect(await db.all('select id, estimate_id from invoices')).toEqual([{ id: invoice, estimate_id: null }]);
  });
});

describe('estimateToInvoice', () => {
  it('makes a draft dated today with the estimate’s lines, taxes and discount, and accepts the estimate', async () => {
    await db.run("update clients set payment_term = 'net15' where id = ?", [acme]);
    const id = await estimate({
      subject: 'Shop',
      tax2Name: null,
      tax2Rate: null,
      notes: 'Two rounds of changes.',
      // A stored amount that its quantity and price would not give is passed on as stored.
      lines: [{ ...work, amountCents: 19999, taxed2: false, kind: 'Product' }],
    });
    await setEstimateState(db, clock, id, 'sent');
    const invoiceId = await estimateToInvoice(db, clock, id);
    const invoice = await getInvoice(db, invoiceId, clock.today());
    expect(invoice).toMatchObject({
      number: 'INV-0001',
      state: 'draft',
      issueDate: '2026-03-16',
      dueDate: '2026-03-31',
      paymentTerm: 'net15',
      subject: 'Shop',
      currency: 'USD',
      tax1Name: 'VAT',
      tax1Rate: 20,
      tax2Name: null,
      tax2Rate: null,
      // The client's 10 % is not applied to estimates, nor to the invoice made from one.
      discountRate: 0,
      notes: 'Two rounds of changes.',
      estimateId: id,
    });
    expect(invoice?.lines.map(({ id: _, ...l }) => l)).toEqual([
      { kind: 'Product', description: 'Design', quantity: 2, unitCents: 10000, amountCents: 19999, taxed: true, taxed2: false, projectId: null },
    ]);
    expect(invoice?.events.map((e) => e.text)).toEqual(['Created']);
    expect(await getEstimate(db, id)).toMatchObject({ state: 'accepted', invoiceId });
  });

  it('gives empty notes for the stock estimate note and keeps a declined estimate declined', async () => {
    const cases: [string, string][] = [
      [defaultEstimateNote, ''],
      [`  ${defaultEstimateNote}\n`, ''],
      ['', ''],
      [`${defaultEstimateNote} Travel extra.`, `${defaultEstimateNote} Travel extra.`],
    ];
    for (const [notes, expected] of cases) {
      const id = await estimate({ notes });
      await setEstimateState(db, clock, id, 'declined');
      const invoice = await getInvoice(db, await estimateToInvoice(db, clock, id), clock.today());
      expect(invoice?.notes, JSON.stringify(notes)).toBe(expected);
      expect((await getEstimate(db, id))?.state).toBe('declined');
    }
  });

  it('answers the same invoice while it exists, and a new one after it was deleted', async () => {
    const id = await estimate();
    const first = await estimateToInvoice(db, clock, id);
    clock.advance(60_000);
    expect(await estimateToInvoice(db, clock, id)).toBe(first);
    expect(await db.all('select count(*) as n from invoices')).toEqual([{ n: 1 }]);
    await db.run('delete from invoices where id = ?', [first]);
    expect((await getEstimate(db, id))?.invoiceId).toBeNull();
    const second = await estimateToInvoice(db, clock, id);
    expect((await getInvoice(db, second, clock.today()))?.number).toBe('INV-0002');
    expect((await getEstimate(db, id))?.invoiceId).toBe(second);
  });

  it('refuses an estimate whose client now bills in another currency, and one that is gone', async () => {
    const bistro = await addEur();
    const id = await estimate({ clientId: bistro });
    await db.run("update clients set currency = 'USD' where id = ?", [bistro]);
    await expect(estimateToInvoice(db, clock, id)).rejects.toThrow(
      'This estimate is in EUR, but Bistro is now billed in USD. Make a new estimate for them in USD, or set the client back to EUR for now.',
    );
    await expect(estimateToInvoice(db, clock, 999)).rejects.toThrow('That estimate no longer exists.');
    expect(await db.all('select count(*) as n from invoices')).toEqual([{ n: 0 }]);
  });

  it('leaves the estimate as it was when the invoice cannot be made', async () => {
    const id = await estimate();
    await db.run('create temp trigger no_invoices before insert on invoices begin select raise(abort, \'full\'); end');
    await expect(estimateToInvoice(db, clock, id)).rejects.toThrow('full');
    expect(await getEstimate(db, id)).toMatchObject({ state: 'draft', invoiceId: null });
  });
});

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { addClient, openWithAcme } from '../clients/test-fixtures';
import type { DbHandle } from '../platform/types';
import type { TestClock, TestDb } from '../seed/testing';
import { createInvoice, getInvoice, listInvoices } from './invoices';
import { closeInvoice, recordPayment, removePayment } from './lifecycle';
import {
  type Retainer,
  archiveRetainer,
  createRetainer,
  listRetainers,
  payFromRetainer,
  topUpRetainer,
} from './retainers';

let t: TestDb;
let db: DbHandle;
let clock: TestClock;
let acme: number;

beforeEach(async () => {
  ({ t, db, clock, acme } = await openWithAcme());
  // Defaults a top-up must not take.
  await db.run(
    "update clients set tax1_name = 'VAT', tax1_rate = 20, tax2_name = 'City', tax2_rate = 2, discount_rate = 10, payment_term = 'net15' where id = ?",
    [acme],
  );
});
afterEach(() => t.close());

const day = '2026-03-16';

/** A plain invoice of the amount, untaxed and undiscounted. */
function bill(amountCents: number, clientId = acme, currency?: string): Promise<number> {
  return createInvoice(db, clock, {
    clientId,
    currency,
    issueDate: day,
    dueDate: '2026-04-15',
    tax1Rate: null,
    tax2Rate: null,
    discountRate: 0,
    lines: [{ description: 'Work', quantity: 1, unitCents: amountCents }],
  });
}

async function paidTopUp(retainerId: number, amountCents: number): Promise<number> {
  const topUp = await topUpRetainer(db, clock, retainerId, { amountCents, issueDate: day, dueDate: day });
  return recordPayment(db, clock, topUp, { amountCents, paidDate: day, method: 'Bank transfer' });
}

async function money(retainerId: number): Promise<Pick<Retainer, 'balanceCents' | 'drawnCents' | 'pendingCents'>> {
  const listed = await listRetainers(db);
  // The invoices page hands over its own list of the day: the sums must not depend on which read.
  expect(await listRetainers(db, { invoices: await listInvoices(db, '2026-12-31') })).toEqual(listed);
  const r = listed.find((x) => x.id === retainerId);
  return { balanceCents: r?.balanceCents ?? NaN, drawnCents: r?.drawnCents ?? NaN, pendingCents: r?.pendingCents ?? NaN };
}

async function stateAndOwed(invoiceId: number): Promise<[string, number]> {
  const i = await getInvoice(db, invoiceId, day);
  return [i?.state ?? 'gone', i?.totals.balance ?? NaN];
}

describe('creating and listing retainers', () => {
  it('takes a trimmed name and the client’s currency, and refuses a blank name or a missing client', async () => {
    const id = await createRetainer(db, clock, { clientId: acme, name: '  Monthly care ' });
    expect((await listRetainers(db))[0]).toEqual({
      id,
      clientId: acme,
      client: 'Acme',
      name: 'Monthly care',
      currency: 'USD',
      archived: false,
      balanceCents: 0,
      pendingCents: 0,
      drawnCents: 0,
    });
    await expect(createRetainer(db, clock, { clientId: acme, name: ' ' })).rejects.toThrow('Give the retainer a name, like "Monthly care".');
    await expect(createRetainer(db, clock, { clientId: 999, name: 'x' })).rejects.toThrow('Pick a client for this retainer.');
  });

  it('lists archived ones too, by client and then name without letter case, or one client’s', async () => {
    const beta = await addClient(db, 'beta');
    const b = await createRetainer(db, clock, { clientId: beta, name: 'b' });
    const aZ = await createRetainer(db, clock, { clientId: acme, name: 'Zed' });
    const aA = await createRetainer(db, clock, { clientId: acme, name: 'able' });
    await archiveRetainer(db, clock, aZ, true);
    const all = await listRetainers(db);
    expect(all.map((r) => [r.id, r.archived])).toEqual([
      [aA, false],
      [aZ, true],
      [b, false],
    ]);
    expect((await listRetainers(db, { clientId: beta })).map((r) => r.id)).toEqual([b]);
    await expect(archiveRetainer(db, clock, 999, true)).rejects.toThrow('That retainer no longer exists.');
  });
});

describe('topUpRetainer', () => {
  it('makes an untaxed, undiscounted draft without a term, whatever the client’s defaults', async () => {
    const id = await createRetainer(db, clock, { clientId: acme, name: 'Monthly care' });
    const invoiceId = await topUpRetainer(db, clock, id, { amountCents: 50000, issueDate: day, dueDate: '2026-03-31' });
    const invoice = await getInvoice(db, invoiceId, day);
    expect(invoice).toMatchObject({
      state: 'draft',
      kind: 'retainer',
      retainerId: id,
      currency: 'USD',
      dueDate: '2026-03-31',
      tax1Name: null,
      tax1Rate: null,
      tax2Name: null,
      tax2Rate: null,
      discountRate: 0,
      paymentTerm: null,
      notes: 'Thank you for your business!',
    });
    expect(invoice?.totals.total).toBe(50000);
    expect(invoice?.lines).toMatchObject([
      { kind: 'Retainer', description: 'Retainer: Monthly care', quantity: 1, unitCents: 50000, taxed: false, taxed2: false },
    ]);
  });

  it('refuses a missing amount and a retainer that is gone', async () => {
    const id = await createRetainer(db, clock, { clientId: acme, name: 'Care' });
    for (const amountCents of [0, -100, Number.NaN]) {
      await expect(topUpRetainer(db, clock, id, { amountCents, issueDate: day, dueDate: day })).rejects.toThrow(
        'Enter the amount to add to the retainer.',
      );
    }
    await expect(topUpRetainer(db, clock, 999, { amountCents: 100, issueDate: day, dueDate: day })).rejects.toThrow(
      'That retainer no longer exists.',
    );
  });
});

describe('money in and out of a retainer', () => {
  it('walks from a paid top-up through two draws, with a pending top-up closed unpaid', async () => {
    const id = await createRetainer(db, clock, { clientId: acme, name: 'Monthly care' });
    await paidTopUp(id, 50000);
    expect(await money(id)).toEqual({ balanceCents: 50000, drawnCents: 0, pendingCents: 0 });

    const small = await bill(20000);
    expect(await payFromRetainer(db, clock, small, id, day)).toBe(20000);
    expect(await money(id)).toEqual({ balanceCents: 30000, drawnCents: 20000, pendingCents: 0 });
    expect(await stateAndOwed(small)).toEqual(['paid', 0]);
    const paid = await getInvoice(db, small, day);
    expect(paid?.payments).toMatchObject([{ amountCents: 20000, paidDate: day, method: 'Retainer', notes: 'Monthly care' }]);
    expect(paid?.events.map((e) => e.text)).toEqual(['Created', 'Payment of $200.00 recorded', '$200.00 drawn from retainer Monthly care']);
    expect(await db.all('select retainer_id from payments where invoice_id = ?', [small])).toEqual([{ retainer_id: id }]);

    const big = await bill(80000);
    expect(await payFromRetainer(db, clock, big, id, day)).toBe(30000);
    expect(await stateAndOwed(big)).toEqual(['open', 50000]);
    expect(await money(id)).toEqual({ balanceCents: 0, drawnCents: 50000, pendingCents: 0 });
    await expect(payFromRetainer(db, clock, big, id, day)).rejects.toThrow('There is nothing left in this retainer. Add money to it first.');

    const pending = await topUpRetainer(db, clock, id, { amountCents: 10000, issueDate: day, dueDate: day });
    expect((await money(id)).pendingCents).toBe(10000);
    await closeInvoice(db, clock, pending);
    expect(await money(id)).toEqual({ balanceCents: 0, drawnCents: 50000, pendingCents: 0 });
  });

  it('refuses the top-up’s payment back while its money pays other invoices', async () => {
    const id = await createRetainer(db, clock, { clientId: acme, name: 'Care' });
    const topUpPayment = await paidTopUp(id, 50000);
    const drawnOn = await bill(20000);
    await payFromRetainer(db, clock, drawnOn, id, day);
    await expect(removePayment(db, clock, topUpPayment)).rejects.toThrow(
      'Part of this money has already paid other invoices from the retainer. Remove those retainer payments first.',
    );
    const [drawn] = await db.all<{ id: number }>('select id from payments where retainer_id = ?', [id]);
    await removePayment(db, clock, drawn?.id ?? 0);
    expect(await money(id)).toEqual({ balanceCents: 50000, drawnCents: 0, pendingCents: 0 });
    await removePayment(db, clock, topUpPayment);
    expect(await money(id)).toEqual({ balanceCents: 0, drawnCents: 0, pendingCents: 50000 });
  });

  it('refuses what a retainer cannot pay, drawing nothing', async () => {
    const euros = await addClient(db, 'Bistro');
    await db.run("update clients set currency = 'EUR' where id = ?", [euros]);
    const eur = await createRetainer(db, clock, { clientId: euros, name: 'Euro care' });
    await db.run("update clients set currency = 'USD' where id = ?", [euros]);
    const usd = await createRetainer(db, clock, { clientId: acme, name: 'Care' });
    await paidTopUp(eur, 50000);
    await paidTopUp(usd, 50000);
    const topUp = await topUpRetainer(db, clock, usd, { amountCents: 100, issueDate: day, dueDate: day });
    const dollars = await bill(1000, euros);
    const settled = await bill(1000);
    await recordPayment(db, clock, settled, { amountCents: 1000, paidDate: day });
    const cases: [number, number, string][] = [
      [dollars, eur, 'A retainer can only pay invoices for the same client, in the same currency.'],
      [dollars, usd, 'A retainer can only pay invoices for the same client, in the same currency.'],
      [topUp, usd, 'A retainer invoice tops up the retainer; it can’t be paid from it.'],
      [settled, usd, 'Nothing is owed on this invoice.'],
      [999, usd, 'That invoice no longer exists.'],
      [settled, 999, 'That retainer no longer exists.'],
    ];
    for (const [invoiceId, retainerId, message] of cases) {
      await expect(payFromRetainer(db, clock, invoiceId, retainerId, day), message).rejects.toThrow(message);
    }
    expect(await db.all('select count(*) as n from payments where retainer_id is not null')).toEqual([{ n: 0 }]);
  });

  it('leaves no payment when the draw fails part way', async () => {
    const id = await createRetainer(db, clock, { clientId: acme, name: 'Care' });
    await paidTopUp(id, 5000);
    const invoice = await bill(1000);
    await expect(payFromRetainer(db, clock, invoice, id, '2026-02-30')).rejects.toThrow('Enter the date you were paid.');
    expect(await stateAndOwed(invoice)).toEqual(['draft', 1000]);
    expect((await money(id)).balanceCents).toBe(5000);
  });

  it('never draws more than the balance when two draws start together', async () => {
    const cases: [number, (number | string)[]][] = [
      [20000, [20000, 10000]],
      [40000, [30000, 'There is nothing left in this retainer. Add money to it first.']],
    ];
    for (const [each, expected] of cases) {
      const id = await createRetainer(db, clock, { clientId: acme, name: `Care ${each}` });
      await paidTopUp(id, 30000);
      const first = await bill(each);
      const second = await bill(each);
      const results = await Promise.allSettled([payFromRetainer(db, clock, first, id, day), payFromRetainer(db, clock, second, id, day)]);
      expect(results.map((r) => (r.status === 'fulfilled' ? r.value : (r.reason as Error).message))).toEqual(expected);
      expect(await money(id)).toMatchObject({ balanceCents: 0, drawnCents: 30000 });
    }
  });
});

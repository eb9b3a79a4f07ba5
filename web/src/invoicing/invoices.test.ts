import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createClient } from '../clients/clients';
import { addCategory, addClient, addEntry, addExpense, addInvoice, addProject, fixtureStamp } from '../clients/test-fixtures';
import { getSetting, setSetting } from '../lib/settings';
import type { DbHandle } from '../platform/types';
import { type TestDb, openTestDb } from '../seed/testing';
import {
  type NewInvoice,
  addToTotals,
  createInvoice,
  getInvoice,
  getInvoiceAmounts,
  getInvoiceState,
  invoiceDashboardTotals,
  isClickablePaymentLink,
  linkWorkToInvoice,
  listInvoices,
  normalizePaymentLink,
  workTakenMessage,
} from './invoices';

let t: TestDb;
let db: DbHandle;
let acme: number;
let site: number;
let travel: number;

beforeEach(async () => {
  t = await openTestDb();
  db = t.db;
  acme = await createClient(db, t.clock, {
    name: 'Acme',
    currency: 'EUR',
    tax1Name: 'VAT',
    tax1Rate: 20,
    tax2Name: 'City',
    tax2Rate: 1.5,
    discountRate: 5,
  });
  site = await addProject(db, acme, { name: 'Site' });
  await db.run("insert into tasks(id, name) values (1, 'Design')");
  travel = await addCategory(db);
});
afterEach(() => t.close());

const oneLine = [{ description: 'Design', quantity: 2, unitCents: 5000 }];

function draft(more: Partial<NewInvoice> = {}): NewInvoice {
  return { clientId: acme, issueDate: '2026-03-16', dueDate: '2026-04-15', lines: oneLine, ...more };
}

async function invoiceRow(id: number): Promise<Record<string, unknown>> {
  const [row] = await db.all('select * from invoices where id = ?', [id]);
  return row as Record<string, unknown>;
}

const counter = async () => (await getSetting<{ nextNumber?: number } | null>(db, 'invoiceDefaults', null))?.nextNumber;

describe('createInvoice', () => {
  it('makes a numbered draft with its lines, linked work, history and the counter moved on', async () => {
    const entry = await addEntry(db, site);
    const imported = await addEntry(db, site);
    await db.run('update time_entries set imported_at = 5000 where id = ?', [imported]);
    const expense = await addExpense(db, site, travel);
    t.clock.set(new Date(2026, 2, 16, 10));

    const id = await createInvoice(db, t.clock, draft({ entryIds: [entry, imported], expenseIds: [expense] }));

    expect(await invoiceRow(id)).toMatchObject({
      number: 'INV-0001',
      state: 'draft',
      sent_at: null,
      currency: 'EUR',
      kind: 'standard',
      expense_report: 0,
      created_at: t.clock.now(),
      updated_at: t.clock.now(),
    });
    expect(await db.all('select description, amount_cents, sort from invoice_lines where invoice_id = ?', [id])).toEqual([
      { description: 'Design', amount_cents: 10000, sort: 0 },
    ]);
    // Linked rows are not stamped with the clock: only past their last import.
    expect(await db.all('select id, invoice_id, updated_at from time_entries order by id')).toEqual([
      { id: entry, invoice_id: id, updated_at: fixtureStamp },
      { id: imported, invoice_id: id, updated_at: 5001 },
    ]);
    expect(await db.all('select invoice_id, updated_at from expenses')).toEqual([{ invoice_id: id, updated_at: fixtureStamp }]);
    expect(await db.all('select at, text from invoice_events where invoice_id = ?', [id])).toEqual([{ at: t.clock.now(), text: 'Created' }]);
    expect(await counter()).toBe(2);
    expect(await db.all('select * from recurring_profiles')).toEqual([]);
  });

  // Client: EUR, VAT 20 %, City 1.5 %, 5 % discount, no term.
  it.each<[string, Partial<NewInvoice>, Record<string, unknown>]>([
    ['taxes left out take the client’s', {}, { tax1_name: 'VAT', tax1_rate: 20, tax2_name: 'City', tax2_rate: 1.5 }],
    ['a tax given as null stays null', { tax1Rate: null, tax2Name: null }, { tax1_name: 'VAT', tax1_rate: null, tax2_name: null, tax2_rate: 1.5 }],
    ['a tax given is kept', { tax1Rate: 7 }, { tax1_rate: 7 }],
    ['a null discount takes the client’s', { discountRate: null }, { discount_rate: 5 }],
    ['a discount above 100 is 100', { discountRate: 250 }, { discount_rate: 100 }],
    ['a negative discount is 0', { discountRate: -4 }, { discount_rate: 0 }],
    ['a discount that is no number is 0', { discountRate: Number.NaN }, { discount_rate: 0 }],
    ['a given currency is kept', { currency: 'GBP' }, { currency: 'GBP' }],
    ['a known term is stored', { paymentTerm: 'net15' }, { payment_term: 'net15' }],
    ['an unknown term is not', { paymentTerm: 'net90' }, { payment_term: null }],
    ['notes left out are the default note', {}, { notes: 'Thank you for your business!' }],
    ['null notes too', { notes: null }, { notes: 'Thank you for your business!' }],
    ['empty notes stay empty', { notes: '' }, { notes: '' }],
    ['subject and PO number default to empty', {}, { subject: '', purchase_order: '' }],
    ['reminders default to on', {}, { reminders_on: 1 }],
    ['reminders can be off', { remindersOn: false }, { reminders_on: 0 }],
    ['a link without a scheme is https', { paymentLink: '  pay.example.com/acme ' }, { payment_link: 'https://pay.example.com/acme' }],
    ['a link with a scheme is kept as typed', { paymentLink: 'HTTP://Pay.example.com' }, { payment_link: 'HTTP://Pay.example.com' }],
    ['a mailto link is kept', { paymentLink: 'mailto:pay@acme.test' }, { payment_link: 'mailto:pay@acme.test' }],
    ['the links of estimates, schedules and retainers are kept', { estimateId: 4, recurringId: 5, retainerId: 6, kind: 'retainer' }, {
      estimate_id: 4,
      recurring_id: 5,
      retainer_id: 6,
      kind: 'retainer',
    }],
    ['a typed number is trimmed', { number: '  A-7 ' }, { number: 'A-7' }],
  ])('%s', async (_, more, want) => {
    const id = await createInvoice(db, t.clock, draft(more));
    expect(await invoiceRow(id)).toMatchObject(want);
  });

  it('takes the link, note and reminders of the invoice defaults when none are given', async () => {
    await setSetting(db, 'invoiceDefaults', { paymentLink: 'stripe.test/pay', notes: 'Danke.', remindersOn: false });
    const id = await createInvoice(db, t.clock, draft());
    expect(await invoiceRow(id)).toMatchObject({ payment_link: 'https://stripe.test/pay', notes: 'Danke.', reminders_on: 0 });
  });

  it('a client without taxes or discount gives none', async () => {
    const plain = await addClient(db, 'Plain');
    const id = await createInvoice(db, t.clock, draft({ clientId: plain }));
    expect(await invoiceRow(id)).toMatchObject({ currency: 'USD', tax1_name: null, tax1_rate: null, tax2_rate: null, discount_rate: 0 });
  });

  it('a typed number at or above the counter moves the counter past it', async () => {
    await createInvoice(db, t.clock, draft({ number: ' INV-0009 ' }));
    expect(await counter()).toBe(10);
  });

  describe('leaves nothing behind when it fails', () => {
    it.each<[string, (entry: number, other: number) => Promise<Partial<NewInvoice>>, string]>([
      ['no such client', async () => ({ clientId: 999 }), 'Pick a client for this invoice.'],
      [
        'the number is in use',
        async () => {
          await addInvoice(db, acme, { number: 'INV-0042' });
          return { number: 'INV-0042 ' };
        },
        'Invoice number INV-0042 is already used. Pick another number.',
      ],
      [
        'one of two entries was deleted meanwhile',
        async (entry, other) => {
          await db.run('delete from time_entries where id = ?', [other]);
          return { entryIds: [entry, other] };
        },
        workTakenMessage,
      ],
      [
        'an entry is already on another invoice',
        async (entry, other) => {
          const taken = await addInvoice(db, acme, { number: 'X-1' });
          await db.run('update time_entries set invoice_id = ? where id = ?', [taken, other]);
          return { entryIds: [entry, other] };
        },
        workTakenMessage,
      ],
      ['an expense id that is no expense', async (entry) => ({ entryIds: [entry], expenseIds: [404] }), workTakenMessage],
      [
        'a line cannot be saved',
        async (entry) => ({ entryIds: [entry], lines: [{ description: null as unknown as string, quantity: 1, unitCents: 1 }] }),
        'NOT NULL',
      ],
      [
        'the schedule cannot be written',
        async (entry) => {
          t.engine.run("create temp trigger no_schedules before insert on recurring_profiles begin select raise(abort, 'disk full'); end");
          return { entryIds: [entry], recurring: 'monthly' };
        },
        'disk full',
      ],
    ])('%s', async (_, arrange, message) => {
      await setSetting(db, 'invoiceDefaults', { nextNumber: 3 });
      const entry = await addEntry(db, site);
      const other = await addEntry(db, site);
      const more = await arrange(entry, other);
      const before = await db.all('select id from invoices');

      await expect(createInvoice(db, t.clock, draft(more))).rejects.toThrow(message);

      expect(await db.all('select id from invoices')).toEqual(before);
      expect(await db.all('select count(*) as n from invoice_lines')).toEqual([{ n: 0 }]);
      expect(await db.all('select count(*) as n from invoice_events')).toEqual([{ n: 0 }]);
      expect(await db.all('select invoice_id, updated_at from time_entries where id = ?', [entry])).toEqual([
        { invoice_id: null, updated_at: fixtureStamp },
      ]);
      expect(await counter()).toBe(3);
    });
  });

  it('joins the caller’s transaction, so the caller’s failure undoes it', async () => {
    await expect(
      db.tx(async (tx) => {
        await createInvoice(tx, t.clock, draft());
        throw new Error('later step failed');
      }),
    ).rejects.toThrow('later step failed');
    expect(await db.all('select id from invoices')).toEqual([]);
    expect(await counter()).toBeUndefined();
  });

  it.each([
    ['monthly', '2026-01-31', '2026-02-28', 'Repeats every month'],
    ['quarterly', '2025-11-30', '2026-02-28', 'Repeats every 3 months'],
    ['yearly', '2024-02-29', '2025-02-28', 'Repeats every year'],
  ] as const)('a %s schedule from %s next makes a copy on %s', async (recurring, issueDate, next, event) => {
    const id = await createInvoice(db, t.clock, draft({ issueDate, recurring }));
    expect(await db.all('select client_id, source_invoice_id, frequency, next_date, periods, active from recurring_profiles')).toEqual([
      { client_id: acme, source_invoice_id: id, frequency: recurring, next_date: next, periods: 1, active: 1 },
    ]);
    expect((await db.all<{ text: string }>('select text from invoice_events order by id')).map((e) => e.text)).toEqual(['Created', event]);
  });
});

describe('linkWorkToInvoice', () => {
  it('links only work on no invoice, and an id listed twice is one piece of work', async () => {
    const invoice = await addInvoice(db, acme);
    const entry = await addEntry(db, site);
    await linkWorkToInvoice(db, invoice, [entry, entry], []);
    expect(await db.all('select invoice_id from time_entries')).toEqual([{ invoice_id: invoice }]);

    const second = await addInvoice(db, acme, { number: 'INV-0002' });
    await expect(linkWorkToInvoice(db, second, [entry], [])).rejects.toThrow(workTakenMessage);
    expect(await db.all('select invoice_id from time_entries')).toEqual([{ invoice_id: invoice }]);
  });
});

describe('reading invoices', () => {
  async function paid(invoiceId: number, cents: number, day: string): Promise<void> {
    await db.run("insert into payments(invoice_id, amount_cents, paid_date, method) values (?, ?, ?, 'Card')", [invoiceId, cents, day]);
  }

  it('getInvoice gives the record with totals, status, lines, payments by day and history in order', async () => {
    const id = await createInvoice(db, t.clock, draft({ discountRate: 0, tax2Rate: null, paymentTerm: 'net30' }));
    await db.run("update invoices set state = 'open', sent_at = 77 where id = ?", [id]);
    await paid(id, 2000, '2026-03-20');
    await paid(id, 1000, '2026-03-18');
    await db.run("insert into invoice_events(invoice_id, at, text) values (?, 1, 'Imported')", [id]);

    const invoice = await getInvoice(db, id, '2026-04-01');
    expect(invoice).toMatchObject({
      id,
      clientId: acme,
      clientName: 'Acme',
      clientAddress: '',
      number: 'INV-0001',
      currency: 'EUR',
      tax1Name: 'VAT',
      tax1Rate: 20,
      tax2Rate: null,
      discountRate: 0,
      paymentTerm: 'net30',
      state: 'open',
      sentAt: 77,
      remindersOn: true,
      kind: 'standard',
      expenseReport: false,
      totals: { subtotal: 10000, discount: 0, tax1: 2000, tax2: 0, total: 12000, paid: 3000, balance: 9000 },
      status: 'Partly paid',
    });
    expect(invoice?.lines).toMatchObject([{ description: 'Design', quantity: 2, unitCents: 5000, amountCents: 10000, taxed: true }]);
    expect(invoice?.payments.map((p) => [p.paidDate, p.amountCents, p.method])).toEqual([
      ['2026-03-18', 1000, 'Card'],
      ['2026-03-20', 2000, 'Card'],
    ]);
    expect(invoice?.events.map((e) => e.text)).toEqual(['Imported', 'Created']);
    expect((await getInvoice(db, id, '2026-04-16'))?.status).toBe('Overdue');

    await db.run("update invoices set payment_term = 'someday' where id = ?", [id]);
    expect((await getInvoice(db, id, '2026-04-01'))?.paymentTerm).toBeNull();
    expect(await getInvoice(db, 999, '2026-04-01')).toBeNull();
  });

  it('listInvoices: newest first, by client, by computed status, in three reads whatever the count', async () => {
    const other = await addClient(db, 'Other');
    const a = await addInvoice(db, acme, { number: 'A', issueDate: '2026-01-10', state: 'open' });
    const b = await addInvoice(db, acme, { number: 'B', issueDate: '2026-03-01', state: 'open' });
    const c = await addInvoice(db, other, { number: 'C', issueDate: '2026-03-01', state: 'draft' });
    for (const id of [a, b, c]) await db.run("insert into invoice_lines(invoice_id, amount_cents) values (?, 5000)", [id]);
    await db.run("update invoices set due_date = '2026-04-30' where id = ?", [b]);
    await paid(a, 1000, '2026-02-01');

    let reads = 0;
    const counting: DbHandle = { ...db, all: (sql, params) => ((reads += 1), db.all(sql, params)) };
    const all = await listInvoices(counting, '2026-04-01');
    expect(reads).toBe(3);
    expect(all.map((i) => [i.number, i.status, i.totals.balance])).toEqual([
      ['C', 'Draft', 5000],
      ['B', 'Sent', 5000],
      ['A', 'Overdue', 4000],
    ]);
    expect((await listInvoices(db, '2026-04-01', { clientId: acme })).map((i) => i.number)).toEqual(['B', 'A']);
    expect((await listInvoices(db, '2026-04-01', { status: 'Overdue' })).map((i) => i.number)).toEqual(['A']);
    expect((await listInvoices(db, '2026-03-15', { status: 'Overdue' })).map((i) => i.number)).toEqual([]);
    // A stored state reads only its invoices, each with the totals the whole list gives it.
    for (const state of ['draft', 'open', 'paid']) {
      expect(await listInvoices(db, '2026-04-01', { state }), state).toEqual(all.filter((i) => i.state === state));
    }
    expect(await listInvoices(db, '2026-04-01', { state: 'open', clientId: acme })).toEqual(all.filter((i) => i.state === 'open' && i.clientId === acme));
    expect(all[0]).not.toHaveProperty('lines');
  });

  it('state and amounts of a gone invoice are refused', async () => {
    await expect(getInvoiceState(db, 999)).rejects.toThrow('That invoice no longer exists.');
    await expect(getInvoiceAmounts(db, 999)).rejects.toThrow('That invoice no longer exists.');
    const id = await createInvoice(db, t.clock, draft({ currency: 'JPY', discountRate: 0, tax1Rate: null, tax2Rate: null }));
    await paid(id, 300, '2026-03-20');
    expect(await getInvoiceAmounts(db, id)).toEqual({ total: 10000, paid: 300, currency: 'JPY' });
    expect(await getInvoiceState(db, id)).toBe('draft');
  });

  it('dashboard totals: balances of sent invoices and ready work, each in its own currency, zeros left out', async () => {
    const dollars = await addClient(db, 'Dollars');
    const pounds = await addClient(db, 'Pounds');
    await db.run("update clients set currency = 'GBP' where id = ?", [pounds]);
    const invoice = async (client: number, number: string, state: string, cents: number, currency: string, due = '2026-03-31') => {
      const id = await addInvoice(db, client, { number, state, currency });
      await db.run('update invoices set due_date = ? where id = ?', [due, id]);
      await db.run('insert into invoice_lines(invoice_id, amount_cents) values (?, ?)', [id, cents]);
      return id;
    };
    await invoice(dollars, 'D1', 'open', 10000, 'USD');
    const late = await invoice(dollars, 'D2', 'open', 30000, 'USD', '2026-03-01');
    await paid(late, 5000, '2026-03-02');
    await invoice(dollars, 'D3', 'draft', 99900, 'USD');
    await invoice(dollars, 'D4', 'paid', 50000, 'USD');
    await invoice(dollars, 'D5', 'closed', 40000, 'USD');
    await invoice(pounds, 'P1', 'open', 7000, 'GBP');
    // A credit note lowers what is waiting.
    await invoice(pounds, 'P2', 'open', -7000, 'GBP');
    await invoice(acme, 'E1', 'open', 2500, 'EUR', '2026-03-02');

    const dollarSite = await addProject(db, dollars, { name: 'Build' });
    await addEntry(db, dollarSite, { seconds: 5400, rate: 10000 });
    await addProject(db, pounds, { name: 'Fee', project_type: 'fixed', fee_cents: 80000 });
    await addExpense(db, site, travel, { amount: 1234 });

    const totals = await invoiceDashboardTotals(db, '2026-03-16');
    expect(totals.waiting).toEqual(new Map([['USD', 35000], ['EUR', 2500]]));
    expect(totals.overdue).toEqual(new Map([['USD', 25000], ['EUR', 2500]]));
    expect(totals.readyToBill).toEqual(new Map([['USD', 15000], ['GBP', 80000], ['EUR', 1234]]));
  });

  it('addToTotals adds by currency and skips nothing but zero', () => {
    const map = new Map<string, number>();
    addToTotals(map, 'USD', 0);
    expect(map.size).toBe(0);
    addToTotals(map, 'USD', 500);
    addToTotals(map, 'USD', -200);
    addToTotals(map, 'JPY', 100);
    expect(map).toEqual(new Map([['USD', 300], ['JPY', 100]]));
  });
});

describe('payment links', () => {
  it.each([
    ['', '', false],
    ['   ', '', false],
    ['pay.example.com/acme', 'https://pay.example.com/acme', true],
    ['HTTPS://pay.example.com', 'HTTPS://pay.example.com', true],
    ['mailto:billing@acme.test', 'mailto:billing@acme.test', true],
    ['http://pay.example.com', 'http://pay.example.com', false],
    ['javascript:alert(1)', 'javascript:alert(1)', false],
    [' JavaScript:alert(1)', 'JavaScript:alert(1)', false],
    ['java\nscript:alert(1)', 'https://java\nscript:alert(1)', false],
    ['data:text/html,<b>x</b>', 'data:text/html,<b>x</b>', false],
    ['file:///etc/passwd', 'file:///etc/passwd', false],
  ])('%j is stored as %j, clickable: %s', (typed, stored, clickable) => {
    expect(normalizePaymentLink(typed)).toBe(stored);
    expect(isClickablePaymentLink(stored)).toBe(clickable);
  });
});

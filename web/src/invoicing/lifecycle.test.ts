import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { addCategory, addClient, addEntry, addExpense, addProject, fixtureStamp } from '../clients/test-fixtures';
import { getSetting } from '../lib/settings';
import type { DbHandle } from '../platform/types';
import { type TestDb, openTestDb } from '../seed/testing';
import { type NewInvoice, createInvoice, getInvoice } from './invoices';
import {
  type NewPayment,
  closeInvoice,
  deleteDraftInvoice,
  duplicateInvoice,
  invoiceFixedFee,
  markInvoiceSent,
  markInvoicesSent,
  payInvoicesInFull,
  recordPayment,
  releaseInvoiceWork,
  removePayment,
  reopenInvoice,
  updateInvoice,
} from './lifecycle';

let t: TestDb;
let db: DbHandle;
let acme: number;
let site: number;

beforeEach(async () => {
  t = await openTestDb();
  db = t.db;
  acme = await addClient(db, 'Acme');
  site = await addProject(db, acme, { name: 'Site' });
  await db.run("insert into tasks(id, name) values (1, 'Design')");
});
afterEach(() => t.close());

/** A dollar draft of one untaxed line of `cents`. */
function invoice(cents = 10000, more: Partial<NewInvoice> = {}): Promise<number> {
  return createInvoice(db, t.clock, {
    clientId: acme,
    issueDate: '2026-03-01',
    dueDate: '2026-03-31',
    lines: [{ description: 'Work', quantity: 1, unitCents: cents }],
    ...more,
  });
}

const pay = (id: number, amountCents: number, more: Partial<NewPayment> = {}) =>
  recordPayment(db, t.clock, id, { amountCents, paidDate: '2026-03-20', method: 'Card', ...more });

async function row(id: number): Promise<{ state: string; sent_at: number | null; updated_at: number }> {
  const [found] = await db.all<{ state: string; sent_at: number | null; updated_at: number }>(
    'select state, sent_at, updated_at from invoices where id = ?',
    [id],
  );
  if (!found) throw new Error('gone');
  return found;
}

const events = async (id: number) => (await db.all<{ text: string }>('select text from invoice_events where invoice_id = ? order by id', [id])).map((e) => e.text);

const setState = (id: number, state: string) => db.run('update invoices set state = ? where id = ?', [state, id]);

describe('state changes', () => {
  // Each case: how the invoice is brought to its start, the operation, then the stored state, whether it was sent, the last event.
  it.each<[string, (id: number) => Promise<unknown>, (id: number) => Promise<unknown>, string, boolean, string]>([
    ['a draft marked sent', async () => {}, (id) => markInvoiceSent(db, t.clock, id, 'Marked as sent'), 'open', true, 'Marked as sent'],
    ['an open invoice sent again', (id) => markInvoiceSent(db, t.clock, id, 'x'), (id) => markInvoiceSent(db, t.clock, id, 'Emailed to Sam'), 'open', true, 'Emailed to Sam'],
    ['a paid invoice sent again', (id) => pay(id, 10000), (id) => markInvoiceSent(db, t.clock, id, 'Marked as sent'), 'paid', true, 'Marked as sent'],
    ['a draft paid in part', async () => {}, (id) => pay(id, 4000), 'open', false, 'Payment of $40.00 recorded'],
    ['a draft paid in full', async () => {}, (id) => pay(id, 10000), 'paid', false, 'Payment of $100.00 recorded'],
    ['an open invoice paid to the cent', (id) => pay(id, 2500), (id) => pay(id, 7500), 'paid', false, 'Payment of $75.00 recorded'],
    ['a closed invoice paid while owing', (id) => closeInvoice(db, t.clock, id), (id) => pay(id, 10000), 'closed', false, 'Payment of $100.00 recorded'],
    ['a paid invoice losing one of two payments', async (id) => {
      await pay(id, 6000);
      await pay(id, 4000);
    }, async (id) => removePayment(db, t.clock, (await db.all<{ id: number }>('select id from payments order by id'))[1]!.id), 'open', false, 'Payment of $40.00 removed'],
    ['an open invoice losing its payment', (id) => pay(id, 3000), async (id) => removePayment(db, t.clock, (await db.all<{ id: number }>('select id from payments where invoice_id = ?', [id]))[0]!.id), 'open', false, 'Payment of $30.00 removed'],
    ['a draft closed', async () => {}, (id) => closeInvoice(db, t.clock, id), 'closed', false, 'Closed'],
    ['a paid invoice closed', (id) => pay(id, 10000), (id) => closeInvoice(db, t.clock, id), 'closed', false, 'Closed'],
    ['a never-sent unpaid invoice reopened', (id) => closeInvoice(db, t.clock, id), (id) => reopenInvoice(db, t.clock, id), 'draft', false, 'Reopened'],
    ['a sent invoice reopened', async (id) => {
      await markInvoiceSent(db, t.clock, id, 'x');
      await closeInvoice(db, t.clock, id);
    }, (id) => reopenInvoice(db, t.clock, id), 'open', true, 'Reopened'],
    ['a draft paid in part, closed and reopened', async (id) => {
      await pay(id, 1000);
      await closeInvoice(db, t.clock, id);
    }, (id) => reopenInvoice(db, t.clock, id), 'open', false, 'Reopened'],
    ['an imported invoice reopened', async (id) => {
      await db.run('update invoices set harvest_id = 31 where id = ?', [id]);
      await closeInvoice(db, t.clock, id);
    }, (id) => reopenInvoice(db, t.clock, id), 'open', false, 'Reopened'],
    ['a fully paid invoice reopened', async (id) => {
      await pay(id, 10000);
      await closeInvoice(db, t.clock, id);
    }, (id) => reopenInvoice(db, t.clock, id), 'paid', false, 'Reopened'],
    ['an open invoice edited down to its payments', async (id) => {
      await markInvoiceSent(db, t.clock, id, 'x');
      await pay(id, 6000);
    }, (id) => updateInvoice(db, t.clock, id, { lines: [{ description: 'Less work', quantity: 1, unitCents: 6000 }] }), 'paid', true, 'Payment of $60.00 recorded'],
  ])('%s', async (_, arrange, act, state, sent, lastEvent) => {
    const id = await invoice();
    await arrange(id);
    t.clock.advance(60_000);
    await act(id);
    const after = await row(id);
    expect(after.state).toBe(state);
    expect(after.sent_at !== null).toBe(sent);
    expect((await events(id)).at(-1)).toBe(lastEvent);
  });

  it('a closed invoice of nothing reopens as paid', async () => {
    const id = await invoice(0);
    await closeInvoice(db, t.clock, id);
    await reopenInvoice(db, t.clock, id);
    expect((await row(id)).state).toBe('paid');
  });

  it('marking sent stamps the sending time and the change time', async () => {
    const id = await invoice();
    t.clock.advance(5_000);
    await markInvoiceSent(db, t.clock, id, 'Marked as sent');
    expect(await row(id)).toEqual({ state: 'open', sent_at: t.clock.now(), updated_at: t.clock.now() });
    t.clock.advance(5_000);
    await markInvoiceSent(db, t.clock, id, 'Marked as sent');
    expect((await row(id)).sent_at).toBe(t.clock.now());
  });

  it.each([
    ['markInvoiceSent', () => markInvoiceSent(db, t.clock, 999, 'Marked as sent')],
    ['recordPayment', () => pay(999, 100)],
    ['closeInvoice', () => closeInvoice(db, t.clock, 999)],
    ['reopenInvoice', () => reopenInvoice(db, t.clock, 999)],
    ['releaseInvoiceWork', () => releaseInvoiceWork(db, t.clock, 999)],
    ['deleteDraftInvoice', () => deleteDraftInvoice(db, 999)],
    ['updateInvoice', () => updateInvoice(db, t.clock, 999, { subject: 'x' })],
    ['duplicateInvoice', () => duplicateInvoice(db, t.clock, 999)],
  ])('%s of a gone invoice says so', async (_, act) => {
    await expect(act()).rejects.toThrow('That invoice no longer exists.');
  });

  it('removing a payment that is already gone does nothing', async () => {
    await expect(removePayment(db, t.clock, 999)).resolves.toBeUndefined();
  });
});

describe('recordPayment refusals', () => {
  // Checked in this order, before anything is written.
  it.each<[string, number, string, string, string]>([
    ['nothing', 0, '2026-03-20', 'USD', 'Enter an amount above zero.'],
    ['a negative amount', -500, '2026-03-20', 'USD', 'Enter an amount above zero.'],
    ['no number', Number.NaN, '2026-03-20', 'USD', 'Enter an amount above zero.'],
    ['yen with decimals', 10050, '2026-02-30', 'JPY', 'JPY amounts are whole numbers, without decimals.'],
    ['more than owed', 10001, 'soon', 'USD', "That's more than the $100.00 still owed on this invoice."],
    ['a day of the wrong shape', 100, '2026-3-20', 'USD', 'Enter the date you were paid.'],
    ['a day that is no calendar day', 100, '2026-02-30', 'USD', 'Enter the date you were paid.'],
    ['the thirteenth month', 100, '2026-13-01', 'USD', 'Enter the date you were paid.'],
  ])('%s', async (_, amountCents, paidDate, currency, message) => {
    const id = await invoice(10000, { currency });
    await expect(pay(id, amountCents, { paidDate })).rejects.toThrow(message);
    expect(await db.all('select * from payments')).toEqual([]);
    expect(await events(id)).toEqual(['Created']);
    expect((await row(id)).state).toBe('draft');
  });

  it('whole yen are taken', async () => {
    const id = await invoice(20000, { currency: 'JPY' });
    await pay(id, 10100);
    expect(await events(id)).toContain('Payment of ¥101 recorded');
  });

  it('once nothing is owed, says so', async () => {
    const id = await invoice();
    await pay(id, 10000);
    await expect(pay(id, 1)).rejects.toThrow('Nothing is owed on this invoice.');
  });
});

describe('removePayment from a retainer invoice', () => {
  it('refuses while money paid in has already paid other invoices', async () => {
    await db.run("insert into retainers(id, client_id, name, currency) values (7, ?, 'Care plan', 'USD')", [acme]);
    const topUp = await invoice(50000, { kind: 'retainer', retainerId: 7 });
    const firstIn = await pay(topUp, 30000);
    const secondIn = await pay(topUp, 20000);
    const billed = await invoice(25000);
    const drawn = await pay(billed, 25000, { method: 'Retainer' });
    await db.run('update payments set retainer_id = 7 where id = ?', [drawn]);

    // 50,000 paid in, 25,000 drawn: either top-up alone may go, not both.
    await removePayment(db, t.clock, secondIn);
    await expect(removePayment(db, t.clock, firstIn)).rejects.toThrow(
      'Part of this money has already paid other invoices from the retainer. Remove those retainer payments first.',
    );
    expect(await db.all('select id from payments where invoice_id = ?', [topUp])).toEqual([{ id: firstIn }]);
    // Giving the drawn money back frees the top-up again.
    await removePayment(db, t.clock, drawn);
    await removePayment(db, t.clock, firstIn);
    expect(await db.all('select * from payments')).toEqual([]);
  });
});

describe('updateInvoice', () => {
  it('a paid or closed invoice only lets its reminders and expense report change', async () => {
    const id = await invoice();
    await pay(id, 10000);
    for (const change of [{ subject: 'New' }, { lines: [] }, { number: 'INV-0099' }, { remindersOn: false, subject: 'New' }]) {
      await expect(updateInvoice(db, t.clock, id, change)).rejects.toThrow('Reopen this invoice before changing it.');
    }
    await updateInvoice(db, t.clock, id, { remindersOn: false, expenseReport: true });
    await closeInvoice(db, t.clock, id);
    await updateInvoice(db, t.clock, id, { remindersOn: true });
    expect(await db.all('select subject, reminders_on, expense_report, state from invoices')).toEqual([
      { subject: '', reminders_on: 1, expense_report: 1, state: 'closed' },
    ]);
  });

  it('lowering the total below the payments is undone whole', async () => {
    const id = await invoice();
    await markInvoiceSent(db, t.clock, id, 'x');
    await pay(id, 6000);
    await expect(
      updateInvoice(db, t.clock, id, { subject: 'Cheaper', lines: [{ description: 'Less', quantity: 1, unitCents: 5999 }] }),
    ).rejects.toThrow('This invoice has $60.00 in payments. Remove a payment before lowering the total below that.');
    expect(await db.all('select subject from invoices')).toEqual([{ subject: '' }]);
    expect(await db.all('select description, amount_cents from invoice_lines')).toEqual([{ description: 'Work', amount_cents: 10000 }]);
  });

  it('writes what is present, normalised, and leaves linked work and the counter alone', async () => {
    const entry = await addEntry(db, site);
    const id = await invoice(10000, { entryIds: [entry] });
    await invoice(500, { number: 'TAKEN' });
    t.clock.advance(1_000);

    await expect(updateInvoice(db, t.clock, id, { number: 'TAKEN' })).rejects.toThrow('Invoice number TAKEN is already used. Pick another number.');
    await updateInvoice(db, t.clock, id, {
      number: '  INV-0500 ',
      discountRate: 140,
      paymentLink: ' pay.test ',
      tax1Name: null,
      paymentTerm: 'whenever',
      lines: [{ description: 'New', quantity: 2, unitCents: 700 }],
    });
    expect(await db.all('select number, discount_rate, payment_link, tax1_name, payment_term, updated_at from invoices where id = ?', [id])).toEqual([
      { number: 'INV-0500', discount_rate: 100, payment_link: 'https://pay.test', tax1_name: null, payment_term: 'whenever', updated_at: t.clock.now() },
    ]);
    expect((await getInvoice(db, id, '0000-00-00'))?.paymentTerm).toBeNull();
    expect(await db.all('select description from invoice_lines where invoice_id = ?', [id])).toEqual([{ description: 'New' }]);
    expect(await db.all('select invoice_id from time_entries')).toEqual([{ invoice_id: id }]);
    expect((await getSetting<{ nextNumber: number }>(db, 'invoiceDefaults', { nextNumber: 0 })).nextNumber).toBe(2);

    // Keeping its own number is no clash; an empty change only stamps the time.
    t.clock.advance(1_000);
    await updateInvoice(db, t.clock, id, { number: 'INV-0500' });
    await updateInvoice(db, t.clock, id, {});
    expect((await row(id)).updated_at).toBe(t.clock.now());
    expect(await events(id)).toEqual(['Created']);
  });
});

describe('releasing work', () => {
  async function billedWork(): Promise<{ id: number; entry: number; imported: number; expense: number }> {
    const entry = await addEntry(db, site);
    const imported = await addEntry(db, site);
    await db.run('update time_entries set imported_at = 9000 where id = ?', [imported]);
    const expense = await addExpense(db, site, await addCategory(db));
    const id = await invoice(10000, { entryIds: [entry, imported], expenseIds: [expense] });
    // Linking stamped the imported row just past its import; put it back before, so the release's own stamp shows.
    await db.run('update time_entries set updated_at = 2000 where id = ?', [imported]);
    return { id, entry, imported, expense };
  }

  const work = () =>
    db.all('select invoice_id, updated_at from time_entries union all select invoice_id, updated_at from expenses');

  it('releasing from a sent invoice unlinks the work past its last import and keeps the lines', async () => {
    const { id } = await billedWork();
    await markInvoiceSent(db, t.clock, id, 'x');
    t.clock.advance(60_000);
    await releaseInvoiceWork(db, t.clock, id);
    expect(await work()).toEqual([
      { invoice_id: null, updated_at: fixtureStamp },
      { invoice_id: null, updated_at: 9001 },
      { invoice_id: null, updated_at: fixtureStamp },
    ]);
    expect((await row(id)).state).toBe('open');
    expect(await db.all('select count(*) as n from invoice_lines')).toEqual([{ n: 1 }]);
    expect((await events(id)).at(-1)).toBe('Tracked time and expenses released');
  });

  it('deleting a draft releases the work, gives the newest number back and clears an estimate’s link', async () => {
    const older = await invoice(100);
    const { id } = await billedWork();
    await db.run("insert into estimates(client_id, number, issue_date, currency, state, invoice_id) values (?, 'EST-0001', '2026-03-01', 'USD', 'accepted', ?)", [
      acme,
      id,
    ]);
    await db.run("insert into payments(invoice_id, amount_cents, paid_date) values (?, 100, '2026-03-02')", [id]);
    await db.run("insert into invoice_attachments(invoice_id, path, name) values (?, '/a.pdf', 'a.pdf')", [id]);
    await db.run("insert into recurring_profiles(client_id, source_invoice_id, frequency, next_date) values (?, ?, 'monthly', '2026-04-01')", [acme, id]);
    const next = async () => (await getSetting<{ nextNumber: number }>(db, 'invoiceDefaults', { nextNumber: 0 })).nextNumber;
    expect(await next()).toBe(3);
    // An older draft's number leaves a gap.
    await deleteDraftInvoice(db, older);
    expect(await next()).toBe(3);

    await deleteDraftInvoice(db, id);

    expect(await work()).toEqual([
      { invoice_id: null, updated_at: fixtureStamp },
      { invoice_id: null, updated_at: 9001 },
      { invoice_id: null, updated_at: fixtureStamp },
    ]);
    expect(await db.all('select state, invoice_id from estimates')).toEqual([{ state: 'accepted', invoice_id: null }]);
    expect(await next()).toBe(2);
    for (const table of ['invoice_lines', 'payments', 'invoice_events', 'invoice_attachments']) {
      expect(await db.all(`select count(*) as n from ${table} where invoice_id = ?`, [id])).toEqual([{ n: 0 }]);
    }
    expect(await db.all('select * from recurring_profiles')).toEqual([]);
    expect(await db.all('select id from invoices')).toEqual([]);
  });

  it('only a draft can be deleted', async () => {
    const id = await invoice();
    await markInvoiceSent(db, t.clock, id, 'x');
    await expect(deleteDraftInvoice(db, id)).rejects.toThrow('Only draft invoices can be deleted. Close this one instead.');
    expect(await db.all('select id from invoices')).toEqual([{ id }]);
  });
});

describe('invoiceFixedFee', () => {
  let fixed: number;
  beforeEach(async () => {
    fixed = await addProject(db, acme, { name: 'Rebrand', project_type: 'fixed', fee_cents: 300000 });
  });

  it.each([
    [300000, 'Rebrand · fixed fee'],
    [299999, 'Rebrand · part of the fixed fee'],
    [1, 'Rebrand · part of the fixed fee'],
  ])('%i cents of a 3,000.00 fee reads %j', async (amount, description) => {
    const id = await invoiceFixedFee(db, t.clock, fixed, amount, '2026-03-16');
    expect(await db.all('select kind, description, quantity, unit_cents, amount_cents, taxed, taxed2, project_id from invoice_lines where invoice_id = ?', [id])).toEqual([
      { kind: 'Fixed fee', description, quantity: 1, unit_cents: amount, amount_cents: amount, taxed: 1, taxed2: 1, project_id: fixed },
    ]);
  });

  it('is due by the client’s term, and the rest of the fee is what is left', async () => {
    await db.run("update clients set payment_term = 'net15' where id = ?", [acme]);
    const id = await invoiceFixedFee(db, t.clock, fixed, 100000, '2026-03-16');
    expect(await db.all('select issue_date, due_date, payment_term, state, client_id from invoices where id = ?', [id])).toEqual([
      { issue_date: '2026-03-16', due_date: '2026-03-31', payment_term: 'net15', state: 'draft', client_id: acme },
    ]);
    await db.run("update clients set payment_term = 'custom' where id = ?", [acme]);
    const rest = await invoiceFixedFee(db, t.clock, fixed, 200000, '2026-03-16');
    expect(await db.all('select due_date, payment_term from invoices where id = ?', [rest])).toEqual([
      { due_date: '2026-04-15', payment_term: 'custom' },
    ]);
    expect(await db.all('select description from invoice_lines where invoice_id = ?', [rest])).toEqual([{ description: 'Rebrand · fixed fee' }]);
    await expect(invoiceFixedFee(db, t.clock, fixed, 1, '2026-03-16')).rejects.toThrow('The whole fee has been invoiced.');
  });

  it.each<[string, () => Promise<number>, number, string]>([
    ['a time project', () => addProject(db, acme, { name: 'Hours' }), 100, 'Only fixed-fee projects have a fee to invoice.'],
    ['no project', async () => 999, 100, 'Only fixed-fee projects have a fee to invoice.'],
    ['nothing', async () => fixed, 0, 'Enter an amount above zero.'],
    ['more than the fee', async () => fixed, 300001, 'That is more than what is left of the fee.'],
  ])('refuses %s', async (_, project, amount, message) => {
    await expect(invoiceFixedFee(db, t.clock, await project(), amount, '2026-03-16')).rejects.toThrow(message);
    expect(await db.all('select id from invoices')).toEqual([]);
  });
});

describe('bulk operations', () => {
  it('markInvoicesSent marks only the drafts among open, paid, draft and gone invoices', async () => {
    const open = await invoice();
    await markInvoiceSent(db, t.clock, open, 'x');
    const paid = await invoice();
    await pay(paid, 10000);
    const draft = await invoice();
    expect(await markInvoicesSent(db, t.clock, [open, paid, 999, draft])).toBe(1);
    expect((await row(draft)).state).toBe('open');
    expect(await events(draft)).toEqual(['Created', 'Marked as sent']);
    expect(await events(open)).toEqual(['Created', 'x']);
  });

  it('payInvoicesInFull pays each balance still owed, drafts too, and skips closed, settled and gone ones', async () => {
    const draft = await invoice(10000);
    const partly = await invoice(10000);
    await pay(partly, 2500);
    const closed = await invoice(10000);
    await closeInvoice(db, t.clock, closed);
    const settled = await invoice(10000);
    await pay(settled, 10000);
    const credit = await invoice(-5000);

    expect(await payInvoicesInFull(db, t.clock, [draft, partly, closed, settled, credit, 999], '2026-03-25', 'Bank transfer')).toBe(2);
    expect(await db.all('select invoice_id, amount_cents, paid_date, method, notes from payments where paid_date = ?', ['2026-03-25'])).toEqual([
      { invoice_id: draft, amount_cents: 10000, paid_date: '2026-03-25', method: 'Bank transfer', notes: '' },
      { invoice_id: partly, amount_cents: 7500, paid_date: '2026-03-25', method: 'Bank transfer', notes: '' },
    ]);
    expect([(await row(draft)).state, (await row(partly)).state, (await row(closed)).state]).toEqual(['paid', 'paid', 'closed']);
  });

  it('payInvoicesInFull stops at the first refusal and keeps the payments before it', async () => {
    const first = await invoice();
    const second = await invoice();
    const third = await invoice();
    t.engine.run(`create temp trigger refuse before insert on payments when new.invoice_id = ${second} begin select raise(abort, 'disk full'); end`);
    await expect(payInvoicesInFull(db, t.clock, [first, second, third], '2026-03-25')).rejects.toThrow('disk full');
    expect(await db.all('select invoice_id from payments')).toEqual([{ invoice_id: first }]);
    expect((await row(second)).state).toBe('draft');

    await expect(payInvoicesInFull(db, t.clock, [third], '2026-02-30')).rejects.toThrow('Enter the date you were paid.');
    expect(await db.all('select count(*) as n from payments')).toEqual([{ n: 1 }]);
  });
});

describe('duplicateInvoice', () => {
  it('copies lines and terms into a new draft issued today, keeping the gap to the due day', async () => {
    // What a copy takes over as it is.
    const copied = {
      currency: 'EUR',
      subject: 'January',
      purchaseOrder: 'PO-9',
      tax1Name: 'VAT',
      tax1Rate: 19,
      tax2Name: null,
      tax2Rate: null,
      discountRate: 10,
      paymentTerm: 'net30',
      notes: 'Merci',
      paymentLink: 'https://pay.test',
      remindersOn: false,
    } as const;
    const entry = await addEntry(db, site);
    const source = await createInvoice(db, t.clock, {
      clientId: acme,
      issueDate: '2025-01-01',
      dueDate: '2025-01-31',
      ...copied,
      expenseReport: true,
      estimateId: 3,
      lines: [
        { description: 'Kept amount', quantity: 3, unitCents: 1000, amountCents: 2999, taxed: false },
        { description: 'Second', quantity: 1, unitCents: 500 },
      ],
      entryIds: [entry],
      recurring: 'monthly',
    });
    await pay(source, 100);
    t.clock.set(new Date(2025, 2, 10, 12));

    const copy = await duplicateInvoice(db, t.clock, source);

    const got = await getInvoice(db, copy, '0000-00-00');
    expect(got).toMatchObject({
      number: 'INV-0002',
      state: 'draft',
      issueDate: '2025-03-10',
      dueDate: '2025-04-09',
      ...copied,
      expenseReport: false,
      estimateId: null,
      payments: [],
      events: [{ text: 'Created' }],
    });
    expect(got?.lines.map((l) => [l.description, l.amountCents, l.taxed])).toEqual([
      ['Kept amount', 2999, false],
      ['Second', 500, true],
    ]);
    expect(await db.all('select invoice_id from time_entries')).toEqual([{ invoice_id: source }]);
    expect(await db.all('select source_invoice_id from recurring_profiles')).toEqual([{ source_invoice_id: source }]);
  });
});

// The accounting files, exact text for one small book: two clients in two
// currencies, a discounted and taxed invoice, a zero tax rate, a draft, a paid
// invoice, a retainer payment and expenses with notes of several lines.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { type AcmeDb, addCategory, addExpense, addProject, openWithAcme } from '../clients/test-fixtures';
import { createInvoice } from '../invoicing/invoices';
import { markInvoiceSent, recordPayment } from '../invoicing/lifecycle';
import { setSetting } from '../lib/settings';
import type { Platform } from '../platform/types';
import { type TestDb, fixedClock, openTestDb } from '../seed/testing';
import { watchToasts } from '../settings/place-testing';
import { saveAccountingFiles } from '../screens/reports/AccountingExportDialog';
import { dateRanges } from './ranges';
import { accountingFiles, onlyClientsHaveRows, plainAccountingFiles, taxableDiscountShare } from './accounting';

const march = { from: '2026-03-01', to: '2026-03-31' };
const csv = (...lines: string[]) => `\uFEFF${lines.join('\r\n')}\r\n`;

async function book(): Promise<TestDb> {
  const t = await openTestDb();
  const { db, clock } = t;
  const acme = (await db.run("insert into clients(name, currency) values ('acme', 'USD')")).lastId;
  const brio = (
    await db.run("insert into clients(name, currency, address) values ('Brio GmbH', 'EUR', ?)", [' Haus 2\nHof 3\n\nStraße 4\n 10115 Berlin\nGermany '])
  ).lastId;
  await db.run("insert into contacts(client_id, first_name, phone) values (?, 'Ann', '555-1')", [acme]);
  await db.run("insert into contacts(client_id, first_name, last_name, email) values (?, 'Bob', 'Stone', 'bob@acme.test')", [acme]);
  await db.run("insert into contacts(client_id, first_name, phone) values (?, 'Cara', '+49 30 1')", [brio]);

  const first = await createInvoice(db, clock, {
    clientId: acme,
    number: 'INV-0001',
    purchaseOrder: 'PO-7',
    issueDate: '2026-03-05',
    dueDate: '2026-04-04',
    tax1Name: 'VAT',
    tax1Rate: 20,
    tax2Rate: null,
    discountRate: 10,
    lines: [
      { description: 'Design\n\n  detail ', quantity: 6, unitCents: 10_000, taxed: true },
      // Priced by hand: 1.5 × 250.00 would be 375.00.
      { description: 'Hosting', quantity: 1.5, unitCents: 25_000, amountCents: 40_000, taxed: false },
    ],
  });
  await markInvoiceSent(db, clock, first, 'Marked as sent');
  await recordPayment(db, clock, first, { amountCents: 30_000, paidDate: '2026-03-15', method: 'Bank', notes: 'first' });
  const drawn = await recordPayment(db, clock, first, { amountCents: 5_000, paidDate: '2026-03-16', method: 'Retainer', notes: '' });
  await db.run('update payments set retainer_id = 1 where id = ?', [drawn]);

  const second = await createInvoice(db, clock, {
    clientId: brio,
    number: 'INV-0002',
    issueDate: '2026-03-10',
    dueDate: '2026-04-09',
    tax1Name: 'VAT',
    tax1Rate: 0,
    tax2Rate: null,
    discountRate: 0,
    lines: [{ description: '', quantity: 2, unitCents: 5_000, taxed: true }],
  });
  await markInvoiceSent(db, clock, second, 'Marked as sent');
  await recordPayment(db, clock, second, { amountCents: 10_000, paidDate: '2026-03-20', method: 'Card', notes: '' });
  await createInvoice(db, clock, {
    clientId: acme,
    number: 'INV-0003',
    issueDate: '2026-03-20',
    dueDate: '2026-04-19',
    lines: [{ description: 'Draft work', quantity: 1, unitCents: 100 }],
  });
  await db.run('update clients set archived = 1 where id = ?', [brio]);

  const site = await addProject(db, acme, { name: 'Site' });
  const app = await addProject(db, brio, { name: 'App' });
  await addExpense(db, site, await addCategory(db, 'Travel'), { day: '2026-03-12', amount: 2_500, notes: 'Train\nback home' });
  await addExpense(db, app, await addCategory(db, 'Software'), { day: '2026-03-08', amount: 1_200, notes: 'Licence\n\nyearly', billable: 0 });
  return t;
}

describe('accounting files', () => {
  let t: TestDb;
  beforeAll(async () => {
    t = await book();
  });
  afterAll(() => t.close());

  test('the plain set', async () => {
    const files = await accountingFiles(t.db, 'csv', march, '2026-03-31');
    expect(Object.fromEntries(files)).toEqual({
      'invoices.csv': csv(
        'Invoice Number,Client,Issue Date,Due Date,Currency,Subtotal,Discount,Tax 1,Tax 2,Total,Paid,Balance,Status',
        'INV-0001,acme,2026-03-05,2026-04-04,USD,1000.00,100.00,108.00,0.00,1008.00,350.00,658.00,Partly paid',
        'INV-0002,Brio GmbH,2026-03-10,2026-04-09,EUR,100.00,0.00,0.00,0.00,100.00,100.00,0.00,Paid',
      ),
      'payments.csv': csv(
        'Invoice Number,Client,Date,Amount,Currency,Method,Notes',
        'INV-0001,acme,2026-03-15,300.00,USD,Bank,first',
        'INV-0002,Brio GmbH,2026-03-20,100.00,EUR,Card,',
      ),
      'expenses.csv': csv(
        'Date,Client,Project,Category,Notes,Amount,Currency,Billable,Invoiced',
        '2026-03-08,Brio GmbH,App,Software,"Licence\n\nyearly",12.00,EUR,No,No',
        '2026-03-12,acme,Site,Travel,"Train\nback home",25.00,USD,Yes,No',
      ),
    });
    expect(onlyClientsHaveRows(files)).toBe(false);
  });

  test('the Xero set', async () => {
    const files = await accountingFiles(t.db, 'xero', march, '2026-03-31');
    expect(Object.fromEntries(files)).toEqual({
      'xero-contacts.csv': csv(
        '*ContactName,EmailAddress,FirstName,LastName,POAddressLine1,POAddressLine2,POAddressLine3,POAddressLine4,PhoneNumber,DefaultCurrency',
        'acme,bob@acme.test,Bob,Stone,,,,,,USD',
        'Brio GmbH,,Cara,,Haus 2,Hof 3,Straße 4,"10115 Berlin, Germany",+49 30 1,EUR',
      ),
      'xero-invoices.csv': csv(
        '*ContactName,EmailAddress,*InvoiceNumber,Reference,*InvoiceDate,*DueDate,*Description,*Quantity,*UnitAmount,Discount,*AccountCode,*TaxType,Currency',
        'acme,bob@acme.test,INV-0001,PO-7,05/03/2026,04/04/2026,Design · detail,6,100.00,10,200,Tax on Sales,USD',
        'acme,bob@acme.test,INV-0001,PO-7,05/03/2026,04/04/2026,Hosting,1,400.00,10,200,Tax Exempt,USD',
        'Brio GmbH,,INV-0002,,10/03/2026,09/04/2026,Untitled line,2,50.00,,200,Tax Exempt,EUR',
      ),
      'xero-expenses-EUR.csv': csv('*Date,*Amount,Payee,Description,Reference', '08/03/2026,-12.00,Software,Software · Licence · yearly · Brio GmbH: App,'),
      'xero-expenses-USD.csv': csv('*Date,*Amount,Payee,Description,Reference', '12/03/2026,-25.00,Travel,Travel · Train · back home · acme: Site,Billable'),
    });
    expect([...files.keys()]).toEqual(['xero-contacts.csv', 'xero-invoices.csv', 'xero-expenses-EUR.csv', 'xero-expenses-USD.csv']);
  });

  test('the QuickBooks set', async () => {
    const files = await accountingFiles(t.db, 'quickbooks', march, '2026-03-31');
    const head = 'INV-0001,acme,03/05/2026,04/04/2026';
    expect(Object.fromEntries(files)).toEqual({
      'quickbooks-customers.csv': csv(
        'Name,Company,Email,Phone,Street,Currency',
        'acme,acme,bob@acme.test,,,USD',
        'Brio GmbH,Brio GmbH,,+49 30 1,"Haus 2, Hof 3, Straße 4, 10115 Berlin, Germany",EUR',
      ),
      'quickbooks-invoices.csv': csv(
        'InvoiceNo,Customer,InvoiceDate,DueDate,Item(Product/Service),ItemDescription,ItemQuantity,ItemRate,ItemAmount,Taxable,Currency',
        `${head},Services,Design · detail,6,100.00,600.00,Y,USD`,
        `${head},Services,Hosting,1,400.00,400.00,N,USD`,
        `${head},Discount,Discount 10%,1,-60.00,-60.00,Y,USD`,
        `${head},Discount,Discount 10%,1,-40.00,-40.00,N,USD`,
        'INV-0002,Brio GmbH,03/10/2026,04/09/2026,Services,Untitled line,2,50.00,100.00,N,EUR',
      ),
      'quickbooks-expenses-EUR.csv': csv('Date,Description,Amount', '03/08/2026,Software · Licence · yearly · Brio GmbH: App,-12.00'),
      'quickbooks-expenses-USD.csv': csv('Date,Description,Amount', '03/12/2026,Travel · Train · back home · acme: Site,-25.00'),
    });
  });

  test('a period with only clients: every file, the bare expenses name, no content', async () => {
    const april = { from: '2026-04-01', to: '2026-04-30' };
    for (const format of ['xero', 'quickbooks'] as const) {
      const files = await accountingFiles(t.db, format, april, '2026-04-30');
      expect([...files.keys()][2]).toBe(`${format}-expenses.csv`);
      expect(files.size).toBe(3);
      expect(onlyClientsHaveRows(files)).toBe(true);
    }
    expect(onlyClientsHaveRows(await accountingFiles(t.db, 'csv', april, '2026-04-30'))).toBe(true);
    // A payment alone is content.
    expect(onlyClientsHaveRows(await accountingFiles(t.db, 'csv', { from: '2026-03-15', to: '2026-03-15' }, '2026-04-30'))).toBe(false);
  });

  test.each([
    // discount, taxable, all lines, taxable share
    [10_000, 60_000, 100_000, 6_000],
    [10_000, 0, 100_000, 0],
    [1, 1, 2, 1], // a half goes up
    [3, 1, 2, 2],
    [1, 1, 4, 0],
    [5, 3, 0, 0],
  ])('discount %i on %i taxable of %i: taxable share %i', (d, taxable, all, share) => {
    expect(taxableDiscountShare(d, taxable, all)).toBe(share);
  });
});

describe('saving the accounting files', () => {
  let t: TestDb;
  let toasts: ReturnType<typeof watchToasts>;
  const written: string[] = [];
  let picks = 0;
  const platform = (failWrite = false) =>
    ({
      db: t.db,
      clock: fixedClock(new Date(2026, 3, 16, 9, 0)),
      pickFolder: async () => {
        picks += 1;
        return '/out';
      },
      files: {
        ensureDir: async () => {},
        writeText: async (path: string) => {
          if (failWrite) throw new Error('The disk is full.');
          written.push(path);
        },
        reveal: async () => {},
      },
    }) as unknown as Platform;
  const seen = () => toasts.shown.map((x) => `${x.title} | ${x.body}`);

  beforeEach(async () => {
    t = await book();
    toasts = watchToasts();
    written.length = 0;
    picks = 0;
  });
  afterEach(() => {
    toasts.stop();
    t.close();
  });

  test('the toasts: files saved, a period with nothing in it, a failed write, a team member', async () => {
    const presets = dateRanges('2026-04-16', 1);
    const lastMonth = presets.find((p) => p.key === 'last_month')!;
    const thisMonth = presets.find((p) => p.key === 'this_month')!;
    expect(await saveAccountingFiles(platform(), 'xero', lastMonth)).toBe(true);
    expect(written).toEqual(['/out/xero-contacts.csv', '/out/xero-invoices.csv', '/out/xero-expenses-EUR.csv', '/out/xero-expenses-USD.csv']);
    expect(await saveAccountingFiles(platform(), 'quickbooks', thisMonth)).toBe(true);
    expect(await saveAccountingFiles(platform(true), 'csv', lastMonth)).toBe(false);
    await setSetting(t.db, 'teamRole', 'member');
    expect(await saveAccountingFiles(platform(), 'csv', lastMonth)).toBe(false);
    expect(picks).toBe(3);
    expect(seen()).toEqual([
      'Saved 4 files | /out',
      'Saved 3 files | /out\nThere were no sent invoices or expenses in this month, so those files only have headings.',
      'Export failed | The disk is full.',
      "Export failed | Invoices, rates and other people's hours are for the team's admins.",
    ]);
  });
});

const rowsOf = (text: string | undefined) => (text ?? '').replace(/^\uFEFF/, '').split('\r\n').filter((line) => line !== '');

describe('the plain accounting files', () => {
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

    const files = await plainAccountingFiles(a.db, march, '2026-03-16');
    const empty = onlyClientsHaveRows(files);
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
    const files = await plainAccountingFiles(a.db, march, '2026-03-16');
    const empty = onlyClientsHaveRows(files);
    expect(empty).toBe(true);
    for (const text of files.values()) expect(rowsOf(text)).toHaveLength(1);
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

/** Heading → cell, per data row (the cells here hold no comma or quote). */
function records(text: string | undefined): Record<string, string>[] {
  const [head, ...lines] = rowsOf(text);
  const cols = head!.split(',');
  return lines.map((line) => Object.fromEntries(line.split(',').map((cell, i) => [cols[i]!, cell])));
}

const cents = (cell: string | undefined) => Math.round(Number(cell) * 100);
const sumBy = <T,>(rows: readonly T[], key: (row: T) => string, value: (row: T) => number) => {
  const out: Record<string, number> = {};
  for (const row of rows) out[key(row)] = (out[key(row)] ?? 0) + value(row);
  return out;
};

describe('the accounting files add up to each invoice', () => {
  test('Xero takes a discount off each line: what its rounding leaves goes out as a rounding line of the tax type', async () => {
    const t = await openTestDb();
    const client = (await t.db.run("insert into clients(name, currency) values ('acme', 'USD')")).lastId;
    // 10 % off three lines of 0.15: Xero makes 0.14 of each, 0.42 in all, where the invoice says 0.45 less 0.05.
    const id = await createInvoice(t.db, t.clock, {
      clientId: client,
      number: 'INV-0001',
      issueDate: '2026-03-05',
      dueDate: '2026-04-04',
      tax1Rate: 20,
      tax2Rate: null,
      discountRate: 10,
      lines: ['A', 'B', 'C'].map((description) => ({ description, quantity: 1, unitCents: 15 })),
    });
    await markInvoiceSent(t.db, t.clock, id, 'Marked as sent');
    const row = (description: string, unit: string, discount: string) =>
      `acme,,INV-0001,,05/03/2026,04/04/2026,${description},1,${unit},${discount},200,Tax on Sales,USD`;
    expect((await accountingFiles(t.db, 'xero', march, '2026-03-31')).get('xero-invoices.csv')).toBe(
      csv(
        '*ContactName,EmailAddress,*InvoiceNumber,Reference,*InvoiceDate,*DueDate,*Description,*Quantity,*UnitAmount,Discount,*AccountCode,*TaxType,Currency',
        row('A', '0.15', '10'),
        row('B', '0.15', '10'),
        row('C', '0.15', '10'),
        row('Rounding', '-0.02', ''),
      ),
    );
    t.close();
  });

  test('over random invoices in every currency: the plain totals, the QuickBooks rows and what Xero makes of its rows', async () => {
    const { currencyCodes, currencyDigits } = await import('../lib/money');
    const t = await openTestDb();
    const { db, clock } = t;
    const next = random(20261217);
    const pick = <T,>(list: readonly T[]) => list[Math.floor(next() * list.length)]!;
    let n = 0;
    for (const currency of currencyCodes) {
      const client = (await db.run('insert into clients(name, currency) values (?, ?)', [`Client ${currency}`, currency])).lastId;
      for (let k = 0; k < 3; k++) {
        n++;
        const lines = Array.from({ length: 1 + Math.floor(next() * 6) }, (_, i) => {
          const line = {
            description: `Work ${i}`,
            quantity: pick([1, 2, 0.25, 1.5, 0.3333, 7.75, 3]),
            unitCents: pick([999, 12_345, 7_777, 150_000, 101, 33]),
            taxed: next() < 0.6,
            taxed2: next() < 0.3,
          };
          // Some lines are priced by hand.
          return next() < 0.2 ? { ...line, amountCents: 1 + Math.floor(next() * 99_999) } : line;
        });
        const id = await createInvoice(db, clock, {
          clientId: client,
          number: `INV-${String(n).padStart(4, '0')}`,
          issueDate: '2026-03-05',
          dueDate: '2026-04-04',
          tax1Name: 'VAT',
          tax1Rate: pick([0, 20, 8.875]),
          tax2Name: 'Local',
          tax2Rate: pick([0, 0, 5]),
          discountRate: pick([0, 10, 12.5, 3.33, 7, 33.333]),
          lines,
        });
        await markInvoiceSent(db, clock, id, 'Marked as sent');
      }
    }
    const plain = records((await accountingFiles(db, 'csv', march, '2026-03-31')).get('invoices.csv'));
    const quickbooks = records((await accountingFiles(db, 'quickbooks', march, '2026-03-31')).get('quickbooks-invoices.csv'));
    const xero = records((await accountingFiles(db, 'xero', march, '2026-03-31')).get('xero-invoices.csv'));
    expect(plain).toHaveLength(n);

    const unit = (currency: string) => 10 ** (2 - Math.min(2, currencyDigits(currency)));
    const currencyOf = Object.fromEntries(plain.map((r) => [r['Invoice Number']!, r.Currency!]));
    // Xero's own arithmetic: quantity × unit amount less the line's discount, each line rounded to the currency.
    const xeroLine = (r: Record<string, string>) => {
      const step = unit(r.Currency!);
      const raw = (Number(r['*Quantity']) * cents(r['*UnitAmount']) * (100 - Number(r.Discount || 0))) / 100;
      return Math.sign(raw) * Math.round(Math.abs(raw) / step + 1e-9) * step;
    };
    const quickbooksSums = sumBy(quickbooks, (r) => r.InvoiceNo!, (r) => cents(r.ItemAmount));
    const xeroSums = sumBy(xero, (r) => r['*InvoiceNumber']!, xeroLine);
    const quickbooksTaxed = sumBy(quickbooks.filter((r) => r.Taxable === 'Y'), (r) => r.InvoiceNo!, (r) => cents(r.ItemAmount));
    const xeroTaxed = sumBy(xero.filter((r) => r['*TaxType'] === 'Tax on Sales'), (r) => r['*InvoiceNumber']!, xeroLine);

    let discounted = 0;
    for (const r of plain) {
      const [subtotal, discount, tax1, tax2, total, paid, balance] = ['Subtotal', 'Discount', 'Tax 1', 'Tax 2', 'Total', 'Paid', 'Balance'].map((c) => cents(r[c]));
      const number = r['Invoice Number']!;
      expect(subtotal! - discount! + tax1! + tax2!, number).toBe(total);
      expect(total! - paid!, number).toBe(balance);
      expect(quickbooksSums[number], number).toBe(subtotal! - discount!);
      expect(xeroSums[number], number).toBe(subtotal! - discount!);
      // Both programs tax the same base.
      expect(xeroTaxed[number] ?? 0, number).toBe(quickbooksTaxed[number] ?? 0);
      if (discount !== 0) discounted++;
    }
    expect(discounted).toBeGreaterThan(n / 2);
    // Every amount the programs read is in the currency's unit, and QuickBooks' quantity × rate is its amount.
    for (const r of quickbooks) {
      expect(Math.abs(cents(r.ItemAmount)) % unit(r.Currency!), r.InvoiceNo).toBe(0);
      expect(Math.abs(Number(r.ItemQuantity) * cents(r.ItemRate) - cents(r.ItemAmount)), r.InvoiceNo).toBeLessThanOrEqual(0.5);
    }
    for (const r of xero) if (r.Discount === '') expect(Math.abs(cents(r['*UnitAmount'])) % unit(currencyOf[r['*InvoiceNumber']!]!), r['*InvoiceNumber']).toBe(0);
    t.close();
  });
});

import { beforeEach, describe, expect, it } from 'vitest';
import { addInvoice } from '../clients/test-fixtures';
import type { DbHandle } from '../platform/types';
import { openTestDb } from '../seed/testing';
import { budgetReport, expensesReport, paymentsReport, profitabilityReport, receivablesAging } from './money';
import { december, reportBook, reportDay, type ReportBook } from './test-fixture';

let db: DbHandle;
let book: ReportBook;

beforeEach(async () => {
  ({ db } = await openTestDb());
  book = await reportBook(db);
});

describe('expensesReport', () => {
  it.each([
    [
      'client',
      [
        { label: 'Acme', amountCents: { USD: 8600 }, billableCents: { USD: 7400 } },
        { label: 'Berlin GmbH', amountCents: { EUR: 1700 }, billableCents: { EUR: 700 } },
      ],
    ],
    [
      'project',
      [
        { label: 'Launch (Acme)', amountCents: { USD: 4000 }, billableCents: { USD: 4000 } },
        { label: 'Shop (Berlin GmbH)', amountCents: { EUR: 1700 }, billableCents: { EUR: 700 } },
        { label: 'Site (Acme)', amountCents: { USD: 4600 }, billableCents: { USD: 3400 } },
      ],
    ],
    [
      // No billable meals: a currency of only zero contributions is left out.
      'category',
      [
        { label: 'Meals', amountCents: { USD: 1200, EUR: 1000 }, billableCents: {} },
        { label: 'Travel', amountCents: { USD: 7400, EUR: 700 }, billableCents: { USD: 7400, EUR: 700 } },
      ],
    ],
  ] as const)('by %s, each currency apart', async (grouping, rows) => {
    expect(await expensesReport(db, december, grouping)).toEqual(rows);
  });

  it('counts an archived client like the others', async () => {
    expect(await expensesReport(db, { from: '2026-11-30', to: '2026-11-30' }, 'client')).toEqual([
      { label: 'Old Co', amountCents: { USD: 300 }, billableCents: { USD: 300 } },
    ]);
  });
});

describe('receivablesAging', () => {
  /** An open invoice of one line of the amount, with the payments given. */
  const owed = async (due: string, amount: number, paid: number[] = [], currency = 'USD', state = 'open') => {
    const id = await addInvoice(db, book.berlin, { number: `A-${due}-${currency}-${amount}`, currency, state });
    await db.run('update invoices set due_date = ? where id = ?', [due, id]);
    await db.run("insert into invoice_lines(invoice_id, kind, amount_cents) values (?, 'Service', ?)", [id, amount]);
    for (const cents of paid) {
      await db.run("insert into payments(invoice_id, amount_cents, paid_date) values (?, ?, '2026-12-01')", [id, cents]);
    }
    return id;
  };

  it('with no open invoices has all five buckets, empty, and no rows', async () => {
    await db.run("update invoices set state = 'paid'");
    expect(await receivablesAging(db, reportDay)).toEqual({
      buckets: ['Current', '1–30 days', '31–60 days', '61–90 days', 'Over 90 days'].map((label) => ({ label, amounts: {} })),
      rows: [],
    });
  });

  it.each([
    ['due today', '2026-12-16', 'Current', 0],
    ['due later', '2027-01-15', 'Current', 0],
    ['due yesterday', '2026-12-15', '1–30 days', 1],
    ['30 days ago', '2026-11-16', '1–30 days', 30],
    ['31 days ago', '2026-11-15', '31–60 days', 31],
    ['60 days ago', '2026-10-17', '31–60 days', 60],
    ['61 days ago', '2026-10-16', '61–90 days', 61],
    ['90 days ago', '2026-09-17', '61–90 days', 90],
    ['91 days ago', '2026-09-16', 'Over 90 days', 91],
  ])('an invoice %s', async (_name, due, bucket, days) => {
    const id = await owed(due, 5000, [1500], 'EUR');
    const report = await receivablesAging(db, reportDay);
    // A partly paid invoice counts with what is still owed.
    expect(report.rows.find((r) => r.id === id)).toEqual({
      id,
      number: `A-${due}-EUR-5000`,
      client: 'Berlin GmbH',
      dueDate: due,
      daysOverdue: days,
      balanceCents: 3500,
      currency: 'EUR',
      bucket,
    });
    expect(report.buckets.find((b) => b.label === bucket)?.amounts.EUR).toBe(3500);
  });

  it('counts only open invoices with something owed, and keeps currencies apart in a bucket', async () => {
    const paidUp = await owed('2026-12-01', 5000, [5000]);
    const overpaid = await owed('2026-12-01', 5000, [6000]);
    await owed('2026-12-01', 5000, [], 'USD', 'draft');
    const euros = await owed('2026-12-10', 700, [], 'EUR');
    const report = await receivablesAging(db, reportDay);
    // In the invoice list's order. INV-0001 of the book: 242,345 less 50,000 paid and 10,000 drawn from the retainer.
    expect(report.rows.map((r) => [r.number, r.balanceCents, r.bucket])).toEqual([
      ['INV-0001', 182345, '1–30 days'],
      ['A-2026-12-10-EUR-700', 700, '1–30 days'],
    ]);
    expect(report.rows.some((r) => r.id === paidUp || r.id === overpaid)).toBe(false);
    expect(report.rows[1]!.id).toBe(euros);
    expect(report.buckets.map((b) => [b.label, b.amounts])).toEqual([
      ['Current', {}],
      ['1–30 days', { USD: 182345, EUR: 700 }],
      ['31–60 days', {}],
      ['61–90 days', {}],
      ['Over 90 days', {}],
    ]);
  });
});

describe('budgetReport', () => {
  it('lists active projects with a budget in the project list’s order, monthly ones from the first of the month', async () => {
    const base = { client: '', currency: '', monthly: false, alertPct: 80 };
    expect(await budgetReport(db, reportDay)).toEqual([
      // November's hour is outside the December window.
      { ...base, projectId: book.site, project: 'Site', client: 'Acme', currency: 'USD', by: 'hours', used: 13400, budget: 36000, ratio: 0.372, level: 'ok', monthly: true },
      // A budget of no hours with time on it is over, ratio 1.
      { ...base, projectId: book.shop, project: 'Shop', client: 'Berlin GmbH', currency: 'EUR', by: 'hours', used: 120, budget: 0, ratio: 1, level: 'over' },
      // No alert percentage warns from 80 %.
      { ...base, projectId: book.app, project: 'App', client: 'Tokyo KK', currency: 'JPY', by: 'hours', used: 5400, budget: 6750, ratio: 0.8, level: 'warn', alertPct: null },
    ]);
  });
});

describe('profitabilityReport', () => {
  const row = (key: number, currency: string, label: string, revenue: number, cost: number, fixed = false) => ({
    key: `${key}|${currency}`,
    label,
    currency,
    revenueCents: revenue,
    costCents: cost,
    profitCents: revenue - cost,
    returnOnCost: cost > 0 ? (revenue - cost) / cost : null,
    fixed,
  });

  it('by project: revenue from billable time and expenses and from invoiced fixed fees, against every cost', async () => {
    const report = await profitabilityReport(db, december, 'project');
    expect(report.rows).toEqual([
      // The sent invoice's fee line (not its product line, not the draft's); its time and expenses earn nothing.
      row(book.launch, 'USD', 'Launch (Acme)', 200000, 4000, true),
      // The invoiced hour as its line bills it, the other time as the builder would (each entry up to the quarter
      // hour): 4 h at 12,345; 278 + 278 of cost for the two entries with a cost rate; all expenses cost.
      row(book.site, 'USD', 'Site (Acme)', 49380 + 3400, 556 + 4600),
      // Revenue with no cost: no return on cost.
      row(book.app, 'JPY', 'App (Tokyo KK)', 18500, 0),
      row(book.legacy, 'USD', 'Legacy (Old Co)', 10000, 0),
      row(book.shop, 'EUR', 'Shop (Berlin GmbH)', 6173 + 700, 1700),
      // An unbillable hour at 5,000 an hour: profit -5,000, return -1.
      row(book.internal, 'USD', 'Internal (Acme)', 0, 5000),
    ]);
    expect(report.rows.at(-1)!.returnOnCost).toBe(-1);
    expect(report.missingCostEntries).toBe(9);
  });

  it('by client, one row per currency; without fixed fees the fixed-fee project is left out of every part', async () => {
    expect((await profitabilityReport(db, december, 'client')).rows).toEqual([
      row(book.acme, 'USD', 'Acme', 200000 + 52780, 4000 + 5156 + 5000),
      row(book.tokyo, 'JPY', 'Tokyo KK', 18500, 0),
      row(book.old, 'USD', 'Old Co', 10000, 0),
      row(book.berlin, 'EUR', 'Berlin GmbH', 6873, 1700),
    ]);
    const plain = await profitabilityReport(db, december, 'client', { includeFixed: false });
    expect(plain.rows[0]).toEqual(row(book.acme, 'USD', 'Acme', 52780, 5156 + 5000));
    // The fixed-fee entry without a cost rate is not counted either.
    expect(plain.missingCostEntries).toBe(8);
  });

  it('a fixed fee invoiced in the range makes a fixed row of its own, in the invoice’s currency', async () => {
    const report = await profitabilityReport(db, { from: '2026-12-01', to: '2026-12-01' }, 'project');
    expect(report.rows).toEqual([row(book.launch, 'USD', 'Launch (Acme)', 200000, 0, true), row(book.app, 'JPY', 'App (Tokyo KK)', 18500, 0)]);
  });
});

describe('paymentsReport', () => {
  it('lists money received, newest first, without payments drawn from a retainer', async () => {
    const report = await paymentsReport(db, { from: '2026-11-01', to: '2026-12-31' });
    const paid = { client: 'Acme', method: 'Bank', notes: '', currency: 'USD' };
    expect(report.rows.map(({ id: _id, ...rest }) => rest)).toEqual([
      { ...paid, invoiceId: book.sent, number: 'INV-0001', amountCents: 50000, paidDate: '2026-12-05' },
      // The retainer's own invoice is money in.
      { ...paid, invoiceId: book.retainerInvoice, number: 'INV-0002', amountCents: 100000, paidDate: '2026-11-26' },
    ]);
    expect(report.totals).toEqual({ USD: 150000 });
    expect(await paymentsReport(db, { from: '2026-12-06', to: '2026-12-06' })).toEqual({ rows: [], totals: {} });
  });
});

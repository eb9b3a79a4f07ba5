// What invoiced time is worth is written when it is billed: net of the invoice's discount, kept by
// an entry a merge moves, untouched by a later rounding step, and read by every report as stored.

import { describe, expect, it } from 'vitest';
import { getBudgetStatus } from '../clients/budgets';
import { addClient, addEntry, addProject } from '../clients/test-fixtures';
import { createInvoice, getInvoice } from '../invoicing/invoices';
import { updateInvoice } from '../invoicing/lifecycle';
import { linesFromTrackedWork } from '../invoicing/uninvoiced';
import { savePrefs } from '../lib/settings';
import type { DbHandle } from '../platform/types';
import { getProjectSummary } from '../screens/clients/summary';
import { migrate } from '../seed/migrations';
import { openTestDb } from '../seed/testing';
import { mergeOps } from '../sync/merge';
import { makeStamp, type SyncOp } from '../sync/model';
import { profitabilityReport } from './money';
import { detailedTimeReport, timeReport } from './time';

const january = { from: '2027-01-01', to: '2027-01-31' };
const rows = async (db: DbHandle) => (await detailedTimeReport(db, january)).map((r) => [r.project, r.seconds, r.amountCents, r.invoice]);

/** Three Design entries at 90 EUR an hour, 0:50, 2:10 and 3:05, billed in quarter hours: 1, 2.25 and 3.25 h. */
async function quarterHours(discountRate: number) {
  const { db, clock } = await openTestDb();
  await savePrefs(db, { roundTo: 15 });
  const client = await addClient(db, 'Atelier Lumen');
  await db.run("update clients set currency = 'EUR' where id = ?", [client]);
  const site = await addProject(db, client, { name: 'Site', rate_cents: 9000 });
  const other = await addProject(db, client, { name: 'Shop', rate_cents: 9000 });
  await db.run("update projects set budget_by = 'fees', budget_cents = 150000 where id = ?", [site]);
  const task = (await db.run("insert into tasks(name) values ('Design')")).lastId;
  for (const [day, seconds] of [
    ['2027-01-04', 3000],
    ['2027-01-05', 7800],
    ['2027-01-06', 11_100],
  ] as const) {
    await addEntry(db, site, { task, day, seconds, rate: 9000 });
  }
  const { lines, entries } = await linesFromTrackedWork(db, {
    clientId: client,
    ...january,
    grouping: 'project_task',
    excludeEntryIds: [],
    excludeExpenseIds: [],
  });
  expect(lines.map((l) => [l.quantity, l.amountCents])).toEqual([[6.5, 58_500]]);
  const invoice = await createInvoice(db, clock, {
    clientId: client,
    issueDate: '2027-01-31',
    dueDate: '2027-02-28',
    lines,
    discountRate,
    entryIds: entries.map((e) => e.id),
  });
  return { db, clock, site, other, task, invoice };
}

describe('invoiced time, as its invoice billed it', () => {
  it('is worth its lines less the discount, before tax, in every report, the budget and the project page', async () => {
    const { db, site, invoice } = await quarterHours(10);
    const { totals } = (await getInvoice(db, invoice, '2027-01-31'))!;
    expect(totals.subtotal - totals.discount).toBe(52_650);
    // Each row is its counted hours at 90 EUR; the discount is the invoice's line of its own.
    expect(await rows(db)).toEqual([
      ['Site', 3000, 9000, 'INV-0001'],
      ['Site', 7800, 20_250, 'INV-0001'],
      ['Site', 11_100, 29_250, 'INV-0001'],
      ['Site', 0, -5850, 'INV-0001'],
    ]);
    expect((await timeReport(db, january, 'project')).totals.billableCents).toEqual({ EUR: 52_650 });
    expect((await profitabilityReport(db, january, 'project')).rows.map((r) => [r.label, r.revenueCents, r.profitCents])).toEqual([
      ['Site (Atelier Lumen)', 52_650, 52_650],
    ]);
    expect((await getBudgetStatus(db, site, '2027-01-31')).used).toBe(52_650);
    expect((await getProjectSummary(db, site, '2027-01-31')).invoicedCents).toBe(52_650);
  });

  it('keeps what it was billed when the rounding step changes and the invoice is saved again', async () => {
    const { db, clock, invoice } = await quarterHours(0);
    const before = await rows(db);
    expect(before.map((r) => r[2])).toEqual([9000, 20_250, 29_250]);
    await savePrefs(db, { roundTo: 0 });
    expect(await rows(db)).toEqual(before);
    const { lines } = (await getInvoice(db, invoice, '2027-01-31'))!;
    await updateInvoice(db, clock, invoice, { lines: lines.map(({ id: _stored, ...line }) => line) });
    expect(await rows(db)).toEqual(before);
  });
});

// The same invoice as another computer made it, arriving through the sync folder.
const one = 'aaaaaaaaaa';
const two = 'bbbbbbbbbb';
const op = (u: string, t: string, d: Record<string, unknown>, ms: number, device = one): SyncOp => ({ u, t, d, ts: { '*': makeStamp(ms, device) } });
// An invoice's lines travel with it, as one field.
const line = (amount: number) => ({ kind: 'Service', description: 'Site · Design', quantity: 6.5, unit_cents: 9000, amount_cents: amount, project_id: 'p1', sort: 0 });
const synced: SyncOp[] = [
  op('c1', 'clients', { name: 'Atelier Lumen', currency: 'EUR' }, 1000),
  op('p1', 'projects', { client_id: 'c1', name: 'Site' }, 1000),
  op('p2', 'projects', { client_id: 'c1', name: 'Shop' }, 1000),
  op('t1', 'tasks', { name: 'Design' }, 1000),
  op('i1', 'invoices', { client_id: 'c1', number: 'INV-0001', issue_date: '2027-01-31', due_date: '2027-02-28', currency: 'EUR', lines: [line(58_500)] }, 1000),
  ...(
    [
      ['e1', '2027-01-04', 3000],
      ['e2', '2027-01-05', 7800],
      ['e3', '2027-01-06', 11_100],
    ] as const
  ).map(([u, day, seconds]) =>
    op(u, 'time_entries', { project_id: 'p1', task_id: 't1', spent_date: day, seconds, rate_cents: 9000, billable: 1, invoice_id: 'i1' }, 1000),
  ),
];
const merge = (db: DbHandle, ops: readonly SyncOp[]) => db.tx((tx) => mergeOps(tx, ops));

describe('invoiced time that a merge brings or moves', () => {
  it('is valued on arrival, and an entry moved to another project takes its own value with it', async () => {
    const { db } = await openTestDb();
    await savePrefs(db, { roundTo: 15 });
    await merge(db, synced);
    expect(await rows(db)).toEqual([
      ['Site', 3000, 9000, 'INV-0001'],
      ['Site', 7800, 20_250, 'INV-0001'],
      ['Site', 11_100, 29_250, 'INV-0001'],
    ]);
    await merge(db, [op('e3', 'time_entries', { project_id: 'p2' }, 2000, two)]);
    expect(await rows(db)).toEqual([
      ['Site', 3000, 9000, 'INV-0001'],
      ['Site', 7800, 20_250, 'INV-0001'],
      ['Shop', 11_100, 29_250, 'INV-0001'],
    ]);
    const [shop] = await db.all<{ id: number }>("select id from projects where name = 'Shop'");
    expect((await getProjectSummary(db, shop!.id, '2027-01-31')).invoicedCents).toBe(29_250);
    expect((await timeReport(db, january, 'project')).rows.map((r) => [r.label, r.billableCents])).toEqual([
      ['Shop (Atelier Lumen)', { EUR: 29_250 }],
      ['Site (Atelier Lumen)', { EUR: 29_250 }],
    ]);
  });

  it.each([
    ['in order', false],
    ['in the opposite order', true],
  ])('gives two computers that merge the same discount and lines the same values, %s', async (_, reversed) => {
    const later = [
      op('i1', 'invoices', { discount_rate: 10 }, 2000, one),
      op('i1', 'invoices', { lines: [line(60_000)] }, 2000, two),
    ];
    const values: unknown[] = [];
    for (const order of [later, [...later].reverse()]) {
      const { db } = await openTestDb();
      await savePrefs(db, { roundTo: 15 });
      await merge(db, synced);
      for (const change of reversed ? [...order].reverse() : order) await merge(db, [change]);
      values.push(await rows(db));
    }
    expect(values[0]).toEqual(values[1]);
    // 600.00 less 10 %: the rows at their counted hours, and what the invoice billed beyond them.
    expect(values[0]).toEqual([
      ['Site', 3000, 9000, 'INV-0001'],
      ['Site', 7800, 20_250, 'INV-0001'],
      ['Site', 11_100, 29_250, 'INV-0001'],
      ['Site', 0, -4500, 'INV-0001'],
    ]);
  });
});

describe('a start, and the step that first stores the values', () => {
  it.each([
    ['the step values the invoices already in a file', 14],
    ['a start values the invoices that writes past the invoices left marked', undefined],
  ])('%s, net of their discounts', async (_, version) => {
    const { db } = await openTestDb({ version });
    await db.run("insert into clients(id, name, currency) values (1, 'Atelier Lumen', 'EUR')");
    await db.run("insert into projects(id, client_id, name) values (1, 1, 'Site')");
    await db.run("insert into tasks(id, name) values (1, 'Design')");
    await db.run(
      "insert into invoices(id, client_id, number, issue_date, due_date, currency, discount_rate) values (1, 1, 'INV-0001', '2027-01-31', '2027-02-28', 'EUR', 10)",
    );
    await db.run(
      "insert into invoice_lines(invoice_id, kind, description, quantity, unit_cents, amount_cents, project_id) values (1, 'Service', 'Site · Design', 3, 9000, 27000, 1)",
    );
    for (const [day, seconds] of [
      ['2027-01-04', 3600],
      ['2027-01-05', 7200],
    ] as const) {
      await db.run("insert into time_entries(project_id, task_id, spent_date, seconds, rate_cents, billable, invoice_id) values (1, 1, ?, ?, 9000, 1, 1)", [
        day,
        seconds,
      ]);
    }
    await migrate(db);
    expect(await db.all('select entry_id, invoice_id, currency, billed_seconds, cents from time_values order by entry_id')).toEqual([
      { entry_id: 1, invoice_id: 1, currency: 'EUR', billed_seconds: 3600, cents: 8100 },
      { entry_id: 2, invoice_id: 1, currency: 'EUR', billed_seconds: 7200, cents: 16_200 },
    ]);
    expect(await db.all('select spent_date, cents, entries from time_value_days order by spent_date')).toEqual([
      { spent_date: '2027-01-04', cents: 8100, entries: 1 },
      { spent_date: '2027-01-05', cents: 16_200, entries: 1 },
    ]);
    expect(await db.all('select * from time_value_stale')).toEqual([]);
  });
});

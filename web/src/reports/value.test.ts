// A French consultant's month, walked row by row: what is invoiced is worth what its invoice says,
// the 47 s still to bill what the builder would bill, and every total the sum of its rows.

import { describe, expect, it } from 'vitest';
import { addClient, addEntry, addProject } from '../clients/test-fixtures';
import { createInvoice } from '../invoicing/invoices';
import { linesFromTrackedWork, uninvoicedSummary } from '../invoicing/uninvoiced';
import { openTestDb } from '../seed/testing';
import { reportCsv } from '../screens/reports/loaded';
import { timeEntriesCsv } from './autoExport';
import { defaultParams } from './choices';
import { profitabilityReport } from './money';
import { detailedTimeReport, timeReport, uninvoicedReport } from './time';

const january = { from: '2027-01-01', to: '2027-01-31' };

async function frenchMonth() {
  const { db, clock } = await openTestDb();
  const client = await addClient(db, 'Atelier Lumen');
  await db.run("update clients set currency = 'EUR' where id = ?", [client]);
  const site = await addProject(db, client, { name: 'Site', rate_cents: 9550 });
  const task = (await db.run("insert into tasks(name) values ('Conseil')")).lastId;
  const at = (day: string, seconds: number) => addEntry(db, site, { task, day, seconds, rate: 9550 });
  await at('2027-01-04', 27_000); // 7:30
  await at('2027-01-05', 24_300); // 6:45
  await at('2027-01-06', 28_800); // 8:00
  await at('2027-01-07', 4500); // 1:15
  await at('2027-01-25', 5400); // 1:30
  // Two lines of the builder, 23.5 h and 1.5 h, on one invoice.
  const part = (from: string, to: string) =>
    linesFromTrackedWork(db, { clientId: client, from, to, grouping: 'project_task', excludeEntryIds: [], excludeExpenseIds: [] });
  const first = await part('2027-01-01', '2027-01-20');
  const second = await part('2027-01-21', '2027-01-31');
  const lines = [...first.lines, ...second.lines];
  expect(lines.map((l) => [l.quantity, l.amountCents])).toEqual([
    [23.5, 224_425],
    [1.5, 14_325],
  ]);
  const invoice = await createInvoice(db, clock, {
    clientId: client,
    issueDate: '2027-01-31',
    dueDate: '2027-02-28',
    lines,
    entryIds: [...first.entries, ...second.entries].map((e) => e.id),
  });
  await db.run("update invoices set state = 'open' where id = ?", [invoice]);
  // A 47 s timer afterwards, not invoiced.
  await at('2027-01-29', 47);
  return { db, client };
}

describe('a month of invoiced time and a timer not yet invoiced', () => {
  it('gives each row its share of its invoice, and the rest what the builder would bill', async () => {
    const { db } = await frenchMonth();
    const rows = await detailedTimeReport(db, january);
    expect(rows.map((r) => [r.hours, r.amountCents, r.currency, r.invoice])).toEqual([
      [7.5, 71_625, 'EUR', 'INV-0001'],
      [6.75, 64_463, 'EUR', 'INV-0001'],
      [8, 76_400, 'EUR', 'INV-0001'],
      [1.25, 11_938, 'EUR', 'INV-0001'],
      [1.5, 14_325, 'EUR', 'INV-0001'],
      // 0.01 h × 95.50, as the builder bills it.
      [0.01, 96, 'EUR', ''],
      // 1.25 h × 95.50 is 119.375, a cent above the invoice's share: it is given back on a line of its own.
      [0, -1, 'EUR', 'INV-0001'],
    ]);
    // The invoiced rows add up to the invoice.
    expect(rows.filter((r) => r.invoice === 'INV-0001').reduce((sum, r) => sum + r.amountCents, 0)).toBe(238_750);
    // Each entry's row is its hours times its rate, to the cent.
    for (const r of rows.filter((row) => !row.difference)) expect(r.amountCents).toBe(Math.round(r.hours * 9550));
  });

  it('totals the rows in Reports, its CSV files and the export folder, and shows the builder’s figure as not yet invoiced', async () => {
    const { db } = await frenchMonth();
    const report = await timeReport(db, january, 'client');
    expect(report.totals.billableCents).toEqual({ EUR: 238_846 });
    expect((await uninvoicedReport(db, january)).map((r) => r.amountCents)).toEqual([96]);
    expect((await uninvoicedSummary(db)).map((r) => [r.timeCents, r.amountCents])).toEqual([[96, 96]]);
    const params = { ...defaultParams('2027-01-31'), preset: 'custom' };
    const detailed = reportCsv({ tab: 'detailed', rows: await detailedTimeReport(db, january) }, params);
    expect(detailed).toContain('7.5,Yes,95.50,716.25,EUR,INV-0001');
    expect(detailed).toContain('0.01,Yes,95.50,0.96,EUR,');
    expect(reportCsv({ tab: 'time', report, uninvoiced: [] }, params)).toContain('Atelier Lumen,25.01,25.01,2388.46,EUR');
    const folder = await timeEntriesCsv(db);
    expect(folder).toContain('7.50,Yes,95.50,716.25,EUR,INV-0001');
    expect(folder).toContain('0.01,Yes,95.50,0.96,EUR,,No');
    const profit = await profitabilityReport(db, january, 'client');
    expect(profit.rows.map((r) => r.revenueCents)).toEqual([238_846]);
  });
});

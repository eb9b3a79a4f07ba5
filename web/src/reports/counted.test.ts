// The detailed rows say the hours their amounts are counted by, and what a set of entries is
// worth beyond its rows (its hours rounded once by the builder or the invoice) stands on a line
// of its own, so each row is its own hours times its rate and the rows still add up.

import { describe, expect, it } from 'vitest';
import { addClient, addEntry, addProject } from '../clients/test-fixtures';
import { createInvoice } from '../invoicing/invoices';
import { linesFromTrackedWork } from '../invoicing/uninvoiced';
import { type RoundTo, savePrefs } from '../lib/settings';
import { openTestDb } from '../seed/testing';
import { reportCsv } from '../screens/reports/loaded';
import { defaultParams } from './choices';
import { detailedTimeReport, groupDifferenceText, uninvoicedReport } from './time';

const january = { from: '2027-01-01', to: '2027-01-31' };
const params = { ...defaultParams('2027-01-31'), preset: 'custom' };

async function design(rate: number, seconds: readonly number[], roundTo: RoundTo) {
  const { db, clock } = await openTestDb();
  await savePrefs(db, { roundTo });
  const client = await addClient(db, 'Atelier Lumen');
  await db.run("update clients set currency = 'EUR' where id = ?", [client]);
  const project = await addProject(db, client, { name: 'Site', rate_cents: rate });
  const task = (await db.run("insert into tasks(name) values ('Design')")).lastId;
  for (const [i, s] of seconds.entries()) await addEntry(db, project, { task, day: `2027-01-0${i + 4}`, seconds: s, rate });
  const invoice = async () => {
    const work = await linesFromTrackedWork(db, { clientId: client, from: january.from, to: january.to, grouping: 'project_task', excludeEntryIds: [], excludeExpenseIds: [] });
    await createInvoice(db, clock, { clientId: client, issueDate: '2027-01-31', dueDate: '2027-02-28', lines: work.lines, entryIds: work.entries.map((e) => e.id) });
  };
  return { db, invoice };
}

describe('detailed rows counted by the hours they show', () => {
  it.each([
    ['not yet invoiced', false, ''],
    ['on its invoice', true, 'INV-0001'],
  ])('a 7-minute row at 120 EUR with quarter hours says 0.25 h for its 30.00 EUR, %s', async (_, invoiced, number) => {
    const { db, invoice } = await design(12_000, [420], 15);
    if (invoiced) await invoice();
    const rows = await detailedTimeReport(db, january);
    expect(rows).toMatchObject([{ seconds: 420, countedSeconds: 900, amountCents: 3000, invoice: number }]);
    // The columns files had keep their places; the counted hours come last.
    expect(reportCsv({ tab: 'detailed', rows }, params).split('\r\n').slice(0, 2)).toEqual([
      '\ufeffDate,Client,Project,Task,Notes,Hours,Billable,Rate,Amount,Currency,Invoice,Counted hours',
      `2027-01-04,Atelier Lumen,Site,Design,,0.12,Yes,120.00,30.00,EUR,${number},0.25`,
    ]);
  });

  it('keeps what the builder bills for hours counted together on a line of its own, never spread over the rows', async () => {
    // 0:00:47, 1:13:20 and 0:07:13 are billed together as 1.36 h × 95.50 = 129.88.
    const { db } = await design(9550, [47, 4400, 433], 0);
    const rows = await detailedTimeReport(db, january);
    expect(rows.map((r) => [r.date, r.countedSeconds, r.amountCents, r.notes])).toEqual([
      ['2027-01-04', 47, 96, ''], // 0.01 h
      ['2027-01-05', 4400, 11_651, ''], // 1.22 h
      ['2027-01-06', 433, 1146, ''], // 0.12 h
      ['', null, 95, groupDifferenceText],
    ]);
    expect(rows.reduce((sum, r) => sum + r.amountCents, 0)).toBe(12_988);
    expect((await uninvoicedReport(db, january)).map((r) => r.amountCents)).toEqual([12_988]);
    const csv = reportCsv({ tab: 'detailed', rows }, params).split('\r\n');
    expect(csv.slice(1, 5)).toEqual([
      '2027-01-04,Atelier Lumen,Site,Design,,0.01,Yes,95.50,0.96,EUR,,0.01',
      '2027-01-05,Atelier Lumen,Site,Design,,1.22,Yes,95.50,116.51,EUR,,1.22',
      '2027-01-06,Atelier Lumen,Site,Design,,0.12,Yes,95.50,11.46,EUR,,0.12',
      `,Atelier Lumen,Site,Design,${groupDifferenceText},,Yes,,0.95,EUR,,`,
    ]);
  });
});

// What time is worth, over random months of work in several currencies, some of it invoiced by the
// builder with each of its groupings: every invoice's rows add up to its time lines, Reports, its
// CSV files, the export folder's time file and the accounting files are sums of the same rows, and
// what is not yet invoiced is what the builder would bill.

import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { addClient, addEntry, addProject } from '../clients/test-fixtures';
import { createInvoice } from '../invoicing/invoices';
import { type Grouping, linesFromTrackedWork, uninvoicedSummary } from '../invoicing/uninvoiced';
import { roundToCurrency } from '../lib/money';
import { roundToChoices, savePrefs } from '../lib/settings';
import { entryValues } from '../lib/time-value';
import { openTestDb } from '../seed/testing';
import { reportCsv } from '../screens/reports/loaded';
import { plainAccountingFiles } from './accounting';
import { timeEntriesCsv } from './autoExport';
import { defaultParams } from './choices';
import { detailedTimeReport, timeReport, uninvoicedReport } from './time';

const month = { from: '2027-01-01', to: '2027-01-31' };
const day = (n: number) => `2027-01-${String(n).padStart(2, '0')}`;

/** The per-currency sums of a CSV's amount column, read back as cents, zeros left out. */
function columnSums(csv: string, column: string): Record<string, number> {
  const [head, ...lines] = csv.replace('\uFEFF', '').trim().split('\r\n');
  const cols = head!.split(',');
  const at = cols.indexOf(column);
  const cur = cols.indexOf('Currency');
  const sums: Record<string, number> = {};
  for (const line of lines) {
    // The notes are empty and the names plain, so no cell holds a comma.
    const cells = line.split(',');
    if (cells[at] === '') continue;
    const cents = Math.round(Number(cells[at]) * 100);
    sums[cells[cur]!] = (sums[cells[cur]!] ?? 0) + cents;
  }
  return nonZero(sums);
}

function nonZero(amounts: Record<string, number>): Record<string, number> {
  return Object.fromEntries(Object.entries(amounts).filter(([, cents]) => cents !== 0).sort(([a], [b]) => a.localeCompare(b)));
}

function add(sums: Record<string, number>, currency: string, cents: number): void {
  sums[currency] = (sums[currency] ?? 0) + cents;
}

const entry = fc.record({
  client: fc.nat(2),
  project: fc.nat(1),
  task: fc.nat(1),
  day: fc.integer({ min: 1, max: 28 }),
  seconds: fc.oneof(fc.integer({ min: 1, max: 40 }), fc.integer({ min: 41, max: 36_000 }), fc.constantFrom(1800, 3600, 27_000, 4500)),
  billable: fc.boolean().map((b) => (b ? 1 : 0)),
  rate: fc.constantFrom(null, 0, 9550, 12_345, 7777, 150_000, 8500),
  elsewhere: fc.integer({ min: 0, max: 19 }).map((n) => (n === 0 ? 1 : 0)),
  running: fc.integer({ min: 0, max: 19 }).map((n) => n === 0),
});

const invoice = fc.record({
  client: fc.nat(2),
  grouping: fc.constantFrom<Grouping>('project_task', 'project', 'task', 'detailed'),
  from: fc.integer({ min: 1, max: 28 }),
  days: fc.integer({ min: 0, max: 30 }),
  skip: fc.array(fc.nat(40), { maxLength: 4 }),
  sent: fc.boolean(),
  // The user retyped a line's description (its hours still tell it), or its hours too (nothing tells it).
  retyped: fc.constantFrom('none', 'text', 'hours'),
});

const month$ = fc.record({
  currencies: fc.tuple(
    fc.constantFrom('EUR', 'USD', 'GBP'),
    fc.constantFrom('JPY', 'CHF', 'SEK'),
    fc.constantFrom('KWD', 'EUR', 'USD'),
  ),
  roundTo: fc.constantFrom(...roundToChoices),
  entries: fc.array(entry, { minLength: 1, maxLength: 24 }),
  invoices: fc.array(invoice, { maxLength: 4 }),
  later: fc.array(entry, { maxLength: 6 }),
});

describe('what time is worth, over random months', () => {
  it('holds each invoice to its lines, every table and file to the sum of its rows, and the rest to the builder', async () => {
    await fc.assert(
      fc.asyncProperty(month$, async (m) => {
        const { db, clock, close } = await openTestDb();
        try {
          await savePrefs(db, { roundTo: m.roundTo });
          const tasks = [
            (await db.run("insert into tasks(name) values ('Design')")).lastId,
            (await db.run("insert into tasks(name) values ('Build')")).lastId,
          ];
          const clients: number[] = [];
          const projects: number[][] = [];
          for (const [i, currency] of m.currencies.entries()) {
            const client = await addClient(db, `Client ${i}`);
            await db.run('update clients set currency = ? where id = ?', [currency, client]);
            clients.push(client);
            projects.push([await addProject(db, client, { name: `Site ${i}` }), await addProject(db, client, { name: `App ${i}` })]);
          }
          const track = async (e: (typeof m.entries)[number]) =>
            addEntry(db, projects[e.client]![e.project]!, {
              task: tasks[e.task],
              day: day(e.day),
              seconds: e.seconds,
              billable: e.billable,
              rate: e.rate,
              billedElsewhere: e.elsewhere,
              running: e.running,
            });
          for (const e of m.entries) await track(e);

          // Invoices as the builder makes them.
          const numbers: string[] = [];
          for (const [n, inv] of m.invoices.entries()) {
            const to = day(Math.min(31, inv.from + inv.days));
            const request = { clientId: clients[inv.client]!, from: day(inv.from), to, grouping: inv.grouping, excludeEntryIds: [] as number[], excludeExpenseIds: [] };
            const found = await linesFromTrackedWork(db, request);
            const skipped = found.entries.filter((_, i) => inv.skip.includes(i)).map((e) => e.id);
            const { lines, entries } = await linesFromTrackedWork(db, { ...request, excludeEntryIds: skipped });
            const ticked = entries.filter((e) => !skipped.includes(e.id));
            if (lines.length === 0) continue;
            const number = `INV-${String(n + 1).padStart(4, '0')}`;
            const shown = lines.map((l, i) => {
              if (i !== 0 || inv.retyped === 'none') return l;
              if (inv.retyped === 'text') return { ...l, description: 'Consulting' };
              return { ...l, description: 'Consulting', quantity: l.quantity + 1, amountCents: l.amountCents + l.unitCents };
            });
            const id = await createInvoice(db, clock, { clientId: clients[inv.client]!, number, issueDate: day(28), dueDate: day(31), lines: shown, entryIds: ticked.map((e) => e.id) });
            if (inv.sent) await db.run("update invoices set state = 'open' where id = ?", [id]);
            numbers.push(number);
          }
          for (const e of m.later) await track(e);

          const rows = await detailedTimeReport(db, month);
          // Each invoice's rows add up to its time lines, in its currency.
          const invoices = await db.all<{ id: number; number: string; currency: string; time: number | null; state: string }>(
            "select i.id, i.number, i.currency, i.state, (select sum(amount_cents) from invoice_lines l where l.invoice_id = i.id and l.kind = 'Service') as time from invoices i",
          );
          for (const inv of invoices) {
            const own = rows.filter((r) => r.invoice === inv.number);
            expect(own.every((r) => r.currency === inv.currency)).toBe(true);
            expect(own.reduce((sum, r) => sum + r.amountCents, 0), inv.number).toBe(inv.time ?? 0);
          }

          // Reports, the time tab's CSV and the detailed CSV are sums of the rows.
          const total: Record<string, number> = {};
          for (const r of rows) add(total, r.currency, r.amountCents);
          const params = { ...defaultParams('2027-01-16'), preset: 'custom' };
          for (const groupBy of ['client', 'project', 'task'] as const) {
            const report = await timeReport(db, month, groupBy);
            expect(nonZero(report.totals.billableCents), groupBy).toEqual(nonZero(total));
            const rowSums: Record<string, number> = {};
            for (const row of report.rows) for (const [c, cents] of Object.entries(row.billableCents)) add(rowSums, c, cents);
            expect(nonZero(rowSums)).toEqual(nonZero(total));
            expect(columnSums(reportCsv({ tab: 'time', report, uninvoiced: [] }, { ...params, groupBy }), 'Billable amount')).toEqual(nonZero(total));
          }
          expect(columnSums(reportCsv({ tab: 'detailed', rows }, params), 'Amount')).toEqual(nonZero(total));
          expect(columnSums(await timeEntriesCsv(db), 'Billable Amount')).toEqual(nonZero(total));

          // The accounting files carry each sent invoice at its lines, which its rows add up to.
          const plain = (await plainAccountingFiles(db, month, '2027-01-31')).get('invoices.csv')!;
          const sentRows: Record<string, number> = {};
          for (const inv of invoices.filter((i) => i.state !== 'draft')) {
            for (const r of rows.filter((r) => r.invoice === inv.number)) add(sentRows, r.currency, r.amountCents);
          }
          expect(columnSums(plain, 'Subtotal')).toEqual(nonZero(sentRows));

          // Not yet invoiced: what the builder would bill for the month, client by client, and the rows of that time.
          const open: Record<string, number> = {};
          for (const r of await uninvoicedReport(db, month)) add(open, r.currency, r.amountCents);
          const billed: Record<string, number> = {};
          for (const [i, clientId] of clients.entries()) {
            const { lines } = await linesFromTrackedWork(db, { clientId, ...month, grouping: 'project_task', excludeEntryIds: [], excludeExpenseIds: [] });
            // Rounded to the currency as a saved line is.
            for (const line of lines) add(billed, m.currencies[i]!, roundToCurrency(line.amountCents, m.currencies[i]!));
          }
          expect(nonZero(open)).toEqual(nonZero(billed));
          const summary: Record<string, number> = {};
          for (const row of await uninvoicedSummary(db)) add(summary, row.currency, row.timeCents);
          expect(nonZero(summary)).toEqual(nonZero(billed));
          const ready = await entryValues(db, {
            sql: "e.invoice_id is null and e.billed_elsewhere = 0 and e.timer_started_at is null and p.project_type <> 'fixed'",
            params: [],
          });
          const readySums: Record<string, number> = {};
          for (const value of ready.values()) add(readySums, value.currency, value.cents);
          expect(nonZero(readySums)).toEqual(nonZero(billed));
          expect(numbers.length).toBeLessThanOrEqual(m.invoices.length);
        } finally {
          close();
        }
      }),
      { numRuns: 60 },
    );
  }, 120_000);
});

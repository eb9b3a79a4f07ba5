// What time is worth, over random months of work in several currencies (one of them without cents),
// some of it invoiced by the builder with each of its groupings, then discounted, edited, closed,
// released, deleted, its entries moved as a merge moves them, the rounding step changed: every
// invoice's rows add up to its time lines net of its discount, the stored values are what valuing
// again gives, Reports, its CSV files, the export folder's time file and the accounting files are
// sums of the same rows, and what is not yet invoiced is what the builder would bill.

import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { addClient, addEntry, addProject } from '../clients/test-fixtures';
import { createInvoice, getInvoice } from '../invoicing/invoices';
import { closeInvoice, deleteDraftInvoice, releaseInvoiceWork, updateInvoice } from '../invoicing/lifecycle';
import { type Grouping, linesFromTrackedWork, uninvoicedSummary } from '../invoicing/uninvoiced';
import { roundToCurrency } from '../lib/money';
import { roundToChoices, savePrefs } from '../lib/settings';
import { entryValues, revalueInvoices } from '../lib/time-value';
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
  discount: fc.constantFrom(0, 0, 10, 12.5),
});

// What may happen to an invoice afterwards; `at` picks the invoice, `to` an entry or a value.
const edit = fc.record({
  kind: fc.constantFrom('discount', 'lines', 'close', 'release', 'delete', 'move', 'rounding'),
  at: fc.nat(5),
  to: fc.nat(30),
});

const month$ = fc.record({
  currencies: fc.tuple(
    fc.constantFrom('EUR', 'USD', 'GBP'),
    fc.constant('JPY'),
    fc.constantFrom('KWD', 'EUR', 'USD'),
  ),
  roundTo: fc.constantFrom(...roundToChoices),
  entries: fc.array(entry, { minLength: 1, maxLength: 24 }),
  invoices: fc.array(invoice, { maxLength: 4 }),
  edits: fc.array(edit, { maxLength: 5 }),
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
            const id = await createInvoice(db, clock, {
              clientId: clients[inv.client]!,
              number,
              issueDate: day(28),
              dueDate: day(31),
              lines: shown,
              entryIds: ticked.map((e) => e.id),
              discountRate: inv.discount,
            });
            if (inv.sent) await db.run("update invoices set state = 'open' where id = ?", [id]);
            numbers.push(number);
          }
          for (const ed of m.edits) {
            const ids = (await db.all<{ id: number }>('select id from invoices order by id')).map((r) => r.id);
            const id = ids[ed.at % Math.max(1, ids.length)];
            if (ed.kind === 'rounding') await savePrefs(db, { roundTo: roundToChoices[ed.to % roundToChoices.length]! });
            if (id === undefined || ed.kind === 'rounding') continue;
            const state = (await db.all<{ state: string }>('select state from invoices where id = ?', [id]))[0]!.state;
            const editable = state === 'draft' || state === 'open';
            if (ed.kind === 'discount' && editable) await updateInvoice(db, clock, id, { discountRate: [0, 5, 10, 33][ed.to % 4] });
            if (ed.kind === 'lines' && editable) {
              const { lines } = (await getInvoice(db, id, day(31)))!;
              await updateInvoice(db, clock, id, { lines: lines.map(({ id: _stored, ...line }) => line) });
            }
            if (ed.kind === 'close') await closeInvoice(db, clock, id);
            if (ed.kind === 'release') await releaseInvoiceWork(db, clock, id);
            if (ed.kind === 'delete' && state === 'draft') await deleteDraftInvoice(db, id);
            if (ed.kind === 'move') {
              // As a merge or a repair moves it, past the screens: the values follow the entry.
              const [moved] = await db.all<{ id: number; project_id: number; client_id: number }>(
                'select e.id, e.project_id, p.client_id from time_entries e join projects p on p.id = e.project_id where e.invoice_id = ? order by e.id limit 1 offset ?',
                [id, ed.to % 3],
              );
              if (moved === undefined) continue;
              const other = projects[clients.indexOf(moved.client_id)]!.find((p) => p !== moved.project_id)!;
              await db.tx(async (tx) => {
                await tx.run("update time_entries set project_id = ?, spent_date = '2027-01-30' where id = ?", [other, moved.id]);
                await revalueInvoices(tx);
              });
            }
          }
          for (const e of m.later) await track(e);

          // The stored values are what valuing every invoice again gives, and their day sums their sums.
          const stored = await db.all('select * from time_values order by entry_id');
          await db.tx(async (tx) => {
            await tx.run('insert into time_value_stale (invoice_id) select id from invoices');
            await revalueInvoices(tx);
          });
          expect(await db.all('select * from time_values order by entry_id')).toEqual(stored);
          expect(await db.all('select * from time_value_days where entries <> 0 order by 1, 2, 3, 4')).toEqual(
            await db.all(
              'select e.spent_date, e.project_id, e.task_id, v.currency, 1 as billable, sum(v.cents) as cents, count(*) as entries ' +
                'from time_values v join time_entries e on e.id = v.entry_id group by 1, 2, 3, 4 order by 1, 2, 3, 4',
            ),
          );
          expect(await db.all('select count(*) as n from time_value_days where entries = 0')).toEqual([{ n: 0 }]);

          const rows = await detailedTimeReport(db, month);
          // Each invoice's rows add up to its time lines less their part of its discount, in its currency.
          const invoices = await db.all<{ id: number; number: string; currency: string; time: number | null; state: string; work: number }>(
            "select i.id, i.number, i.currency, i.state, (select sum(amount_cents) from invoice_lines l where l.invoice_id = i.id and l.kind = 'Service') as time, " +
              '(select count(*) from time_entries e where e.invoice_id = i.id and e.billable = 1) as work from invoices i',
          );
          const billedNet = new Map<string, number>();
          for (const inv of invoices) {
            const own = rows.filter((r) => r.invoice === inv.number);
            expect(own.every((r) => r.currency === inv.currency)).toBe(true);
            const { totals } = (await getInvoice(db, inv.id, day(31)))!;
            const time = inv.time ?? 0;
            const net = totals.subtotal === 0 ? time : time - roundToCurrency(Math.round((totals.discount * time) / totals.subtotal), inv.currency);
            billedNet.set(inv.number, net);
            expect(own.reduce((sum, r) => sum + r.amountCents, 0), inv.number).toBe(inv.work > 0 ? net : 0);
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

          // The accounting files carry each sent invoice at its lines less its discount, which its rows add up to.
          const plain = (await plainAccountingFiles(db, month, '2027-01-31')).get('invoices.csv')!;
          const sentRows: Record<string, number> = {};
          const sentNet: Record<string, number> = {};
          for (const inv of invoices.filter((i) => i.state !== 'draft' && i.work > 0)) {
            for (const r of rows.filter((r) => r.invoice === inv.number)) add(sentRows, r.currency, r.amountCents);
            add(sentNet, inv.currency, billedNet.get(inv.number)!);
          }
          const filed = plain.replace('\uFEFF', '').trim().split('\r\n');
          const cols = filed[0]!.split(',');
          const fileNet: Record<string, number> = {};
          for (const line of filed.slice(1)) {
            const cells = line.split(',');
            const inv = invoices.find((i) => i.number === cells[cols.indexOf('Invoice Number')]);
            if (inv === undefined || inv.work === 0) continue;
            const cents = (column: string) => Math.round(Number(cells[cols.indexOf(column)]) * 100);
            add(fileNet, inv.currency, cents('Subtotal') - cents('Discount'));
          }
          expect(nonZero(fileNet)).toEqual(nonZero(sentRows));
          expect(nonZero(sentNet)).toEqual(nonZero(sentRows));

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

import fc from 'fast-check';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { addCategory, addClient, addEntry, addExpense, addInvoice, addProject, type EntryFields } from '../clients/test-fixtures';
import { groupings } from '../lib/groupings';
import { roundToCurrency } from '../lib/money';
import { type RoundTo, roundToChoices, roundUpSeconds, savePrefs } from '../lib/settings';
import type { DbHandle } from '../platform/types';
import { type TestDb, openTestDb } from '../seed/testing';
import { saveLines } from './lines';
import {
  type TrackedWorkRequest,
  fixedFeeRemaining,
  groupingOptions,
  lastInvoicedByProject,
  linesFromTrackedWork,
  oldestUnbilledDate,
  uninvoicedSummary,
} from './uninvoiced';

let t: TestDb;
let db: DbHandle;
let acme: number;
let site: number;
let app: number;
let design: number;
let development: number;

beforeEach(async () => {
  t = await openTestDb();
  db = t.db;
  acme = await addClient(db, 'Acme');
  site = await addProject(db, acme, { name: 'Site' });
  app = await addProject(db, acme, { name: 'App' });
  design = await task('Design');
  development = await task('Development');
});
afterEach(() => t.close());

async function task(name: string): Promise<number> {
  return (await db.run('insert into tasks(name) values (?)', [name])).lastId;
}

const minutes = (n: number) => n * 60;

const march = (more: Partial<TrackedWorkRequest> = {}): TrackedWorkRequest => ({
  clientId: acme,
  from: '2026-03-01',
  to: '2026-03-31',
  grouping: 'project_task',
  excludeEntryIds: [],
  excludeExpenseIds: [],
  ...more,
});

/** Description, hours, unit price and project of each line. */
async function proposed(request: TrackedWorkRequest) {
  const { lines } = await linesFromTrackedWork(db, request);
  return lines.map((l) => [l.kind, l.description, l.quantity, l.unitCents, l.amountCents, l.projectId]);
}

/** Lines on the invoice, one per project given (null for none), each for 1 cent. */
async function linesFor(invoiceId: number, ...projects: (number | null)[]): Promise<void> {
  const lines = projects.map((projectId) => ({ description: 'Work', quantity: 1, unitCents: 1, projectId }));
  await saveLines(db, 'invoice_lines', 'invoice_id', invoiceId, lines, 'USD');
}

async function feeLine(invoiceId: number, projectId: number, amountCents: number): Promise<void> {
  const line = { kind: 'Fixed fee', description: 'Fee', quantity: 1, unitCents: amountCents, projectId };
  await saveLines(db, 'invoice_lines', 'invoice_id', invoiceId, [line], 'USD');
}

describe('fixedFeeRemaining', () => {
  it('takes every fixed-fee line off the fee, drafts and closed invoices alike, never below 0', async () => {
    const build = await addProject(db, acme, { name: 'Build', project_type: 'fixed', fee_cents: 500000 });
    const draft = await addInvoice(db, acme, { number: 'INV-0001' });
    const closed = await addInvoice(db, acme, { number: 'INV-0002', state: 'closed' });
    await feeLine(draft, build, 200000);
    await feeLine(closed, build, 100000);
    // A line of another kind for the project is no part of the fee.
    const other = await addInvoice(db, acme, { number: 'INV-0003' });
    await linesFor(other, build);
    expect(await fixedFeeRemaining(db, build)).toBe(200000);

    const more = await addInvoice(db, acme, { number: 'INV-0004' });
    await feeLine(more, build, 300000);
    expect(await fixedFeeRemaining(db, build)).toBe(0);
    await db.run('delete from invoices where id = ?', [more]);
    expect(await fixedFeeRemaining(db, build)).toBe(200000);
  });

  it('is 0 for a project without a fee, of another type, or gone', async () => {
    const noFee = await addProject(db, acme, { project_type: 'fixed' });
    const tm = await addProject(db, acme, { fee_cents: 500000 });
    expect([await fixedFeeRemaining(db, noFee), await fixedFeeRemaining(db, tm), await fixedFeeRemaining(db, 999)]).toEqual([0, 0, 0]);
  });
});

describe('linesFromTrackedWork', () => {
  let entries: number[];

  it('offers the groupings the value of invoiced time finds lines by, in their order', () => {
    expect(groupingOptions.map(([name]) => name)).toEqual(groupings.map(([name]) => name));
  });

  beforeEach(async () => {
    await savePrefs(db, { roundTo: 15 });
    const add = (projectId: number, e: EntryFields) => addEntry(db, projectId, { task: design, ...e });
    entries = [
      await add(site, { day: '2026-03-02', seconds: minutes(1) }),
      await add(site, { day: '2026-03-03', seconds: minutes(16), notes: 'Logo' }),
      await add(app, { day: '2026-03-04', seconds: minutes(30) }),
      await add(site, { day: '2026-03-05', seconds: minutes(60), rate: 9000 }),
      await add(site, { day: '2026-03-06', seconds: 20, rate: null, task: development }),
      // No rate and a rate of 0 are one price.
      await add(site, { day: '2026-03-07', seconds: 20, rate: 0, task: development }),
    ];
    // None of these is billed by the hour.
    const fixed = await addProject(db, acme, { name: 'Build', project_type: 'fixed', fee_cents: 100000 });
    const invoiceId = await addInvoice(db, acme);
    await add(site, { running: true });
    await add(site, { seconds: 0 });
    await add(site, { invoiceId });
    await add(site, { billedElsewhere: 1 });
    await add(site, { billable: 0 });
    await add(fixed, {});
    await add(site, { day: '2026-04-01' });
    await add(await addProject(db, await addClient(db, 'Other')), {});
  });

  it.each([
    [
      'project_task',
      [
        ['Site · Design\nMar 1 – Mar 31', 0.75, 12000, 9000, 'site'],
        ['App · Design\nMar 1 – Mar 31', 0.5, 12000, 6000, 'app'],
        ['Site · Design\nMar 1 – Mar 31', 1, 9000, 9000, 'site'],
        ['Site · Development\nMar 1 – Mar 31', 0.5, 0, 0, 'site'],
      ],
    ],
    [
      'project',
      [
        ['Site\nMar 1 – Mar 31', 0.75, 12000, 9000, 'site'],
        ['App\nMar 1 – Mar 31', 0.5, 12000, 6000, 'app'],
        ['Site\nMar 1 – Mar 31', 1, 9000, 9000, 'site'],
        ['Site\nMar 1 – Mar 31', 0.5, 0, 0, 'site'],
      ],
    ],
    [
      'task',
      [
        ['Design\nMar 1 – Mar 31', 1.25, 12000, 15000, null],
        ['Design\nMar 1 – Mar 31', 1, 9000, 9000, null],
        ['Development\nMar 1 – Mar 31', 0.5, 0, 0, null],
      ],
    ],
    [
      'detailed',
      [
        ['Site · Design\nMar 2', 0.25, 12000, 3000, 'site'],
        ['Site · Design\nMar 3 · Logo', 0.5, 12000, 6000, 'site'],
        ['App · Design\nMar 4', 0.5, 12000, 6000, 'app'],
        ['Site · Design\nMar 5', 1, 9000, 9000, 'site'],
        ['Site · Development\nMar 6', 0.25, 0, 0, 'site'],
        ['Site · Development\nMar 7', 0.25, 0, 0, 'site'],
      ],
    ],
  ] as const)('groups by %s, each entry rounded up to 15 minutes', async (grouping, want) => {
    const ids: Record<string, number | null> = { site, app, null: null };
    const lines = (await proposed(march({ grouping }))).filter((l) => l[0] === 'Service');
    const expected = want.map(([description, hours, unit, amount, project]) => {
      return ['Service', description, hours, unit, amount, ids[String(project)]];
    });
    expect(lines).toEqual(expected);
  });

  it('groups by project and task when the grouping is unknown', async () => {
    expect(await proposed(march({ grouping: 'client' }))).toEqual(await proposed(march()));
  });

  it('returns every entry found, unticked ones too, and leaves the unticked out of the lines', async () => {
    const e = entries;
    const found = await linesFromTrackedWork(db, march({ excludeEntryIds: [e[0] ?? 0, e[3] ?? 0] }));
    expect(found.entries.map((x) => x.id)).toEqual(e);
    expect(found.lines.filter((l) => l.kind === 'Service').map((l) => [l.description.split('\n')[0], l.quantity])).toEqual([
      ['Site · Design', 0.5],
      ['App · Design', 0.5],
      ['Site · Development', 0.5],
    ]);
  });

  it('adds the unbilled fees of projects that are not archived, whatever the range, then the expenses oldest first', async () => {
    await addProject(db, acme, { name: 'alpha', project_type: 'fixed', fee_cents: 2500 });
    await addProject(db, acme, { name: 'Zeta', project_type: 'fixed', fee_cents: 7000, archived: 1 });
    const billed = await addProject(db, acme, { name: 'Paid up', project_type: 'fixed', fee_cents: 1000 });
    await feeLine(await addInvoice(db, acme, { number: 'INV-0009' }), billed, 1000);
    const travel = await addCategory(db, 'Travel');
    const later = await addExpense(db, site, travel, { day: '2026-03-08', amount: 2500, notes: 'Train' });
    const earlier = await addExpense(db, app, travel, { day: '2026-03-01', amount: 1000 });
    const skipped = await addExpense(db, site, travel, { day: '2026-03-08', amount: 9 });
    await addExpense(db, site, travel, { day: '2026-02-28' });
    await addExpense(db, site, travel, { billable: 0 });

    const found = await linesFromTrackedWork(db, march({ excludeExpenseIds: [skipped], excludeEntryIds: entries }));
    expect(found.expenses.map((x) => x.id)).toEqual([earlier, later, skipped]);
    const build = (await db.all<{ id: number }>("select id from projects where name = 'Build'"))[0]?.id;
    const alpha = (await db.all<{ id: number }>("select id from projects where name = 'alpha'"))[0]?.id;
    expect(found.lines.map((l) => [l.kind, l.description, l.quantity, l.unitCents, l.amountCents, l.projectId, l.taxed, l.taxed2])).toEqual([
      ['Fixed fee', 'alpha · fixed fee', 1, 2500, 2500, alpha, true, true],
      ['Fixed fee', 'Build · fixed fee', 1, 100000, 100000, build, true, true],
      ['Product', 'Expense · Travel\nMar 1', 1, 1000, 1000, app, true, true],
      ['Product', 'Expense · Travel\nMar 8 · Train', 1, 2500, 2500, site, true, true],
    ]);

    // The builder fetches the fees alone with a range that holds no work.
    const feesOnly = await proposed(march({ from: '1900-01-01', to: '1900-01-01', grouping: 'project', excludeFeeProjectIds: [alpha ?? 0] }));
    expect(feesOnly).toEqual([['Fixed fee', 'Build · fixed fee', 1, 100000, 100000, build]]);
  });

  it("proposes a stopped timer's time, and a few seconds without rounding as 0.01 hours", async () => {
    await savePrefs(db, { roundTo: 0 });
    const running = (await db.all<{ id: number }>('select id from time_entries where timer_started_at is not null'))[0]?.id ?? 0;
    const only = (request: TrackedWorkRequest) => ({ ...request, excludeEntryIds: entries.filter((id) => id !== entries[4]) });
    expect((await linesFromTrackedWork(db, only(march()))).lines.filter((l) => l.kind === 'Service').map((l) => l.quantity)).toEqual([0.01]);

    await db.run('update time_entries set timer_started_at = null, seconds = 1800 where id = ?', [running]);
    const found = await linesFromTrackedWork(db, only(march()));
    expect(found.entries.map((e) => e.id)).toContain(running);
    expect(found.lines.filter((l) => l.kind === 'Service').map((l) => [l.description.split('\n')[0], l.quantity])).toEqual([
      ['Site · Development', 0.01],
      ['Site · Design', 0.5],
    ]);
  });
});

describe('uninvoicedSummary', () => {
  it('lists clients that are not archived, by name, with time, expenses and fees', async () => {
    await savePrefs(db, { roundTo: 15 });
    const beta = await addClient(db, 'beta');
    const yen = await addClient(db, 'Kaisha');
    await db.run("update clients set currency = 'JPY' where id = ?", [yen]);
    const gone = await addClient(db, 'Gone');
    await db.run('update clients set archived = 1 where id = ?', [gone]);
    const oldProject = await addProject(db, acme, { name: 'Old', archived: 1, project_type: 'fixed', fee_cents: 9999 });
    const oldTm = await addProject(db, acme, { name: 'Old T&M', archived: 1 });
    const build = await addProject(db, beta, { name: 'Build', project_type: 'fixed', fee_cents: 50000 });
    const travel = await addCategory(db, 'Travel');

    await addEntry(db, site, { task: design, seconds: minutes(1) });
    await addEntry(db, site, { task: design, seconds: minutes(16) });
    await addEntry(db, site, { task: design, seconds: minutes(60), rate: null });
    await addEntry(db, site, { task: design, seconds: minutes(60), rate: 0 });
    await addEntry(db, oldTm, { task: design, seconds: minutes(30), rate: 10000 });
    await addEntry(db, oldProject, { task: design, seconds: minutes(60) });
    await addEntry(db, site, { task: design, running: true });
    await addExpense(db, app, travel, { amount: 1234 });
    await addExpense(db, app, travel, { amount: 1, billedElsewhere: 1 });
    await addInvoice(db, acme, { number: 'INV-0001', issueDate: '2026-02-01' });
    await addInvoice(db, acme, { number: 'INV-0002', issueDate: '2026-03-01' });
    // 25 minutes at 3,333 an hour is 1,388.75 cents, 1,400 in whole yen.
    await addEntry(db, await addProject(db, yen), { task: design, seconds: minutes(16), rate: 3333 });
    await addEntry(db, await addProject(db, gone), { task: design });
    await addExpense(db, await addProject(db, gone), travel);
    await addProject(db, gone, { project_type: 'fixed', fee_cents: 100 });

    expect(await uninvoicedSummary(db)).toEqual([
      {
        clientId: acme,
        client: 'Acme',
        currency: 'USD',
        // 15 + 30 + 60 + 60 minutes on Site, 30 on the archived Old T&M
        seconds: minutes(195),
        timeCents: 9000 + 5000,
        expensesCents: 1234,
        feesCents: 0,
        amountCents: 9000 + 5000 + 1234,
        lastInvoiced: '2026-03-01',
      },
      {
        clientId: beta,
        client: 'beta',
        currency: 'USD',
        seconds: 0,
        timeCents: 0,
        expensesCents: 0,
        feesCents: 50000,
        amountCents: 50000,
        lastInvoiced: null,
      },
      {
        clientId: yen,
        client: 'Kaisha',
        currency: 'JPY',
        seconds: minutes(30),
        timeCents: 1700,
        expensesCents: 0,
        feesCents: 0,
        amountCents: 1700,
        lastInvoiced: null,
      },
    ]);
    // A client whose fee is on a draft drops out, and comes back when the draft goes.
    const draft = await addInvoice(db, beta, { number: 'INV-0003' });
    await feeLine(draft, build, 50000);
    expect((await uninvoicedSummary(db)).map((r) => r.client)).toEqual(['Acme', 'Kaisha']);
    await db.run('delete from invoices where id = ?', [draft]);
    expect((await uninvoicedSummary(db)).map((r) => r.client)).toEqual(['Acme', 'beta', 'Kaisha']);
  });

  it("agrees with the builder's default lines over an open range", async () => {
    const entry = fc.record({
      project: fc.constantFrom('site', 'app'),
      task: fc.constantFrom('design', 'development'),
      rate: fc.constantFrom(null, 0, 9000, 12345),
      seconds: fc.integer({ min: 0, max: 20000 }),
    });
    const steps = fc.constantFrom<RoundTo>(...roundToChoices);
    await fc.assert(
      fc.asyncProperty(fc.array(entry, { maxLength: 8 }), steps, fc.constantFrom('USD', 'JPY'), async (list, roundTo, currency) => {
        await db.run('delete from time_entries');
        await db.run('update clients set currency = ? where id = ?', [currency, acme]);
        await savePrefs(db, { roundTo });
        const ids = { site, app, design, development };
        for (const e of list) await addEntry(db, ids[e.project], { task: ids[e.task], rate: e.rate, seconds: e.seconds });

        const [row] = await uninvoicedSummary(db);
        const { lines } = await linesFromTrackedWork(db, march({ from: '0000-01-01', to: '9999-12-31' }));
        const timeCents = lines.reduce((sum, l) => sum + roundToCurrency(l.amountCents, currency), 0);
        const anyTime = list.some((e) => e.seconds > 0);
        expect(row?.timeCents ?? 0).toBe(timeCents);
        expect(row?.seconds ?? 0).toBe(list.reduce((sum, e) => sum + roundUpSeconds(e.seconds, roundTo), 0));
        expect(row !== undefined).toBe(anyTime);
      }),
      { numRuns: 40, seed: 20261217 },
    );
  });
});

describe('dates that help choose a range', () => {
  it("knows when each project was last invoiced, and the client's oldest unbilled day", async () => {
    const travel = await addCategory(db, 'Travel');
    const other = await addClient(db, 'Other');
    const first = await addInvoice(db, acme, { number: 'INV-0001', issueDate: '2026-01-15' });
    const second = await addInvoice(db, acme, { number: 'INV-0002', issueDate: '2026-02-15', state: 'closed' });
    await linesFor(first, site, app);
    await linesFor(second, site, null);
    expect(await lastInvoicedByProject(db, acme)).toEqual(new Map([[site, '2026-02-15'], [app, '2026-01-15']]));
    expect(await lastInvoicedByProject(db, other)).toEqual(new Map());

    expect(await oldestUnbilledDate(db, acme)).toBeNull();
    const fixed = await addProject(db, acme, { project_type: 'fixed' });
    await addEntry(db, fixed, { day: '2026-02-20', seconds: 0, running: true });
    await addEntry(db, site, { day: '2026-01-01', invoiceId: first });
    await addEntry(db, site, { day: '2026-01-02', billable: 0 });
    await addExpense(db, site, travel, { day: '2026-01-03', billedElsewhere: 1 });
    expect(await oldestUnbilledDate(db, acme)).toBe('2026-02-20');
    await addExpense(db, app, travel, { day: '2026-02-10' });
    expect(await oldestUnbilledDate(db, acme)).toBe('2026-02-10');
  });
});

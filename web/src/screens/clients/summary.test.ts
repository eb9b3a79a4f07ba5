import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { savePrefs, setSetting } from '../../lib/settings';
import { revalueInvoices } from '../../lib/time-value';
import type { DbHandle } from '../../platform/types';
import { openTestDb, type TestDb } from '../../seed/testing';
import type { BudgetStatus } from '../../clients/budgets';
import { budgetText, hoursFigure, projectBillingText } from '../../clients/project-texts';
import type { Project } from '../../clients/projects';
import { getProjectSummary } from './summary';
import { addCategory, addClient, addEntry, addExpense, addInvoice, addProject, addTask } from '../../clients/test-fixtures';

const today = '2026-03-18'; // a Wednesday

describe('getProjectSummary', () => {
  let t: TestDb;
  let db: DbHandle;
  let client: number;
  let site: number;
  let design: number;
  let build: number;

  beforeEach(async () => {
    t = await openTestDb();
    db = t.db;
    client = await addClient(db);
    site = await addProject(db, client, { name: 'Site', rate_cents: 10000 });
    design = await addTask(db, 1, null);
    build = await addTask(db, 1, null);
  });
  afterEach(() => t.close());

  it('fails for a project that is not there', async () => {
    await expect(getProjectSummary(db, 999, today)).rejects.toThrow('That project no longer exists.');
  });

  it('rounds each unbilled entry up to the step and leaves running time out', async () => {
    await savePrefs(db, { roundTo: 15 });
    await addEntry(db, site, { task: design, seconds: 60, rate: 10000 });
    await addEntry(db, site, { task: design, seconds: 7200, rate: 10000, running: true });
    const s = await getProjectSummary(db, site, today);
    expect(s.uninvoicedCents).toBe(2500);
    // The task table counts the running entry too, by the seconds tracked: 2.02 h, not rounded to the step.
    expect(s.tasks).toEqual([{ taskId: design, name: expect.any(String), seconds: 7260, billableSeconds: 7260, billableCents: 20200 }]);
  });

  it('values a NULL rate as 0 in one group with the rate 0, beside a group at 9,000', async () => {
    await addEntry(db, site, { task: design, seconds: 3600, rate: 9000 });
    await addEntry(db, site, { task: design, seconds: 3600, rate: null });
    await addEntry(db, site, { task: design, seconds: 1800, rate: 0 });
    const s = await getProjectSummary(db, site, today);
    expect(s.uninvoicedCents).toBe(9000);
    expect(s.tasks.map((x) => [x.seconds, x.billableCents])).toEqual([[9000, 9000]]);
  });

  it('counts only unbilled, billable work as not yet invoiced, with unbilled expenses', async () => {
    const invoice = await addInvoice(db, client);
    await db.run(
      "insert into invoice_lines(invoice_id, kind, description, quantity, unit_cents, amount_cents, project_id) values (?, 'Service', 'Site', 1, 10000, 10000, ?)",
      [invoice, site],
    );
    const travel = await addCategory(db);
    await addEntry(db, site, { task: design, seconds: 3600, rate: 10000 });
    await addEntry(db, site, { task: design, seconds: 3600, rate: 10000, invoiceId: invoice });
    await addEntry(db, site, { task: design, seconds: 3600, rate: 10000, billedElsewhere: 1 });
    await addEntry(db, site, { task: design, seconds: 3600, rate: 10000, billable: 0 });
    await addExpense(db, site, travel, { amount: 2500 });
    await addExpense(db, site, travel, { amount: 1000, billable: 0 });
    await addExpense(db, site, travel, { amount: 700, invoiceId: invoice });
    await revalueInvoices(db);
    const s = await getProjectSummary(db, site, today);
    expect(s.uninvoicedCents).toBe(10000 + 2500);
    expect(s.expensesCents).toBe(4200);
    expect([s.seconds, s.billableSeconds]).toEqual([14400, 10800]);
    // Invoiced (at its line) and billed-elsewhere time still counts in the task table.
    expect(s.tasks[0]!.billableCents).toBe(30000);
  });

  it('orders task rows by their largest rate group and adds the rates of one task together', async () => {
    await addEntry(db, site, { task: design, seconds: 3000, rate: 10000 });
    await addEntry(db, site, { task: design, seconds: 3000, rate: 5000 });
    await addEntry(db, site, { task: build, seconds: 5400, rate: 10000 });
    const s = await getProjectSummary(db, site, today);
    expect(s.tasks.map((x) => [x.taskId, x.seconds, x.billableCents])).toEqual([
      [build, 5400, 15000],
      [design, 6000, 8300 + 4150],
    ]);
  });

  it('gives no billable amounts and nothing to invoice for time on other project types', async () => {
    const fixed = await addProject(db, client, { name: 'Fee', project_type: 'fixed', fee_cents: 500000 });
    const free = await addProject(db, client, { name: 'Free', project_type: 'nonbillable', billable: 0 });
    for (const id of [fixed, free]) {
      await addEntry(db, id, { task: design, seconds: 3600, rate: 10000 });
      const s = await getProjectSummary(db, id, today);
      expect([s.uninvoicedCents, s.tasks[0]!.billableCents]).toEqual([0, 0]);
    }
  });

  it('sums fixed-fee lines of every state, drafts included, and what is left of the fee', async () => {
    const fixed = await addProject(db, client, { name: 'Fee', project_type: 'fixed', fee_cents: 500000 });
    const draft = await addInvoice(db, client, { number: 'INV-0001' });
    const sent = await addInvoice(db, client, { number: 'INV-0002', issueDate: '2026-03-05', state: 'open' });
    const line = (invoice: number, kind: string, cents: number) =>
      db.run('insert into invoice_lines(invoice_id, kind, description, amount_cents, project_id) values (?, ?, ?, ?, ?)', [
        invoice, kind, 'x', cents, fixed,
      ]);
    await line(draft, 'Fixed fee', 100000);
    await line(sent, 'Fixed fee', 150000);
    await line(sent, 'Service', 20000);
    const s = await getProjectSummary(db, fixed, today);
    expect([s.feeInvoicedCents, s.invoicedCents, s.feeRemainingCents]).toEqual([250000, 270000, 250000]);
    expect(s.invoices).toEqual([
      { id: sent, number: 'INV-0002', issueDate: '2026-03-05', amountCents: 170000, state: 'open' },
      { id: draft, number: 'INV-0001', issueDate: '2026-03-01', amountCents: 100000, state: 'draft' },
    ]);
    expect((await getProjectSummary(db, site, today)).feeRemainingCents).toBe(0);
  });

  it('rounds each entry’s cost to cents and counts the entries without a cost rate', async () => {
    const a = await addEntry(db, site, { task: design, seconds: 1800 });
    const b = await addEntry(db, site, { task: design, seconds: 1800 });
    await addEntry(db, site, { task: design, seconds: 600 });
    await addEntry(db, site, { task: design, seconds: 0 });
    await db.run('update time_entries set cost_cents = 125 where id in (?, ?)', [a, b]);
    const s = await getProjectSummary(db, site, today);
    // 62.5 is 63 twice, never 125 once.
    expect([s.timeCostCents, s.missingCostEntries]).toEqual([126, 1]);
    expect(s.costCents).toBe(126);
  });

  it.each([
    ['Monday', 1, '2025-12-29', '2026-03-16', [['2025-12-28', null], ['2026-01-04', 0], ['2026-01-05', 1], ['2026-03-22', 11]]],
    ['Sunday', 0, '2025-12-28', '2026-03-15', [['2025-12-27', null], ['2026-01-03', 0], ['2026-03-21', 11], ['2026-03-22', null]]],
  ] as const)('buckets twelve weeks starting on %s', async (_name, weekStart, first, last, placed) => {
    await setSetting(db, 'weekStartsOn', weekStart);
    await addEntry(db, site, { task: design, day: '2025-12-20', seconds: 100 });
    await addEntry(db, site, { task: design, day: '2026-03-30', seconds: 100 });
    for (const [k, [day]] of placed.entries()) await addEntry(db, site, { task: design, day, seconds: 60 * (k + 1), billable: k % 2 });
    const s = await getProjectSummary(db, site, today);
    expect(s.weeks).toHaveLength(12);
    expect([s.weeks[0]!.week, s.weeks[11]!.week]).toEqual([first, last]);
    const expected = new Map<number, [number, number]>();
    for (const [k, [, bucket]] of placed.entries()) {
      if (bucket === null) continue;
      const [seconds, billable] = expected.get(bucket) ?? [0, 0];
      expected.set(bucket, [seconds + 60 * (k + 1), billable + (k % 2) * 60 * (k + 1)]);
    }
    s.weeks.forEach((w, k) => expect([w.seconds, w.billableSeconds]).toEqual(expected.get(k) ?? [0, 0]));
  });
});

const status = (s: Partial<BudgetStatus>): BudgetStatus => ({
  by: 'hours', used: 0, budget: 0, ratio: 0, level: 'ok', alertPct: null, monthly: false, ...s,
});

describe('budgetText', () => {
  it.each([
    ['fees', status({ by: 'fees', used: 40000, budget: 100000 }), 'USD', '$400.00 of $1,000.00'],
    ['monthly hours', status({ used: 12600, budget: 72000, monthly: true }), 'USD', '3.5 of 20 h this month'],
    ['hours per task', status({ by: 'task_hours', used: 43200, budget: 45000 }), 'USD', '12 of 12.5 h'],
    ['fees in euros', status({ by: 'fees', used: 0, budget: 5000 }), 'EUR', '€0.00 of €50.00'],
  ] as const)('%s', (_name, s, currency, text) => {
    expect(budgetText(s, currency)).toBe(text);
  });

  it('drops a trailing .0 and never shows -0', () => {
    expect([hoursFigure(3600), hoursFigure(5400), hoursFigure(-18000), hoursFigure(-100)]).toEqual(['1', '1.5', '-5', '0']);
  });
});

describe('projectBillingText', () => {
  const project = (p: Partial<Project>) =>
    ({ type: 'tm', feeCents: null, billable: true, billBy: 'project', rateCents: null, currency: 'USD', ...p }) as Project;
  it.each([
    ['fixed with a fee', { type: 'fixed', feeCents: 500000, billBy: 'none' }, 'Fixed fee $5,000.00'],
    ['fixed without a fee', { type: 'fixed' }, 'Fixed fee $0.00'],
    ['not billable', { billable: false, rateCents: 10000 }, 'Not billed hourly'],
    ['bill by none', { billBy: 'none', rateCents: 10000 }, 'Not billed hourly'],
    ['task rates', { billBy: 'task', rateCents: 10000 }, 'Task rates'],
    ['a project rate', { rateCents: 10000 }, '$100.00/h'],
    ['a rate of 0', { rateCents: 0 }, 'No rate set'],
    ['no rate', {}, 'No rate set'],
  ] as const)('%s', (_name, p, text) => {
    expect(projectBillingText(project(p as Partial<Project>))).toBe(text);
  });
});

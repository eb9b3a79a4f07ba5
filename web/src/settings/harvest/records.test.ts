import { afterAll, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { harvestRouting, startHarvestDouble, type HarvestDouble } from '../../../../e2e/harvest-double.mjs';
import { clientColors, saveContact, updateClient } from '../../clients/clients';
import { updateProject } from '../../clients/projects';
import { createTask, updateTask } from '../../clients/tasks';
import type { DbHandle, Row } from '../../platform/types';
import { openTestDb, type TestClock } from '../../seed/testing';
import { harvestClient, type HarvestClient, type HarvestFetch } from './client';
import {
  amountToCents,
  billByFrom,
  budgetFrom,
  hoursToSeconds,
  invoiceRoleFrom,
  paymentTermFrom,
  projectTypeFrom,
  tagsFrom,
  textOrEmpty,
  timeOrNull,
  toFlag,
} from './convert';
import {
  applyTaskBudgets,
  fetchInvoiceExtras,
  importClients,
  importContacts,
  importEstimates,
  importExpenseCategories,
  importExpenses,
  importInvoices,
  importProjects,
  importTaskAssignments,
  importTasks,
  importTimeEntries,
  linkInvoicesToEstimates,
  newImportContext,
} from './records';
import { adoptByName, importedIdMap, isOnLocalInvoice, upsertImported, upsertImportedRows, type ImportCounters } from './upsert';

describe('conversions', () => {
  test.each<[string, unknown, unknown]>([
    ['amountToCents', 0.285, 29],
    ['amountToCents', 1.005, 101],
    ['amountToCents', 12, 1200],
    ['amountToCents', -0.005, 0],
    ['amountToCents', -1.015, -101],
    ['amountToCents', '12', null],
    ['amountToCents', null, null],
    ['hoursToSeconds', 1.25, 4500],
    ['hoursToSeconds', 0.1, 360],
    ['hoursToSeconds', 0.00013888888888888889, 1],
    ['hoursToSeconds', undefined, 0],
    ['toFlag', 'yes', 1],
    ['toFlag', 0, 0],
    ['textOrEmpty', 'x', 'x'],
    ['textOrEmpty', 5, ''],
    ['textOrEmpty', null, ''],
    ['timeOrNull', '2026-02-01T10:00:00Z', Date.UTC(2026, 1, 1, 10)],
    ['timeOrNull', '1970-01-01T00:00:00Z', null],
    ['timeOrNull', 'soon', null],
    ['timeOrNull', 1_700_000_000_000, null],
    ['billBy', 'People', 'project'],
    ['billBy', 'Tasks', 'task'],
    ['billBy', 'none', 'none'],
    ['billBy', 'Project', 'project'],
    ['billBy', 'Nobody', 'project'],
    ['invoiceRoleFrom', 'Excluded', 'none'],
    ['invoiceRoleFrom', 'CC', 'cc'],
    ['invoiceRoleFrom', 'never', 'none'],
    ['invoiceRoleFrom', 'To', 'to'],
    ['invoiceRoleFrom', undefined, 'to'],
    ['paymentTermFrom', 'Net 30', 'net30'],
    ['paymentTermFrom', 'NET 30', 'net30'],
    ['paymentTermFrom', 'upon receipt', 'receipt'],
    ['paymentTermFrom', 'Net 90', null],
    ['paymentTermFrom', 30, null],
    ['tagsFrom', ['a', { name: 'b' }, { name: '' }, 5, { id: 1 }], '["a","b"]'],
    ['tagsFrom', 'a,b', '[]'],
  ])('%s(%j) is %j', (name, input, expected) => {
    const convert: Record<string, (v: unknown) => unknown> = {
      amountToCents,
      hoursToSeconds,
      toFlag,
      textOrEmpty,
      timeOrNull,
      billBy: billByFrom,
      invoiceRoleFrom,
      paymentTermFrom,
      tagsFrom,
    };
    expect(convert[name]!(input)).toEqual(expected);
  });

  test.each<[Record<string, unknown>, unknown, unknown]>([
    [{ budget_by: 'project', budget: 10.5 }, { budget_by: 'hours', budget_seconds: 37800, budget_cents: null }, 'tm'],
    [{ budget_by: 'person', budget: null }, { budget_by: 'none', budget_seconds: null, budget_cents: null }, 'tm'],
    [{ budget_by: 'project_cost', cost_budget: 2000.005, budget: 3 }, { budget_by: 'fees', budget_seconds: null, budget_cents: 200001 }, 'tm'],
    [{ budget_by: 'task_fees', budget: 70 }, { budget_by: 'fees', budget_seconds: null, budget_cents: 7000 }, 'tm'],
    [{ budget_by: 'task_fees' }, { budget_by: 'none', budget_seconds: null, budget_cents: null }, 'tm'],
    [{ budget_by: 'none', is_fixed_fee: true, fee: 1500.5 }, { budget_by: 'fees', budget_seconds: null, budget_cents: 150050 }, 'fixed'],
    [{ is_billable: false }, { budget_by: 'none', budget_seconds: null, budget_cents: null }, 'nonbillable'],
  ])('budget and type of %j', (project, budget, type) => {
    expect(budgetFrom(project)).toEqual(budget);
    expect(projectTypeFrom(project).project_type).toBe(type);
  });
});

// ---- the import against a small Harvest account --------------------------------------------

const t0 = Date.UTC(2026, 2, 1, 9);
const hour = 3_600_000;

function account() {
  return {
    clients: [
      { id: 11, name: 'Acme', address: 'Main St 1', currency: 'EUR', is_active: true },
      { id: 12, name: 'Beta', currency: '', is_active: false },
      { id: 13, name: 'Gamma' },
    ],
    contacts: [
      { id: 21, client: { id: 11 }, first_name: 'Ana', phone_office: '', phone_mobile: '555', invoice_recipient_status: 'Excluded' },
      { id: 22, client: { id: 12 }, last_name: 'Bo', phone_office: '123', phone_mobile: '9', invoice_recipient_status: 'CC' },
      { id: 23, client: { id: 99 }, first_name: 'Nobody' },
    ],
    projects: [
      {
        id: 31, client: { id: 11 }, name: 'Site', is_billable: true, bill_by: 'People', hourly_rate: 100.005, budget_by: 'project',
        budget: 10.5, is_active: true, tags: ['web'], notify_when_over_budget: true, over_budget_notification_percentage: 90.4,
        starts_on: '2026-01-01',
      },
      { id: 32, client: { id: 11 }, name: 'Fees', bill_by: 'Tasks', budget_by: 'task_fees', is_billable: true, is_active: true },
      { id: 33, client: { id: 12 }, name: 'Fixed', is_fixed_fee: true, fee: 1500.5, bill_by: 'none', is_billable: true, is_active: true },
      { id: 34, client: { id: 98 }, name: 'Orphan', is_active: true },
    ],
    tasks: [
      { id: 41, name: 'Design', billable_by_default: true, default_hourly_rate: 80, is_active: true, is_default: false },
      { id: 42, name: 'Meetings', billable_by_default: false },
    ],
    task_assignments: [
      { id: 201, project: { id: 31 }, task: { id: 41 }, billable: true, hourly_rate: 90, budget: 3, is_active: true },
      { id: 202, project: { id: 32 }, task: { id: 41 }, billable: true, hourly_rate: 90, budget: 250.5, is_active: true },
      { id: 203, project: { id: 32 }, task: { id: 42 }, billable: false, budget: 100, is_active: true },
      { id: 204, project: { id: 33 }, task: { id: 42 }, is_active: false },
    ],
    invoices: [
      {
        id: 51, client: { id: 11 }, number: 'INV-0042', issue_date: '2026-02-01', due_date: '', currency: 'EUR', tax: 20, tax2: null,
        discount: null, state: 'open', sent_at: '2026-02-01T10:00:00Z', payment_term: 'NET 30', amount: 240, due_amount: 140,
        estimate: { id: 61 },
        line_items: [
          { id: 511, kind: 'Service', description: 'Design', quantity: 2, unit_price: 100, amount: 200, taxed: true, taxed2: false, project: { id: 31 } },
          { id: 512, kind: '', description: 'Hosting', quantity: null, unit_price: 'x', amount: 40, project: { id: 99 } },
        ],
      },
      { id: 52, client: { id: 11 }, issue_date: '2026-02-03', amount: 100, due_amount: 0, state: 'weird', currency: null, line_items: [] },
      // No day to put it on: left out.
      { id: 54, client: { id: 11 }, number: 'INV-0043', amount: 100, line_items: [] },
      { id: 53, client: { id: 98 }, number: 'X', amount: 5 },
    ],
    estimates: [
      { id: 61, client: { id: 11 }, number: 'EST-1', issue_date: '2026-01-20', state: 'accepted', line_items: [{ id: 611, description: 'Plan', quantity: 1, unit_price: 500, amount: 500 }] },
    ],
    time_entries: [
      {
        id: 81, project: { id: 31 }, task: { id: 41 }, spent_date: '2026-02-02', rounded_hours: 1.25, hours: 1.2, notes: null, billable: true,
        billable_rate: 100, cost_rate: 40.005, is_billed: true, invoice: { id: 51 },
      },
      { id: 82, project: { id: 31 }, task: { id: 41 }, spent_date: '2026-02-03', hours: 0.1, billable: false, billable_rate: 100, is_billed: true },
      { id: 83, project: { id: 32 }, task: { id: 42 }, spent_date: '2026-02-04', hours: 2, notes: 'call', billable: true, billable_rate: 50, is_billed: false },
      { id: 84, project: { id: 34 }, task: { id: 41 }, spent_date: '2026-02-04', hours: 9 },
    ],
    expense_categories: [
      { id: 91, name: 'TRAVEL', unit_name: null, unit_price: null, is_active: true },
      { id: 92, name: 'Mileage', unit_name: 'km', unit_price: 0.285 },
    ],
    expenses: [
      { id: 101, project: { id: 31 }, expense_category: { id: 92 }, spent_date: '2026-02-05', total_cost: 2.85, units: 10, notes: 'x', billable: true, reimbursement: true },
      { id: 102, project: { id: 33 }, expense_category: { id: 91 }, spent_date: '2026-02-06', total_cost: 'n/a', billable: false, invoice: { id: 51 } },
    ],
    side: {
      'invoices/51/messages': [
        { id: 1, recipients: [{ email: 'ap@acme.test', name: 'AP' }, { name: 'Boss', email: '' }, {}], created_at: '2026-02-01T10:00:00Z' },
        { id: 2, reminder: true, thank_you: true, recipients: [], created_at: 'bad' },
      ],
      'invoices/51/payments': [{ id: 71, amount: 100, paid_date: '', paid_at: '2026-02-10T08:00:00Z', payment_gateway: { name: 'Stripe' }, notes: null }],
      'invoices/52/messages': [],
      'invoices/52/payments': [{ id: 72, amount: 100 }],
    } as Record<string, unknown[]>,
  };
}

type Account = ReturnType<typeof account>;

let harvest: HarvestDouble;
let client: HarvestClient;
let db: DbHandle;
let clock: TestClock;

beforeAll(async () => {
  harvest = await startHarvestDouble();
  client = harvestClient({ token: 't', accountId: '1', fetch: harvestRouting(harvest) as HarvestFetch, sleep: async () => {} });
});
afterAll(() => harvest.close());

beforeEach(async () => {
  ({ db, clock } = await openTestDb({ now: t0 }));
});

/** The import's steps in their order, one transaction per list, as the run makes them. */
async function importAll(data: Account, start: number): Promise<ImportCounters> {
  harvest.seed({ token: 't', lists: data.side });
  const counters = { updated: 0, keptLocal: 0 };
  const [{ n }] = (await db.all<{ n: number }>('select count(*) as n from clients')) as [{ n: number }];
  const ctx = newImportContext(start, counters, n);
  const step = (handler: typeof importClients, records: unknown[]) => db.tx((tx) => handler(tx, records, ctx));
  await step(importClients, data.clients);
  ctx.maps.clients = await importedIdMap(db, 'clients');
  await step(importContacts, data.contacts);
  await step(importProjects, data.projects);
  ctx.maps.projects = await importedIdMap(db, 'projects');
  await step(importTasks, data.tasks);
  ctx.maps.tasks = await importedIdMap(db, 'tasks');
  await step(importTaskAssignments, data.task_assignments);
  await applyTaskBudgets(db, ctx.taskFeeSums);
  const extras = await fetchInvoiceExtras(client, data.invoices);
  await db.tx((tx) => importInvoices(tx, data.invoices, ctx, extras));
  ctx.maps.invoices = await importedIdMap(db, 'invoices');
  await step(importEstimates, data.estimates);
  ctx.maps.estimates = await importedIdMap(db, 'estimates');
  await linkInvoicesToEstimates(db, ctx.estimateLinks, ctx.maps);
  await step(importTimeEntries, data.time_entries);
  await step(importExpenseCategories, data.expense_categories);
  ctx.maps.categories = await importedIdMap(db, 'expense_categories');
  await step(importExpenses, data.expenses);
  return counters;
}

const rows = (sql: string, params: (string | number)[] = []) => db.all<Row>(sql, params);
async function one(sql: string, params: (string | number)[] = []): Promise<Row> {
  const [row] = await rows(sql, params);
  if (!row) throw new Error(`no row for ${sql}`);
  return row;
}
const idOf = async (table: string, harvestId: number) => (await one(`select id from ${table} where harvest_id = ?`, [harvestId])).id as number;

const importTables = [
  'clients', 'contacts', 'projects', 'tasks', 'project_tasks', 'invoices', 'invoice_lines', 'payments', 'invoice_events',
  'estimates', 'estimate_lines', 'time_entries', 'expense_categories', 'expenses',
];
async function counts(): Promise<Record<string, number>> {
  const out: Record<string, number> = {};
  for (const table of importTables) out[table] = (await one(`select count(*) as n from ${table}`)).n as number;
  return out;
}

describe('a first import', () => {
  beforeEach(async () => {
    await db.run("insert into clients(name, color) values ('Acme', '#000000')");
    await db.run("insert into tasks(name, rate_cents, updated_at) values ('meetings', 10, 5)");
    await db.run("insert into tasks(name, rate_cents, updated_at) values ('MEETINGS', 20, 6)");
    await db.run("insert into expense_categories(name, updated_at) values ('Travel', 7)");
  });

  test('clients, contacts and projects', async () => {
    await importAll(account(), t0);
    expect(await rows('select name, address, currency, archived, color, harvest_id, imported_at, created_at, updated_at from clients order by id')).toEqual([
      { name: 'Acme', address: '', currency: 'USD', archived: 0, color: '#000000', harvest_id: null, imported_at: null, created_at: 0, updated_at: 0 },
      // One local client before the run: the colours start at the second.
      { name: 'Acme', address: 'Main St 1', currency: 'EUR', archived: 0, color: clientColors[1], harvest_id: 11, imported_at: t0, created_at: t0, updated_at: t0 },
      { name: 'Beta', address: '', currency: 'USD', archived: 1, color: clientColors[2], harvest_id: 12, imported_at: t0, created_at: t0, updated_at: t0 },
      { name: 'Gamma', address: '', currency: 'USD', archived: 1, color: clientColors[3], harvest_id: 13, imported_at: t0, created_at: t0, updated_at: t0 },
    ]);
    expect(await rows('select harvest_id, first_name, last_name, phone, invoice_role from contacts order by harvest_id')).toEqual([
      { harvest_id: 21, first_name: 'Ana', last_name: '', phone: '555', invoice_role: 'none' },
      { harvest_id: 22, first_name: '', last_name: 'Bo', phone: '123', invoice_role: 'cc' },
    ]);
    expect(
      await rows(
        'select harvest_id, bill_by, rate_cents, budget_by, budget_seconds, budget_cents, project_type, fee_cents, tags, ' +
          'budget_alert_pct, budget_monthly, starts_on, ends_on, archived from projects order by harvest_id',
      ),
    ).toEqual([
      // Its task's hours budget makes it budgeted by task hours.
      { harvest_id: 31, bill_by: 'project', rate_cents: 10001, budget_by: 'task_hours', budget_seconds: null, budget_cents: null,
        project_type: 'tm', fee_cents: null, tags: '["web"]', budget_alert_pct: 90, budget_monthly: 0, starts_on: '2026-01-01', ends_on: null, archived: 0 },
      // Task fees with no project-level amount: the sum of its assignments' budgets.
      { harvest_id: 32, bill_by: 'task', rate_cents: null, budget_by: 'fees', budget_seconds: null, budget_cents: 35050,
        project_type: 'tm', fee_cents: null, tags: '[]', budget_alert_pct: null, budget_monthly: 0, starts_on: null, ends_on: null, archived: 0 },
      { harvest_id: 33, bill_by: 'none', rate_cents: null, budget_by: 'fees', budget_seconds: null, budget_cents: 150050,
        project_type: 'fixed', fee_cents: 150050, tags: '[]', budget_alert_pct: null, budget_monthly: 0, starts_on: null, ends_on: null, archived: 0 },
    ]);
  });

  test('tasks and categories adopt a same-named local row, lowest id first, ASCII case aside', async () => {
    const counters = await importAll(account(), t0);
    expect(await rows('select id, name, harvest_id, rate_cents, billable_default, archived, is_common, imported_at from tasks order by id')).toEqual([
      { id: 1, name: 'Meetings', harvest_id: 42, rate_cents: null, billable_default: 0, archived: 0, is_common: 1, imported_at: t0 },
      { id: 2, name: 'MEETINGS', harvest_id: null, rate_cents: 20, billable_default: 1, archived: 0, is_common: 1, imported_at: null },
      { id: 3, name: 'Design', harvest_id: 41, rate_cents: 8000, billable_default: 1, archived: 0, is_common: 0, imported_at: t0 },
    ]);
    expect(await rows('select id, name, harvest_id, unit_name, unit_price_cents from expense_categories order by id')).toEqual([
      { id: 1, name: 'TRAVEL', harvest_id: 91, unit_name: null, unit_price_cents: null },
      { id: 2, name: 'Mileage', harvest_id: 92, unit_name: 'km', unit_price_cents: 29 },
    ]);
    // The local client of the same name was not merged, and nothing counted on a first import.
    expect(await rows("select count(*) as n from clients where name = 'Acme'")).toEqual([{ n: 2 }]);
    expect(counters).toEqual({ updated: 0, keptLocal: 0 });
  });

  test('assignments: budgets in hours, none on a task-fee project, an inactive one not written', async () => {
    await importAll(account(), t0);
    expect(await rows('select harvest_id, billable, rate_cents, budget_seconds from project_tasks order by harvest_id')).toEqual([
      { harvest_id: 201, billable: 1, rate_cents: 9000, budget_seconds: 10800 },
      { harvest_id: 202, billable: 1, rate_cents: 9000, budget_seconds: null },
      { harvest_id: 203, billable: 0, rate_cents: null, budget_seconds: null },
    ]);
  });

  test('invoices with lines, history and payments; estimates linked both ways', async () => {
    await importAll(account(), t0);
    const inv = await idOf('invoices', 51);
    const est = await idOf('estimates', 61);
    expect(
      await rows(
        'select harvest_id, number, issue_date, due_date, currency, tax1_name, tax1_rate, tax2_name, tax2_rate, discount_rate, state, ' +
          'sent_at, payment_term, estimate_id from invoices order by harvest_id',
      ),
    ).toEqual([
      { harvest_id: 51, number: 'INV-0042', issue_date: '2026-02-01', due_date: '2026-02-01', currency: 'EUR', tax1_name: 'Tax', tax1_rate: 20,
        tax2_name: null, tax2_rate: null, discount_rate: 0, state: 'open', sent_at: Date.UTC(2026, 1, 1, 10), payment_term: 'net30', estimate_id: est },
      // Every NOT NULL column has its fallback.
      { harvest_id: 52, number: '', issue_date: '2026-02-03', due_date: '2026-02-03', currency: 'USD', tax1_name: null, tax1_rate: null,
        tax2_name: null, tax2_rate: null, discount_rate: 0, state: 'open', sent_at: null, payment_term: null, estimate_id: null },
    ]);
    expect(await rows('select kind, description, quantity, unit_cents, amount_cents, taxed, taxed2, project_id, sort, harvest_id from invoice_lines where invoice_id = ? order by sort', [inv])).toEqual([
      { kind: 'Service', description: 'Design', quantity: 2, unit_cents: 10000, amount_cents: 20000, taxed: 1, taxed2: 0, project_id: await idOf('projects', 31), sort: 0, harvest_id: 511 },
      { kind: 'Service', description: 'Hosting', quantity: 1, unit_cents: 0, amount_cents: 4000, taxed: 0, taxed2: 0, project_id: null, sort: 1, harvest_id: 512 },
    ]);
    expect(await rows('select at, text from invoice_events where invoice_id = ? order by id', [inv])).toEqual([
      { at: t0, text: 'Imported from Harvest' },
      { at: Date.UTC(2026, 1, 1, 10), text: 'Emailed to ap@acme.test, Boss (in Harvest)' },
      { at: t0, text: 'Reminder sent (in Harvest)' },
    ]);
    expect(await rows('select invoice_id, harvest_id, amount_cents, paid_date, method, notes from payments order by harvest_id')).toEqual([
      { invoice_id: inv, harvest_id: 71, amount_cents: 10000, paid_date: '2026-02-10', method: 'Stripe', notes: '' },
      { invoice_id: await idOf('invoices', 52), harvest_id: 72, amount_cents: 10000, paid_date: '', method: '', notes: '' },
    ]);
    expect(await one('select state, invoice_id, valid_until from estimates')).toEqual({ state: 'accepted', invoice_id: inv, valid_until: null });
    expect(await rows('select description, harvest_id from estimate_lines')).toEqual([{ description: 'Plan', harvest_id: 611 }]);
  });

  test('time entries and expenses', async () => {
    await importAll(account(), t0);
    const inv = await idOf('invoices', 51);
    expect(await rows('select harvest_id, spent_date, seconds, notes, billable, rate_cents, cost_cents, invoice_id, billed_elsewhere from time_entries order by harvest_id')).toEqual([
      { harvest_id: 81, spent_date: '2026-02-02', seconds: 4500, notes: '', billable: 1, rate_cents: 10000, cost_cents: 4001, invoice_id: inv, billed_elsewhere: 0 },
      { harvest_id: 82, spent_date: '2026-02-03', seconds: 360, notes: '', billable: 0, rate_cents: null, cost_cents: null, invoice_id: null, billed_elsewhere: 1 },
      { harvest_id: 83, spent_date: '2026-02-04', seconds: 7200, notes: 'call', billable: 1, rate_cents: 5000, cost_cents: null, invoice_id: null, billed_elsewhere: 0 },
    ]);
    expect(await rows('select harvest_id, amount_cents, units, notes, billable, reimburse, invoice_id, billed_elsewhere from expenses order by harvest_id')).toEqual([
      { harvest_id: 101, amount_cents: 285, units: 10, notes: 'x', billable: 1, reimburse: 1, invoice_id: null, billed_elsewhere: 0 },
      { harvest_id: 102, amount_cents: 0, units: null, notes: '', billable: 0, reimburse: 0, invoice_id: inv, billed_elsewhere: 0 },
    ]);
  });
});

describe('importing again', () => {
  test('unchanged data adds nothing and updates every row, each counted once', async () => {
    await importAll(account(), t0);
    const before = await counts();
    const counters = await importAll(account(), t0 + hour);
    expect(await counts()).toEqual(before);
    const imported = ['clients', 'contacts', 'projects', 'tasks', 'project_tasks', 'invoices', 'payments', 'estimates', 'time_entries', 'expense_categories', 'expenses'];
    let written = 0;
    for (const table of imported) {
      const stale = await rows(`select id from ${table} where harvest_id is not null and imported_at <> ?`, [t0 + hour]);
      expect(stale, table).toEqual([]);
      written += (await one(`select count(*) as n from ${table} where harvest_id is not null`)).n as number;
    }
    expect(counters).toEqual({ updated: written, keptLocal: 0 });
  });

  test('what was edited or deleted here stays as it is', async () => {
    await importAll(account(), t0);
    clock.set(t0 + 10 * 60_000);
    const acme = await idOf('clients', 11);
    await updateClient(db, clock, acme, { name: 'Acme Europe' });
    await updateClient(db, clock, await idOf('clients', 12), { address: 'Harbour 2' });
    await db.run('delete from clients where harvest_id = 13');
    const contact = await idOf('contacts', 21);
    await saveContact(db, clock, { id: contact, clientId: acme, firstName: 'Anna' });
    await updateProject(db, clock, await idOf('projects', 33), { name: 'Fixed fee' });
    await updateTask(db, clock, await idOf('tasks', 41), { name: 'Design', billableDefault: true, rateCents: 9500 });

    const next = account();
    next.clients[0]!.name = 'Acme Ltd';
    next.clients[1]!.name = 'Beta Ltd';
    next.contacts[0]!.first_name = 'Ann';
    next.projects[2]!.name = 'Fixed price';
    next.tasks[0]!.default_hourly_rate = 85;
    const counters = await importAll(next, t0 + hour);

    expect(await rows('select name, address from clients where harvest_id is not null order by harvest_id')).toEqual([
      { name: 'Acme Europe', address: 'Main St 1' },
      { name: 'Beta', address: 'Harbour 2' },
    ]);
    expect(await rows('select harvest_id from clients where harvest_id = 13')).toEqual([]);
    expect((await one('select first_name from contacts where id = ?', [contact])).first_name).toBe('Anna');
    expect((await one('select name from projects where harvest_id = 33')).name).toBe('Fixed fee');
    expect((await one('select rate_cents from tasks where harvest_id = 41')).rate_cents).toBe(9500);
    // Two clients, a contact, a project and a task kept; the deleted client's contact went with it.
    expect(counters.keptLocal).toBe(5);
  });

  test('an invoice edited here keeps its lines, takes new payments and a settled state', async () => {
    await importAll(account(), t0);
    const inv = await idOf('invoices', 51);
    await db.run("update invoices set notes = 'ours', updated_at = ? where id = ?", [t0 + 60_000, inv]);
    await db.run("insert into payments(invoice_id, amount_cents, paid_date, updated_at) values (?, 500, '2026-02-11', ?)", [inv, t0]);
    const next = account();
    next.invoices[0]!.state = 'paid';
    next.invoices[0]!.line_items = [{ id: 513, description: 'Other', quantity: 1, unit_price: 1, amount: 1 }] as never;
    next.side['invoices/51/messages']!.push({ id: 3, thank_you: true, created_at: '2026-02-20T10:00:00Z' });
    next.side['invoices/51/payments']!.push({ id: 73, amount: 140, paid_date: '2026-02-21' });
    const counters = await importAll(next, t0 + hour);

    expect(await one('select state, notes from invoices where id = ?', [inv])).toEqual({ state: 'paid', notes: 'ours' });
    expect(await rows('select harvest_id from invoice_lines where invoice_id = ? order by sort', [inv])).toEqual([{ harvest_id: 511 }, { harvest_id: 512 }]);
    expect(await rows('select count(*) as n from invoice_events where invoice_id = ?', [inv])).toEqual([{ n: 3 }]);
    expect(await rows('select harvest_id, amount_cents from payments where invoice_id = ? order by id', [inv])).toEqual([
      { harvest_id: 71, amount_cents: 10000 },
      { harvest_id: null, amount_cents: 500 },
      { harvest_id: 73, amount_cents: 14000 },
    ]);
    // The invoice itself is the one kept row; its payments are not counted.
    expect(counters.keptLocal).toBe(1);
  });

  test('no history when the messages are not found; payments kept when they may not be read', async () => {
    harvest.seed({ token: 't', lists: account().side });
    harvest.fault('invoices/52/messages', { status: 404 });
    const first = await fetchInvoiceExtras(client, account().invoices);
    expect(first.get(52)).toEqual({ messages: null, payments: [{ id: 72, amount: 100 }] });

    await importAll(account(), t0);
    const inv = await idOf('invoices', 52);
    const next = account();
    next.side['invoices/52/messages'] = [{ id: 9, created_at: '2026-02-02T10:00:00Z' }];
    next.side['invoices/52/payments'] = [];
    harvest.seed({ token: 't', lists: next.side });
    harvest.fault('invoices/52/messages', { status: 404 });
    harvest.fault('invoices/52/payments', { status: 403 });
    const extras = await fetchInvoiceExtras(client, next.invoices);
    expect(extras.get(52)).toEqual({ messages: null, payments: null });
    const ctx = newImportContext(t0 + hour, { updated: 0, keptLocal: 0 });
    ctx.maps.clients = await importedIdMap(db, 'clients');
    await db.tx((tx) => importInvoices(tx, next.invoices, ctx, extras));
    expect(await rows('select text from invoice_events where invoice_id = ?', [inv])).toEqual([{ text: 'Imported from Harvest' }]);
    expect(await rows('select harvest_id from payments where invoice_id = ?', [inv])).toEqual([{ harvest_id: 72 }]);

    // Fetched and empty: the imported payment went away in Harvest, so it goes here too.
    await db.tx((tx) => importInvoices(tx, next.invoices, ctx, new Map([[52, { messages: [], payments: [] }]])));
    expect(await rows('select harvest_id from payments where invoice_id = ?', [inv])).toEqual([]);
  });

  test('side lists: trouble that ends the import passes on, anything else gives no list', async () => {
    harvest.seed({ token: 't', lists: {} });
    harvest.fault('invoices/51/messages', { status: 422 });
    await expect(fetchInvoiceExtras(client, account().invoices.slice(0, 1))).rejects.toMatchObject({ name: 'HarvestRefusedError' });
    harvest.fault('invoices/51/messages', { status: 401 });
    harvest.fault('invoices/51/payments', { status: 429 }, { status: 429 }, { status: 429 }, { status: 429 }, { status: 429 });
    await expect(fetchInvoiceExtras(client, account().invoices.slice(0, 1))).rejects.toMatchObject({ name: 'HarvestRateLimitError' });
  });

  test('time on an invoice made here is left exactly; a kept entry learns where Harvest billed it', async () => {
    await importAll(account(), t0);
    const local = (await db.run("insert into invoices(client_id, number, issue_date, due_date, currency) values (?, 'L-1', '2026-03-01', '2026-03-31', 'EUR')", [await idOf('clients', 11)])).lastId;
    // Putting an entry on an invoice moves it past its import.
    await db.run('update time_entries set invoice_id = ?, updated_at = max(updated_at, coalesce(imported_at, 0) + 1) where harvest_id = 83', [local]);
    await db.run("update time_entries set notes = 'mine', updated_at = ? where harvest_id = 82", [t0 + 60_000]);
    const before = await one('select * from time_entries where harvest_id = 83');
    expect(await db.tx((tx) => isOnLocalInvoice(tx, 'time_entries', 83))).toBe(true);

    const next = account();
    next.time_entries[2]!.notes = 'changed in Harvest';
    next.time_entries[2]!.hours = 5;
    next.time_entries[1]!.invoice = { id: 51 } as never;
    const counters = await importAll(next, t0 + hour);

    expect(await one('select * from time_entries where harvest_id = 83')).toEqual(before);
    expect(await one('select notes, invoice_id, billed_elsewhere from time_entries where harvest_id = 82')).toEqual({
      notes: 'mine',
      invoice_id: await idOf('invoices', 51),
      billed_elsewhere: 0,
    });
    expect(counters.keptLocal).toBe(2);
  });

  test('a pair assigned here takes the Harvest id instead of being added twice', async () => {
    await importAll(account(), t0);
    const project = await idOf('projects', 33);
    const task = await idOf('tasks', 41);
    await db.run('insert into project_tasks(project_id, task_id, rate_cents, updated_at) values (?, ?, 1, 77)', [project, task]);
    const next = account();
    next.task_assignments.push({ id: 205, project: { id: 33 }, task: { id: 41 }, billable: true, hourly_rate: 60, budget: 1, is_active: true });
    // An assignment switched off in Harvest goes, and stays gone.
    next.task_assignments[2]!.is_active = false;
    await importAll(next, t0 + hour);
    expect(await rows('select harvest_id, rate_cents, imported_at from project_tasks where project_id = ?', [project])).toEqual([
      { harvest_id: 205, rate_cents: 6000, imported_at: t0 + hour },
    ]);
    expect(await rows('select harvest_id from project_tasks where harvest_id = 203')).toEqual([]);
    expect(await rows("select harvest_id from harvest_deleted where tbl = 'project_tasks'")).toEqual([{ harvest_id: 203 }]);
    next.task_assignments[2]!.is_active = true;
    await importAll(next, t0 + 2 * hour);
    expect(await rows('select harvest_id from project_tasks where harvest_id = 203')).toEqual([]);
  });
});

describe('the upsert rule', () => {
  test('inserted, updated, kept, deleted', async () => {
    const counters = { updated: 0, keptLocal: 0 };
    const write = (name: string, at: number) => db.tx((tx) => upsertImported(tx, 'clients', 5, { name }, at, counters));
    const made = await write('A', t0);
    expect(made.outcome).toBe('inserted');
    expect(await write('B', t0 + 1)).toEqual({ id: made.id, outcome: 'updated' });
    await db.run("update clients set name = 'Mine', updated_at = ? where id = ?", [t0 + 2, made.id]);
    expect(await write('C', t0 + 3)).toEqual({ id: made.id, outcome: 'kept' });
    expect((await one('select name from clients where id = ?', [made.id])).name).toBe('Mine');
    await db.run('delete from clients where id = ?', [made.id]);
    expect(await write('D', t0 + 4)).toEqual({ id: 0, outcome: 'deleted' });
    expect(await rows('select id from clients')).toEqual([]);
    expect(counters).toEqual({ updated: 1, keptLocal: 1 });
  });

  test('the same record twice in a page is written once, then updated', async () => {
    const counters = { updated: 0, keptLocal: 0 };
    const results = await db.tx((tx) =>
      upsertImportedRows(tx, 'clients', [{ harvestId: 5, values: { name: 'A' } }, { harvestId: 5, values: { name: 'B' } }], t0, counters),
    );
    const [{ id }] = (await rows('select id from clients')) as [{ id: number }];
    expect(results).toEqual([{ id, outcome: 'inserted' }, { id, outcome: 'updated' }]);
    expect((await one('select name from clients')).name).toBe('B');
  });

  test('Harvest values are bound, never spliced', async () => {
    const counters = { updated: 0, keptLocal: 0 };
    const name = "x'); drop table clients; --";
    await db.tx((tx) => upsertImported(tx, 'clients', 5, { name }, t0, counters));
    expect((await one('select name from clients')).name).toBe(name);
    await expect(db.tx((tx) => upsertImported(tx, 'clients', 6, { 'name) values (1); --': 'x' }, t0, counters))).rejects.toThrow('is not a column name');
  });

  test('adoption happens once, and a local task made later is not taken over', async () => {
    await createTask(db, clock, { name: 'Review' });
    expect(await db.tx((tx) => adoptByName(tx, 'tasks', 7, 'REVIEW'))).toBe(true);
    expect(await db.tx((tx) => adoptByName(tx, 'tasks', 7, 'Review'))).toBe(false);
    expect(await rows('select name, harvest_id, imported_at, updated_at from tasks')).toEqual([
      { name: 'Review', harvest_id: 7, imported_at: t0, updated_at: t0 },
    ]);
    // Letter case beyond ASCII is not folded.
    await createTask(db, clock, { name: 'étude' });
    expect(await db.tx((tx) => adoptByName(tx, 'tasks', 8, 'ÉTUDE'))).toBe(false);
  });
});

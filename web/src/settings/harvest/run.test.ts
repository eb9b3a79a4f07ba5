import { afterAll, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { harvestRouting, startHarvestDouble, type HarvestDouble, type HarvestDoubleData } from '../../../../e2e/harvest-double.mjs';
import { getCostRate, getSetting, setSetting } from '../../lib/settings';
import type { DbHandle, Row } from '../../platform/types';
import { openTestDb, type TestClock } from '../../seed/testing';
import { HarvestAuthError, HarvestPermissionError, HarvestRateLimitError, HarvestRefusedError, harvestClient, type HarvestClient, type HarvestFetch } from './client';
import {
  ImportInterruptedError,
  ImportStoppedError,
  countNotImportable,
  runHarvestImport,
  type ImportProgress,
  type ImportStats,
} from './run';

const token = 'secret-token-xyz';
const t0 = Date.UTC(2026, 2, 10, 12);
const me = { id: 1, first_name: 'Ada', cost_rate: 40.5 };

const entry = (id: number, day: string, hours: number, extra: Record<string, unknown> = {}) => ({
  id, user: { id: 1 }, project: { id: 31 }, task: { id: 41 }, spent_date: day, hours, billable: true, billable_rate: 100, ...extra,
});

/** A small account: every list the run reads, empty unless given. */
function account(lists: Record<string, unknown> = {}): HarvestDoubleData {
  return {
    token,
    user: me,
    company: { name: 'Studio', time_format: 'decimal', date_format: '%d/%m/%Y', decimal_symbol: ',', thousands_separator: ' ', week_start_day: 'Sunday' },
    lists: {
      users: [me],
      clients: [],
      contacts: [],
      projects: [],
      tasks: [],
      task_assignments: [],
      invoices: [],
      estimates: [],
      time_entries: [],
      expense_categories: [],
      expenses: [],
      'reports/uninvoiced': [],
      ...lists,
    } as HarvestDoubleData['lists'],
  };
}

function fullAccount(lists: Record<string, unknown> = {}): HarvestDoubleData {
  return account({
    clients: [
      { id: 11, name: 'Acme', is_active: true },
      { id: 12, name: 'Beta', is_active: false },
      { id: 13, name: 'Gamma', is_active: true },
    ],
    contacts: [{ id: 21, client: { id: 11 }, first_name: 'Ana' }],
    projects: [
      { id: 31, client: { id: 11 }, name: 'Site', is_billable: true, bill_by: 'Project', hourly_rate: 100, is_active: true },
      { id: 32, client: { id: 12 }, name: 'Fixed', is_fixed_fee: true, fee: 500, is_billable: true, is_active: true },
      { id: 33, client: { id: 98 }, name: 'Orphan', is_active: true },
    ],
    tasks: [{ id: 41, name: 'Design', is_active: true }],
    task_assignments: [{ id: 201, project: { id: 31 }, task: { id: 41 }, billable: true, is_active: true }],
    invoices: [
      { id: 51, client: { id: 11 }, number: 'INV-0040', issue_date: '2026-01-05', state: 'paid', recurring_invoice_id: 7 },
      { id: 52, client: { id: 11 }, number: 'INV-0042', issue_date: '2026-02-01', state: 'open', retainer: { id: 5 }, estimate: { id: 61 } },
      { id: 53, client: { id: 11 }, number: 'INV-0041', issue_date: '2026-01-20', state: 'draft', recurring_invoice_id: 7 },
      { id: 54, client: { id: 98 }, number: 'X-9', issue_date: '2026-03-01', state: 'open', recurring_invoice_id: 8 },
      { id: 55, client: { id: 12 }, number: 'INV-0039', issue_date: '2025-12-01', state: 'draft' },
    ],
    estimates: [{ id: 61, client: { id: 11 }, number: 'EST-1', issue_date: '2026-01-02', state: 'accepted' }],
    time_entries: [
      entry(81, '2026-01-05', 1),
      entry(82, '2026-01-06', 2),
      entry(83, '2026-02-01', 1.5),
      entry(84, '2026-02-02', 0.5),
      entry(85, '2026-02-03', 1),
      entry(86, '2026-03-01', 3),
      entry(87, '2026-03-02', 1),
      entry(88, '2026-03-02', 4, { user: { id: 2 } }),
    ],
    expense_categories: [{ id: 91, name: 'Travel', is_active: true }],
    expenses: [
      { id: 101, user: { id: 1 }, project: { id: 31 }, expense_category: { id: 91 }, spent_date: '2026-02-05', total_cost: 20, billable: true },
      { id: 102, user: { id: 1 }, project: { id: 33 }, expense_category: { id: 91 }, spent_date: '2026-02-05', total_cost: 5 },
    ],
    ...lists,
  });
}

let harvest: HarvestDouble;
let client: HarvestClient;
let db: DbHandle;
let clock: TestClock;
let engine: Awaited<ReturnType<typeof openTestDb>>['engine'];
let waits: number[];

beforeAll(async () => {
  harvest = await startHarvestDouble();
  harvest.pageSize = 3;
});
afterAll(() => harvest.close());

beforeEach(async () => {
  ({ db, clock, engine } = await openTestDb({ now: t0 }));
  waits = [];
  client = harvestClient({ token, accountId: '1', fetch: harvestRouting(harvest) as HarvestFetch, sleep: async (ms) => void waits.push(ms) });
});

function run(onProgress?: (p: ImportProgress) => void, stop?: AbortSignal): Promise<ImportStats> {
  return runHarvestImport({ db, clock, client }, onProgress, stop);
}

const rows = (sql: string, params: (string | number)[] = []) => db.all<Row>(sql, params);
const harvestIds = async (table: string) => (await rows(`select harvest_id from ${table} where harvest_id is not null order by harvest_id`)).map((r) => r.harvest_id);

/** An invoice made here, on a client made here. */
async function addLocalInvoice(): Promise<void> {
  await db.run("insert into clients(name) values ('Here')");
  await db.run(
    "insert into invoices(client_id, number, issue_date, due_date, currency) values ((select max(id) from clients), 'L-1', '2026-01-01', '2026-01-01', 'USD')",
  );
}

const importTables = ['clients', 'contacts', 'projects', 'tasks', 'project_tasks', 'invoices', 'estimates', 'time_entries', 'expense_categories', 'expenses'];

/** Every imported table by Harvest id, row ids and times aside. */
async function snapshot(): Promise<Record<string, Row[]>> {
  const out: Record<string, Row[]> = {};
  const drop = /(^id$|_id$|_at$)/;
  for (const table of importTables) {
    const all = await rows(`select * from ${table} order by harvest_id`);
    out[table] = all.map((r) => Object.fromEntries(Object.entries(r).filter(([k]) => k === 'harvest_id' || !drop.test(k))));
  }
  return out;
}

describe('a run', () => {
  test('an empty account gives zero stats, a check over nothing, and marks the import done', async () => {
    harvest.seed(account());
    const stats = await run();
    expect(stats).toMatchObject({
      clients: 0, projects: 0, timeEntries: 0, seconds: 0, invoices: 0, estimates: 0, expenses: 0, firstDate: null, hoursByMonth: [],
      skippedOthers: false, skipped: [], updated: 0, keptLocal: 0, cantImport: { recurringSchedules: 0, retainers: 0, invoicePdfs: 0 },
      totalsCheck: { matches: true, harvest: {}, tolvar: {} },
    });
    expect(await getSetting(db, 'harvestUserIds', 'unset')).toBe('unset');
    expect(await getSetting(db, 'lastImportAt', null)).toBe(t0);
    expect(await getSetting(db, 'welcomeDone', false)).toBe(true);
    expect(await getSetting(db, 'lastTotalsCheck', null)).toEqual({ matches: true, harvest: {}, tolvar: {} });
  });

  test('a full account: stats, progress, settings taken, numbering, and no token stored', async () => {
    harvest.seed(fullAccount());
    await setSetting(db, 'business', { name: '', email: 'me@studio.test' });
    const progress: ImportProgress[] = [];
    const stats = await run((p) => progress.push(p));

    expect(stats).toMatchObject({
      clients: 3, activeClients: 2, archivedClients: 1, projects: 2, invoices: 4, estimates: 1, timeEntries: 7, expenses: 1,
      seconds: 10 * 3600, firstDate: '2026-01-05', skippedOthers: false, skipped: [], goneKept: [],
      cantImport: { recurringSchedules: 2, retainers: 1, invoicePdfs: 3 },
    });
    expect(stats.hoursByMonth).toEqual([
      { month: '2026-01', seconds: 3 * 3600 },
      { month: '2026-02', seconds: 3 * 3600 },
      { month: '2026-03', seconds: 4 * 3600 },
    ]);
    expect(progress.filter((p) => p.step === 'Time entries')).toEqual([
      { step: 'Time entries', done: 0, total: null },
      { step: 'Time entries', done: 3, total: 7 },
      { step: 'Time entries', done: 6, total: 7 },
      { step: 'Time entries', done: 7, total: 7 },
    ]);
    expect([...new Set(progress.map((p) => p.step))]).toEqual(['Clients', 'Projects', 'Tasks', 'Invoices', 'Estimates', 'Time entries', 'Expenses']);
    // Only the token user's time came, and the time entries asked for them by id.
    expect(await harvestIds('time_entries')).toEqual([81, 82, 83, 84, 85, 86, 87]);
    expect(harvest.requestsTo('time_entries')[0]?.query).toContainEqual(['user_id', '1']);
    expect(await rows('select estimate_id is not null as linked from invoices where harvest_id = 52')).toEqual([{ linked: 1 }]);

    expect(await getSetting(db, 'harvestUserIds', null)).toEqual([1]);
    expect(await getCostRate(db)).toBe(4050);
    expect(await getSetting(db, 'business', null)).toEqual({ name: 'Studio', email: 'me@studio.test' });
    expect(await getSetting(db, 'prefs', null)).toMatchObject({ timeDisplay: 'decimal', dateFormat: 'dmy', numberFormat: 'space' });
    expect(await getSetting(db, 'weekStartsOn', null)).toBe(0);
    expect(await getSetting(db, 'harvestPrefsTaken', null)).toBe(true);
    // Latest by issue date is INV-0042; no invoices made here, so the prefix and digits follow Harvest.
    expect(await getSetting(db, 'invoiceDefaults', null)).toEqual({ prefix: 'INV-', nextNumber: 43, digits: 4 });

    const tables = engine.exec("select name from sqlite_master where type = 'table'")[0]!.values.map((v) => String(v[0]));
    for (const table of tables) {
      const columns = engine.exec(`pragma table_info(${table})`)[0]!.values.map((v) => String(v[1]));
      for (const column of columns) {
        const found = engine.exec(`select count(*) from "${table}" where cast("${column}" as text) like ?`, [`%${token}%`]);
        expect(found[0]!.values[0]![0], `${table}.${column}`).toBe(0);
      }
    }
  });

  test('a second import adds nothing, counts updates, and a client deleted here stays gone', async () => {
    harvest.seed(fullAccount());
    await run();
    const before = await snapshot();
    await db.run('delete from clients where harvest_id = 13');
    await setSetting(db, 'business', { name: 'Mine' });
    await setSetting(db, 'prefs', { timeDisplay: 'hmm' });
    clock.advance(60_000);
    const second = await run();
    expect(second.updated).toBeGreaterThan(0);
    expect(await harvestIds('clients')).toEqual([11, 12]);
    const after = await snapshot();
    expect({ ...after, clients: [] }).toEqual({ ...before, clients: [] });
    // Preferences are taken once; a business name set here stays.
    expect(await getSetting(db, 'prefs', null)).toEqual({ timeDisplay: 'hmm' });
    expect(await getSetting(db, 'business', null)).toEqual({ name: 'Mine' });
  });

  test('records without a valid day are left out and counted apart, not stored on no day', async () => {
    const { spent_date: _, ...noDay } = entry(90, '', 2);
    harvest.seed(
      fullAccount({
        time_entries: [entry(81, '2026-01-05', 1), noDay, entry(91, 'abc', 3), entry(92, '2026-02-30', 1)],
        invoices: [
          { id: 51, client: { id: 11 }, number: 'INV-0040', issue_date: '2026-01-05', due_date: 'soon', state: 'open' },
          { id: 56, client: { id: 11 }, number: 'INV-0041', state: 'open' },
        ],
        estimates: [{ id: 61, client: { id: 11 }, number: 'EST-1', issue_date: 7, state: 'sent' }],
        expenses: [{ id: 101, user: { id: 1 }, project: { id: 31 }, expense_category: { id: 91 }, spent_date: null, total_cost: 20 }],
      }),
    );
    const stats = await run();
    expect([stats.timeEntries, stats.seconds, stats.invoices, stats.estimates, stats.expenses, stats.undated]).toEqual([1, 3600, 1, 0, 0, 6]);
    expect(await harvestIds('time_entries')).toEqual([81]);
    expect(await harvestIds('invoices')).toEqual([51]);
    expect(await harvestIds('estimates')).toEqual([]);
    expect(await harvestIds('expenses')).toEqual([]);
    expect(await rows('select issue_date, due_date from invoices')).toEqual([{ issue_date: '2026-01-05', due_date: '2026-01-05' }]);
  });

  test('a stop raised after the first invoice page', async () => {
    harvest.seed(fullAccount());
    const stop = new AbortController();
    let invoicePages = 0;
    const failure = await run((p) => {
      if (p.step === 'Invoices' && p.done > 0 && ++invoicePages === 1) stop.abort();
    }, stop.signal).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ImportStoppedError);
    expect((failure as Error).name).toBe('ImportStoppedError');
    expect(await harvestIds('projects')).toEqual([31, 32]);
    expect(await harvestIds('invoices')).toEqual([51, 52, 53]);
    expect(await harvestIds('time_entries')).toEqual([]);
    expect(await getSetting(db, 'invoiceDefaults', null)).toBe(null);
    for (const key of ['lastImportAt', 'welcomeDone', 'lastTotalsCheck']) expect(await getSetting(db, key, 'unset'), key).toBe('unset');
    expect(harvest.requestsTo('invoices').length).toBe(1);
  });

  test('the token user among three: only their own time, no totals check', async () => {
    harvest.seed(fullAccount({ users: [me, { id: 2 }, { id: 3 }] }));
    const stats = await run();
    expect(stats.skippedOthers).toBe(true);
    expect(stats.totalsCheck).toBe(null);
    expect(await getSetting(db, 'lastTotalsCheck', 'unset')).toBe(null);
    expect(harvest.requestsTo('reports/uninvoiced')).toEqual([]);
    expect(await harvestIds('time_entries')).toEqual([81, 82, 83, 84, 85, 86, 87]);
  });

  test('a 403 on estimates skips that step; invoices that named one stay unlinked', async () => {
    harvest.seed(fullAccount());
    harvest.fault('estimates', { status: 403 });
    const stats = await run();
    expect(stats.skipped).toEqual(['Estimates']);
    expect(await rows('select estimate_id from invoices where harvest_id = 52')).toEqual([{ estimate_id: null }]);
    expect(stats.timeEntries).toBe(7);
  });
});

describe('numbering', () => {
  const invoices = (numbers: [string, string][]) =>
    numbers.map(([number, issue_date], i) => ({ id: 500 + i, client: { id: 11 }, number, issue_date, state: 'open' }));

  test.each<[string, [string, string][], boolean, Record<string, unknown> | null, Record<string, unknown> | null]>([
    ['continues after Harvest', [['INV-0042', '2026-02-01'], ['INV-0007', '2026-01-01']], false, { prefix: 'INV-', nextNumber: 1, digits: 4 }, { prefix: 'INV-', nextNumber: 43, digits: 4 }],
    ['local invoices, same prefix, already past', [['INV-0042', '2026-02-01']], true, { prefix: 'INV-', nextNumber: 50 }, { prefix: 'INV-', nextNumber: 50 }],
    ['local invoices, same prefix, behind', [['INV-0042', '2026-02-01']], true, { prefix: 'INV-', nextNumber: 3, notes: 'x' }, { prefix: 'INV-', nextNumber: 43, notes: 'x' }],
    ['local invoices, another prefix', [['INV-0042', '2026-02-01']], true, { prefix: 'A-', nextNumber: 3 }, { prefix: 'A-', nextNumber: 3 }],
    ['a bare number', [['7', '2026-02-01']], false, null, { prefix: '', nextNumber: 8, digits: 1 }],
    ['the later of a tie wins', [['2024-0042', '2026-02-01'], ['B-3', '2026-02-01']], false, null, { prefix: 'B-', nextNumber: 4, digits: 1 }],
    ['the highest of the prefix counts', [['INV-0042', '2026-02-01'], ['INV-0100', '2025-01-01']], false, null, { prefix: 'INV-', nextNumber: 101, digits: 4 }],
    ['no digits at the end stops it', [['INV-A', '2026-02-01'], ['INV-0042', '2026-01-01']], false, null, null],
  ])('%s', async (_, numbers, localInvoice, stored, expected) => {
    harvest.seed(account({ clients: [{ id: 11, name: 'Acme', is_active: true }], invoices: invoices(numbers) }));
    if (stored) await setSetting(db, 'invoiceDefaults', stored);
    if (localInvoice) {
      await addLocalInvoice();
    }
    await run();
    expect(await getSetting(db, 'invoiceDefaults', null)).toEqual(expected);
  });
});

describe('vanished records', () => {
  test('a time entry deleted in Harvest goes unless edited, invoiced or running', async () => {
    const entries = [entry(81, '2026-01-05', 1), entry(82, '2026-01-06', 1), entry(83, '2026-01-07', 1), entry(84, '2026-01-08', 1), entry(85, '2026-01-09', 1)];
    harvest.seed(fullAccount({ time_entries: entries, invoices: [], estimates: [] }));
    await run();
    const id = async (h: number) => (await rows('select id from time_entries where harvest_id = ?', [h]))[0]!.id as number;
    await db.run('update time_entries set updated_at = ? where id = ?', [t0 + 5, await id(82)]);
    await addLocalInvoice();
    await db.run('update time_entries set invoice_id = (select max(id) from invoices) where id = ?', [await id(83)]);
    await db.run('update time_entries set timer_started_at = ? where id = ?', [t0, await id(84)]);
    harvest.seed(fullAccount({ time_entries: [], invoices: [], estimates: [] }));
    clock.advance(60_000);
    const stats = await run();
    expect(stats.goneKept).toEqual([]);
    expect(await harvestIds('time_entries')).toEqual([82, 83, 84]);
    expect(await rows("select harvest_id from harvest_deleted where tbl = 'time_entries' order by harvest_id")).toEqual([
      { harvest_id: 81 }, { harvest_id: 85 },
    ]);
  });

  test('nothing is removed once a second Harvest user was imported', async () => {
    harvest.seed(fullAccount());
    await run();
    await setSetting(db, 'harvestUserIds', [1, 2]);
    harvest.seed(fullAccount({ time_entries: [] }));
    await run();
    expect((await harvestIds('time_entries')).length).toBe(7);
  });

  test('a list that shifts while it is read removes nothing, and the summary is told', async () => {
    harvest.seed(fullAccount());
    await run();
    // Entry 81 moves to the end once the first page was read: 84 is never seen and looks gone.
    const all = fullAccount().lists!.time_entries as ReturnType<typeof entry>[];
    const moved = [...all.slice(1, 7), all[0]!];
    harvest.seed(fullAccount({ time_entries: (params: URLSearchParams) => (params.get('page') === null ? all.slice(0, 7) : moved) }));
    const stats = await run();
    expect(stats.goneKept).toEqual(['Time entries']);
    expect(await harvestIds('time_entries')).toEqual([81, 82, 83, 84, 85, 86, 87]);
  });
});

describe('failures', () => {
  test.each<[string, Parameters<HarvestDouble['fault']>[1][], string, (e: unknown) => boolean, RegExp]>([
    ['projects', [{ status: 429, retryAfter: '0' }, { status: 429 }, { status: 429 }, { status: 429 }, { status: 429 }], 'ImportInterruptedError',
      (e) => (e as ImportInterruptedError).cause instanceof HarvestRateLimitError, /^Harvest asked Tolvar to slow down\. .*continues where it stopped\.$/],
    ['projects', [{ status: 422 }], 'ImportInterruptedError', (e) => (e as ImportInterruptedError).cause instanceof HarvestRefusedError, / What was already copied is kept\.$/],
    ['projects', [{ status: 404 }], 'ImportInterruptedError', (e) => e instanceof ImportInterruptedError, /^Lost the connection to Harvest\. What was already copied is kept\./],
    ['projects', [{ drop: true }, { drop: true }, { drop: true }, { drop: true }], 'ImportInterruptedError', (e) => e instanceof ImportInterruptedError, /^Lost the connection/],
    ['projects', [{ status: 401 }], 'HarvestAuthError', (e) => e instanceof HarvestAuthError, /^Harvest rejected this token/],
    ['users/me', [{ status: 403 }], 'HarvestPermissionError', (e) => e instanceof HarvestPermissionError, /can't see/],
  ])('%s answering %j ends the run with %s', async (path, faults, name, kind, message) => {
    harvest.seed(fullAccount());
    harvest.fault(path, ...faults);
    const failure = await run().catch((e: unknown) => e);
    expect((failure as Error).name).toBe(name);
    expect(kind(failure)).toBe(true);
    expect((failure as Error).message).toMatch(message);
    expect(String((failure as Error).message)).not.toContain(token);
    expect(await getSetting(db, 'lastImportAt', 'unset')).toBe('unset');
  });

  test('403 on users, company and contacts is passed over', async () => {
    harvest.seed(fullAccount());
    harvest.fault('users', { status: 403 });
    harvest.fault('company', { status: 403 });
    harvest.fault('contacts', { status: 403 });
    const stats = await run();
    expect(stats.skipped).toEqual([]);
    expect(stats.skippedOthers).toBe(false);
    expect(await getSetting(db, 'harvestPrefsTaken', false)).toBe(false);
  });

  test('an interrupted page is absent whole; a later run equals an uninterrupted one', async () => {
    const reference = await openTestDb({ now: t0 });
    harvest.seed(fullAccount());
    await runHarvestImport({ db: reference.db, clock: reference.clock, client });
    const fresh = db;
    db = reference.db;
    const expected = await snapshot();
    db = fresh;

    harvest.seed(fullAccount());
    harvest.fault('time_entries?page=2', { drop: true }, { drop: true }, { drop: true }, { drop: true });
    expect(await run().catch((e: unknown) => (e as Error).name)).toBe('ImportInterruptedError');
    expect(await harvestIds('time_entries')).toEqual([81, 82, 83]);
    expect(waits).toEqual([1000, 2000, 4000]);

    // A page whose write fails part way leaves none of its rows.
    engine.run(
      'create temp trigger fail_fifth before insert on time_entries when (select count(*) from time_entries) >= 5 ' +
        "begin select raise(abort, 'disk full'); end",
    );
    harvest.seed(fullAccount());
    const broken = (await run().catch((e: unknown) => e)) as Error;
    expect(broken.message).toMatch(/disk full/);
    expect(broken).not.toBeInstanceOf(ImportInterruptedError);
    expect(await harvestIds('time_entries')).toEqual([81, 82, 83]);
    engine.run('drop trigger fail_fifth');

    harvest.seed(fullAccount());
    await run();
    expect(await snapshot()).toEqual(expected);
  });
});

describe('the totals check', () => {
  const report = (results: unknown[]) => () => results;
  const withExpense = (dollars: number) => [
    { id: 101, user: { id: 1 }, project: { id: 31 }, expense_category: { id: 91 }, spent_date: '2026-03-01', total_cost: dollars, billable: true },
  ];

  test.each<[string, unknown[], number, boolean]>([
    ['a cent apart matches', [{ project_id: 31, currency: 'USD', uninvoiced_amount: 1000.0 }], 0.01, true],
    ['two cents apart does not', [{ project_id: 31, currency: '', uninvoiced_amount: 1000.0 }], 0.02, false],
  ])('%s', async (_, results, expense, matches) => {
    harvest.seed(
      fullAccount({ invoices: [], estimates: [], expenses: withExpense(expense), time_entries: [entry(81, '2026-03-01', 10)], 'reports/uninvoiced': report(results) }),
    );
    const stats = await run();
    expect(stats.totalsCheck).toEqual({ matches, harvest: { USD: 100000 }, tolvar: { USD: 100000 + expense * 100 } });
  });

  test('a currency only here does not match', async () => {
    harvest.seed(fullAccount({ invoices: [], estimates: [], expenses: [], time_entries: [entry(81, '2026-03-01', 0.05)] }));
    const stats = await run();
    expect(stats.totalsCheck).toEqual({ matches: false, harvest: {}, tolvar: { USD: 500 } });
  });

  test('800 days of time are read in three windows; a fixed fee counts once', async () => {
    harvest.seed(
      fullAccount({
        invoices: [], estimates: [], expenses: [],
        time_entries: [entry(81, '2024-01-01', 1, { billable: false })],
        'reports/uninvoiced': report([{ project_id: 32, currency: 'EUR', uninvoiced_amount: 500, uninvoiced_expenses: 2 }]),
      }),
    );
    const stats = await run();
    const windows = harvest.requestsTo('reports/uninvoiced').map((r) => [r.query.find(([k]) => k === 'from')?.[1], r.query.find(([k]) => k === 'to')?.[1]]);
    const today = clock.today().replaceAll('-', '');
    expect(windows).toEqual([['20240101', '20241230'], ['20241231', '20251230'], ['20251231', today]]);
    expect(stats.totalsCheck?.harvest).toEqual({ EUR: 50000 + 200 + 200 });
  });

  test('a failed report gives no check and the run goes on', async () => {
    harvest.seed(fullAccount());
    harvest.fault('reports/uninvoiced', { status: 500 }, { status: 500 }, { status: 500 }, { status: 500 });
    const stats = await run();
    expect(stats.totalsCheck).toBe(null);
    expect(await getSetting(db, 'lastImportAt', null)).toBe(t0);
  });
});

test('countNotImportable reads every invoice page', async () => {
  harvest.seed(fullAccount());
  expect(await countNotImportable(client)).toEqual({ recurringSchedules: 2, retainers: 1, invoicePdfs: 3 });
  expect(harvest.requestsTo('invoices').length).toBe(2);
});

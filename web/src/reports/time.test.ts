import { beforeEach, describe, expect, it } from 'vitest';
import { setSetting } from '../lib/settings-store';
import type { DbHandle, SqlParam } from '../platform/types';
import { openTestDb } from '../seed/testing';
import { december, reportBook, type ReportBook } from './test-fixture';
import { dailySeries, detailedTimeReport, fillWeekGaps, groupDifferenceText, monthlySeries, timeFilterSql, type TimeFilters, timeReport, uninvoicedReport } from './time';

describe('timeFilterSql', () => {
  const range = { from: '2026-12-01', to: '2026-12-31' };
  it.each([
    ['no filters', {}, 'e.spent_date between ? and ?', []],
    ['a client', { clientId: 4 }, 'e.spent_date between ? and ? and p.client_id = ?', [4]],
    [
      'a project, billable',
      { projectId: 9, billable: true },
      'e.spent_date between ? and ? and e.project_id = ? and e.billable = 1',
      [9],
    ],
    ['not billable', { billable: false }, 'e.spent_date between ? and ? and e.billable = 0', []],
    ['every filter', { clientId: 1, projectId: 2, billable: true }, 'e.spent_date between ? and ? and p.client_id = ? and e.project_id = ? and e.billable = 1', [1, 2]],
  ])('%s', (_name, filters, sql, more) => {
    expect(timeFilterSql(range, filters)).toEqual({ sql, params: [range.from, range.to, ...more] });
  });
});

describe('series', () => {
  const week = (w: string, seconds = 3600) => ({ week: w, seconds, billableSeconds: seconds / 2 });
  it.each([
    ['none', [], []],
    ['one week stays alone', [week('2026-12-07')], [week('2026-12-07')]],
    [
      'the first and fourth week give four, the middle two empty',
      [week('2026-11-16'), week('2026-12-07', 7200)],
      [week('2026-11-16'), week('2026-11-23', 0), week('2026-11-30', 0), week('2026-12-07', 7200)],
    ],
  ])('fillWeekGaps: %s', (_name, weeks, filled) => {
    expect(fillWeekGaps(weeks)).toEqual(filled);
  });

  const entries = [
    { day: '2026-12-01', seconds: 60, billable: true },
    { day: '2026-12-01', seconds: 30, billable: false },
    { day: '2026-12-31', seconds: 10, billable: true },
    { day: '2026-11-30', seconds: 99, billable: true },
  ];
  it.each([
    ['31 days give 31', { from: '2026-12-01', to: '2026-12-31' }, 31],
    ['32 days give none', { from: '2026-11-30', to: '2026-12-31' }, 0],
    ['one day', { from: '2026-12-31', to: '2026-12-31' }, 1],
    ['a backward range gives none', { from: '2026-12-31', to: '2026-12-01' }, 0],
    ['all time gives none', { from: '1900-01-01', to: '2999-12-31' }, 0],
  ])('dailySeries: %s', (_name, range, count) => {
    expect(dailySeries(range, entries)).toHaveLength(count);
  });

  it('dailySeries adds each entry to its day, billable apart, and counts none outside the range', () => {
    const days = dailySeries({ from: '2026-12-01', to: '2026-12-31' }, entries);
    expect(days[0]).toEqual({ day: '2026-12-01', seconds: 90, billableSeconds: 60 });
    expect(days[1]).toEqual({ day: '2026-12-02', seconds: 0, billableSeconds: 0 });
    expect(days[30]).toEqual({ day: '2026-12-31', seconds: 10, billableSeconds: 10 });
    expect(days.reduce((sum, d) => sum + d.seconds, 0)).toBe(100);
  });

  it('monthlySeries sums each month, billable apart, and fills the months between over a new year', () => {
    expect(monthlySeries([])).toEqual([]);
    expect(monthlySeries([...entries, { day: '2027-02-03', seconds: 5, billable: false }])).toEqual([
      { month: '2026-11', seconds: 99, billableSeconds: 99 },
      { month: '2026-12', seconds: 100, billableSeconds: 70 },
      { month: '2027-01', seconds: 0, billableSeconds: 0 },
      { month: '2027-02', seconds: 5, billableSeconds: 0 },
    ]);
  });
});

describe('time reports on an empty database', () => {
  it('gives no rows, zero totals, no weeks and a day list of zeros', async () => {
    const { db } = await openTestDb();
    const report = await timeReport(db, december, 'client');
    expect(report.rows).toEqual([]);
    expect(report.totals).toEqual({ seconds: 0, billableSeconds: 0, billableCents: {} });
    expect(report.byWeek).toEqual([]);
    expect(report.byDay).toHaveLength(31);
    expect(report.byDay.every((d) => d.seconds === 0 && d.billableSeconds === 0)).toBe(true);
    expect(await detailedTimeReport(db, december)).toEqual([]);
    expect(await uninvoicedReport(db, december)).toEqual([]);
  });
});

describe('time reports on a book of work', () => {
  let db: DbHandle;
  let book: ReportBook;

  beforeEach(async () => {
    ({ db } = await openTestDb());
    book = await reportBook(db);
  });

  it('groups by client, values each currency on its own and sorts by time', async () => {
    const report = await timeReport(db, december, 'client');
    expect(report.rows).toEqual([
      // Running, billed-elsewhere, invoiced, fixed-fee and rate-less time all count as tracked time. The invoiced
      // hour is worth its line (123.45); the rest what the builder would bill, each entry rounded up to the
      // quarter hour: the two short Site entries 1 h (123.45), the running and the billed-elsewhere hours
      // 246.90, Launch's hour 100.00.
      { key: String(book.acme), label: 'Acme', color: '#C98512', seconds: 20600, billableSeconds: 17000, billableCents: { USD: 59380 } },
      { key: String(book.tokyo), label: 'Tokyo KK', color: '#4F74B3', seconds: 5400, billableSeconds: 5400, billableCents: { JPY: 18500 } },
      // An archived client's time is reported like any other.
      { key: String(book.old), label: 'Old Co', color: '#2E8A76', seconds: 3600, billableSeconds: 3600, billableCents: { USD: 10000 } },
      // No colour of its own, so none in the row; two minutes billed as half an hour.
      { key: String(book.berlin), label: 'Berlin GmbH', seconds: 120, billableSeconds: 120, billableCents: { EUR: 6173 } },
    ]);
    expect(report.totals).toEqual({ seconds: 29720, billableSeconds: 26120, billableCents: { USD: 69380, JPY: 18500, EUR: 6173 } });
  });

  it('values time over the sums per task and rate, and a rate-less row has billable time but no amount', async () => {
    const report = await timeReport(db, { from: '2026-12-14', to: '2026-12-15' }, 'task', { projectId: book.site });
    // As the builder bills them: each 1,000 s rounded up to half an hour, the two together 1 h.
    expect(report.rows).toEqual([
      { key: String(book.design), label: 'Design', seconds: 2000, billableSeconds: 2000, billableCents: { USD: 12345 } },
      { key: String(book.build), label: 'Build', seconds: 600, billableSeconds: 600, billableCents: {} },
    ]);
  });

  it('labels projects with their client and breaks ties by name', async () => {
    const report = await timeReport(db, { from: '2026-12-14', to: '2026-12-14' }, 'project', { clientId: book.acme, billable: false });
    expect(report.rows.map((r) => [r.label, r.seconds])).toEqual([['Internal (Acme)', 3600]]);
    const tied = await timeReport(db, { from: '2026-12-14', to: '2026-12-14' }, 'project', { clientId: book.acme });
    expect(tied.rows.map((r) => [r.label, r.seconds])).toEqual([
      ['Internal (Acme)', 3600],
      ['Launch (Acme)', 3600],
      ['Site (Acme)', 1600],
    ]);
  });

  it('counts weeks by the week-start setting, fills the gaps between them and lists the days', async () => {
    const monday = await timeReport(db, december, 'client');
    expect(monday.byWeek).toEqual([
      { week: '2026-11-30', seconds: 12720, billableSeconds: 12720 },
      { week: '2026-12-07', seconds: 0, billableSeconds: 0 },
      { week: '2026-12-14', seconds: 17000, billableSeconds: 13400 },
    ]);
    expect(monday.byDay.find((d) => d.day === '2026-12-14')).toEqual({ day: '2026-12-14', seconds: 8800, billableSeconds: 5200 });
    await setSetting(db, 'weekStartsOn', 0);
    const sunday = await timeReport(db, december, 'client');
    expect(sunday.byWeek.map((w) => w.week)).toEqual(['2026-11-29', '2026-12-06', '2026-12-13']);
    expect((await timeReport(db, { from: '2026-11-30', to: '2026-12-31' }, 'client')).byDay).toEqual([]);
  });

  it('lists each entry with its invoice hours, its share of the amount and its invoice', async () => {
    const rows = await detailedTimeReport(db, { from: '2026-12-14', to: '2026-12-15' }, { projectId: book.site });
    const short = { client: 'Acme', project: 'Site', notes: '', currency: 'USD', invoice: '' };
    const entry = { difference: false };
    expect(rows).toEqual([
      // Each Design entry is counted as a quarter hour rounded up: 0.5 h × 123.45 = 61.73, to the cent.
      { ...short, ...entry, date: '2026-12-14', task: 'Design', hours: 0.28, seconds: 1000, billable: true, rateCents: 12345, amountCents: 6173, countedSeconds: 1800 },
      { ...short, ...entry, date: '2026-12-14', task: 'Build', hours: 0.17, seconds: 600, billable: true, rateCents: null, amountCents: 0, countedSeconds: 900 },
      { ...short, ...entry, date: '2026-12-15', task: 'Design', hours: 0.28, seconds: 1000, billable: true, rateCents: 12345, amountCents: 6173, countedSeconds: 1800 },
      // The builder bills the two as 1 h × 123.45: the cent it takes off stands on its own line.
      {
        ...short,
        date: '',
        task: 'Design',
        notes: groupDifferenceText,
        hours: 0,
        seconds: 0,
        billable: true,
        rateCents: null,
        amountCents: -1,
        countedSeconds: null,
        difference: true,
      },
    ]);
    const [invoiced] = await detailedTimeReport(db, { from: '2026-12-02', to: '2026-12-02' });
    expect(invoiced).toMatchObject({ invoice: 'INV-0001', amountCents: 12345 });
    // A rate on time that is not billable brings no amount.
    const [internal] = await detailedTimeReport(db, december, { projectId: book.internal });
    expect(internal).toMatchObject({ billable: false, rateCents: 8000, amountCents: 0 });
  });

  it('finds the work still to invoice, rounding each entry up, with the open fixed fees', async () => {
    const usd = { currency: 'USD', expensesCents: 0 };
    expect(await uninvoicedReport(db, december)).toEqual([
      // The fee less the sent and the draft fee lines; its time is never billed by the hour, its expenses are.
      { ...usd, projectId: book.launch, client: 'Acme', project: 'Launch', seconds: 0, amountCents: 200000, expensesCents: 4000 },
      // Two 1,000 s entries become 30 minutes each, 600 s a quarter hour without a rate; running,
      // billed-elsewhere and invoiced time stay out, and so do the invoiced and the unbillable expenses.
      { ...usd, projectId: book.site, client: 'Acme', project: 'Site', seconds: 4500, amountCents: 12345, expensesCents: 2500 },
      // Two entries of a minute count as half an hour.
      { projectId: book.shop, client: 'Berlin GmbH', project: 'Shop', currency: 'EUR', seconds: 1800, amountCents: 6173, expensesCents: 700 },
      { ...usd, projectId: book.legacy, client: 'Old Co', project: 'Legacy', seconds: 3600, amountCents: 10000 },
      { projectId: book.app, client: 'Tokyo KK', project: 'App', currency: 'JPY', seconds: 5400, amountCents: 18500, expensesCents: 0 },
    ]);
    // With no work in the range the open fee is still listed.
    expect(await uninvoicedReport(db, { from: '2025-01-01', to: '2025-01-31' })).toEqual([
      { ...usd, projectId: book.launch, client: 'Acme', project: 'Launch', seconds: 0, amountCents: 200000 },
    ]);
  });
});

describe("the time report's sums per project, task and rate", () => {
  // The statement as it read over the entries themselves, joined first: the reference the
  // statement over the sums the writes keep must answer like, group for group and day for day.
  const joinedFirst = (key: string, label: string, color: string, where: string) =>
    `select ${key} as key, ${label} as label, ${color} as color, c.currency, coalesce(e.rate_cents, 0) as rate, ` +
    'sum(e.seconds) as seconds, sum(case when e.billable = 1 then e.seconds else 0 end) as billable_seconds ' +
    `from time_entries e join projects p on p.id = e.project_id join clients c on c.id = p.client_id join tasks t on t.id = e.task_id ` +
    `where ${where} group by ${key}, c.currency, e.project_id, e.task_id, coalesce(e.rate_cents, 0)`;
  const daysJoined = (where: string) =>
    'select e.spent_date as day, sum(e.seconds) as seconds, sum(case when e.billable = 1 then e.seconds else 0 end) as billable_seconds ' +
    'from time_entries e join projects p on p.id = e.project_id join clients c on c.id = p.client_id join tasks t on t.id = e.task_id ' +
    `where ${where} group by e.spent_date`;
  /** The report's one statement, split into its groups and its days as the references answer them. */
  const parts = (rows: readonly Record<string, unknown>[]) => ({
    groups: sorted(rows.filter((r) => r.day === null).map(({ day: _, ...g }) => g)),
    days: sorted(rows.filter((r) => r.day !== null).map((r) => ({ day: r.day, seconds: r.seconds, billable_seconds: r.billable_seconds }))),
  });
  async function compare(db: DbHandle, grouping: keyof typeof groupings, range: { from: string; to: string }, filter: TimeFilters) {
    const [key, label, color] = groupings[grouping];
    const sent: [string, readonly SqlParam[]][] = [];
    const recording: DbHandle = { ...db, all: (sql, params = []) => (sent.push([sql, params]), db.all(sql, params)) };
    await timeReport(recording, range, grouping, filter);
    const [sql, params] = sent.find(([text]) => text.includes(' g.rate'))!;
    const where = timeFilterSql(range, filter);
    const reference = {
      groups: sorted(await db.all(joinedFirst(key, label, color, where.sql), where.params)),
      days: sorted(await db.all(daysJoined(where.sql), where.params)),
    };
    expect(parts(await db.all(sql, params)), `${grouping} ${JSON.stringify(range)} ${JSON.stringify(filter)}`).toEqual(reference);
    return reference.groups.length + reference.days.length;
  }
  const groupings = {
    client: ['c.id', 'c.name', 'c.color'],
    project: ['p.id', "p.name || ' (' || c.name || ')'", 'c.color'],
    task: ['t.id', 't.name', 'null'],
  } as const;
  const sorted = (rows: readonly object[]) => rows.map((r) => JSON.stringify(r)).sort();

  it('answers as the statement joined first, for every grouping and filter, a running timer and rates of none', async () => {
    const { db } = await openTestDb();
    const book = await reportBook(db);
    // More rates on one project and task: 0, none and two others, billable and not.
    await db.run(
      'insert into time_entries(project_id, task_id, spent_date, seconds, billable, rate_cents) values ' +
        "(?, ?, '2026-12-20', 900, 1, 0), (?, ?, '2026-12-21', 800, 1, null), (?, ?, '2026-12-22', 700, 0, 9000), (?, ?, '2026-11-02', 600, 1, 9000)",
      [book.site, book.design, book.site, book.design, book.site, book.build, book.shop, book.build],
    );
    const ranges = [december, { from: '2026-11-01', to: '2026-12-31' }, { from: '2027-01-01', to: '2027-12-31' }];
    const filters = [{}, { clientId: book.acme }, { clientId: book.old }, { projectId: book.site }, { billable: true }, { billable: false }, { clientId: book.acme, projectId: book.shop }];
    let compared = 0;
    for (const grouping of Object.keys(groupings) as (keyof typeof groupings)[]) {
      for (const range of ranges) {
        for (const filter of filters) compared += await compare(db, grouping, range, filter);
      }
    }
    // The cases are not all empty.
    expect(compared).toBeGreaterThan(100);
  });

  it('reads a range of years from the sums alone, by day, never the entries', async () => {
    const { db } = await openTestDb();
    const sent: string[] = [];
    const recording: DbHandle = { ...db, all: (sql, params = []) => (sent.push(sql), db.all(sql, params)) };
    await timeReport(recording, { from: '2016-01-01', to: '2026-12-31' }, 'client', { billable: true });
    const [sql] = sent.filter((text) => text.includes('time_day_sums'));
    const plan = await db.all<{ detail: string }>(`explain query plan ${sql!}`, Array(sql!.split('?').length - 1).fill(null));
    // Once for the groups and once for the days, each by its range of days.
    const byDay = expect.stringMatching(/^SEARCH e USING PRIMARY KEY \(spent_date>\? AND spent_date<\?\)/);
    expect(plan.map((p) => p.detail).filter((d) => / e\b/.test(d))).toEqual([byDay, byDay]);
    // What the time is worth reads the entries from their indexes alone.
    for (const text of sent.filter((t) => t.includes('time_entries'))) {
      const entriesPlan = await db.all<{ detail: string }>(`explain query plan ${text}`, Array(text.split('?').length - 1).fill(null));
      const reads = entriesPlan.map((p) => p.detail).filter((d) => / e\b/.test(d));
      expect(reads.length).toBeGreaterThan(0);
      for (const read of reads) expect(read, text).toMatch(/^SEARCH e USING COVERING INDEX te_(report|invoice)\b/);
    }
  });

  it('keeps the sums through random writes of years, as the entries themselves add up', async () => {
    const { db } = await openTestDb();
    const book = await reportBook(db);
    const projects = [book.site, book.shop, book.legacy, book.app, book.internal];
    const tasks = [book.design, book.build];
    let x = 104729;
    const pick = (n: number) => Math.floor((x = (x * 1103515245 + 12345) % 2 ** 31) / 65536) % n;
    const day = () => `20${17 + pick(10)}-${String(1 + pick(12)).padStart(2, '0')}-${String(1 + pick(28)).padStart(2, '0')}`;
    const rate = () => [null, 0, 9000, 12345][pick(4)]!;
    for (let i = 0; i < 400; i += 1) {
      await db.run('insert into time_entries(project_id, task_id, spent_date, seconds, billable, rate_cents) values (?, ?, ?, ?, ?, ?)', [
        projects[pick(5)]!, tasks[pick(2)]!, day(), pick(30_000), pick(3) === 0 ? 0 : 1, rate(),
      ]);
    }
    // Every kind of change the pages, sync's merge and the imports make: each column summed by,
    // several rows at once, notes alone, deletes of one and of many.
    const ids = (await db.all<{ id: number }>('select id from time_entries order by id')).map((r) => r.id);
    for (let i = 0; i < 300; i += 1) {
      const id = ids[pick(ids.length)]!;
      switch (pick(7)) {
        case 0: await db.run('update time_entries set spent_date = ? where id = ?', [day(), id]); break;
        case 1: await db.run('update time_entries set seconds = ? where id = ?', [pick(30_000), id]); break;
        case 2: await db.run('update time_entries set billable = 1 - billable, rate_cents = ? where id = ?', [rate(), id]); break;
        case 3: await db.run('update time_entries set project_id = ?, task_id = ? where id = ?', [projects[pick(5)]!, tasks[pick(2)]!, id]); break;
        case 4: await db.run("update time_entries set notes = 'moved' where id = ?", [id]); break;
        case 5: await db.run('delete from time_entries where id = ?', [id]); break;
        default: await db.run('update time_entries set seconds = seconds + 60 where spent_date like ?', [`20${17 + pick(10)}-0%`]);
      }
    }
    await db.run("delete from time_entries where spent_date like '2019-%'");
    // No sum outlives its last entry.
    expect(await db.all('select count(*) as n from time_day_sums where entries <= 0')).toEqual([{ n: 0 }]);
    const ranges = [{ from: '2000-01-01', to: '2100-12-31' }, { from: '2019-01-01', to: '2021-06-15' }, { from: '2026-12-01', to: '2026-12-31' }];
    const filters: TimeFilters[] = [{}, { clientId: book.acme }, { projectId: book.shop }, { billable: false }];
    let compared = 0;
    for (const grouping of Object.keys(groupings) as (keyof typeof groupings)[]) {
      for (const range of ranges) {
        for (const filter of filters) compared += await compare(db, grouping, range, filter);
      }
    }
    expect(compared).toBeGreaterThan(1000);
    // And the report's figures over all the years are those of the plain statements, to the cent.
    const all = await timeReport(db, ranges[0]!, 'project');
    const [plain] = await db.all<{ seconds: number; billable: number }>(
      'select sum(seconds) as seconds, sum(case when billable = 1 then seconds else 0 end) as billable from time_entries',
    );
    expect([all.totals.seconds, all.totals.billableSeconds]).toEqual([plain!.seconds, plain!.billable]);
    expect(all.byMonth.reduce((n, m) => n + m.seconds, 0)).toBe(plain!.seconds);
  });
});

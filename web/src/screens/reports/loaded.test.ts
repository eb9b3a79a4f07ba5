import { describe, expect, it } from 'vitest';
import { openTestDb } from '../../seed/testing';
import { defaultParams, type ReportParams } from '../../reports/choices';
import { loadReports, reportCsv, weeklyAverage, type TabData } from './loaded';
import type { TimeReportRow } from '../../reports/time';
import { december, reportBook, reportDay } from '../../reports/test-fixture';

const params = (patch: Partial<ReportParams> = {}): ReportParams => ({ ...defaultParams(reportDay), ...patch });
const file = (...lines: string[]) => `\uFEFF${lines.map((l) => `${l}\r\n`).join('')}`;
const row = (label: string, seconds: number, billableSeconds: number, billableCents: Record<string, number>): TimeReportRow => ({
  key: label,
  label,
  seconds,
  billableSeconds,
  billableCents,
});
const time = (rows: TimeReportRow[]): TabData => ({
  tab: 'time',
  report: { rows, totals: { seconds: 0, billableSeconds: 0, billableCents: {} }, byWeek: [], byDay: [], byMonth: [] },
  uninvoiced: [],
});

describe('CSV texts', () => {
  it.each([
    ['an empty time report has its headings', time([]), params(), file('Client,Hours,Billable hours,Billable amount,Currency')],
    [
      'a time row per currency in the order added, label on each, hours on the first only; none gives 0.00 and no currency',
      time([row('=SUM(A1:A3)', 5454, 54, { EUR: 12345, USD: -5 }), row('Quiet', 3600, 0, {})]),
      params({ groupBy: 'task' }),
      file(
        'Task,Hours,Billable hours,Billable amount,Currency',
        "'=SUM(A1:A3),1.52,0.02,123.45,EUR",
        "'=SUM(A1:A3),,,-0.05,USD",
        'Quiet,1.00,0.00,0.00,',
      ),
    ],
    ['an empty detailed report is the mark and one line end', { tab: 'detailed', rows: [] }, params(), '\uFEFF\r\n'],
    [
      'detailed rows',
      {
        tab: 'detailed',
        rows: [
          { date: '2026-12-07', client: 'Acme', project: 'Site', task: 'Design', notes: 'Call, "quick"', hours: 1.5, seconds: 5400, billable: true, rateCents: 12345, amountCents: 18518, currency: 'USD', invoice: 'INV-1', countedSeconds: 5400, difference: false },
          { date: '2026-12-08', client: 'Acme', project: 'Site', task: 'Admin', notes: '', hours: 0.01, seconds: 20, billable: false, rateCents: null, amountCents: 0, currency: 'USD', invoice: '', countedSeconds: null, difference: false },
          { date: '2026-12-09', client: 'Acme', project: 'Site', task: 'Design', notes: '', hours: 0.12, seconds: 420, billable: true, rateCents: 12000, amountCents: 3000, currency: 'USD', invoice: 'INV-1', countedSeconds: 900, difference: false },
          { date: '', client: 'Acme', project: 'Site', task: '', notes: 'Difference to what the invoice billed', hours: 0, seconds: 0, billable: true, rateCents: null, amountCents: -1850, currency: 'USD', invoice: 'INV-1', countedSeconds: null, difference: true },
        ],
      },
      params(),
      // The counted hours come after the columns files already had, so those keep their places.
      file(
        'Date,Client,Project,Task,Notes,Hours,Billable,Rate,Amount,Currency,Invoice,Counted hours',
        '2026-12-07,Acme,Site,Design,"Call, ""quick""",1.5,Yes,123.45,185.18,USD,INV-1,1.5',
        '2026-12-08,Acme,Site,Admin,,0.01,No,,0.00,USD,,',
        '2026-12-09,Acme,Site,Design,,0.12,Yes,120.00,30.00,USD,INV-1,0.25',
        ',Acme,Site,,Difference to what the invoice billed,,Yes,,-18.50,USD,INV-1,',
      ),
    ],
    [
      'expenses: a line per currency of the amounts, billable 0.00 when none in that currency',
      {
        tab: 'expenses',
        rows: [
          { label: 'Travel', amountCents: { USD: 2500, EUR: 700 }, billableCents: { USD: 2500 } },
          { label: 'Free', amountCents: {}, billableCents: {} },
        ],
      },
      params({ tab: 'expenses', xGroup: 'category' }),
      file('Category,Amount,Billable,Currency', 'Travel,25.00,25.00,USD', 'Travel,7.00,0.00,EUR'),
    ],
    [
      'uninvoiced',
      { tab: 'uninvoiced', rows: [{ projectId: 1, client: 'Acme', project: 'Site', currency: 'JPY', seconds: 900, amountCents: 300000, expensesCents: 0 }] },
      params({ tab: 'uninvoiced' }),
      file('Client,Project,Hours,Time amount,Expenses,Currency', 'Acme,Site,0.25,3000.00,0.00,JPY'),
    ],
    [
      'receivables',
      {
        tab: 'invoices',
        report: { buckets: [], rows: [{ id: 1, number: 'INV-0001', client: 'Acme', dueDate: '2026-12-15', daysOverdue: 1, balanceCents: 140000, currency: 'USD', bucket: '1–30 days' }] },
      },
      params({ tab: 'invoices' }),
      file('Invoice,Client,Due,Days overdue,Balance,Currency,Bucket', 'INV-0001,Acme,2026-12-15,1,1400.00,USD,1–30 days'),
    ],
    [
      'payments',
      {
        tab: 'payments',
        report: { rows: [{ id: 1, invoiceId: 1, number: 'INV-0001', client: 'Acme', amountCents: 50000, paidDate: '2026-12-05', method: 'Bank', notes: '+1 more', currency: 'USD' }], totals: {} },
      },
      params({ tab: 'payments' }),
      file('Date,Invoice,Client,Method,Amount,Currency,Notes', "2026-12-05,INV-0001,Acme,Bank,500.00,USD,'+1 more"),
    ],
    [
      'profitability, return on cost as a whole percent or empty',
      {
        tab: 'profit',
        costRateCents: null,
        report: {
          missingCostEntries: 0,
          rows: [
            { key: '1', label: 'Acme', currency: 'USD', revenueCents: 10000, costCents: 8000, profitCents: 2000, returnOnCost: 0.125, fixed: false },
            { key: '2', label: 'Tokyo', currency: 'JPY', revenueCents: 0, costCents: 0, profitCents: -300, returnOnCost: null, fixed: false },
          ],
        },
      },
      params({ tab: 'profit', pGroup: 'client' }),
      file('Client,Revenue,Costs,Profit,Return on cost %,Currency', 'Acme,100.00,80.00,20.00,13,USD', 'Tokyo,0.00,0.00,-3.00,,JPY'),
    ],
    [
      'budget: cents for fees, hours otherwise',
      {
        tab: 'budget',
        rows: [
          { projectId: 1, project: 'Site', client: 'Acme', currency: 'USD', by: 'hours', used: 5454, budget: 36000, ratio: 0.1515, level: 'ok', alertPct: null, monthly: false },
          { projectId: 2, project: 'Shop', client: 'Berlin', currency: 'EUR', by: 'fees', used: 150000, budget: 100000, ratio: 1.5, level: 'over', alertPct: null, monthly: false },
        ],
      },
      params({ tab: 'budget' }),
      file('Client,Project,Budget by,Used,Budget,Percent', 'Acme,Site,hours,1.52,10.00,15', 'Berlin,Shop,fees,1500.00,1000.00,150'),
    ],
  ] as [string, TabData, ReportParams, string][])('%s', (_name, data, p, text) => {
    expect(reportCsv(data, p)).toBe(text);
  });
});

describe('weeklyAverage', () => {
  const w = (week: string, seconds: number) => ({ week, seconds, billableSeconds: 0 });
  it.each([
    ['this week, ended today: one week', 36000, { from: '2026-12-14', to: '2026-12-20' }, [w('2026-12-14', 36000)], '10.0'],
    ['a month up to today: 16 days are three weeks', 36000, { from: '2026-12-01', to: '2026-12-31' }, [w('2026-11-30', 36000)], '3.3'],
    ['all time starts at the first week with time', 72000, { from: '1900-01-01', to: '2999-12-31' }, [w('2026-11-30', 0), w('2026-12-07', 72000)], '10.0'],
    ['a past range ends at its end', 36000, { from: '2026-10-01', to: '2026-10-14' }, [w('2026-09-28', 36000)], '5.0'],
    ['a future range counts one week', 36000, { from: '2027-01-01', to: '2027-01-31' }, [], '10.0'],
    ['no time', 0, { from: '2026-12-01', to: '2026-12-31' }, [], '0.0'],
  ])('%s', (_name, seconds, range, weeks, text) => {
    expect(weeklyAverage(seconds, range, weeks, reportDay)).toBe(text);
  });
});

describe('loadReports', () => {
  it('loads the chosen tab for the chosen range with the saved reports', async () => {
    const { db } = await openTestDb();
    await reportBook(db);
    const time = await loadReports(db, params({ preset: 'this_month' }), reportDay, december);
    expect(time.range).toMatchObject(december);
    expect(time.data.tab).toBe('time');
    if (time.data.tab !== 'time') return;
    expect(time.data.report.rows.map((r) => r.label)).toEqual(['Acme', 'Tokyo KK', 'Old Co', 'Berlin GmbH']);
    expect(time.data.uninvoiced.length).toBeGreaterThan(0);
    const budget = await loadReports(db, params({ tab: 'budget' }), reportDay, december);
    expect(budget.data.tab).toBe('budget');
  });
});

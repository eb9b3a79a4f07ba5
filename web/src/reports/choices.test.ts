import { describe, expect, it } from 'vitest';
import { openTestDb } from '../seed/testing';
import {
  applySavedReport,
  chosenRange,
  defaultParams,
  deleteSavedReport,
  listSavedReports,
  reportFileName,
  saveReport,
  savedReportName,
  type ReportParams,
} from './choices';

const today = '2026-12-16';
const base = defaultParams(today);
const p = (patch: Partial<ReportParams>): ReportParams => ({ ...base, ...patch });

describe('saved report names', () => {
  it.each([
    ['time by client', p({}), 'This week', 'Time · This week by client'],
    ['time by project', p({ groupBy: 'project' }), 'Last week', 'Time · Last week by project'],
    ['profitability by project', p({ tab: 'profit', pGroup: 'project' }), 'This year', 'Profitability · This year by project'],
    ['expenses carry no grouping', p({ tab: 'expenses', xGroup: 'client' }), 'This month', 'Expenses · This month'],
    ['receivables keep the preset label', p({ tab: 'invoices' }), 'This week', 'Receivables · This week'],
    ['custom dates', p({ tab: 'budget', preset: 'custom' }), 'Custom dates', 'Budget · Custom dates'],
  ])('%s', (_name, params, label, name) => {
    expect(savedReportName(params, label)).toBe(name);
  });
});

describe('applySavedReport', () => {
  const current = p({ tab: 'expenses', preset: 'last_month', groupBy: 'task', xGroup: 'client', pGroup: 'project', withFixed: false });
  it.each([
    ['every value good', { tab: 'time', preset: 'this_year', custom: { from: '2026-01-01', to: '2026-02-01' }, groupBy: 'project', xGroup: 'category', pGroup: 'client', withFixed: true },
      { tab: 'time', preset: 'this_year', custom: { from: '2026-01-01', to: '2026-02-01' }, groupBy: 'project', xGroup: 'category', pGroup: 'client', withFixed: true }],
    ['an unknown tab', { tab: 'ledger' }, {}],
    ['any preset text is taken', { preset: 'next_decade' }, { preset: 'next_decade' }],
    ['a preset that is no text', { preset: 3 }, {}],
    ['custom with one day missing', { custom: { from: '2026-01-01' } }, {}],
    ['custom texts are taken whole, even empty', { custom: { from: '', to: 'x' } }, { custom: { from: '', to: 'x' } }],
    ['groupBy category', { groupBy: 'category' }, {}],
    ['xGroup task', { xGroup: 'task' }, {}],
    ['pGroup task', { pGroup: 'task' }, {}],
    ['withFixed as the text "true"', { withFixed: 'true' }, {}],
    ['withFixed true', { withFixed: true }, { withFixed: true }],
    ['empty parameters', {}, {}],
  ])('%s', (_name, stored, changed) => {
    expect(applySavedReport(current, stored)).toEqual({ ...current, ...changed });
  });
});

describe('the chosen range', () => {
  const fallback = { from: '2026-11-01', to: '2026-11-30' };
  it.each([
    ['a preset', p({ preset: 'last_week' }), { key: 'last_week', label: 'Last week', from: '2026-12-07', to: '2026-12-13' }],
    ['an unknown preset is this week', p({ preset: 'next_decade' }), { key: 'this_week', label: 'This week', from: '2026-12-14', to: '2026-12-20' }],
    ['custom days', p({ preset: 'custom', custom: { from: '2026-10-02', to: '2026-10-09' } }), { key: 'custom', label: 'Custom dates', from: '2026-10-02', to: '2026-10-09' }],
    ['an empty custom day keeps the last range', p({ preset: 'custom', custom: { from: '', to: '2026-10-09' } }), { key: 'custom', label: 'Custom dates', ...fallback }],
    ['an unreadable custom day keeps the last range', p({ preset: 'custom', custom: { from: '2026-10-02', to: '2026-13-45' } }), { key: 'custom', label: 'Custom dates', ...fallback }],
  ])('%s', (_name, params, range) => {
    expect(chosenRange(today, 1, params, fallback)).toEqual(range);
  });
});

describe('file names', () => {
  const lastWeek = { from: '2026-12-07', to: '2026-12-13' };
  it.each([
    ['receivables', p({ tab: 'invoices' }), lastWeek, 'tolvar-invoices-as-of-2026-12-16.csv'],
    ['budget', p({ tab: 'budget' }), lastWeek, 'tolvar-budget-as-of-2026-12-16.csv'],
    ['time, all time', p({ groupBy: 'project' }), { from: '1900-01-01', to: '2999-12-31' }, 'tolvar-time-by-project.csv'],
    ['time, last week', p({ groupBy: 'project' }), lastWeek, 'tolvar-time-by-project-2026-12-07-to-2026-12-13.csv'],
    ['expenses', p({ tab: 'expenses', xGroup: 'category' }), lastWeek, 'tolvar-expenses-by-category-2026-12-07-to-2026-12-13.csv'],
    ['profitability', p({ tab: 'profit', pGroup: 'client' }), lastWeek, 'tolvar-profitability-by-client-2026-12-07-to-2026-12-13.csv'],
    ['detailed', p({ tab: 'detailed' }), lastWeek, 'tolvar-detailed-2026-12-07-to-2026-12-13.csv'],
    ['uninvoiced', p({ tab: 'uninvoiced' }), lastWeek, 'tolvar-uninvoiced-2026-12-07-to-2026-12-13.csv'],
    ['payments', p({ tab: 'payments' }), lastWeek, 'tolvar-payments-2026-12-07-to-2026-12-13.csv'],
  ])('%s', (_name, params, range, name) => {
    expect(reportFileName(params, range, today)).toBe(name);
  });
});

describe('saved reports in the database', () => {
  it('saves trimmed names, lists them by name whatever the case, and deletes one', async () => {
    const { db, clock } = await openTestDb();
    const beta = await saveReport(db, clock, '  beta ', base);
    await saveReport(db, clock, 'Alpha', p({ tab: 'budget' }));
    await db.run("insert into saved_reports(name, params, created_at, updated_at) values ('Gamma', 'not json', 0, 0)");
    expect(await listSavedReports(db)).toEqual([
      { id: 2, name: 'Alpha', params: p({ tab: 'budget' }) },
      { id: beta, name: 'beta', params: base },
      { id: 3, name: 'Gamma', params: {} },
    ]);
    expect((await db.all('select created_at, updated_at from saved_reports where id = ?', [beta]))[0]).toEqual({
      created_at: clock.now(),
      updated_at: clock.now(),
    });
    await deleteSavedReport(db, beta);
    expect((await listSavedReports(db)).map((r) => r.name)).toEqual(['Alpha', 'Gamma']);
  });

  it('refuses an empty name', async () => {
    const { db, clock } = await openTestDb();
    await expect(saveReport(db, clock, '   ', base)).rejects.toThrow('Give the report a name, like "Billable last month".');
    expect(await listSavedReports(db)).toEqual([]);
  });
});

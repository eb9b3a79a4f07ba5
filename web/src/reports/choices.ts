// What the reports page lets the user choose, the shortcuts that keep those
// choices, and the range and the name they stand for.

import { isDay } from '../lib/days';
import type { Clock, DbHandle } from '../platform/types';
import type { ExpenseGrouping, ProfitGrouping } from './money';
import { dateRanges, type DatePreset, type DatePresetKey, type DateRange } from './ranges';
import type { TimeGrouping } from './time';

export const reportTabs = [
  ['time', 'Time'],
  ['detailed', 'Detailed time'],
  ['expenses', 'Expenses'],
  ['uninvoiced', 'Uninvoiced'],
  ['profit', 'Profitability'],
  ['invoices', 'Receivables'],
  ['payments', 'Payments'],
  ['budget', 'Budget'],
] as const;

export type ReportTab = (typeof reportTabs)[number][0];

export const tabLabel = (tab: ReportTab): string => reportTabs.find(([key]) => key === tab)?.[1] ?? tab;

/** A grouping key as its column heading and choice: "client" → "Client". */
export const groupLabel = (key: string): string => key.charAt(0).toUpperCase() + key.slice(1);

/** Tabs that show the state of today rather than a range. */
export const asOfToday = (tab: ReportTab): boolean => tab === 'invoices' || tab === 'budget';

export interface ReportParams {
  tab: ReportTab;
  /** A preset key or "custom"; a key of another version is kept as it came. */
  preset: DatePresetKey | 'custom' | (string & {});
  custom: DateRange;
  groupBy: TimeGrouping;
  xGroup: ExpenseGrouping;
  pGroup: ProfitGrouping;
  withFixed: boolean;
}

export function defaultParams(today: string): ReportParams {
  return {
    tab: 'time',
    preset: 'this_week',
    custom: { from: `${today.slice(0, 7)}-01`, to: today },
    groupBy: 'client',
    xGroup: 'category',
    pGroup: 'client',
    withFixed: true,
  };
}

export interface SavedReport {
  id: number;
  name: string;
  /** An empty record when the stored text is not JSON. */
  params: Record<string, unknown>;
}

export async function saveReport(db: DbHandle, clock: Clock, name: string, params: ReportParams): Promise<number> {
  const trimmed = name.trim();
  if (trimmed === '') throw new Error('Give the report a name, like "Billable last month".');
  const now = clock.now();
  const { lastId } = await db.run('insert into saved_reports(name, params, created_at, updated_at) values (?, ?, ?, ?)', [
    trimmed,
    JSON.stringify(params),
    now,
    now,
  ]);
  return lastId;
}

function parseParams(text: unknown): Record<string, unknown> {
  try {
    const value: unknown = JSON.parse(String(text));
    return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export async function listSavedReports(db: DbHandle): Promise<SavedReport[]> {
  const rows = await db.all<{ id: number; name: string; params: string }>(
    'select id, name, params from saved_reports order by name collate nocase, id',
  );
  return rows.map((r) => ({ id: Number(r.id), name: String(r.name), params: parseParams(r.params) }));
}

export async function deleteSavedReport(db: DbHandle, id: number): Promise<void> {
  await db.run('delete from saved_reports where id = ?', [id]);
}

const oneOf = <T extends string>(value: unknown, allowed: readonly T[]): value is T =>
  typeof value === 'string' && (allowed as readonly string[]).includes(value);

const tabKeys = reportTabs.map(([key]) => key);

/** The stored choices over the current ones; each value only when it passes its own test. */
export function applySavedReport(current: ReportParams, stored: Record<string, unknown>): ReportParams {
  const next = { ...current };
  if (oneOf(stored.tab, tabKeys)) next.tab = stored.tab;
  if (typeof stored.preset === 'string') next.preset = stored.preset;
  const custom = stored.custom as Record<string, unknown> | null | undefined;
  if (typeof custom === 'object' && custom !== null && typeof custom.from === 'string' && typeof custom.to === 'string') {
    next.custom = { from: custom.from, to: custom.to };
  }
  if (oneOf(stored.groupBy, ['client', 'project', 'task'] as const)) next.groupBy = stored.groupBy;
  if (oneOf(stored.xGroup, ['client', 'project', 'category'] as const)) next.xGroup = stored.xGroup;
  if (oneOf(stored.pGroup, ['client', 'project'] as const)) next.pGroup = stored.pGroup;
  if (typeof stored.withFixed === 'boolean') next.withFixed = stored.withFixed;
  return next;
}

export interface ChosenRange extends DateRange {
  key: DatePresetKey | 'custom';
  label: string;
}

/**
 * The preset the choices stand for: a known key, "custom" with both days
 * readable (else the `fallback` range), and `this_week` for a key this
 * version does not know.
 */
export function chosenPreset(presets: readonly DatePreset[], params: ReportParams, fallback: DateRange): ChosenRange {
  if (params.preset === 'custom') {
    const { from, to } = params.custom;
    const range = isDay(from) && isDay(to) ? { from, to } : fallback;
    return { key: 'custom', label: 'Custom dates', from: range.from, to: range.to };
  }
  return presets.find((p) => p.key === params.preset) ?? presets[0]!;
}

export function chosenRange(today: string, weekStart: number, params: ReportParams, fallback: DateRange): ChosenRange {
  return chosenPreset(dateRanges(today, weekStart), params, fallback);
}

/** The name a saved report gets: "Time · This week by client". */
export function savedReportName(params: ReportParams, presetLabel: string): string {
  const by = params.tab === 'time' ? ` by ${params.groupBy}` : params.tab === 'profit' ? ` by ${params.pGroup}` : '';
  return `${tabLabel(params.tab)} · ${presetLabel}${by}`;
}

const allTime: DateRange = { from: '1900-01-01', to: '2999-12-31' };

/** The suggested file name of a tab's CSV file. */
export function reportFileName(params: ReportParams, range: DateRange, today: string): string {
  const base =
    params.tab === 'time'
      ? `tolvar-time-by-${params.groupBy}`
      : params.tab === 'expenses'
        ? `tolvar-expenses-by-${params.xGroup}`
        : params.tab === 'profit'
          ? `tolvar-profitability-by-${params.pGroup}`
          : `tolvar-${params.tab}`;
  if (asOfToday(params.tab)) return `${base}-as-of-${today}.csv`;
  if (range.from === allTime.from && range.to === allTime.to) return `${base}.csv`;
  return `${base}-${range.from}-to-${range.to}.csv`;
}

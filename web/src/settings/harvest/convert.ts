// Harvest's values and words turned into this program's. Harvest gives money
// and hours as plain decimal numbers and days as day texts; anything of an
// unexpected type falls back rather than failing the record.

import { multiplyRoundHalfUp } from '../../lib/money';

/** Currency units to cents, an exact half upwards (0.285 gives 29); null when not a number. */
export function amountToCents(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? multiplyRoundHalfUp(value, 100) : null;
}

/** Hours to whole seconds, rounded as amounts are; 0 when not a number. */
export function hoursToSeconds(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? multiplyRoundHalfUp(value, 3600) : 0;
}

export function toFlag(value: unknown): 0 | 1 {
  return value ? 1 : 0;
}

export function textOrEmpty(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/** A date-time text as ms since the epoch; null when it isn't one (or is the epoch itself). */
export function timeOrNull(value: unknown): number | null {
  if (typeof value !== 'string') return null;
  const ms = Date.parse(value);
  return Number.isNaN(ms) || ms === 0 ? null : ms;
}

export function numberOrNull(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

export type HarvestRecord = Record<string, unknown>;

export function isRecord(value: unknown): value is HarvestRecord {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A Harvest id: the `id` of a record, or of the reference `record[member]`; null when there is none. */
export function idOf(value: unknown, member?: string): number | null {
  const holder = member === undefined ? value : isRecord(value) ? value[member] : undefined;
  const id = isRecord(holder) ? holder.id : undefined;
  return typeof id === 'number' && Number.isSafeInteger(id) ? id : null;
}

export interface ProjectBudget {
  budget_by: 'none' | 'hours' | 'fees';
  budget_seconds: number | null;
  budget_cents: number | null;
}

export function budgetFrom(project: HarvestRecord): ProjectBudget {
  const by = project.budget_by;
  const budget = numberOrNull(project.budget);
  if ((by === 'project' || by === 'task' || by === 'person') && budget !== null) {
    return { budget_by: 'hours', budget_seconds: hoursToSeconds(budget), budget_cents: null };
  }
  const money = numberOrNull(project.cost_budget) ?? budget;
  if ((by === 'project_cost' || by === 'task_fees') && money !== null) {
    return { budget_by: 'fees', budget_seconds: null, budget_cents: amountToCents(money) };
  }
  const fee = numberOrNull(project.fee);
  if (project.is_fixed_fee && fee !== null) return { budget_by: 'fees', budget_seconds: null, budget_cents: amountToCents(fee) };
  return { budget_by: 'none', budget_seconds: null, budget_cents: null };
}

export function projectTypeFrom(project: HarvestRecord): { project_type: 'tm' | 'fixed' | 'nonbillable'; fee_cents: number | null } {
  if (project.is_fixed_fee) return { project_type: 'fixed', fee_cents: amountToCents(project.fee) };
  return { project_type: project.is_billable === false ? 'nonbillable' : 'tm', fee_cents: null };
}

const billByWords: Readonly<Record<string, 'project' | 'task' | 'none'>> = {
  Project: 'project',
  Tasks: 'task',
  People: 'project',
  none: 'none',
};

export function billByFrom(value: unknown): 'project' | 'task' | 'none' {
  return (typeof value === 'string' ? billByWords[value] : undefined) ?? 'project';
}

export function invoiceRoleFrom(status: unknown): 'to' | 'cc' | 'none' {
  const word = typeof status === 'string' ? status.toLowerCase() : '';
  if (word.includes('cc')) return 'cc';
  if (word === 'none' || word === 'no' || word === 'never' || word === 'excluded') return 'none';
  return 'to';
}

const paymentTerms: Readonly<Record<string, string>> = {
  'upon receipt': 'receipt',
  'net 15': 'net15',
  'net 30': 'net30',
  'net 45': 'net45',
  'net 60': 'net60',
  custom: 'custom',
};

export function paymentTermFrom(term: unknown): string | null {
  if (typeof term !== 'string') return null;
  return paymentTerms[term.toLowerCase()] ?? null;
}

/** Compact JSON text of the tag names: text entries as they are, others by their `name`; "[]" for no list. */
export function tagsFrom(tags: unknown): string {
  if (!Array.isArray(tags)) return '[]';
  const names = tags.map((tag) => (typeof tag === 'string' ? tag : textOrEmpty(isRecord(tag) ? tag.name : undefined)));
  return JSON.stringify(names.filter((name) => name !== ''));
}

/** The seconds a time entry counts: its rounded hours when Harvest gives them, else its hours. */
export function timeEntrySeconds(entry: HarvestRecord): number {
  return hoursToSeconds(typeof entry.rounded_hours === 'number' ? entry.rounded_hours : entry.hours);
}

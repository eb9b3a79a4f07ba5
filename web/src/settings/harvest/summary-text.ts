// The words and figures of the import summary, from the run's stats alone.

import { formatMoney } from '../../lib/money';
import type { ImportStats, TotalsCheck } from './run';

const english = new Intl.NumberFormat('en-US');

/** A count with English thousands separators. */
export function figure(n: number): string {
  return english.format(n);
}

export { formatMonth } from '../../lib/days';

export function clientCountText(n: number): string {
  return `${figure(n)} ${n === 1 ? 'client' : 'clients'}`;
}

/** Months from the first to the last, both counted. */
export function monthsBetween(first: string, last: string): number {
  const [fy = 0, fm = 0] = first.split('-').map(Number);
  const [ly = 0, lm = 0] = last.split('-').map(Number);
  return (ly - fy) * 12 + (lm - fm) + 1;
}

export function monthSpanText(months: number): string {
  if (months >= 12) {
    const years = Math.floor(months / 12);
    return `${years} ${years === 1 ? 'year' : 'years'}`;
  }
  return `${months} ${months === 1 ? 'month' : 'months'}`;
}

export function summaryHeading(stats: Pick<ImportStats, 'clients' | 'hoursByMonth'>): string {
  const clients = clientCountText(stats.clients);
  const first = stats.hoursByMonth[0];
  const last = stats.hoursByMonth[stats.hoursByMonth.length - 1];
  if (first === undefined || last === undefined) return `Imported ${clients}`;
  return `Imported ${clients}, ${monthSpanText(monthsBetween(first.month, last.month))} of hours`;
}

/** The chart's top: the largest month's hours, at least 10, rounded up to a multiple of 10. */
export function chartScale(months: readonly { seconds: number }[]): number {
  const largest = Math.max(10, ...months.map((m) => m.seconds / 3600));
  return Math.ceil(largest / 10) * 10;
}

function amounts(side: Record<string, number>): string {
  const currencies = Object.keys(side).sort();
  return currencies.length === 0 ? 'nothing' : currencies.map((c) => formatMoney(side[c] ?? 0, c)).join(', ');
}

export function totalsCheckText(check: TotalsCheck): string {
  if (check.matches) return 'Totals match Harvest: the uninvoiced amounts here are the same as in Harvest.';
  return (
    `Uninvoiced totals differ from Harvest: Harvest says ${amounts(check.harvest)}, Tolvar has ${amounts(check.tolvar)}. ` +
    'Time or invoices added in Tolvar since, and rounding, can explain a gap.'
  );
}

export function archivedText(n: number): string {
  return n === 1 ? `${figure(n)} older client came in archived.` : `${figure(n)} older clients came in archived.`;
}

export function schedulesText(n: number): string {
  return `${figure(n)} recurring invoice ${n === 1 ? 'schedule' : 'schedules'}. Open the last invoice and choose Repeat this invoice from its menu.`;
}

export function retainersText(n: number): string {
  return `${figure(n)} ${n === 1 ? 'retainer' : 'retainers'}. Add the current balance as a retainer.`;
}

/** Records that came without a day Tolvar can put them on. */
export function undatedText(n: number): string {
  return n === 1
    ? `${figure(n)} record had no valid date in Harvest, so it wasn't imported.`
    : `${figure(n)} records had no valid date in Harvest, so they weren't imported.`;
}

const stepWords = (steps: readonly string[]) => steps.map((s) => s.toLowerCase()).join(' and ');

export function skippedText(steps: readonly string[]): string {
  return `Your Harvest role can't see ${stepWords(steps)}, so ${steps.length === 1 ? 'that was' : 'those were'} skipped.`;
}

/** Records deleted in Harvest that were kept because their list changed while it was read. */
export function goneKeptText(steps: readonly string[]): string {
  return (
    `Harvest's ${stepWords(steps)} changed while Tolvar read them, so anything deleted there was kept here. ` +
    'Importing again removes it.'
  );
}

// The welcome page's decisions and figures, kept apart from the component so
// they can be checked without a page.

import { currencyForLocale } from '../lib/money';
import type { Platform } from '../platform/types';
import { HarvestAuthError } from './harvest/client';
import { importSteps, ImportStoppedError, type ImportProgress, type NotImportable } from './harvest/run';
import { figure } from './harvest/summary-text';

export type WelcomeStep = 'start' | 'pick' | 'ack' | 'importing' | 'done';
export type WelcomeScreen = 'summary' | 'ack' | 'progress' | 'connect' | 'start';

/** Which screen shows; the first rule that holds wins. */
export function welcomeScreen(state: {
  step: WelcomeStep;
  hasStats: boolean;
  hasCounts: boolean;
  otherPcFolder: string | null;
}): WelcomeScreen {
  if (state.step === 'done' && state.hasStats) return 'summary';
  if (state.step === 'ack' && state.hasCounts) return 'ack';
  if (state.step === 'importing') return 'progress';
  if (state.otherPcFolder !== null) return 'connect';
  return 'start';
}

/** Where a token's account list leads: nowhere, straight to the counts, or the choice. */
export function stepForAccounts(count: number): 'none' | 'counts' | 'pick' {
  if (count === 0) return 'none';
  return count === 1 ? 'counts' : 'pick';
}

/** "Back" from the acknowledgement, and any way back before the counts. */
export function stepBefore(accountCount: number): 'pick' | 'start' {
  return accountCount > 1 ? 'pick' : 'start';
}

/** Where a failed or stopped run leaves the page, and whether a notice replaces the error line. */
export function afterRunFailure(
  failure: unknown,
  hasCounts: boolean,
  accountCount: number,
): { step: WelcomeStep; stopped: boolean } {
  if (failure instanceof ImportStoppedError) return { step: 'ack', stopped: true };
  if (hasCounts && !(failure instanceof HarvestAuthError)) return { step: 'ack', stopped: false };
  return { step: stepBefore(accountCount), stopped: false };
}

export interface NotComingItem {
  key: string;
  title: string;
  text: string;
}

const plural = (n: number, noun: string) => `${n} ${noun}${n === 1 ? '' : 's'}`;

export function notComingAcross(counts: NotImportable): NotComingItem[] {
  const items: NotComingItem[] = [];
  if (counts.recurringSchedules > 0) {
    items.push({
      key: 'recurring',
      title: `${plural(counts.recurringSchedules, 'recurring invoice schedule')}.`,
      text: 'Your past invoices come over. You set each repeat again in Tolvar, about a minute each.',
    });
  }
  if (counts.retainers > 0) {
    items.push({
      key: 'retainers',
      title: `${plural(counts.retainers, 'retainer balance')}.`,
      text: 'Invoices paid from it come over. You type in the current balance once.',
    });
  }
  items.push({
    key: 'timeoff',
    title: 'Time off requests and balances.',
    text: 'Harvest keeps these to itself, so note them down if you need them.',
  });
  if (counts.invoicePdfs > 0) {
    items.push({
      key: 'pdfs',
      title: `Harvest's invoice PDFs (${counts.invoicePdfs}).`,
      text: "Tolvar rebuilds every invoice from its numbers, so old invoices show in Tolvar's layout.",
    });
  }
  return items;
}

/**
 * The wait before the summary, in ms: on the desktop the progress screen stays
 * 3.4 s in all and at least 1.4 s finished, so a fast import is still seen.
 */
export function summaryDelay(started: number, now: number, kind: Platform['kind'], reducedMotion: boolean): number {
  if (kind !== 'hosted' || reducedMotion) return 0;
  return Math.max(1400, 3400 - (now - started));
}

export type StepProgress = Partial<Record<string, ImportProgress>>;

export interface ProgressRow {
  name: string;
  state: 'done' | 'current' | 'waiting';
  /** The meter's fill, 0..1. */
  ratio: number;
  count: string;
}

/** The index the rows count from: all done once finishing, −1 before the first report. */
export function currentIndex(current: string | null, finishing: boolean): number {
  if (finishing) return importSteps.length;
  return current === null ? -1 : importSteps.indexOf(current as (typeof importSteps)[number]);
}

function stepRatio(report: ImportProgress | undefined): number {
  if (!report || report.total === null || report.total <= 0) return 0;
  return Math.min(1, report.done / report.total);
}

export function progressRows(reports: StepProgress, current: string | null, finishing: boolean): ProgressRow[] {
  const c = currentIndex(current, finishing);
  return importSteps.map((name, i) => {
    const report = reports[name];
    const count = report ? `${figure(report.done)}${report.total !== null ? ` / ${figure(report.total)}` : ''}` : '';
    if (i < c) return { name, state: 'done', ratio: 1, count };
    if (i === c) return { name, state: 'current', ratio: stepRatio(report), count };
    return { name, state: 'waiting', ratio: 0, count };
  });
}

/** The whole run's share done, and the steps done, for the frame. */
export function overallProgress(
  reports: StepProgress,
  current: string | null,
  finishing: boolean,
): { ratio: number; stepsDone: number } {
  const c = currentIndex(current, finishing);
  if (finishing) return { ratio: 1, stepsDone: c };
  const here = c >= 0 ? stepRatio(reports[importSteps[c]!]) : 0;
  return { ratio: (Math.max(0, c) + here) / importSteps.length, stepsDone: Math.max(0, c) };
}

export const peekStartSeconds = 5047;

/** H:MM:SS, hours without a leading zero. */
export function peekClock(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const two = (n: number) => String(n).padStart(2, '0');
  return `${Math.floor(s / 3600)}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}`;
}

/** The invoice card's paid amount, 2,150 in the currency of the user's region, written as there. */
export function peekAmount(locale: string): string {
  const currency = currencyForLocale(locale);
  try {
    return new Intl.NumberFormat(locale || 'en-US', { style: 'currency', currency }).format(2150);
  } catch {
    return new Intl.NumberFormat('en-US', { style: 'currency', currency }).format(2150);
  }
}

/** The timer card's bar in percent: the hour's share, or the import's, never under 4. */
export function peekBarPercent(seconds: number, importRatio: number | null): number {
  const share = importRatio !== null ? importRatio : (Math.max(0, Math.floor(seconds)) % 3600) / 3600;
  return Math.max(4, Math.min(100, share * 100));
}

export const weekFactors = [0.6, 0.95, 0.55, 0.85, 0.3] as const;

/** The week card's five bars on a 54 × 40 drawing, bottom-aligned at y = 38. */
export function weekBars(importRatio: number | null): { x: number; y: number; height: number; today: boolean }[] {
  const scale = importRatio !== null ? Math.min(1, importRatio * 1.4) : 1;
  return weekFactors.map((factor, i) => {
    const height = Math.max(3, factor * scale * 36);
    return { x: 2 + i * 10.5, y: 38 - height, height, today: i === 3 };
  });
}

// What the shell and the start-up jobs use of the feature areas. Each area
// that has something for the shell puts a module `provides.ts` in its folder
// exporting `provides` (a part of `Services`); the shell collects them at
// start, so a job or page starts working as soon as its area is in the build.
// Until then the job does nothing and the route shows a plain page.

import type { ReadonlySignal } from '@preact/signals';
import type { ComponentType } from 'preact';
import type { RelayClient } from '../invoicing/mail/relay';
import type { BaseFonts, Clock, DbHandle, ExtraFontName, Platform, PlatformFiles } from '../platform/types';
import type { PageName } from './routes';

/** The running time entry as the time-tracking area reads it. */
export interface RunningEntry {
  id: number;
  projectName: string;
  taskName: string | null;
  clientName: string;
  seconds: number;
  /** ms since the epoch, or null when the timer does not run. */
  timerStartedAt: number | null;
}

export interface EstimateAnswer {
  id: number;
  number: string;
  client: string;
  answer: 'accepted' | 'declined';
  name: string;
}

export interface ReminderDue {
  invoiceId: number;
  number: string;
  clientName: string;
  daysOverdue: number;
  balanceCents: number;
  currency: string;
}

export interface AutoSendContext {
  db: DbHandle;
  clock: Clock;
  files: PlatformFiles;
  mail: Platform['mail'];
  fonts: BaseFonts;
  extraFont: (name: ExtraFontName) => Promise<Uint8Array>;
  /** The signed-in account's mail relay, or null when nobody is signed in. */
  relay: RelayClient | null;
}

export interface DiscardSpan {
  entryId: number;
  startedAt: number;
  fromMs: number;
  toMs: number;
  stop: boolean;
}

export interface PageProps {
  params: Readonly<Record<string, unknown>>;
}

export interface Services {
  // Sync and team
  startSyncScheduler(platform: Platform): Promise<void>;
  /** Re-checks the signed-in account with the service; never rejects. */
  checkAccountAtStart(platform: Platform): Promise<void>;
  /** Resolves when this page's first sync run has ended, whatever its outcome; at once when sync does not run. */
  firstSyncDone(platform: Platform): Promise<void>;
  listSyncNotes(db: DbHandle): Promise<readonly unknown[]>;
  TeamJoinPrompt: ComponentType;

  // Settings, onboarding and backups
  startBackupPlace(platform: Platform): Promise<void>;
  backupIfDue(db: DbHandle, files: PlatformFiles, clock: Clock): Promise<unknown>;
  /** Counts up the figures once the content holds some; the answer cancels the wait and the count. */
  runCountUpWhenReady(content: () => Element | null): () => void;

  // Invoicing
  makeRecurringDrafts(db: DbHandle, clock: Clock): Promise<number[]>;
  draftsDueForAutoSend(db: DbHandle, today: string): Promise<number[]>;
  getMailRelay(platform: Platform): Promise<RelayClient | null>;
  autoSendInvoice(context: AutoSendContext, invoiceId: number): Promise<void>;
  getInvoice(db: DbHandle, id: number, today: string): Promise<{ number: string } | null>;
  remindersDue(db: DbHandle, today: string): Promise<ReminderDue[]>;
  getEstimateLinkClient(platform: Platform): unknown;
  pollEstimateAnswers(db: DbHandle, clock: Clock, client: unknown): Promise<EstimateAnswer[]>;
  /** The celebration of a settled payment, played around the element. */
  showConfetti(element?: Element | null): void;

  // Reports and exports
  startAutoExport(platform: Platform): void;

  // Time tracking
  addDueRepeatEntries(db: DbHandle, clock: Clock): Promise<number>;
  getRunningEntry(db: DbHandle): Promise<RunningEntry | null>;
  isLongRunning(entry: RunningEntry, now: number): boolean;
  timerStartedOnOtherPc(db: DbHandle, entryId: number, startedAt: number): Promise<boolean>;
  getLastActiveAt(db: DbHandle): Promise<number | null>;
  discardIdleTime(db: DbHandle, clock: Clock, span: DiscardSpan): Promise<boolean>;
  secondsSoFar(entry: RunningEntry, now: number): number;
  /** Keeps the running timer's time over a clock set back; answers the stop. */
  watchTimerClock(platform: Platform): () => void;
  stopTimer(db: DbHandle, clock: Clock): Promise<RunningEntry | null>;
  listWeeksToApprove(db: DbHandle): Promise<readonly unknown[]>;
  openPalette(): void;
  paletteOpen: ReadonlySignal<boolean> & { value: boolean };
  CommandPalette: ComponentType<{ onClose: () => void }>;
  usePaletteShortcuts(open: () => void): void;
  startDesktop(platform: Platform): void;

  /** The pages of the route table, by component name. */
  pages: Partial<Record<PageName, ComponentType<PageProps>>>;
}

/** What is there of each area; read it at the time of use, never copy it. */
export const services: Partial<Omit<Services, 'pages'>> & { pages: Partial<Services['pages']> } = { pages: {} };

/** Adds an area's operations; pages are merged with those already there. */
export function provide(part: Partial<Services>): void {
  const { pages, ...rest } = part;
  Object.assign(services, rest);
  if (pages) Object.assign(services.pages, pages);
}

/** Forgets every provided operation; for tests. */
export function resetServices(): void {
  for (const key of Object.keys(services)) if (key !== 'pages') delete (services as Record<string, unknown>)[key];
  services.pages = {};
}

/**
 * Waits for this page's first sync run to end, so that work another computer
 * may already have done (such as a recurring copy) arrives first. Done at once
 * while no area provides it; never rejects.
 */
export async function firstSyncDone(platform: Platform): Promise<void> {
  try {
    await services.firstSyncDone?.(platform);
  } catch {
    // A failed first run counts as ended.
  }
}

/**
 * Collects the `provides` of every area in the build. The desktop glue is left
 * out: start.tsx loads it on demand, only in the desktop program.
 */
export function collectAreaServices(): void {
  const modules = import.meta.glob<{ provides?: Partial<Services> }>(['../*/provides.ts', '!../desktop/provides.ts'], {
    eager: true,
  });
  for (const path of Object.keys(modules).sort()) {
    const found = modules[path]?.provides;
    if (found) provide(found);
  }
}

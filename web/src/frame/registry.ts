// What the shell and the start-up jobs use of the feature areas, one interface
// per area. Each area's `provides.ts` implements its own part and the shell's
// start table (areas.ts) puts them together, so a part left out or a misspelt
// name fails to compile. Only types live here: a page that names them loads
// nothing of the shell.

import type { ReadonlySignal } from '@preact/signals';
import type { ComponentType, FunctionComponent } from 'preact';
import type { RelayClient } from '../service/relay';
import type { BaseFonts, Clock, DbHandle, ExtraFontName, Platform, PlatformFiles, StartRead } from '../platform/types';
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

/**
 * A component whose code is fetched when it is first drawn or asked for;
 * calls share one fetch, and a failed one is tried again next time.
 */
export interface LazyComponent<P = Record<string, never>> extends FunctionComponent<P> {
  load(): Promise<ComponentType<P>>;
}

export type LazyPage = LazyComponent<PageProps>;

/** Clients, projects and expenses. */
export interface ClientsServices {
  countActiveClients(db: DbHandle): Promise<number>;
}

/** Sync and team. Their modules are imported when a job first runs. */
export interface SyncServices {
  startSyncScheduler(platform: Platform): Promise<void>;
  /** Re-checks the signed-in account with the service; never rejects. */
  checkAccountAtStart(platform: Platform): Promise<void>;
  /** Resolves when this page's first sync run has ended, whatever its outcome; at once when sync does not run. */
  firstSyncDone(platform: Platform): Promise<void>;
  /** Brings in the folder before a number is given, waiting a short while at most; never rejects. */
  syncBeforeNumber(platform: Platform): Promise<void>;
  listSyncNotes(db: DbHandle): Promise<readonly unknown[]>;
  timerStartedOnOtherPc(db: DbHandle, entryId: number, startedAt: number): Promise<boolean>;
  /** Drawn by the shell once the first frame is on screen. */
  TeamJoinPrompt: LazyComponent;
}

/** Settings, onboarding and backups. */
export interface SettingsServices {
  startBackupPlace(platform: Platform): Promise<void>;
  backupIfDue(db: DbHandle, files: PlatformFiles, clock: Clock): Promise<unknown>;
  /**
   * Before anything can give a number: takes in the numbers the record beside the database knows,
   * after a restore over a damaged file also those given since its backup (naming the invoices it
   * lacks), and keeps the record level with the database after each write; never rejects.
   */
  keepGivenNumbers(platform: Platform): Promise<void>;
  /** Counts up the figures once the content holds some, on the page's first visit only; the answer cancels the wait and the count. */
  runCountUpWhenReady(content: () => Element | null, page: string): () => void;
}

/** Invoicing. */
export interface InvoicingServices {
  makeRecurringDrafts(db: DbHandle, clock: Clock): Promise<number[]>;
  draftsDueForAutoSend(db: DbHandle, today: string): Promise<number[]>;
  getMailRelay(platform: Platform): Promise<RelayClient | null>;
  autoSendInvoice(context: AutoSendContext, invoiceId: number): Promise<void>;
  getInvoice(db: DbHandle, id: number, today: string): Promise<{ number: string } | null>;
  remindersDue(db: DbHandle, today: string): Promise<ReminderDue[]>;
  /** The client of the signed-in account, or null when nobody is signed in. */
  getEstimateLinkClient(platform: Platform): Promise<unknown>;
  pollEstimateAnswers(db: DbHandle, clock: Clock, client: unknown): Promise<EstimateAnswer[]>;
}

/** Reports and exports. */
export interface ReportsServices {
  startAutoExport(platform: Platform): Promise<void>;
}

/** Time tracking. */
export interface TrackingServices {
  /** Begins the read of today's Timesheet before the page is drawn, for its first frame. */
  beginTimesheetRead(platform: Platform): Promise<void>;
  /** Leaves the host what the next starts will read first, from this start's reads. */
  saveStartReads(platform: Platform, recorded: readonly StartRead[]): Promise<void>;
  addDueRepeatEntries(db: DbHandle, clock: Clock): Promise<number>;
  getRunningEntry(db: DbHandle): Promise<RunningEntry | null>;
  isLongRunning(entry: RunningEntry, now: number): boolean;
  getLastActiveAt(db: DbHandle): Promise<number | null>;
  discardIdleTime(db: DbHandle, clock: Clock, span: DiscardSpan): Promise<boolean>;
  secondsSoFar(entry: RunningEntry, now: number): number;
  /** Keeps the running timer's time over a clock set back; answers the stop. */
  watchTimerClock(platform: Platform): () => void;
  stopTimer(db: DbHandle, clock: Clock): Promise<RunningEntry | null>;
  /** What a screen reader is told when `entry`'s timer has stopped: its time and what it ran on. */
  timerStoppedText(entry: RunningEntry): string;
  listWeeksToApprove(db: DbHandle): Promise<readonly unknown[]>;
  openPalette(): void;
  paletteOpen: ReadonlySignal<boolean> & { value: boolean };
  CommandPalette: LazyComponent<{ onClose: () => void }>;
  usePaletteShortcuts(open: () => void): void;
}

/**
 * What the desktop glue takes of the shell's jobs, handed to it when it starts, so
 * that the glue never imports the shell (whose start table imports the glue's entry).
 */
export interface DesktopJobs {
  /** Today's automatic backup when it is due; never rejects. */
  dailyBackup(platform: Platform): Promise<void>;
  /** The long-running-timer question, asked once per timer run. */
  checkLongRunningTimer(platform: Platform): Promise<void>;
  /** True while that question is on screen. */
  isLongRunPromptOpen(): boolean;
}

/** The tray, hot key, idle question and budget alerts; started only in the desktop program. */
export interface DesktopServices {
  startDesktop(platform: Platform, jobs: DesktopJobs): Promise<void>;
}

/** Every page of the route table, by component name. */
export type Pages = Readonly<Record<PageName, LazyPage>>;

export interface Services
  extends ClientsServices, SyncServices, SettingsServices, InvoicingServices, ReportsServices, TrackingServices, DesktopServices {
  pages: Pages;
}

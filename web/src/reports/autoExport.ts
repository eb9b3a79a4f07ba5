// The export folder: four CSV files kept up to date with the data, for an
// automation that watches a cloud-drive folder. Runs at start and 20 s after
// the last change; a file is written only when its text changed, so the
// drive sees no change and the file keeps its modification time.

import { dataVersion, showToast } from '../app/context';
import { formatDayShort } from '../lib/days';
import { centsToDecimal } from '../lib/money';
import { joinPath } from '../lib/paths';
import { getSetting, setSetting } from '../lib/settings';
import type { Clock, DbHandle, Platform, PlatformFiles } from '../platform/types';
import { localDay } from '../lib/days';
import { queryEntries } from '../tracking/entries';
import { teamExportRefusal } from './access';
import { csvText, plainAccountingFiles } from './accounting';
import { hoursText2 } from './format';
import { entryValues } from '../lib/time-value';

export interface AutoExport {
  on: boolean;
  folder: string | null;
  /** ms since the epoch of the last successful run. */
  lastRunAt: number | null;
  lastError: string | null;
}

export const defaultAutoExport: AutoExport = { on: false, folder: null, lastRunAt: null, lastError: null };

export const autoExportFiles = ['tolvar-time.csv', 'tolvar-expenses.csv', 'tolvar-invoices.csv', 'tolvar-payments.csv'] as const;

export const autoExportDelayMs = 20_000;

const textOrNull = (v: unknown) => (typeof v === 'string' && v !== '' ? v : null);

export async function getAutoExport(db: DbHandle): Promise<AutoExport> {
  const stored = await getSetting<unknown>(db, 'autoExport', null);
  const s = typeof stored === 'object' && stored !== null ? (stored as Record<string, unknown>) : {};
  return {
    on: s.on === true,
    folder: textOrNull(s.folder),
    lastRunAt: typeof s.lastRunAt === 'number' && Number.isFinite(s.lastRunAt) ? s.lastRunAt : null,
    lastError: textOrNull(s.lastError),
  };
}

export const chooseFolderFirst = 'Choose a folder first.';

export function saveAutoExport(db: DbHandle, patch: Partial<AutoExport>): Promise<AutoExport> {
  return db.tx(async (tx) => {
    const next = { ...(await getAutoExport(tx)), ...patch };
    if (next.on && next.folder === null) throw new Error(chooseFolderFirst);
    if (next.on && patch.on === true) {
      const refusal = await teamExportRefusal(tx);
      if (refusal !== null) throw new Error(refusal);
    }
    await setSetting(tx, 'autoExport', next);
    return next;
  });
}

const timeHeadings = ['Tolvar ID', 'Date', 'Client', 'Project', 'Task', 'Notes', 'Hours', 'Billable', 'Billable Rate', 'Billable Amount', 'Currency', 'Invoice', 'Timer Running'];

export async function timeEntriesCsv(db: DbHandle): Promise<string> {
  const values = await entryValues(db, { sql: '1 = 1', params: [] });
  const rows = (await queryEntries(db)).map((e) => {
    const value = e.billable ? values.get(e.id) : undefined;
    // What the entry is worth by the rule of every report: its share of its invoice, or what the builder would bill.
    const priced = value !== undefined && (e.rateCents !== null || value.cents !== 0);
    return {
      'Tolvar ID': String(e.id),
      Date: e.spentDate,
      Client: e.clientName,
      Project: e.projectName,
      Task: e.taskName,
      Notes: e.notes,
      // Plain hours of the stored seconds: no rounding preference, no running time added.
      Hours: hoursText2(e.seconds),
      Billable: e.billable ? 'Yes' : 'No',
      'Billable Rate': priced && e.rateCents !== null ? centsToDecimal(e.rateCents) : '',
      'Billable Amount': priced ? centsToDecimal(value.cents) : '',
      Currency: priced ? value.currency : e.currency,
      Invoice: e.invoiceNumber ?? '',
      'Timer Running': e.timerStartedAt !== null ? 'Yes' : 'No',
    };
  });
  return csvText(timeHeadings, rows);
}

export async function fileHasText(files: Pick<PlatformFiles, 'readBytes'>, path: string, text: string): Promise<boolean> {
  try {
    // Keep the byte-order mark: a file that lost it must count as changed.
    return new TextDecoder('utf-8', { ignoreBOM: true }).decode(await files.readBytes(path)) === text;
  } catch {
    return false;
  }
}

export async function writeAutoExportFiles(db: DbHandle, files: PlatformFiles, clock: Clock, folder: string): Promise<string[]> {
  const plain = await plainAccountingFiles(db, { from: '0000-01-01', to: '9999-12-31' }, clock.today());
  const texts = [await timeEntriesCsv(db), plain.get('expenses.csv')!, plain.get('invoices.csv')!, plain.get('payments.csv')!];
  await files.ensureDir(folder);
  const written: string[] = [];
  for (const [i, name] of autoExportFiles.entries()) {
    const path = joinPath(folder, name);
    const text = texts[i]!;
    if (await fileHasText(files, path, text)) continue;
    // Replaced whole, never written in place: a watcher never reads half a file.
    await files.writeWhole(path, new TextEncoder().encode(text));
    written.push(name);
  }
  return written;
}

export interface AutoExportResult {
  ran: boolean;
  changed: string[];
  error: string | null;
}

const idle: AutoExportResult = { ran: false, changed: [], error: null };

export async function autoExportOnce(db: DbHandle, files: PlatformFiles, clock: Clock): Promise<AutoExportResult> {
  const setting = await getAutoExport(db);
  if (!setting.on || setting.folder === null) return idle;
  // A member's computer keeps its setting but writes nothing.
  if ((await teamExportRefusal(db)) !== null) return idle;
  // The setting is written straight, without a data-version bump, so a run never schedules another.
  try {
    const changed = await writeAutoExportFiles(db, files, clock, setting.folder);
    await saveAutoExport(db, { lastRunAt: clock.now(), lastError: null });
    return { ran: true, changed, error: null };
  } catch (failure) {
    const message = failure instanceof Error && failure.message !== '' ? failure.message : typeof failure === 'string' && failure !== '' ? failure : 'The files could not be written.';
    await saveAutoExport(db, { lastError: message }).catch(() => {});
    return { ran: true, changed: [], error: message };
  }
}

// One of each per page.
let started = false;
let timer: ReturnType<typeof setTimeout> | null = null;
let inProgress: Promise<AutoExportResult> | null = null;
let lastShownError: string | null = null;
let unsubscribe: (() => void) | null = null;

export function runAutoExport(platform: Platform): Promise<AutoExportResult> {
  const before = inProgress ?? Promise.resolve(idle);
  const run: Promise<AutoExportResult> = before
    .catch(() => idle)
    .then(() => autoExportOnce(platform.db, platform.files, platform.clock))
    .catch((failure: unknown) => ({ ran: true, changed: [], error: failure instanceof Error ? failure.message : String(failure) }))
    .then((result) => {
      if (result.error === null) lastShownError = null;
      else if (result.error !== lastShownError) {
        lastShownError = result.error;
        showToast('Automatic export failed', { kind: 'error', body: `${result.error} Check the folder in Settings, Integrations.` });
      }
      if (inProgress === run) inProgress = null;
      return result;
    });
  inProgress = run;
  return run;
}

export function scheduleAutoExport(platform: Platform): void {
  if (timer !== null) clearTimeout(timer);
  timer = setTimeout(() => {
    timer = null;
    void runAutoExport(platform);
  }, autoExportDelayMs);
}

export function startAutoExport(platform: Platform): void {
  if (started) return;
  started = true;
  void runAutoExport(platform);
  let first = true;
  unsubscribe = dataVersion.subscribe(() => {
    if (first) {
      first = false;
      return;
    }
    scheduleAutoExport(platform);
  });
}

/** For tests: forgets the page's export state. */
export function resetAutoExportForTests(): void {
  if (timer !== null) clearTimeout(timer);
  unsubscribe?.();
  unsubscribe = null;
  started = false;
  timer = null;
  inProgress = null;
  lastShownError = null;
}

export function formatLastRun(ms: number | null, locale?: string): string {
  if (ms === null || ms === 0) return 'never';
  // The page's own words for the month, the system's clock for the time.
  const time = new Date(ms).toLocaleTimeString(locale || undefined, { hour: 'numeric', minute: '2-digit' });
  return `${formatDayShort(localDay(ms))}, ${time}`;
}

// One import of a Harvest account: the steps in their order, a page per
// transaction, and what the welcome page shows afterwards. Nothing marks a
// run as unfinished: a later run matches every record by its Harvest id, so
// it simply finishes what a stopped one left.

import type { Clock, DbHandle } from '../../platform/types';
import { addDays, isDay } from '../../lib/days';
import {
  getBusiness,
  getCostRate,
  getInvoiceDefaults,
  getSetting,
  savePrefs,
  setCostRate,
  setSetting,
  type Prefs,
} from '../../lib/settings';
import { uninvoicedReport } from '../../reports/time';
import {
  HarvestNetworkError,
  HarvestPermissionError,
  HarvestRateLimitError,
  HarvestRefusedError,
  importPages,
  type HarvestClient,
} from './client';
import { amountToCents, idOf, isRecord, numberOrNull, textOrEmpty, timeEntrySeconds, type HarvestRecord } from './convert';
import {
  applyTaskBudgets,
  fetchInvoiceExtras,
  importClients,
  importContacts,
  importEstimates,
  importExpenseCategories,
  importExpenses,
  importInvoices,
  importProjects,
  importTaskAssignments,
  importTasks,
  importTimeEntries,
  linkInvoicesToEstimates,
  newImportContext,
  type ImportContext,
  type InvoiceExtras,
} from './records';
import { importedIdMap, inSlices, type ImportTable } from './upsert';

export const importSteps = ['Clients', 'Projects', 'Tasks', 'Invoices', 'Estimates', 'Time entries', 'Expenses'] as const;
export type ImportStep = (typeof importSteps)[number];

export interface ImportProgress {
  step: ImportStep;
  /** Records read so far in the step's main list. */
  done: number;
  /** That list's size as Harvest gives it, or null before its first page. */
  total: number | null;
}

export interface TotalsCheck {
  matches: boolean;
  harvest: Record<string, number>;
  tolvar: Record<string, number>;
}

export interface NotImportable {
  recurringSchedules: number;
  retainers: number;
  invoicePdfs: number;
}

export interface ImportStats {
  clients: number;
  activeClients: number;
  archivedClients: number;
  projects: number;
  timeEntries: number;
  seconds: number;
  invoices: number;
  estimates: number;
  expenses: number;
  firstDate: string | null;
  hoursByMonth: { month: string; seconds: number }[];
  skippedOthers: boolean;
  skipped: ImportStep[];
  /**
   * Steps whose records deleted in Harvest were kept here, because the list
   * changed while it was read and a record that only moved would look deleted.
   */
  goneKept: ImportStep[];
  updated: number;
  keptLocal: number;
  /** Time entries, expenses, invoices and estimates left out because Harvest gave them no valid day. */
  undated: number;
  totalsCheck: TotalsCheck | null;
  cantImport: NotImportable;
}

/** The run ended on rate limits or network trouble; what was written stays. */
export class ImportInterruptedError extends Error {
  override readonly cause: unknown;
  constructor(cause: unknown) {
    super(interruptedMessage(cause), { cause });
    this.name = 'ImportInterruptedError';
    this.cause = cause;
  }
}

export class ImportStoppedError extends Error {
  constructor() {
    super('Import stopped. What came across stays, and importing again later finishes it without duplicates.');
    this.name = 'ImportStoppedError';
  }
}

function interruptedMessage(cause: unknown): string {
  // The refusal is a network error too, so it is told apart first.
  if (cause instanceof HarvestRateLimitError) {
    return 'Harvest asked Tolvar to slow down. Wait a minute, then try again. What was already copied is kept, and it continues where it stopped.';
  }
  if (cause instanceof HarvestRefusedError) return `${cause.message} What was already copied is kept.`;
  return 'Lost the connection to Harvest. What was already copied is kept. Try again to continue where it stopped.';
}

function wrapped(failure: unknown): unknown {
  if (failure instanceof HarvestRateLimitError || failure instanceof HarvestNetworkError) return new ImportInterruptedError(failure);
  return failure;
}

export interface ImportTarget {
  db: DbHandle;
  clock: Clock;
  client: HarvestClient;
}

/** What one walk through a list saw. */
interface ListRead {
  count: number;
  /** Harvest ids of every record read, also those not written. */
  ids: Set<number>;
  /** Every page gave the same size, and that many distinct records came. */
  whole: boolean;
}

type PageWriter = (tx: DbHandle, records: readonly unknown[]) => Promise<void>;

interface Walk {
  step: ImportStep;
  path: string;
  key: string;
  query?: Record<string, string>;
  write: PageWriter;
  progress?: boolean;
  /** Network reads for a page, before its transaction. */
  prefetch?: (records: readonly unknown[]) => Promise<void>;
}

function newStats(): ImportStats {
  return {
    clients: 0,
    activeClients: 0,
    archivedClients: 0,
    projects: 0,
    timeEntries: 0,
    seconds: 0,
    invoices: 0,
    estimates: 0,
    expenses: 0,
    firstDate: null,
    hoursByMonth: [],
    skippedOthers: false,
    skipped: [],
    goneKept: [],
    updated: 0,
    keptLocal: 0,
    totalsCheck: null,
    cantImport: { recurringSchedules: 0, retainers: 0, invoicePdfs: 0 },
    undated: 0,
  };
}

/** Invoice ids Harvest cannot hand over as such, gathered over every invoice record read. */
class NotImportableTally {
  private readonly schedules = new Set<string>();
  private readonly retainers = new Set<string>();
  private pdfs = 0;

  add(record: unknown): void {
    if (!isRecord(record)) return;
    const schedule = record.recurring_invoice_id;
    if (schedule !== null && schedule !== undefined && schedule !== '') this.schedules.add(String(schedule));
    const retainer = idOf(record, 'retainer');
    if (retainer !== null) this.retainers.add(String(retainer));
    if (record.state !== 'draft') this.pdfs += 1;
  }

  result(): NotImportable {
    return { recurringSchedules: this.schedules.size, retainers: this.retainers.size, invoicePdfs: this.pdfs };
  }
}

/** What Harvest holds that an import cannot bring over: read before a run starts. */
export async function countNotImportable(client: HarvestClient): Promise<NotImportable> {
  const tally = new NotImportableTally();
  for await (const page of importPages(client, 'invoices', 'invoices')) for (const record of page.records) tally.add(record);
  return tally.result();
}

const digitsAtEnd = /\d+$/;

function splitNumber(number: string): { prefix: string; digits: string } | null {
  const found = digitsAtEnd.exec(number);
  return found ? { prefix: number.slice(0, found.index), digits: found[0] } : null;
}

/** The invoice numbering goes on after the latest Harvest invoice. */
async function continueNumbering(db: DbHandle, offered: readonly { number: string; issueDate: string }[]): Promise<void> {
  let latest: { number: string; issueDate: string } | null = null;
  // Later records win a tie, so `>=`.
  for (const invoice of offered) if (latest === null || invoice.issueDate >= latest.issueDate) latest = invoice;
  if (latest === null) return;
  const split = splitNumber(latest.number);
  if (split === null) return;
  let highest = 0;
  for (const invoice of offered) {
    const other = splitNumber(invoice.number);
    if (other !== null && other.prefix === split.prefix) highest = Math.max(highest, Number(other.digits));
  }
  await db.tx(async (tx) => {
    const defaults = await getInvoiceDefaults(tx);
    const stored = await getSetting<unknown>(tx, 'invoiceDefaults', {});
    const base = isRecord(stored) ? stored : {};
    const madeHere = await tx.all('SELECT 1 AS one FROM invoices WHERE harvest_id IS NULL LIMIT 1');
    if (madeHere.length > 0) {
      if (defaults.prefix === split.prefix && defaults.nextNumber <= highest) {
        await setSetting(tx, 'invoiceDefaults', { ...base, nextNumber: highest + 1 });
      }
      return;
    }
    await setSetting(tx, 'invoiceDefaults', { ...base, prefix: split.prefix, nextNumber: highest + 1, digits: split.digits.length });
  });
}

const goneConditions: Record<'invoices' | 'time_entries' | 'expenses', string> = {
  invoices:
    'NOT EXISTS (SELECT 1 FROM payments p WHERE p.invoice_id = t.id AND p.harvest_id IS NULL) ' +
    'AND NOT EXISTS (SELECT 1 FROM recurring_profiles r WHERE r.source_invoice_id = t.id) ' +
    'AND NOT EXISTS (SELECT 1 FROM invoice_attachments a WHERE a.invoice_id = t.id)',
  time_entries: 't.invoice_id IS NULL AND t.timer_started_at IS NULL',
  expenses: 't.invoice_id IS NULL',
};

/**
 * Deletes the imported rows whose records Harvest no longer lists, unless
 * edited here or in use; the delete triggers leave their tombstones.
 */
async function removeGoneImports(db: DbHandle, table: 'invoices' | 'time_entries' | 'expenses', read: ReadonlySet<number>): Promise<void> {
  const candidates = await db.all<{ id: number; harvest_id: number }>(
    `SELECT t.id, t.harvest_id FROM ${table} t WHERE t.harvest_id IS NOT NULL ` +
      `AND coalesce(t.updated_at, 0) <= coalesce(t.imported_at, 0) AND ${goneConditions[table]}`,
  );
  const gone = candidates.filter((row) => !read.has(Number(row.harvest_id))).map((row) => Number(row.id));
  // Each slice its own transaction, so no lock is held long.
  await inSlices(gone, async (slice, marks) => {
    await db.tx((tx) => tx.run(`DELETE FROM ${table} WHERE id IN (${marks})`, slice));
    return [];
  });
}

const bareDay = (day: string) => day.replaceAll('-', '');

function addCents(totals: Record<string, number>, currency: string, cents: number): void {
  totals[currency] = (totals[currency] ?? 0) + cents;
}

/** Harvest's uninvoiced amounts beside this database's; null when Harvest's report could not be read. */
async function totalsCheck(db: DbHandle, clock: Clock, client: HarvestClient): Promise<TotalsCheck | null> {
  const today = clock.today();
  const [first] = await db.all<{ day: string | null }>(
    'SELECT min(day) AS day FROM (SELECT min(spent_date) AS day FROM time_entries WHERE harvest_id IS NOT NULL ' +
      'UNION ALL SELECT min(spent_date) FROM expenses WHERE harvest_id IS NOT NULL)',
  );
  const firstDay = typeof first?.day === 'string' && first.day !== '' && first.day < today ? first.day : today;
  const fixed = new Set(
    (await db.all<{ harvest_id: number }>("SELECT harvest_id FROM projects WHERE harvest_id IS NOT NULL AND project_type = 'fixed'")).map(
      (p) => Number(p.harvest_id),
    ),
  );

  const harvest: Record<string, number> = {};
  const feeCounted = new Set<number>();
  try {
    for (let from = firstDay; from <= today; from = addDays(from, 365)) {
      const last = addDays(from, 364);
      const to = last < today ? last : today;
      for await (const page of importPages(client, 'reports/uninvoiced', 'results', { from: bareDay(from), to: bareDay(to) })) {
        for (const result of page.records) {
          if (!isRecord(result)) continue;
          const currency = textOrEmpty(result.currency) || 'USD';
          const project = idOf(result, 'project') ?? numberOrNull(result.project_id);
          let cents: number;
          if (project !== null && fixed.has(project) && feeCounted.has(project)) {
            cents = amountToCents(result.uninvoiced_expenses) ?? 0;
          } else {
            if (project !== null && fixed.has(project)) feeCounted.add(project);
            cents = amountToCents(result.uninvoiced_amount) ?? 0;
          }
          addCents(harvest, currency, cents);
        }
      }
    }
  } catch {
    return null;
  }

  const imported = new Set(
    (await db.all<{ id: number }>('SELECT id FROM projects WHERE harvest_id IS NOT NULL')).map((p) => Number(p.id)),
  );
  const tolvar: Record<string, number> = {};
  for (const row of await uninvoicedReport(db, { from: '1900-01-01', to: '2999-12-31' })) {
    if (imported.has(row.projectId)) addCents(tolvar, row.currency, row.amountCents + row.expensesCents);
  }
  const currencies = new Set([...Object.keys(harvest), ...Object.keys(tolvar)]);
  const matches = [...currencies].every((c) => Math.abs((harvest[c] ?? 0) - (tolvar[c] ?? 0)) <= 1);
  return { matches, harvest, tolvar };
}

const timeFormats: Record<string, Prefs['timeDisplay']> = { decimal: 'decimal', hours_minutes: 'hmm' };

/** The company's display preferences, as far as they map onto ours. */
function prefsFrom(company: HarvestRecord): Partial<Prefs> {
  const found: Partial<Prefs> = {};
  const time = typeof company.time_format === 'string' ? timeFormats[company.time_format] : undefined;
  if (time) found.timeDisplay = time;
  const date = textOrEmpty(company.date_format);
  if (date.startsWith('%d')) found.dateFormat = 'dmy';
  else if (date.startsWith('%m')) found.dateFormat = 'mdy';
  else if (date.startsWith('%Y')) found.dateFormat = 'ymd';
  if (company.decimal_symbol === ',') found.numberFormat = company.thousands_separator === ' ' ? 'space' : 'dot';
  return found;
}

async function takeCompany(db: DbHandle, client: HarvestClient): Promise<void> {
  let company: unknown;
  try {
    company = await client.getJson('company');
  } catch (failure) {
    if (failure instanceof HarvestPermissionError) return;
    throw failure;
  }
  if (!isRecord(company)) return;
  const name = textOrEmpty(company.name);
  await db.tx(async (tx) => {
    if (name !== '' && (await getBusiness(tx)).name === '') {
      const stored = await getSetting<unknown>(tx, 'business', {});
      await setSetting(tx, 'business', { ...(isRecord(stored) ? stored : {}), name });
    }
    if ((await getSetting<unknown>(tx, 'harvestPrefsTaken', false)) === true) return;
    const prefs = prefsFrom(company);
    if (Object.keys(prefs).length > 0) await savePrefs(tx, prefs);
    if (company.week_start_day === 'Sunday') await setSetting(tx, 'weekStartsOn', 0);
    else if (company.week_start_day === 'Monday') await setSetting(tx, 'weekStartsOn', 1);
    await setSetting(tx, 'harvestPrefsTaken', true);
  });
}

function monthSums(sums: ReadonlyMap<string, number>): { month: string; seconds: number }[] {
  return [...sums].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)).map(([month, seconds]) => ({ month, seconds }));
}

/**
 * Copies the account behind `client` into the database and answers what came
 * across. `onProgress` hears each step start and each page; raising `stop`
 * ends the run before its next step or page, never inside one.
 */
export async function runHarvestImport(
  { db, clock, client }: ImportTarget,
  onProgress?: (progress: ImportProgress) => void,
  stop?: AbortSignal,
): Promise<ImportStats> {
  const start = clock.now();
  const stats = newStats();
  const counters = { updated: 0, keptLocal: 0 };
  const ctx: ImportContext = newImportContext(start, counters);
  const tally = new NotImportableTally();
  const months = new Map<string, number>();
  let userIdsToSave: number[] | null = null;
  let removeAllowed = false;

  const checkStop = () => {
    if (stop?.aborted) throw new ImportStoppedError();
  };

  async function walk({ step, path, key, query, write, progress = true, prefetch }: Walk): Promise<ListRead> {
    const read: ListRead = { count: 0, ids: new Set(), whole: true };
    let total: number | null | undefined;
    for await (const page of importPages(client, path, key, query)) {
      checkStop();
      await prefetch?.(page.records);
      await db.tx((tx) => write(tx, page.records));
      if (userIdsToSave !== null && page.records.length > 0) {
        await setSetting(db, 'harvestUserIds', userIdsToSave);
        userIdsToSave = null;
      }
      read.count += page.records.length;
      for (const record of page.records) {
        const id = idOf(record);
        if (id !== null) read.ids.add(id);
      }
      if (total !== undefined && total !== page.totalEntries) read.whole = false;
      total = page.totalEntries;
      if (progress) onProgress?.({ step, done: read.count, total: page.totalEntries });
      // A stop heard during this page saves asking for the next one.
      checkStop();
    }
    if (total === null || total === undefined ? read.count > 0 : read.ids.size !== total) read.whole = false;
    return read;
  }

  async function runStep(step: ImportStep, body: () => Promise<void>): Promise<void> {
    checkStop();
    onProgress?.({ step, done: 0, total: null });
    try {
      await body();
    } catch (failure) {
      if (!(failure instanceof HarvestPermissionError)) throw failure;
      stats.skipped.push(step);
    }
  }

  async function removeGone(step: ImportStep, table: 'invoices' | 'time_entries' | 'expenses', read: ListRead): Promise<void> {
    if (!removeAllowed) return;
    if (!read.whole) {
      stats.goneKept.push(step);
      return;
    }
    await removeGoneImports(db, table, read.ids);
  }

  const mapOf = (table: ImportTable) => importedIdMap(db, table);
  const hasLocal = (map: ReadonlyMap<number, number> | undefined, record: unknown, member: string) => {
    const id = idOf(record, member);
    return id !== null && (map?.has(id) ?? false);
  };

  try {
    const me = await client.getJson('users/me');
    const myId = idOf(me);
    if (myId === null || !isRecord(me)) throw new HarvestNetworkError(new Error('Harvest gave no user for this token.'));
    const known = await getSetting<unknown>(db, 'harvestUserIds', []);
    const userIds = new Set((Array.isArray(known) ? known : []).map(Number).filter(Number.isFinite));
    userIds.add(myId);
    removeAllowed = userIds.size === 1;
    userIdsToSave = [...userIds];

    try {
      const users = await client.getJson('users');
      const body = isRecord(users) ? users : {};
      const count = numberOrNull(body.total_entries) ?? (Array.isArray(body.users) ? body.users.length : 0);
      stats.skippedOthers = count > 1;
    } catch (failure) {
      if (!(failure instanceof HarvestPermissionError)) throw failure;
    }

    const costRate = numberOrNull(me.cost_rate);
    const costCents = costRate === null ? null : amountToCents(costRate);
    if (costCents !== null && costCents >= 0 && (await getCostRate(db)) === null) await setCostRate(db, costCents, false);

    await takeCompany(db, client);

    await runStep('Clients', async () => {
      const [row] = await db.all<{ n: number }>('SELECT count(*) AS n FROM clients');
      ctx.clientPosition = Number(row?.n ?? 0);
      await walk({
        step: 'Clients',
        path: 'clients',
        key: 'clients',
        write: (tx, records) => {
          for (const c of records) {
            stats.clients += 1;
            if (isRecord(c) && c.is_active) stats.activeClients += 1;
            else stats.archivedClients += 1;
          }
          return importClients(tx, records, ctx);
        },
      });
      ctx.maps.clients = await mapOf('clients');
      try {
        await walk({ step: 'Clients', path: 'contacts', key: 'contacts', progress: false, write: (tx, r) => importContacts(tx, r, ctx) });
      } catch (failure) {
        if (!(failure instanceof HarvestPermissionError)) throw failure;
      }
    });

    await runStep('Projects', async () => {
      ctx.maps.clients = await mapOf('clients');
      await walk({
        step: 'Projects',
        path: 'projects',
        key: 'projects',
        write: (tx, records) => {
          for (const p of records) if (hasLocal(ctx.maps.clients, p, 'client')) stats.projects += 1;
          return importProjects(tx, records, ctx);
        },
      });
    });

    await runStep('Tasks', async () => {
      await walk({ step: 'Tasks', path: 'tasks', key: 'tasks', write: (tx, r) => importTasks(tx, r, ctx) });
      ctx.maps.projects = await mapOf('projects');
      ctx.maps.tasks = await mapOf('tasks');
      await walk({
        step: 'Tasks',
        path: 'task_assignments',
        key: 'task_assignments',
        progress: false,
        write: (tx, r) => importTaskAssignments(tx, r, ctx),
      });
      await applyTaskBudgets(db, ctx.taskFeeSums);
    });

    await runStep('Invoices', async () => {
      ctx.maps.clients = await mapOf('clients');
      ctx.maps.projects = await mapOf('projects');
      const offered: { number: string; issueDate: string }[] = [];
      let extras = new Map<number, InvoiceExtras>();
      const read = await walk({
        step: 'Invoices',
        path: 'invoices',
        key: 'invoices',
        prefetch: async (records) => {
          extras = await fetchInvoiceExtras(client, records);
        },
        write: (tx, records) => {
          for (const inv of records) {
            tally.add(inv);
            if (!hasLocal(ctx.maps.clients, inv, 'client') || !isRecord(inv)) continue;
            if (!isDay(inv.issue_date)) {
              stats.undated += 1;
              continue;
            }
            stats.invoices += 1;
            offered.push({ number: textOrEmpty(inv.number), issueDate: inv.issue_date });
          }
          return importInvoices(tx, records, ctx, extras);
        },
      });
      await continueNumbering(db, offered);
      await removeGone('Invoices', 'invoices', read);
    });

    await runStep('Estimates', async () => {
      ctx.maps.clients = await mapOf('clients');
      await walk({
        step: 'Estimates',
        path: 'estimates',
        key: 'estimates',
        write: (tx, records) => {
          for (const est of records) {
            if (!hasLocal(ctx.maps.clients, est, 'client')) continue;
            if (isRecord(est) && isDay(est.issue_date)) stats.estimates += 1;
            else stats.undated += 1;
          }
          return importEstimates(tx, records, ctx);
        },
      });
      await linkInvoicesToEstimates(db, ctx.estimateLinks, { invoices: await mapOf('invoices'), estimates: await mapOf('estimates') });
    });

    await runStep('Time entries', async () => {
      ctx.maps.projects = await mapOf('projects');
      ctx.maps.tasks = await mapOf('tasks');
      ctx.maps.invoices = await mapOf('invoices');
      const read = await walk({
        step: 'Time entries',
        path: 'time_entries',
        key: 'time_entries',
        query: { user_id: String(myId) },
        write: (tx, records) => {
          for (const e of records) {
            if (!isRecord(e) || !hasLocal(ctx.maps.projects, e, 'project') || !hasLocal(ctx.maps.tasks, e, 'task')) continue;
            const day = e.spent_date;
            if (!isDay(day)) {
              stats.undated += 1;
              continue;
            }
            const seconds = timeEntrySeconds(e);
            stats.timeEntries += 1;
            stats.seconds += seconds;
            const month = day.slice(0, 7);
            months.set(month, (months.get(month) ?? 0) + seconds);
            if (stats.firstDate === null || day < stats.firstDate) stats.firstDate = day;
          }
          return importTimeEntries(tx, records, ctx);
        },
      });
      await removeGone('Time entries', 'time_entries', read);
    });
    stats.hoursByMonth = monthSums(months);

    await runStep('Expenses', async () => {
      await walk({
        step: 'Expenses',
        path: 'expense_categories',
        key: 'expense_categories',
        progress: false,
        write: (tx, r) => importExpenseCategories(tx, r, ctx),
      });
      ctx.maps.projects = await mapOf('projects');
      ctx.maps.categories = await mapOf('expense_categories');
      ctx.maps.invoices = await mapOf('invoices');
      const read = await walk({
        step: 'Expenses',
        path: 'expenses',
        key: 'expenses',
        query: { user_id: String(myId) },
        write: (tx, records) => {
          for (const x of records) {
            if (!hasLocal(ctx.maps.projects, x, 'project') || !hasLocal(ctx.maps.categories, x, 'expense_category')) continue;
            if (isRecord(x) && isDay(x.spent_date)) stats.expenses += 1;
            else stats.undated += 1;
          }
          return importExpenses(tx, records, ctx);
        },
      });
      await removeGone('Expenses', 'expenses', read);
    });

    if (!stats.skippedOthers) stats.totalsCheck = await totalsCheck(db, clock, client);
    await setSetting(db, 'lastTotalsCheck', stats.totalsCheck);
  } catch (failure) {
    throw wrapped(failure);
  }

  stats.cantImport = tally.result();
  stats.updated = counters.updated;
  stats.keptLocal = counters.keptLocal;
  await db.tx(async (tx) => {
    await setSetting(tx, 'lastImportAt', start);
    if ((await getSetting(tx, 'welcomeDone', false)) !== true) await setSetting(tx, 'welcomeDone', true);
  });
  return stats;
}

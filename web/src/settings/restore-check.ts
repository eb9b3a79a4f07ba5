// What a restore takes away, read from the present database and the backup
// before the user confirms, and what it must keep: the invoice and estimate
// numbers this computer gave out since the backup, which must never be given
// again (clients and tax offices hold them).

import { givenEstimateNumbers, keepEstimateCounterPast } from '../invoicing/estimates';
import { givenInvoiceNumbers, keepInvoiceCounterPast, nextInvoiceNumber } from '../invoicing/numbers';
import { getBusiness, getInvoiceDefaults, getInvoiceLabels, getInvoiceLook, setSetting } from '../lib/settings';
import type { Clock, DbHandle, PlatformFiles } from '../platform/types';
import { wrapDatabase } from '../seed/db';
import { rawFunctions } from '../seed/sqljs';
import { loadSqlJs } from '../seed/sqljs-engine';
import type { DamageRestoreNote } from '../backups/restore-note';
import { recordOf } from '../backups/numbers-record';

export interface GoneInvoice {
  number: string;
  /** "sent" for an invoice a client has had (open or closed), "paid" once paid, else "draft". */
  state: 'draft' | 'sent' | 'paid';
}

/** The kinds of record a restore counts, in the order its sentences name them. */
export const recordKinds = ['clients', 'projects', 'tasks', 'estimates', 'entries', 'timeOff', 'invoices', 'payments', 'expenses'] as const;

export type RecordKind = (typeof recordKinds)[number];

export type RecordCounts = Record<RecordKind, number>;

/** What a restore changes in the present data, read by comparing it with the backup. */
export interface RestoreLoss {
  /** Made since the backup: the restore removes them. */
  made: RecordCounts;
  /** In both but changed since: the restore puts them back as they were. */
  changed: RecordCounts;
  /** In the backup and not in the present data: the restore brings them back. */
  back: RecordCounts;
  /** The invoices made since, which the restore removes. */
  invoices: GoneInvoice[];
  /** The numbers of the invoices that come back. */
  backInvoices: string[];
  /** Settings the user changed since: "your business details", "the invoice settings". */
  settings: string[];
  /** The numbers given out here since the backup: kept out of use after the restore. */
  invoiceNumbers: string[];
  estimateNumbers: string[];
  /** The invoice numbers clients have had, as the present data keeps them (also those an earlier restore took away). */
  sentNumbers: string[];
}

interface Stamped {
  id: number;
  created_at: number;
  updated_at: number;
}

const tableOf: Record<Exclude<RecordKind, 'timeOff'>, string> = {
  clients: 'clients',
  projects: 'projects',
  tasks: 'tasks',
  estimates: 'estimates',
  entries: 'time_entries',
  invoices: 'invoices',
  payments: 'payments',
  expenses: 'expenses',
};

/** The rows of a table by identity (a row is the same when its id was made at the same moment: ids can be reused). */
async function stamped(db: DbHandle, table: string): Promise<Map<string, Stamped>> {
  // A backup of an older version may lack a table; it then held none of its rows.
  const rows = await db.all<Stamped>(`select id, created_at, updated_at from ${table}`).catch(() => [] as Stamped[]);
  return new Map(rows.map((r) => [`${r.id}:${r.created_at}`, r]));
}

interface Difference {
  made: number[];
  changed: number;
  back: number[];
}

function differ<T>(live: ReadonlyMap<string, T>, backup: ReadonlyMap<string, T>, id: (row: T) => number, same: (a: T, b: T) => boolean): Difference {
  const made: number[] = [];
  const back: number[] = [];
  let changed = 0;
  for (const [key, row] of live) {
    const before = backup.get(key);
    if (before === undefined) made.push(id(row));
    else if (!same(row, before)) changed += 1;
  }
  for (const [key, row] of backup) if (!live.has(key)) back.push(id(row));
  return { made, changed, back };
}

async function settingText(db: DbHandle, key: string): Promise<unknown> {
  const rows = await db.all<{ value: string | null }>('select value from settings where key = ?', [key]).catch(() => []);
  try {
    return rows[0]?.value == null ? null : JSON.parse(rows[0].value);
  } catch {
    return rows[0]?.value ?? null;
  }
}

/** A settings value as compared: keys in order, empty fields left out, so an empty record is no record. */
function comparable(value: unknown): string {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return JSON.stringify(value ?? null);
  const kept = Object.entries(value as Record<string, unknown>).filter(([, v]) => v !== undefined && v !== '' && v !== null);
  return kept.length === 0 ? 'null' : JSON.stringify(Object.fromEntries(kept.sort(([a], [b]) => a.localeCompare(b))));
}

// Each read over its defaults, so that a setting stored as the defaults reads as one never stored.
const settingGroups: readonly { text: string; reads: readonly ((db: DbHandle) => Promise<unknown>)[] }[] = [
  { text: 'your business details', reads: [getBusiness] },
  {
    text: 'the invoice settings',
    reads: [
      // The counter only follows the invoices made.
      async (db) => ({ ...(await getInvoiceDefaults(db)), nextNumber: null }),
      getInvoiceLook,
      getInvoiceLabels,
      (db) => settingText(db, 'emailTemplates'),
      (db) => settingText(db, 'estimatePrefix'),
    ],
  },
];

interface TimeOffRow {
  id: number;
  text: string;
}

async function timeOffRows(db: DbHandle): Promise<Map<string, TimeOffRow>> {
  const value = await settingText(db, 'timeOff');
  const list = Array.isArray(value) ? value : [];
  return new Map(
    list.flatMap((item: unknown) => {
      const id = (item as { id?: unknown } | null)?.id;
      return typeof id === 'number' ? [[String(id), { id, text: JSON.stringify(item) }] as const] : [];
    }),
  );
}

/** Compares the present data with a backup about to replace it. */
export async function compareWithBackup(live: DbHandle, backup: DbHandle): Promise<RestoreLoss> {
  // A file that is no backup of Tolvar's is not compared, before a missing table could read as an empty one.
  const [tables] = await backup.all<{ n: number }>(
    "select count(*) as n from sqlite_master where type = 'table' and name in ('clients', 'time_entries', 'invoices', 'settings')",
  );
  if (tables?.n !== 4) throw new Error("That file isn't a Tolvar backup.");
  const zero = (): RecordCounts => Object.fromEntries(recordKinds.map((k) => [k, 0])) as RecordCounts;
  const made = zero();
  const changed = zero();
  const back = zero();
  let madeInvoices: number[] = [];
  let backInvoiceIds: number[] = [];
  for (const kind of recordKinds) {
    const d =
      kind === 'timeOff'
        ? differ(await timeOffRows(live), await timeOffRows(backup), (r) => r.id, (a, b) => a.text === b.text)
        : differ(await stamped(live, tableOf[kind]), await stamped(backup, tableOf[kind]), (r) => r.id, (a, b) => a.updated_at === b.updated_at);
    made[kind] = d.made.length;
    changed[kind] = d.changed;
    back[kind] = d.back.length;
    if (kind === 'invoices') [madeInvoices, backInvoiceIds] = [d.made, d.back];
  }
  const newInvoices = new Set(madeInvoices);
  const invoices = (await live.all<{ id: number; number: string; state: string }>('select id, number, state from invoices order by number, id'))
    .filter((r) => newInvoices.has(r.id))
    .map((r): GoneInvoice => ({ number: r.number, state: r.state === 'paid' ? 'paid' : r.state === 'draft' ? 'draft' : 'sent' }));
  const returning = new Set(backInvoiceIds);
  const backInvoices = (await backup.all<{ id: number; number: string }>('select id, number from invoices order by number, id').catch(() => []))
    .filter((r) => returning.has(r.id))
    .map((r) => r.number);
  const settings: string[] = [];
  for (const group of settingGroups) {
    for (const read of group.reads) {
      const [now, then] = await Promise.all([read(live).catch(() => null), read(backup).catch(() => null)]);
      if (comparable(now) !== comparable(then)) {
        settings.push(group.text);
        break;
      }
    }
  }
  return {
    made,
    changed,
    back,
    invoices,
    backInvoices,
    settings,
    invoiceNumbers: await givenInvoiceNumbers(live),
    estimateNumbers: await givenEstimateNumbers(live),
    sentNumbers: (await recordOf(live)).sent,
  };
}

/** Opens the backup file at the path with the page's own engine and runs the work over it; null when it is no database or the work fails. */
export async function readBackup<T>(files: Pick<PlatformFiles, 'readBytes'>, path: string, work: (db: DbHandle) => Promise<T>): Promise<T | null> {
  let engine: import('sql.js').Database | undefined;
  try {
    const bytes = await files.readBytes(path);
    const SQL = await loadSqlJs();
    engine = new SQL.Database(bytes);
    const { rawRun, rawAll } = rawFunctions(engine);
    return await work(wrapDatabase(rawRun, rawAll));
  } catch {
    return null;
  } finally {
    engine?.close();
  }
}

/** Reads the backup file at the path with the page's own engine; null when it is no database. */
export function readBackupLoss(live: DbHandle, files: Pick<PlatformFiles, 'readBytes'>, path: string): Promise<RestoreLoss | null> {
  return readBackup(files, path, (backup) => compareWithBackup(live, backup));
}

function counted(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

function listed(parts: readonly string[]): string {
  if (parts.length <= 1) return parts.join('');
  return `${parts.slice(0, -1).join(', ')} and ${parts[parts.length - 1]}`;
}

/** The invoices a client has had. */
export function sentInvoices(loss: RestoreLoss): GoneInvoice[] {
  return loss.invoices.filter((invoice) => invoice.state !== 'draft');
}

const kindWords: Record<RecordKind, readonly [string, string]> = {
  clients: ['client', 'clients'],
  projects: ['project', 'projects'],
  tasks: ['task', 'tasks'],
  estimates: ['estimate', 'estimates'],
  entries: ['time entry', 'time entries'],
  timeOff: ['day off', 'days off'],
  invoices: ['invoice', 'invoices'],
  payments: ['payment', 'payments'],
  expenses: ['expense', 'expenses'],
};

function countParts(counts: RecordCounts, invoices: (n: number) => string = (n) => counted(n, 'invoice', 'invoices')): string[] {
  return recordKinds.flatMap((kind) => {
    const n = counts[kind];
    if (n === 0) return [];
    return [kind === 'invoices' ? invoices(n) : counted(n, ...kindWords[kind])];
  });
}

/**
 * What the restore takes away and what it brings back: "It removes what was
 * made since then: 3 time entries and 2 invoices (INV-0001 sent, INV-0002
 * paid). It undoes the changes made since then to 1 client and your business
 * details. It brings back 2 clients and 1 invoice (INV-0003) that your data no
 * longer holds."
 */
export function lossText(loss: RestoreLoss): string {
  const sentences: string[] = [];
  const made = countParts(loss.made, (n) => `${counted(n, 'invoice', 'invoices')} (${loss.invoices.map((i) => `${i.number} ${i.state}`).join(', ')})`);
  if (made.length > 0) sentences.push(`It removes what was made since then: ${listed(made)}.`);
  const changed = [...countParts(loss.changed), ...loss.settings];
  if (changed.length > 0) sentences.push(`It undoes the changes made since then to ${listed(changed)}.`);
  const back = countParts(loss.back, (n) => `${counted(n, 'invoice', 'invoices')} (${loss.backInvoices.join(', ')})`);
  if (back.length > 0) sentences.push(`It brings back ${listed(back)} that your data no longer holds.`);
  if (sentences.length === 0) return 'Nothing was made, changed or deleted since then.';
  return sentences.join(' ');
}

/**
 * Runs on the restored data at once: the counters stay past every number given
 * out before, and the day's backup counts as made (the restored data is a
 * backup already; a new one would list the old state as the newest).
 */
export async function keepAfterRestore(db: DbHandle, clock: Clock, loss: RestoreLoss | null): Promise<void> {
  await db.tx(async (tx) => {
    if (loss) {
      await keepInvoiceCounterPast(tx, loss.invoiceNumbers);
      await keepEstimateCounterPast(tx, loss.estimateNumbers);
    }
    await setSetting(tx, 'lastBackupDate', clock.today());
  });
}

/** What the user is told after a restore that left out invoices clients already have; null when none. */
export async function sentGoneText(db: DbHandle, loss: RestoreLoss | null): Promise<string | null> {
  if (loss === null) return null;
  const present = new Set((await db.all<{ number: string }>('select number from invoices')).map((r) => r.number));
  const sent = [...new Set([...sentInvoices(loss).map((invoice) => invoice.number), ...(loss.sentNumbers ?? [])])];
  return goneText(db, sent.filter((n) => !present.has(n)).sort(), []);
}

/**
 * "INV-0001 and INV-0002 were already sent to clients but are not in the
 * restored data. …"; `made` are numbers known only from their documents.
 */
async function goneText(db: DbHandle, sent: readonly string[], made: readonly string[]): Promise<string | null> {
  if (sent.length === 0 && made.length === 0) return null;
  const parts: string[] = [];
  if (sent.length > 0) {
    const one = sent.length === 1;
    parts.push(`${listed(sent)} ${one ? 'was' : 'were'} already sent to ${one ? 'a client' : 'clients'} but ${one ? 'is' : 'are'} not in the restored data.`);
  }
  if (made.length > 0) {
    const one = made.length === 1;
    parts.push(`${listed(made)} ${one ? 'has its document' : 'have their documents'} in the Invoices folder but ${one ? 'is' : 'are'} not in the restored data.`);
  }
  const one = sent.length + made.length === 1;
  parts.push(`${one ? 'Its number is' : 'Their numbers are'} not given again: the next invoice is ${await nextInvoiceNumber(db)}.`);
  return parts.join(' ');
}

/** The notice of the invoices a restore took that clients may have: read, then the page reloads. */
export function sentGoneNotice(body: string): { title: string; body: string; confirm: string; cancel: null } {
  return { title: 'Sent invoices are not in the restored data', body, confirm: 'OK', cancel: null };
}

/**
 * At the start after a restore over a damaged file: the numbers given since
 * the backup stay out of use, as after the Settings restore, and the answer
 * names the invoices clients may have that the restored data lacks (null when none).
 */
export async function keepAfterDamageRestore(db: DbHandle, note: DamageRestoreNote): Promise<string | null> {
  await db.tx(async (tx) => {
    await keepInvoiceCounterPast(tx, note.invoiceNumbers);
    await keepEstimateCounterPast(tx, note.estimateNumbers);
  });
  const present = new Set((await db.all<{ number: string }>('select number from invoices')).map((r) => r.number));
  const sent = [...new Set(note.sent)].filter((n) => !present.has(n)).sort();
  const documented = [...new Set(note.documented)].filter((n) => !present.has(n) && !sent.includes(n)).sort();
  return goneText(db, sent, documented);
}

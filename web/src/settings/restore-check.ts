// What a restore takes away, read from the present database and the backup
// before the user confirms, and what it must keep: the invoice and estimate
// numbers this computer gave out since the backup, which must never be given
// again (clients and tax offices hold them).

import { givenEstimateNumbers, keepEstimateCounterPast } from '../invoicing/estimates';
import { givenInvoiceNumbers, keepInvoiceCounterPast, nextInvoiceNumber } from '../invoicing/numbers';
import { setSetting } from '../lib/settings';
import type { Clock, DbHandle, PlatformFiles } from '../platform/types';
import { wrapDatabase } from '../seed/db';
import { rawFunctions } from '../seed/sqljs';
import { loadSqlJs } from '../seed/sqljs-engine';

export interface GoneInvoice {
  number: string;
  /** "sent" for an invoice a client has had (open or closed), "paid" once paid, else "draft". */
  state: 'draft' | 'sent' | 'paid';
}

/** The records made since the backup that the restore removes. */
export interface RestoreLoss {
  entries: number;
  invoices: GoneInvoice[];
  payments: number;
  expenses: number;
  /** The numbers given out here since the backup: kept out of use after the restore. */
  invoiceNumbers: string[];
  estimateNumbers: string[];
}

interface Made {
  id: number;
  created_at: number;
}

// A row is new when the backup has no row of that id made at that moment: ids can be reused
// after the newest row was deleted.
const madeSql = {
  entries: 'select id, created_at from time_entries',
  payments: 'select id, created_at from payments',
  expenses: 'select id, created_at from expenses',
  invoices: 'select id, created_at from invoices',
} as const;

async function madeSince(live: DbHandle, backup: DbHandle, table: keyof typeof madeSql): Promise<Set<number>> {
  const sql = madeSql[table];
  const before = new Set((await backup.all<Made>(sql)).map((r) => `${r.id}:${r.created_at}`));
  return new Set((await live.all<Made>(sql)).filter((r) => !before.has(`${r.id}:${r.created_at}`)).map((r) => r.id));
}

/** Compares the present data with a backup about to replace it. */
export async function compareWithBackup(live: DbHandle, backup: DbHandle): Promise<RestoreLoss> {
  const entries = (await madeSince(live, backup, 'entries')).size;
  const payments = (await madeSince(live, backup, 'payments')).size;
  const expenses = (await madeSince(live, backup, 'expenses')).size;
  const newInvoices = await madeSince(live, backup, 'invoices');
  const invoices = (await live.all<{ id: number; number: string; state: string }>('select id, number, state from invoices order by number, id'))
    .filter((r) => newInvoices.has(r.id))
    .map((r): GoneInvoice => ({ number: r.number, state: r.state === 'paid' ? 'paid' : r.state === 'draft' ? 'draft' : 'sent' }));
  return {
    entries,
    invoices,
    payments,
    expenses,
    invoiceNumbers: await givenInvoiceNumbers(live),
    estimateNumbers: await givenEstimateNumbers(live),
  };
}

/** Reads the backup file at the path with the page's own engine; null when it is no database. */
export async function readBackupLoss(live: DbHandle, files: Pick<PlatformFiles, 'readBytes'>, path: string): Promise<RestoreLoss | null> {
  let engine: import('sql.js').Database | undefined;
  try {
    const bytes = await files.readBytes(path);
    const SQL = await loadSqlJs();
    engine = new SQL.Database(bytes);
    const { rawRun, rawAll } = rawFunctions(engine);
    return await compareWithBackup(live, wrapDatabase(rawRun, rawAll));
  } catch {
    return null;
  } finally {
    engine?.close();
  }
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

/** "It removes what was made since then: 3 time entries, 2 invoices (INV-0001 sent, INV-0002 paid) and 1 payment." */
export function lossText(loss: RestoreLoss): string {
  const parts: string[] = [];
  if (loss.entries > 0) parts.push(counted(loss.entries, 'time entry', 'time entries'));
  if (loss.invoices.length > 0) {
    const states = loss.invoices.map((invoice) => `${invoice.number} ${invoice.state}`);
    parts.push(`${counted(loss.invoices.length, 'invoice', 'invoices')} (${states.join(', ')})`);
  }
  if (loss.payments > 0) parts.push(counted(loss.payments, 'payment', 'payments'));
  if (loss.expenses > 0) parts.push(counted(loss.expenses, 'expense', 'expenses'));
  if (parts.length === 0) return 'No time entries, invoices, payments or expenses were made since then.';
  return `It removes what was made since then: ${listed(parts)}.`;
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

/** What the user is told after a restore that removed invoices clients already have; null when none. */
export async function sentGoneText(db: DbHandle, loss: RestoreLoss | null): Promise<string | null> {
  const sent = loss ? sentInvoices(loss) : [];
  if (sent.length === 0) return null;
  const numbers = listed(sent.map((invoice) => invoice.number));
  const one = sent.length === 1;
  return (
    `${numbers} ${one ? 'was' : 'were'} already sent to ${one ? 'a client' : 'clients'} but ${one ? 'is' : 'are'} not in the restored data. ` +
    `${one ? 'Its number is' : 'Their numbers are'} not given again: the next invoice is ${await nextInvoiceNumber(db)}.`
  );
}

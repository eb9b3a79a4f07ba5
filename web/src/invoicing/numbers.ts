// Invoice numbers come from a counter in the invoice settings: a prefix and a
// zero-padded running number. The counter only grows when an invoice is saved
// at or above it, and steps back once when the newest draft is deleted.

import { type InvoiceDefaults, getInvoiceDefaults, setSetting } from '../lib/settings';
import type { DbHandle } from '../platform/types';
import { givenNumbersOf } from '../backups/numbers-record';

const defaultPrefix = 'INV-';
const defaultWidth = 4;
const maxWidth = 12;

// The settings reader lays stored values over the defaults without checking
// them, and another computer may have written them: bound each one here.
function finite(value: unknown): number {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim() !== '') return Number(value);
  return NaN;
}

function prefixOf(d: InvoiceDefaults): string {
  return typeof d.prefix === 'string' ? d.prefix : defaultPrefix;
}

function counterOf(d: InvoiceDefaults): number {
  const n = Math.floor(finite(d.nextNumber));
  return Number.isFinite(n) ? Math.max(1, n) : 1;
}

export function widthOf(d: InvoiceDefaults): number {
  const n = Math.floor(finite(d.digits));
  return Number.isFinite(n) ? Math.min(maxWidth, Math.max(1, n)) : defaultWidth;
}

/** Prefix and counter padded to the width; a longer counter is written whole. */
export function formatNumber(prefix: string, counter: number, width: number): string {
  return prefix + String(counter).padStart(width, '0');
}

/**
 * The number the next new invoice gets, skipping numbers already in use.
 * Reserves nothing: the number is taken when the invoice is created.
 */
export async function nextInvoiceNumber(db: DbHandle): Promise<string> {
  const d = await getInvoiceDefaults(db);
  const prefix = prefixOf(d);
  const width = widthOf(d);
  const used = new Set((await db.all<{ number: string }>('select number from invoices')).map((r) => r.number));
  let counter = counterOf(d);
  while (used.has(formatNumber(prefix, counter, width))) counter += 1;
  return formatNumber(prefix, counter, width);
}

/**
 * Moves the counter past a number just saved, whether it came from the
 * counter or was typed: prefix + digits at or above the counter. Any other
 * number leaves it alone.
 */
export async function bumpNextInvoiceNumber(db: DbHandle, number: string): Promise<void> {
  const d = await getInvoiceDefaults(db);
  const prefix = prefixOf(d);
  if (!number.startsWith(prefix)) return;
  const rest = number.slice(prefix.length);
  if (!/^[0-9]+$/.test(rest)) return;
  const n = Number(rest);
  if (Number.isSafeInteger(n) && n >= counterOf(d)) {
    await setSetting(db, 'invoiceDefaults', { ...d, nextNumber: n + 1 });
  }
}

/**
 * Called when a draft is deleted: the newest number (the one just below the
 * counter) is handed out again. Any other deleted number leaves a gap.
 */
export async function giveBackInvoiceNumber(db: DbHandle, number: string): Promise<void> {
  const d = await getInvoiceDefaults(db);
  const counter = counterOf(d);
  if (counter > 1 && number === formatNumber(prefixOf(d), counter - 1, widthOf(d))) {
    await setSetting(db, 'invoiceDefaults', { ...d, nextNumber: counter - 1 });
  }
}

/** Throws when another invoice (any but `keepId`) has exactly this number; case counts. */
export async function assertInvoiceNumberFree(db: DbHandle, number: string, keepId?: number | null): Promise<void> {
  const rows = await db.all('select 1 from invoices where number = ? and (? is null or id <> ?) limit 1', [
    number,
    keepId ?? null,
    keepId ?? null,
  ]);
  if (rows.length > 0) throw new Error(`Invoice number ${number} is already used. Pick another number.`);
}

/** The numbers this database has given out: every invoice's, those it keeps as given, and the one just below the counter. */
export async function givenInvoiceNumbers(db: DbHandle): Promise<string[]> {
  const d = await getInvoiceDefaults(db);
  const numbers = (await db.all<{ number: string }>('select number from invoices')).map((r) => r.number);
  numbers.push(...(await givenNumbersOf(db, 'invoice')));
  const counter = counterOf(d);
  if (counter > 1) numbers.push(formatNumber(prefixOf(d), counter - 1, widthOf(d)));
  return numbers;
}

/**
 * After the data was replaced by older data: the counter moves past the
 * highest of these numbers that carries the present prefix, so that no number
 * given out before is given again.
 */
export async function keepInvoiceCounterPast(db: DbHandle, numbers: readonly string[]): Promise<void> {
  const prefix = prefixOf(await getInvoiceDefaults(db));
  let highest: string | null = null;
  let top = -1;
  for (const number of numbers) {
    const rest = number.startsWith(prefix) ? number.slice(prefix.length) : '';
    const n = /^[0-9]+$/.test(rest) ? Number(rest) : NaN;
    if (Number.isSafeInteger(n) && n > top) [top, highest] = [n, number];
  }
  if (highest !== null) await bumpNextInvoiceNumber(db, highest);
}

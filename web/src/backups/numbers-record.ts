// The invoice and estimate numbers given, kept in a small file beside the
// database as well as in it: a restore puts older data back and a damaged or
// emptied file holds nothing, but a number a client has had must never be
// given again. The file holds the highest number of each series and every
// sent invoice's number; it follows the database after each write from the
// interface, and each start takes into the database what only the file knows.

import { joinPath } from '../lib/paths';
import type { DbHandle, PlatformFiles, Statement } from '../platform/types';

export const numbersRecordName = 'given-numbers.json';

export interface NumbersRecord {
  /** The highest invoice number of each series (prefix). */
  invoices: string[];
  /** The highest estimate number of each series. */
  estimates: string[];
  /** Every invoice number a client has had. */
  sent: string[];
}

export type RecordFiles = Pick<PlatformFiles, 'dataDir'> & Partial<Pick<PlatformFiles, 'readBytes' | 'writeWhole'>>;

function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((x): x is string => typeof x === 'string' && x !== '') : [];
}

/** The prefix and the running number of a number whose end is digits; null for any other. */
function seriesOf(number: string): { prefix: string; n: number } | null {
  const m = /^(.*?)([0-9]+)$/.exec(number);
  if (!m) return null;
  const n = Number(m[2]);
  return Number.isSafeInteger(n) ? { prefix: m[1]!, n } : null;
}

/** The highest number of each series among these, in character order. */
export function highestOfEach(numbers: Iterable<string>): string[] {
  const top = new Map<string, { n: number; number: string }>();
  for (const number of numbers) {
    const series = seriesOf(number);
    if (series === null) continue;
    const held = top.get(series.prefix);
    if (held === undefined || series.n > held.n) top.set(series.prefix, { n: series.n, number });
  }
  return [...top.values()].map((t) => t.number).sort();
}

/** The record a database holds; empty for a file of a version that kept none. */
export async function recordOf(db: DbHandle): Promise<NumbersRecord> {
  const rows = await db.all<{ kind: string; number: string; sent: number }>('select kind, number, sent from given_numbers').catch(() => []);
  return {
    invoices: highestOfEach(rows.filter((r) => r.kind === 'invoice').map((r) => r.number)),
    estimates: highestOfEach(rows.filter((r) => r.kind === 'estimate').map((r) => r.number)),
    sent: rows.filter((r) => r.kind === 'invoice' && r.sent !== 0).map((r) => r.number).sort(),
  };
}

/** Every number the database holds as given, of one kind; none for a file of a version that kept none. */
export async function givenNumbersOf(db: DbHandle, kind: 'invoice' | 'estimate'): Promise<string[]> {
  const rows = await db.all<{ number: string }>('select number from given_numbers where kind = ?', [kind]).catch(() => []);
  return rows.map((r) => r.number);
}

/** The file's record; null when there is none or it can't be read. */
export async function readNumbersRecord(files: RecordFiles): Promise<NumbersRecord | null> {
  if (!files.readBytes) return null;
  try {
    const value: unknown = JSON.parse(new TextDecoder().decode(await files.readBytes(joinPath(files.dataDir(), numbersRecordName))));
    if (typeof value !== 'object' || value === null) return null;
    const { invoices, estimates, sent } = value as Record<string, unknown>;
    return { invoices: highestOfEach(texts(invoices)), estimates: highestOfEach(texts(estimates)), sent: [...new Set(texts(sent))].sort() };
  } catch {
    return null;
  }
}

/** What of `record` the database does not hold yet, as the statements that add it. */
export function learnStatements(held: NumbersRecord, record: NumbersRecord): Statement[] {
  const heldSent = new Set(held.sent);
  const heldTop = new Set([...held.invoices.map((n) => `invoice:${n}`), ...held.estimates.map((n) => `estimate:${n}`)]);
  const add = (kind: string, number: string, sent: number): Statement => [
    'insert into given_numbers(kind, number, sent) values (?, ?, ?) on conflict(kind, number) do update set sent = max(sent, excluded.sent)',
    [kind, number, sent],
  ];
  return [
    ...record.invoices.filter((n) => !heldTop.has(`invoice:${n}`) && !heldSent.has(n)).map((n) => add('invoice', n, 0)),
    ...record.estimates.filter((n) => !heldTop.has(`estimate:${n}`)).map((n) => add('estimate', n, 0)),
    ...record.sent.filter((n) => !heldSent.has(n)).map((n) => add('invoice', n, 1)),
  ];
}

export function recordText(record: NumbersRecord): string {
  return JSON.stringify(record);
}

// Once the data file was replaced by a restore, this page's database is the old data: it must
// not write its record over the one that still holds the numbers given since.
let held = false;

/** Stops every keeper of this page until it reloads. */
export function holdNumbersRecord(): void {
  held = true;
}

/**
 * Keeps the file beside the database level with it, `written` being the text
 * the file holds now. Reads the record again only when a number was added or
 * taken back or an invoice was sent; never rejects (a file that can't be
 * written leaves the database, which holds the same).
 */
export function numbersKeeper(db: DbHandle, files: RecordFiles, written: string | null = null): () => Promise<void> {
  let mark: string | null = null;
  let chain: Promise<void> = Promise.resolve();
  return () => {
    chain = chain.then(async () => {
      if (!files.writeWhole || held) return;
      try {
        const [now] = await db.all<{ n: number; s: number }>('select count(*) as n, total(sent) as s from given_numbers');
        const seen = `${now?.n}:${now?.s}`;
        if (seen === mark && written !== null) return;
        const text = recordText(await recordOf(db));
        if (text !== written && !held) await files.writeWhole(joinPath(files.dataDir(), numbersRecordName), new TextEncoder().encode(text));
        [written, mark] = [text, seen];
      } catch {
        // Tried again after the next write.
      }
    });
    return chain;
  };
}


// Reads time entries and expenses from a spreadsheet's CSV file: the text, split into cells, and
// each row's cells read as an entry or an expense, with a line for every row that cannot be.
// Columns are found by their names, so any file with the same headings reads the same.

import { parseDuration } from '../lib/durations';
import { fileDecimalMark, parseMoney, parseNumber } from '../lib/money';
import { getPrefs } from '../lib/settings';
import type { DbHandle } from '../platform/types';

export type CsvImportKind = 'time' | 'expenses';

export interface ImportRow {
  date: string;
  client: string;
  project: string;
  code: string;
  notes: string;
  billable: boolean | null;
  invoiced: boolean;
  currency: string | null;
  person: string;
  task: string;
  seconds: number;
  rateCents: number | null;
  costCents: number | null;
  category: string;
  amountCents: number;
  units: number | null;
}

export const requiredImportColumns: Readonly<Record<CsvImportKind, readonly string[]>> = {
  time: ['date', 'client', 'project', 'task', 'hours'],
  expenses: ['date', 'client', 'project', 'category', 'amount'],
};

const missingColumnsMessage: Readonly<Record<CsvImportKind, string>> = {
  time: 'This file needs Date, Client, Project, Task and Hours columns, like Harvest\'s "Export all time" file.',
  expenses: 'This file needs Date, Client, Project, Category and Amount columns, like Harvest\'s "Export all expenses" file.',
};

const QUOTE = 34;
const LF = 10;
const CR = 13;

function guessDelimiter(text: string, from: number): number {
  let end = from;
  while (end < text.length) {
    const c = text.charCodeAt(end);
    if (c === LF || c === CR) break;
    end++;
  }
  const first = text.slice(from, end);
  let best = ',';
  let bestCount = 1;
  for (const d of [',', ';', '\t']) {
    const count = first.split(d).length;
    if (count > bestCount) {
      best = d;
      bestCount = count;
    }
  }
  return best.charCodeAt(0);
}

/**
 * Splits CSV text into rows of cells in one pass. A quote that never closes
 * would swallow every later row, so such a file is refused instead.
 */
export function parseCsv(text: string): string[][] {
  const start = text.charCodeAt(0) === 0xfeff ? 1 : 0;
  const delimiter = guessDelimiter(text, start);
  const rows: string[][] = [];
  const n = text.length;
  let row: string[] = [];
  let cell = '';
  let seg = start;
  let inQuotes = false;
  let line = 1;
  let quoteLine = 0;
  const endRow = () => {
    for (const c of row) {
      if (c !== '') {
        rows.push(row);
        break;
      }
    }
    row = [];
  };
  let i = start;
  while (i < n) {
    const c = text.charCodeAt(i);
    if (inQuotes) {
      if (c === QUOTE) {
        cell += text.slice(seg, i);
        if (text.charCodeAt(i + 1) === QUOTE) {
          cell += '"';
          i += 2;
        } else {
          inQuotes = false;
          i += 1;
        }
        seg = i;
        continue;
      }
      if (c === LF || (c === CR && text.charCodeAt(i + 1) !== LF)) line++;
      i++;
      continue;
    }
    if (c === QUOTE) {
      if (cell === '' && seg === i) {
        inQuotes = true;
        quoteLine = line;
        seg = i + 1;
      }
      i++;
      continue;
    }
    if (c === delimiter) {
      row.push(cell + text.slice(seg, i));
      cell = '';
      i++;
      seg = i;
      continue;
    }
    if (c === LF || c === CR) {
      row.push(cell + text.slice(seg, i));
      cell = '';
      endRow();
      line++;
      i += c === CR && text.charCodeAt(i + 1) === LF ? 2 : 1;
      seg = i;
      continue;
    }
    i++;
  }
  if (inQuotes) {
    throw new Error(`The quote that opens on line ${quoteLine} never closes. Close it and choose the file again.`);
  }
  if (seg < n || cell !== '' || row.length > 0) {
    row.push(cell + text.slice(seg, n));
    endRow();
  }
  return rows;
}

/** Column name to index, from the first row; throws when a required column is missing. */
export function importHeaderMap(rows: readonly (readonly string[])[], kind: CsvImportKind): Map<string, number> {
  const map = new Map<string, number>();
  (rows[0] ?? []).forEach((heading, index) => {
    let name = heading.trim().toLowerCase();
    if (name.endsWith('?')) name = name.slice(0, -1);
    map.set(name, index);
  });
  for (const column of requiredImportColumns[kind]) {
    if (!map.has(column)) throw new Error(missingColumnsMessage[kind]);
  }
  return map;
}

const isoDate = /^(\d{4})-(\d{1,2})-(\d{1,2})$/;
const localDate = /^(\d{1,2})[/.](\d{1,2})[/.](\d{4})$/;

export function parseImportDate(text: string, order: 'dmy' | 'mdy'): string | null {
  const t = text.trim();
  let year: number;
  let month: number;
  let day: number;
  let m = isoDate.exec(t);
  if (m) {
    year = Number(m[1]);
    month = Number(m[2]);
    day = Number(m[3]);
  } else if ((m = localDate.exec(t))) {
    year = Number(m[3]);
    month = Number(order === 'dmy' ? m[2] : m[1]);
    day = Number(order === 'dmy' ? m[1] : m[2]);
  } else {
    return null;
  }
  if (month < 1 || month > 12 || day < 1) return null;
  if (day > new Date(Date.UTC(year, month, 0)).getUTCDate()) return null;
  return `${String(year).padStart(4, '0')}-${String(month).padStart(2, '0')}-${String(day).padStart(2, '0')}`;
}

function readFlag(cell: string): boolean {
  const t = cell.toLowerCase();
  return t === 'yes' || t === 'true' || t === '1' || t === 'y';
}

// A currency sign (with up to two capitals before it, as in US$) or a
// three-letter code, written before or after the amount.
const currencyMark = String.raw`(?:[A-Z]{3}|[A-Z]{0,2}\p{Sc})`;
const plainAmount = new RegExp(String.raw`^(-?)${currencyMark}?(-?)([0-9.,'’]*[0-9][0-9.,'’]*)${currencyMark}?$`, 'u');
const apostropheGroups = /^[0-9]{1,3}(?:['’][0-9]{3})+(?:[.,][0-9]*)?$/;

/**
 * A money cell in cents, negative ones included: null when it is empty or a
 * formula (no amount), undefined when it is not a plain amount. Spreadsheets
 * write negatives in their accounting form as "(5.00)" or "($5.00)"; anything
 * else around the digits ("1e3", "12abc") would otherwise be read as a number
 * the user never wrote.
 */
export function readImportMoney(cell: string): number | null | undefined {
  if (cell === '' || cell.startsWith('=')) return null;
  let text = cell.replace(/\s+/g, '');
  const accounting = /^([^()]*)\(([^()]*)\)([^()]*)$/.exec(text);
  if (accounting) text = `${accounting[1]}${accounting[2]}${accounting[3]}`;
  const m = plainAmount.exec(text);
  if (!m) return undefined;
  const minus = Number(m[1] === '-') + Number(m[2] === '-') + Number(accounting !== null);
  let digits = m[3]!;
  if (minus > 1) return undefined;
  if (/['’]/.test(digits)) {
    if (!apostropheGroups.test(digits)) return undefined;
    digits = digits.replace(/['’]/g, '');
  }
  const cents = parseMoney(digits, fileDecimalMark);
  if (cents === null) return undefined;
  return minus === 1 && cents !== 0 ? -cents : cents;
}

/** Cents, or null for an empty, negative or unreadable cell (`readImportMoney`). */
function readMoneyCell(cell: string): number | null {
  const cents = readImportMoney(cell);
  return cents === undefined || cents === null || cents < 0 ? null : cents;
}

const daySeconds = 24 * 3600;

function readHours(cell: string): number | null {
  let seconds: number | null;
  if (cell.includes(':')) {
    seconds = parseDuration(cell);
  } else {
    const hours = parseNumber(cell, 'quantity', fileDecimalMark);
    seconds = hours === null ? null : Math.round(hours * 3600);
  }
  return seconds === null || !Number.isFinite(seconds) || seconds < 0 ? null : seconds;
}

function readCurrency(cell: string): string | null {
  const words = cell.split(/\s+/);
  const last = words[words.length - 1] ?? '';
  return /^[A-Z]{3}$/.test(last) ? last : null;
}

function rowsFromText(
  text: string,
  kind: CsvImportKind,
  order: 'dmy' | 'mdy',
): { ok: ImportRow[]; problems: string[] } {
  const rows = parseCsv(text);
  const header = importHeaderMap(rows, kind);
  const col = (name: string) => header.get(name) ?? -1;
  const at = {
    date: col('date'),
    client: col('client'),
    project: col('project'),
    code: col('project code'),
    notes: col('notes'),
    billable: col('billable'),
    invoiced: col('invoiced'),
    currency: col('currency'),
    first: col('first name'),
    last: col('last name'),
    task: col('task'),
    hours: col('hours'),
    rate: col('billable rate'),
    cost: col('cost rate'),
    category: col('category'),
    amount: col('amount'),
    units: col('units'),
  };
  const ok: ImportRow[] = [];
  const problems: string[] = [];
  for (let r = 1; r < rows.length; r++) {
    const cells = rows[r]!;
    const cell = (index: number) => (index < 0 ? '' : (cells[index] ?? '').trim());
    const n = r + 1;
    const dateCell = cell(at.date);
    const date = parseImportDate(dateCell, order);
    if (date === null) {
      problems.push(`Row ${n}: the date "${dateCell}" is not a date like 2026-11-30.`);
      continue;
    }
    const client = cell(at.client);
    if (client === '') {
      problems.push(`Row ${n}: the client is empty.`);
      continue;
    }
    const project = cell(at.project);
    if (project === '') {
      problems.push(`Row ${n}: the project is empty.`);
      continue;
    }
    const task = kind === 'time' ? cell(at.task) : '';
    const category = kind === 'expenses' ? cell(at.category) : '';
    if (kind === 'time' && task === '') {
      problems.push(`Row ${n}: the task is empty.`);
      continue;
    }
    if (kind === 'expenses' && category === '') {
      problems.push(`Row ${n}: the category is empty.`);
      continue;
    }
    let seconds = 0;
    let amountCents = 0;
    if (kind === 'time') {
      const hoursCell = cell(at.hours);
      const read = readHours(hoursCell);
      if (read === null) {
        problems.push(`Row ${n}: the hours "${hoursCell}" are not a number.`);
        continue;
      }
      // One row is one day's entry: more than a day is a typing slip, never hours to bill.
      if (read > daySeconds) {
        problems.push(`Row ${n}: the hours "${hoursCell}" are more than 24 in one row.`);
        continue;
      }
      seconds = read;
      const rates = [['billable rate', cell(at.rate)], ['cost rate', cell(at.cost)]] as const;
      const unreadable = rates.find(([, text]) => readImportMoney(text) === undefined);
      if (unreadable) {
        problems.push(`Row ${n}: the ${unreadable[0]} "${unreadable[1]}" is not a number.`);
        continue;
      }
    } else {
      const amountCell = cell(at.amount);
      const read = readMoneyCell(amountCell);
      if (read === null) {
        problems.push(`Row ${n}: the amount "${amountCell}" is not a number.`);
        continue;
      }
      amountCents = read;
    }
    const billableCell = cell(at.billable);
    const unitsCell = cell(at.units);
    ok.push({
      date,
      client,
      project,
      code: cell(at.code),
      notes: cell(at.notes),
      billable: billableCell === '' ? null : readFlag(billableCell),
      invoiced: readFlag(cell(at.invoiced)),
      currency: readCurrency(cell(at.currency)),
      person: [cell(at.first), cell(at.last)].filter((p) => p !== '').join(' '),
      task,
      seconds,
      rateCents: kind === 'time' ? readMoneyCell(cell(at.rate)) : null,
      costCents: kind === 'time' ? readMoneyCell(cell(at.cost)) : null,
      category,
      amountCents,
      units: kind === 'expenses' && unitsCell !== '' ? parseNumber(unitsCell, 'quantity', fileDecimalMark) : null,
    });
  }
  return { ok, problems };
}

async function dateOrder(db: DbHandle): Promise<'dmy' | 'mdy'> {
  return (await getPrefs(db)).dateFormat === 'dmy' ? 'dmy' : 'mdy';
}

export async function readImportRows(
  db: DbHandle,
  kind: CsvImportKind,
  text: string,
): Promise<{ ok: ImportRow[]; problems: string[] }> {
  return rowsFromText(text, kind, await dateOrder(db));
}

/**
 * The file's text without a byte order mark. Bytes that are not UTF-8 would
 * silently turn into replacement characters, so they are refused, naming the
 * first line that holds them.
 */
export function decodeCsvBytes(bytes: Uint8Array): string {
  const strict = new TextDecoder('utf-8', { fatal: true, ignoreBOM: false });
  try {
    return strict.decode(bytes);
  } catch {
    // Lines end in LF, CRLF or a lone CR (as older spreadsheets on the Mac save them).
    let line = 1;
    let start = 0;
    for (let i = 0; i <= bytes.length; i++) {
      if (i === bytes.length || bytes[i] === 10 || (bytes[i] === 13 && bytes[i + 1] !== 10)) {
        try {
          strict.decode(bytes.subarray(start, i));
        } catch {
          break;
        }
        line++;
        start = i + 1;
      }
    }
    throw new Error(`Line ${line} of this file isn't UTF-8 text. Save it as CSV UTF-8 and choose it again.`);
  }
}

/** Time unless the headings name an amount and no hours. */
export function guessCsvKind(text: string): CsvImportKind {
  const first = (parseCsv(text)[0] ?? []).map((cell) => cell.trim().toLowerCase());
  if (first.includes('hours')) return 'time';
  return first.includes('amount') ? 'expenses' : 'time';
}

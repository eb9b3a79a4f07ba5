// Reads time entries and expenses from a spreadsheet's CSV file, shows what
// would come in, writes it in one transaction and undoes it later. Columns are
// found by their names, so any file with the same headings reads the same.

import { resolveRate } from '../clients/rates';
import { parseDuration } from '../lib/durations';
import { fileDecimalMark, parseMoney, parseNumber, roundToCurrency } from '../lib/money';
import { getBusiness, getCostRate, getPrefs } from '../lib/settings';
import type { Clock, DbHandle, SqlParam, Statement } from '../platform/types';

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

export interface ImportOptions {
  person?: string | null;
  skipExisting?: boolean;
}

export interface ImportPerson {
  name: string;
  rows: number;
  seconds: number;
  amountCents: number;
}

export interface CsvImportPreview {
  rows: number;
  existing: number;
  toAdd: number;
  invoiced: number;
  people: ImportPerson[];
  newClients: string[];
  newProjects: string[];
  newTasks: string[];
  newCategories: string[];
  problems: string[];
  from: string | null;
  to: string | null;
}

export interface CsvImport {
  id: number;
  kind: CsvImportKind;
  fileName: string;
  rows: number;
  at: number;
  undone: boolean;
}

export const importKeySeparator = '\u0001';

export const requiredImportColumns: Readonly<Record<CsvImportKind, readonly string[]>> = {
  time: ['date', 'client', 'project', 'task', 'hours'],
  expenses: ['date', 'client', 'project', 'category', 'amount'],
};

const missingColumnsMessage: Readonly<Record<CsvImportKind, string>> = {
  time: 'This file needs Date, Client, Project, Task and Hours columns, like Harvest\'s "Export all time" file.',
  expenses: 'This file needs Date, Client, Project, Category and Amount columns, like Harvest\'s "Export all expenses" file.',
};

export const missingImportMessage = 'That import no longer exists.';

/** Rows written per bridge call while importing. */
export const importBatchSize = 500;

export function foldName(name: string): string {
  return name.trim().toLowerCase();
}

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

interface NamedRow {
  id: number;
  name: string;
  archived: number;
}

/** The preferred row per folded key: unarchived first, then the lowest id. */
function indexByName<T extends NamedRow>(rows: readonly T[], key: (row: T) => string): Map<string, T> {
  const map = new Map<string, T>();
  for (const row of rows) {
    const k = key(row);
    const held = map.get(k);
    if (held === undefined || (held.archived !== 0 && row.archived === 0) ||
      ((held.archived !== 0) === (row.archived !== 0) && row.id < held.id)) {
      map.set(k, row);
    }
  }
  return map;
}

interface ClientRow extends NamedRow {
  currency: string;
}
interface ProjectRow extends NamedRow {
  client_id: number;
}

/** Every stored name this import matches against, read once. */
class NameIndex {
  constructor(
    readonly clients: Map<string, ClientRow>,
    readonly projects: Map<string, ProjectRow>,
    readonly tasks: Map<string, NamedRow>,
    readonly categories: Map<string, NamedRow>,
  ) {}

  static async load(db: DbHandle, kind: CsvImportKind): Promise<NameIndex> {
    const clients = await db.all<ClientRow>('select id, name, archived, currency from clients');
    const projects = await db.all<ProjectRow>('select id, client_id, name, archived from projects');
    const tasks = kind === 'expenses' ? [] : await db.all<NamedRow>('select id, name, archived from tasks');
    const categories =
      kind === 'time' ? [] : await db.all<NamedRow>('select id, name, archived from expense_categories');
    return new NameIndex(
      indexByName(clients, (r) => foldName(r.name)),
      indexByName(projects, (r) => projectKey(r.client_id, r.name)),
      indexByName(tasks, (r) => foldName(r.name)),
      indexByName(categories, (r) => foldName(r.name)),
    );
  }
}

function projectKey(clientId: number | string, name: string): string {
  return `${clientId}${importKeySeparator}${foldName(name)}`;
}

/**
 * The rate of each project (by folded client name and project name) whose rows all give one and the
 * same rate: a project made by the import takes it, so hours entered on it later are not valued at
 * nothing. A project whose rows disagree, or leave the rate out, gets none.
 */
function agreedRates(rows: readonly { client: string; project: string; rateCents: number | null }[]): Map<string, number> {
  const seen = new Map<string, number | null>();
  for (const r of rows) {
    const key = projectKey(foldName(r.client), r.project);
    const before = seen.get(key);
    if (before === undefined) seen.set(key, r.rateCents);
    else if (before !== r.rateCents) seen.set(key, null);
  }
  const agreed = new Map<string, number>();
  for (const [key, rate] of seen) if (rate !== null) agreed.set(key, rate);
  return agreed;
}

export async function findClientByName(db: DbHandle, name: string): Promise<{ id: number; name: string } | null> {
  const found = (await NameIndex.load(db, 'time')).clients.get(foldName(name));
  return found ? { id: found.id, name: found.name } : null;
}

export async function findProjectByName(db: DbHandle, clientId: number, name: string): Promise<{ id: number } | null> {
  const found = (await NameIndex.load(db, 'time')).projects.get(projectKey(clientId, name));
  return found ? { id: found.id } : null;
}

export async function findTaskByName(db: DbHandle, name: string): Promise<{ id: number } | null> {
  const found = (await NameIndex.load(db, 'time')).tasks.get(foldName(name));
  return found ? { id: found.id } : null;
}

export async function findCategoryByName(db: DbHandle, name: string): Promise<{ id: number } | null> {
  const found = (await NameIndex.load(db, 'expenses')).categories.get(foldName(name));
  return found ? { id: found.id } : null;
}

function rowKey(client: string, project: string, item: string, day: string, size: number, notes: string) {
  return [foldName(client), foldName(project), foldName(item), day, String(size), notes.trim()].join(importKeySeparator);
}

export function timeImportKey(row: ImportRow): string {
  return rowKey(row.client, row.project, row.task, row.date, row.seconds, row.notes);
}

export function expenseImportKey(row: ImportRow): string {
  return rowKey(row.client, row.project, row.category, row.date, row.amountCents, row.notes);
}

interface StoredKeyRow {
  client: string;
  project: string;
  item: string;
  day: string;
  size: number;
  notes: string;
}

const storedTimeSql =
  'select c.name as client, p.name as project, t.name as item, e.spent_date as day, e.seconds as size, ' +
  "coalesce(e.notes, '') as notes from time_entries e join projects p on p.id = e.project_id " +
  'join clients c on c.id = p.client_id join tasks t on t.id = e.task_id ' +
  'where e.spent_date between ? and ? and e.timer_started_at is null';

const storedExpensesSql =
  'select c.name as client, p.name as project, k.name as item, x.spent_date as day, x.amount_cents as size, ' +
  "coalesce(x.notes, '') as notes from expenses x join projects p on p.id = x.project_id " +
  'join clients c on c.id = p.client_id join expense_categories k on k.id = x.category_id ' +
  'where x.spent_date between ? and ?';

function dayRange(rows: readonly ImportRow[]): { from: string | null; to: string | null } {
  let from: string | null = null;
  let to: string | null = null;
  for (const r of rows) {
    if (from === null || r.date < from) from = r.date;
    if (to === null || r.date > to) to = r.date;
  }
  return { from, to };
}

export async function matchExistingRows(
  db: DbHandle,
  kind: CsvImportKind,
  rows: readonly ImportRow[],
  options: ImportOptions = {},
  names?: NameIndex,
): Promise<{ mine: ImportRow[]; add: ImportRow[]; existing: number; people: ImportPerson[] }> {
  const byPerson = new Map<string, ImportPerson>();
  for (const r of rows) {
    if (r.person === '') continue;
    let p = byPerson.get(r.person);
    if (!p) byPerson.set(r.person, (p = { name: r.person, rows: 0, seconds: 0, amountCents: 0 }));
    p.rows++;
    p.seconds += r.seconds;
    p.amountCents += r.amountCents;
  }
  const people = [...byPerson.values()].sort((a, b) => a.name.localeCompare(b.name));
  const person = options.person ?? null;
  const mine = person === null ? [...rows] : rows.filter((r) => r.person === person);
  if (options.skipExisting === false || mine.length === 0) return { mine, add: mine, existing: 0, people };

  const { from, to } = dayRange(mine);
  const stored = await db.all<StoredKeyRow>(kind === 'time' ? storedTimeSql : storedExpensesSql, [from, to]);
  const counts = new Map<string, number>();
  for (const s of stored) {
    const key = rowKey(s.client, s.project, s.item, s.day, s.size, s.notes);
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  const index = kind === 'expenses' ? (names ?? (await NameIndex.load(db, kind))) : null;
  const add: ImportRow[] = [];
  let existing = 0;
  for (const r of mine) {
    let key: string;
    if (index) {
      const currency = index.clients.get(foldName(r.client))?.currency ?? r.currency;
      const amount = currency ? roundToCurrency(r.amountCents, currency) : r.amountCents;
      key = rowKey(r.client, r.project, r.category, r.date, amount, r.notes);
    } else {
      key = timeImportKey(r);
    }
    const left = counts.get(key) ?? 0;
    if (left > 0) {
      counts.set(key, left - 1);
      existing++;
    } else {
      add.push(r);
    }
  }
  return { mine, add, existing, people };
}

export async function previewCsvImport(
  db: DbHandle,
  kind: CsvImportKind,
  text: string,
  options: ImportOptions = {},
): Promise<CsvImportPreview> {
  const { ok, problems } = await readImportRows(db, kind, text);
  const names = await NameIndex.load(db, kind);
  const { mine, add, existing, people } = await matchExistingRows(db, kind, ok, options, names);
  const newClients = new Map<string, string>();
  const newProjects = new Map<string, string>();
  const newItems = new Map<string, string>();
  let invoiced = 0;
  for (const r of add) {
    if (r.invoiced) invoiced++;
    const clientKey = foldName(r.client);
    const client = names.clients.get(clientKey);
    if (!client && !newClients.has(clientKey)) newClients.set(clientKey, r.client);
    const pKey = client ? projectKey(client.id, r.project) : `new${importKeySeparator}${projectKey(clientKey, r.project)}`;
    if (!(client && names.projects.has(pKey)) && !newProjects.has(pKey)) {
      newProjects.set(pKey, `${r.project} (${client ? client.name : newClients.get(clientKey)})`);
    }
    const item = kind === 'time' ? r.task : r.category;
    const itemKey = foldName(item);
    const found = (kind === 'time' ? names.tasks : names.categories).has(itemKey);
    if (!found && !newItems.has(itemKey)) newItems.set(itemKey, item);
  }
  return {
    rows: mine.length,
    existing,
    toAdd: add.length,
    invoiced,
    people,
    newClients: [...newClients.values()],
    newProjects: [...newProjects.values()],
    newTasks: kind === 'time' ? [...newItems.values()] : [],
    newCategories: kind === 'expenses' ? [...newItems.values()] : [],
    problems: problems.slice(0, 50),
    ...dayRange(mine),
  };
}

export async function importCsv(
  db: DbHandle,
  clock: Clock,
  kind: CsvImportKind,
  text: string,
  fileName: string,
  options: ImportOptions = {},
): Promise<{ importId: number; added: number; skipped: number; existing: number }> {
  const { ok, problems } = await readImportRows(db, kind, text);
  const names = await NameIndex.load(db, kind);
  const { add, existing } = await matchExistingRows(db, kind, ok, options, names);
  const started = clock.now();
  const businessCurrency = (await getBusiness(db)).currency;
  const costRate = kind === 'time' ? await getCostRate(db) : null;

  const importId = await db.tx(async (tx) => {
    const id = (
      await tx.run('insert into csv_imports (kind, file_name, rows, at) values (?, ?, 0, ?)', [kind, fileName, started])
    ).lastId;
    const clients = new Map<string, { id: number; currency: string }>();
    const projects = new Map<string, number>();
    const items = new Map<string, number>();
    const rates = new Map<string, { billable: boolean; rateCents: number | null }>();
    const newProjectRates = kind === 'time' ? agreedRates(add) : new Map<string, number>();
    let pending: Statement[] = [];
    const flush = async () => {
      if (pending.length > 0) await tx.runMany(pending);
      pending = [];
    };

    for (const r of add) {
      const clientKey = foldName(r.client);
      let client = clients.get(clientKey);
      if (!client) {
        const stored = names.clients.get(clientKey);
        if (stored) {
          client = { id: stored.id, currency: stored.currency };
        } else {
          const currency = r.currency ?? businessCurrency;
          const made = await tx.run(
            'insert into clients (name, currency, csv_import_id, created_at, updated_at) values (?, ?, ?, ?, ?)',
            [r.client, currency, id, started, started],
          );
          client = { id: made.lastId, currency };
        }
        clients.set(clientKey, client);
      }
      const pKey = projectKey(client.id, r.project);
      let projectId = projects.get(pKey);
      if (projectId === undefined) {
        projectId =
          names.projects.get(pKey)?.id ??
          (
            await tx.run(
              "insert into projects (client_id, name, code, bill_by, rate_cents, csv_import_id, created_at, updated_at) values (?, ?, ?, 'project', ?, ?, ?, ?)",
              [client.id, r.project, r.code, newProjectRates.get(projectKey(clientKey, r.project)) ?? null, id, started, started],
            )
          ).lastId;
        projects.set(pKey, projectId);
      }
      const item = kind === 'time' ? r.task : r.category;
      const itemKey = foldName(item);
      let itemId = items.get(itemKey);
      if (itemId === undefined) {
        const stored = (kind === 'time' ? names.tasks : names.categories).get(itemKey);
        itemId =
          stored?.id ??
          (
            await tx.run(
              kind === 'time'
                ? 'insert into tasks (name, is_common, csv_import_id, created_at, updated_at) values (?, 0, ?, ?, ?)'
                : 'insert into expense_categories (name, csv_import_id, created_at, updated_at) values (?, ?, ?, ?)',
              [item, id, started, started],
            )
          ).lastId;
        items.set(itemKey, itemId);
      }

      let params: SqlParam[];
      if (kind === 'time') {
        const pair = `${projectId}:${itemId}`;
        let rate = rates.get(pair);
        if (!rate) {
          await flush();
          await tx.run(
            'insert or ignore into project_tasks (project_id, task_id, billable, created_at, updated_at) values (?, ?, ?, ?, ?)',
            [projectId, itemId, r.billable === false ? 0 : 1, started, started],
          );
          rate = await resolveRate(tx, projectId, itemId);
          rates.set(pair, rate);
        }
        const now = clock.now();
        params = [
          projectId,
          itemId,
          r.date,
          Math.max(0, Math.round(r.seconds)),
          r.notes,
          (r.billable ?? rate.billable) ? 1 : 0,
          r.billable === false ? null : (r.rateCents ?? rate.rateCents),
          r.costCents ?? costRate,
          r.invoiced ? 1 : 0,
          id,
          now,
          now,
        ];
        pending.push([
          'insert into time_entries (project_id, task_id, spent_date, seconds, notes, billable, rate_cents, cost_cents, ' +
            'billed_elsewhere, csv_import_id, created_at, updated_at) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
          params,
        ]);
      } else {
        params = [
          projectId,
          itemId,
          r.date,
          roundToCurrency(r.amountCents, client.currency),
          r.units,
          r.notes,
          r.billable === false ? 0 : 1,
          r.invoiced ? 1 : 0,
          id,
          started,
          started,
        ];
        pending.push([
          'insert into expenses (project_id, category_id, spent_date, amount_cents, units, notes, billable, ' +
            'billed_elsewhere, csv_import_id, created_at, updated_at) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
          params,
        ]);
      }
      if (pending.length >= importBatchSize) await flush();
    }
    await flush();
    await tx.run('update csv_imports set rows = ?, at = ? where id = ?', [add.length, clock.now(), id]);
    return id;
  });
  return { importId, added: add.length, skipped: problems.length, existing };
}

interface ImportRecordRow {
  id: number;
  kind: CsvImportKind;
  file_name: string;
  rows: number;
  at: number;
  undone_at: number | null;
}

export async function listCsvImports(db: DbHandle): Promise<CsvImport[]> {
  const rows = await db.all<ImportRecordRow>(
    'select id, kind, file_name, rows, at, undone_at from csv_imports order by at desc, id desc',
  );
  return rows.map((r) => ({ id: r.id, kind: r.kind, fileName: r.file_name, rows: r.rows, at: r.at, undone: r.undone_at !== null }));
}

// Everything that refers to a row undo may delete without an ON DELETE action
// keeps that row: deleting it would fail the whole undo on a foreign key.
const unusedProjectSql =
  'delete from projects where csv_import_id = ? ' +
  'and not exists (select 1 from time_entries e where e.project_id = projects.id) ' +
  'and not exists (select 1 from expenses x where x.project_id = projects.id) ' +
  'and not exists (select 1 from repeat_entries r where r.project_id = projects.id)';
const unusedTaskSql =
  'delete from tasks where csv_import_id = ? ' +
  'and not exists (select 1 from time_entries e where e.task_id = tasks.id) ' +
  'and not exists (select 1 from project_tasks l where l.task_id = tasks.id) ' +
  'and not exists (select 1 from repeat_entries r where r.task_id = tasks.id)';
const unusedCategorySql =
  'delete from expense_categories where csv_import_id = ? ' +
  'and not exists (select 1 from expenses x where x.category_id = expense_categories.id)';
const unusedClientSql =
  'delete from clients where csv_import_id = ? ' +
  'and not exists (select 1 from projects p where p.client_id = clients.id) ' +
  'and not exists (select 1 from invoices i where i.client_id = clients.id) ' +
  'and not exists (select 1 from estimates s where s.client_id = clients.id) ' +
  'and not exists (select 1 from retainers t where t.client_id = clients.id) ' +
  'and not exists (select 1 from recurring_profiles f where f.client_id = clients.id)';

export async function undoCsvImport(
  db: DbHandle,
  clock: Clock,
  importId: number,
): Promise<{ removed: number; kept: number }> {
  const found = (await db.all<{ at: number; undone_at: number | null }>('select at, undone_at from csv_imports where id = ?', [importId]))[0];
  if (!found) throw new Error(missingImportMessage);
  if (found.undone_at !== null) return { removed: 0, kept: 0 };
  return db.tx(async (tx) => {
    let removed = 0;
    let kept = 0;
    for (const table of ['time_entries', 'expenses'] as const) {
      const free = 'csv_import_id = ? and invoice_id is null and updated_at <= ?';
      const all = (await tx.all<{ n: number }>(`select count(*) as n from ${table} where csv_import_id = ?`, [importId]))[0]!.n;
      const gone = (await tx.run(`delete from ${table} where ${free}`, [importId, found.at])).changes;
      removed += gone;
      kept += all - gone;
    }
    for (const sql of [unusedProjectSql, unusedTaskSql, unusedCategorySql, unusedClientSql]) await tx.run(sql, [importId]);
    await tx.run('update csv_imports set undone_at = ? where id = ?', [clock.now(), importId]);
    return { removed, kept };
  });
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

// Matches the rows read from a CSV file against what is stored: the clients, projects, tasks
// and categories by name, and the entries and expenses already there, so that a file imported
// twice adds nothing the second time; and the preview of what would come in.

import { roundToCurrency } from '../lib/money';
import type { DbHandle } from '../platform/types';
import { type CsvImportKind, type ImportRow, readImportRows } from './csv-read';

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

export const importKeySeparator = '\u0001';

export function foldName(name: string): string {
  return name.trim().toLowerCase();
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
export class NameIndex {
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

export function projectKey(clientId: number | string, name: string): string {
  return `${clientId}${importKeySeparator}${foldName(name)}`;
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

// The sync data model: which tables and settings travel, the stamps that order
// every field's changes, the uids that name a record on every computer, and the
// operation record of change files. Local row ids never travel.

import { syncedSettingKeys, type SettingKey } from '../lib/settings';
import type { SqlParam, Statement } from '../platform/types';
import { hmacId, type SyncKeys } from './seal';

export { syncedSettingKeys };

// ---- synchronised tables ----------------------------------------------------

/** A line table travelling inside its parent as the field `lines`. */
export interface SyncedLines {
  table: string;
  /** The line's column holding its parent's id. */
  fk: string;
  /** Reference column -> the table it points to. */
  refs: Readonly<Record<string, string>>;
}

/**
 * One synchronised table. A reference is required when its column is NOT NULL
 * in the schema; that is read from the schema, not kept here.
 */
export interface SyncedTable {
  name: string;
  /** Reference column -> the table it points to. */
  refs: Readonly<Record<string, string>>;
  lines?: SyncedLines;
  /** Columns holding the local path of a file. */
  files?: readonly string[];
}

// Several references have no declared foreign key (an invoice's estimate,
// recurring profile and retainer, a payment's retainer, an entry's repeating
// entry, every CSV import), so this list is the only place they are named.
/** In the order new rows are written; reversed, the order rows are removed. */
export const syncedTables: readonly SyncedTable[] = [
  { name: 'csv_imports', refs: {} },
  { name: 'people', refs: {} },
  { name: 'timesheet_weeks', refs: { person_id: 'people', decider_id: 'people' } },
  { name: 'clients', refs: { csv_import_id: 'csv_imports' } },
  { name: 'contacts', refs: { client_id: 'clients' } },
  { name: 'tasks', refs: { csv_import_id: 'csv_imports' } },
  { name: 'projects', refs: { client_id: 'clients', csv_import_id: 'csv_imports' } },
  { name: 'project_tasks', refs: { project_id: 'projects', task_id: 'tasks' } },
  { name: 'retainers', refs: { client_id: 'clients' } },
  { name: 'repeat_entries', refs: { project_id: 'projects', task_id: 'tasks', person_id: 'people' } },
  {
    name: 'invoices',
    refs: { client_id: 'clients', estimate_id: 'estimates', recurring_id: 'recurring_profiles', retainer_id: 'retainers' },
    lines: { table: 'invoice_lines', fk: 'invoice_id', refs: { project_id: 'projects' } },
  },
  { name: 'payments', refs: { invoice_id: 'invoices', retainer_id: 'retainers' } },
  { name: 'invoice_events', refs: { invoice_id: 'invoices' } },
  { name: 'invoice_attachments', refs: { invoice_id: 'invoices' }, files: ['path'] },
  { name: 'recurring_profiles', refs: { client_id: 'clients', source_invoice_id: 'invoices', sender_id: 'people' } },
  {
    name: 'estimates',
    refs: { client_id: 'clients', invoice_id: 'invoices' },
    lines: { table: 'estimate_lines', fk: 'estimate_id', refs: { project_id: 'projects' } },
  },
  {
    name: 'time_entries',
    refs: {
      project_id: 'projects',
      task_id: 'tasks',
      invoice_id: 'invoices',
      repeat_id: 'repeat_entries',
      csv_import_id: 'csv_imports',
      person_id: 'people',
    },
  },
  { name: 'expense_categories', refs: { csv_import_id: 'csv_imports' } },
  {
    name: 'expenses',
    refs: {
      project_id: 'projects',
      category_id: 'expense_categories',
      invoice_id: 'invoices',
      csv_import_id: 'csv_imports',
      person_id: 'people',
    },
    files: ['receipt_path'],
  },
  { name: 'saved_reports', refs: {} },
];

const tablesByName: ReadonlyMap<string, SyncedTable> = new Map(syncedTables.map((table) => [table.name, table]));

/** The entry of a synchronised table; nothing for "settings", "harvest_deleted" and any other name. */
export function syncedTable(name: string): SyncedTable | undefined {
  return tablesByName.get(name);
}

/** The record table name of synchronised settings and of tombstones. */
export const settingsTable = 'settings';
export const tombstoneTable = 'harvest_deleted';

/** Settings properties that hold a file's local path: the business's logo. */
export const settingFileFields: ReadonlyMap<string, string> = new Map<SettingKey, string>([['business', 'logoPath']]);

/** The pseudo-field that says a row was edited here after it was imported. */
export const editedField = '~edited';

/** The field a record's lines travel in. */
export const linesField = 'lines';

/** The fields whose change makes a sent invoice or estimate clash. */
export const clashFields: readonly string[] = ['lines', 'discount_rate', 'tax1_rate', 'tax2_rate', 'currency', 'number'];

// ---- what travels ------------------------------------------------------------

/** The travelling value of a file: the blob id of its sealed copy and the file's own name. */
export interface FileRef {
  file: string;
  name: string;
}

/** One operation of a change file; the keys are the file format's own. */
export interface SyncOp {
  /** The record's uid. */
  u: string;
  /** The table name, "settings" and "harvest_deleted" included. */
  t: string;
  /** Field -> value in travelling form; empty for a pure deletion. */
  d: Record<string, unknown>;
  /** Stamps of the fields of `d`: "*" for every field without its own key. */
  ts: Record<string, string>;
  /** A deletion stamp. */
  del?: string;
  /** Invoices and estimates: [content stamp, sent stamp] of the sender's state before this change. */
  s?: [string, string];
  /** The stamp `invoice_id` had in the sender's state before this change. */
  b?: string;
}

// ---- helpers -----------------------------------------------------------------

/** Own-property test: a field present with the value null counts as present. */
export function hasOwn(object: object, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(object, key);
}

export function isFileRef(value: unknown): value is FileRef {
  return typeof value === 'object' && value !== null && typeof (value as { file?: unknown }).file === 'string';
}

/** Identical, or equal as JSON texts: key order counts. */
export function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  // Two texts, finite numbers, booleans or nulls that differ have different JSON texts too.
  if (isScalar(a) && isScalar(b)) return false;
  return JSON.stringify(a) === JSON.stringify(b);
}

function isScalar(value: unknown): boolean {
  return value === null || typeof value === 'string' || typeof value === 'boolean' || (typeof value === 'number' && Number.isFinite(value));
}

/** "?, ?, ?" for n parameters. */
export function sqlPlaceholders(n: number): string {
  return Array.from({ length: n }, () => '?').join(', ');
}

/** The most ids one IN list carries, far below the engine's parameter limit. */
export const batchSize = 500;

/** Runs the action on consecutive slices of at most 500 elements, one after another. */
export async function inBatches<T>(list: readonly T[], action: (slice: T[]) => Promise<unknown>): Promise<void> {
  for (let at = 0; at < list.length; at += batchSize) await action(list.slice(at, at + batchSize));
}

/** The most parameters one multi-row statement binds. */
const paramsPerStatement = 4000;

/**
 * Multi-row statements: "<head>values (?, ?), (?, ?)<tail>" over consecutive
 * slices of the rows, every row as wide as the first. One statement for many
 * rows saves the engine a parse and a step per row.
 */
export function valuesStatements(head: string, rows: readonly (readonly SqlParam[])[], tail = ''): Statement[] {
  if (rows.length === 0) return [];
  const width = rows[0]!.length;
  const per = Math.max(1, Math.min(batchSize, Math.floor(paramsPerStatement / Math.max(1, width))));
  const tuple = `(${sqlPlaceholders(width)})`;
  const statements: Statement[] = [];
  for (let at = 0; at < rows.length; at += per) {
    const end = Math.min(rows.length, at + per);
    const params: SqlParam[] = [];
    for (let i = at; i < end; i++) for (const value of rows[i]!) params.push(value);
    statements.push([`${head}values ${Array.from({ length: end - at }, () => tuple).join(', ')}${tail}`, params]);
  }
  return statements;
}

/** "<head>(?, ?, ?)<tail>" with the list's elements as parameters, at most 500 to a statement. */
export function inStatements(head: string, list: readonly SqlParam[], tail = '', lead: readonly SqlParam[] = []): Statement[] {
  const statements: Statement[] = [];
  for (let at = 0; at < list.length; at += batchSize) {
    const slice = list.slice(at, at + batchSize);
    statements.push([`${head}(${sqlPlaceholders(slice.length)})${tail}`, [...lead, ...slice]]);
  }
  return statements;
}

// ---- uids --------------------------------------------------------------------

/** The uid of a synchronised setting. */
export function settingUid(key: string): string {
  return `settings:${key}`;
}

/** The `row_id` of a tombstone: the table and the Harvest id. */
export function tombstoneRowId(table: string, harvestId: number): string {
  return `${table}:${harvestId}`;
}

/** The uid of a tombstone, Harvest id in decimal. */
export function tombstoneUid(table: string, harvestId: number): string {
  return `${tombstoneTable}:${tombstoneRowId(table, harvestId)}`;
}

/** The uid of a row imported from Harvest: the same on every computer of the vault. */
export function harvestUid(keys: Pick<SyncKeys, 'ids'>, table: string, harvestId: number): Promise<string> {
  return hmacId(keys, `${table}:harvest:${harvestId}`);
}

// ---- stamps ------------------------------------------------------------------

/** No stamp; sorts below every stamp. */
export const emptyStamp = '';

/** The `ts` key holding, for a record's current `invoice_id`, the stamp that field had before. */
export const invoiceLinkStampKey = 'invoice_id<';

/** The `ts` key of the stamp most fields share. */
export const sharedStampKey = '*';

/** The time in ms (rounded, never below 0) as 9 base-36 digits, ":" and the device id. */
export function makeStamp(ms: number, device: string): string {
  return Math.max(0, Math.round(ms)).toString(36).padStart(9, '0') + ':' + device;
}

/** The time of a stamp; -1 for the empty stamp or none. */
export function stampTime(stamp: string | null | undefined): number {
  return stamp ? parseInt(stamp.slice(0, 9), 36) : -1;
}

/** What the stamp helpers read of a record's sync state. */
export interface StampedState {
  /** Field -> value in travelling form. */
  data: Record<string, unknown>;
  /** Packed stamps: "*", a field's own key where it differs, and "invoice_id<". */
  ts: Record<string, string>;
  /** The newest deletion's stamp. */
  del?: string | null;
}

/** The empty stamp for a field not in data, else its own stamp, else the shared one. */
export function fieldStamp(state: StampedState, field: string): string {
  if (!hasOwn(state.data, field)) return emptyStamp;
  // An own entry may hold the empty stamp, which must not fall back to "*".
  if (hasOwn(state.ts, field)) return state.ts[field]!;
  return hasOwn(state.ts, sharedStampKey) ? state.ts[sharedStampKey]! : emptyStamp;
}

/** The greatest stamp of the fields in data. */
export function newestStamp(state: StampedState): string {
  let newest = emptyStamp;
  for (const field of Object.keys(state.data)) {
    const stamp = fieldStamp(state, field);
    if (stamp > newest) newest = stamp;
  }
  return newest;
}

/** Deleted when the deletion is newer than every field; a later change brings the record back. */
export function isDeletedState(state: StampedState): boolean {
  return typeof state.del === 'string' && state.del > newestStamp(state);
}

/** Field -> stamp for every field in data: the form capture and merge edit. */
export function fieldStamps(state: StampedState): Record<string, string> {
  return Object.fromEntries(Object.keys(state.data).map((field) => [field, fieldStamp(state, field)]));
}

/**
 * Replaces the state's `ts` with the packed form of the stamps: the stamp most
 * fields carry becomes "*" (a tie goes to the field first in data), every other
 * field keeps its own, the "invoice_id<" entry stays, and stamps of fields no
 * longer in data go.
 */
export function packStamps(state: StampedState, stampsByField: Readonly<Record<string, string>>): void {
  const fields = Object.keys(state.data);
  const stamps = fields.map((field) => (hasOwn(stampsByField, field) ? stampsByField[field]! : emptyStamp));
  let shared = stamps[0] ?? emptyStamp;
  // Most records carry one stamp; otherwise count, and on equal counts the stamp of the field first in data wins.
  if (stamps.some((stamp) => stamp !== shared)) {
    const counts = new Map<string, number>();
    for (const stamp of stamps) counts.set(stamp, (counts.get(stamp) ?? 0) + 1);
    let best = 0;
    for (const count of counts.values()) best = Math.max(best, count);
    shared = stamps.find((stamp) => counts.get(stamp) === best)!;
  }
  const entries: [string, string][] = [];
  if (shared !== emptyStamp) entries.push([sharedStampKey, shared]);
  fields.forEach((field, i) => {
    if (stamps[i] !== shared) entries.push([field, stamps[i]!]);
  });
  if (hasOwn(state.ts, invoiceLinkStampKey)) entries.push([invoiceLinkStampKey, state.ts[invoiceLinkStampKey]!]);
  state.ts = Object.fromEntries(entries);
}

/** [the greatest stamp of the clash fields, the stamp of `sent_at`]: what a send clash is judged by. */
export function sendStamps(state: StampedState): [string, string] {
  let content = emptyStamp;
  for (const field of clashFields) {
    const stamp = fieldStamp(state, field);
    if (stamp > content) content = stamp;
  }
  return [content, fieldStamp(state, 'sent_at')];
}

// ---- settings as records -----------------------------------------------------

/** The field of a setting whose value is not an object: a number, text, list or null. */
export const scalarField = '';

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * A setting's value as record fields, so that two computers changing different
 * parts of one setting both keep their change: time off by day, added calendar
 * meetings by key, other objects by top-level property, anything else whole in
 * the scalar field.
 */
export function settingToFields(key: string, value: unknown): Record<string, unknown> {
  // Entries are built as lists so that any name becomes an own field, "__proto__" included.
  if (key === 'timeOff' && Array.isArray(value)) {
    return Object.fromEntries(
      value
        .filter((entry): entry is Record<string, unknown> => isPlainObject(entry) && typeof entry.date === 'string')
        .map((entry) => [entry.date as string, { kind: entry.kind, hours: entry.hours, note: entry.note ?? '' }]),
    );
  }
  if (key === 'calendarAdded' && Array.isArray(value)) {
    return Object.fromEntries(value.filter((entry): entry is string => typeof entry === 'string').map((entry) => [entry, 1]));
  }
  if (isPlainObject(value)) return Object.fromEntries(Object.entries(value));
  return { [scalarField]: value ?? null };
}

/** What `fieldsToSetting` needs of the row-state cache: the local path of a synced file. */
export interface FileLookup {
  fileHere(uid: string, field: string, value: unknown): string | null;
}

/** One time-off day as the setting keeps it. */
export interface TimeOffEntry {
  id: number;
  date: string;
  kind: unknown;
  hours: unknown;
  note: unknown;
}

/**
 * A setting's value from its record's fields. Fields holding null are left out,
 * so a property set to null on any computer disappears everywhere.
 */
export function fieldsToSetting(rowStates: FileLookup, state: StampedState & { uid: string }, key: string): unknown {
  const fields = Object.entries(state.data).filter(([name, value]) => name !== scalarField && value !== null);
  if (key === 'timeOff') {
    return fields
      .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
      .map(([date, value], i): TimeOffEntry => {
        const day = isPlainObject(value) ? value : {};
        return { id: i + 1, date, kind: day.kind, hours: day.hours, note: day.note };
      });
  }
  if (key === 'calendarAdded') {
    const ordered = fields.map(([name]) => [fieldStamp(state, name), name] as const);
    ordered.sort(([stampA, a], [stampB, b]) => (stampA !== stampB ? (stampA < stampB ? -1 : 1) : a < b ? -1 : a > b ? 1 : 0));
    return ordered.map(([, name]) => name);
  }
  const scalarHeld = hasOwn(state.data, scalarField);
  const scalar = state.data[scalarField];
  if ((scalarHeld && scalar !== null) || (fields.length === 0 && scalarHeld)) return scalar;
  const fileField = settingFileFields.get(key);
  return Object.fromEntries(
    fields.map(([name, value]) => [name, name === fileField ? rowStates.fileHere(state.uid, name, value) : value]),
  );
}

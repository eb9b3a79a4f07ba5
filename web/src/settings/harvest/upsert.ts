// Writing imported records into their rows. Rows are matched by Harvest id,
// so an import can run again at any time: a row edited here since it was
// imported is left alone, and one deleted here (a tombstone) is not made again.
//
// Lookups go a page at a time, ids in slices of 500, because on the desktop
// every statement is a round trip to the host.

import type { DbHandle, SqlParam, Statement } from '../../platform/types';

export type ImportTable =
  | 'clients'
  | 'contacts'
  | 'projects'
  | 'tasks'
  | 'project_tasks'
  | 'invoices'
  | 'payments'
  | 'estimates'
  | 'time_entries'
  | 'expense_categories'
  | 'expenses';

// Only these names are ever spliced into SQL; every value is a bound parameter.
const importTables: ReadonlySet<string> = new Set<ImportTable>([
  'clients',
  'contacts',
  'projects',
  'tasks',
  'project_tasks',
  'invoices',
  'payments',
  'estimates',
  'time_entries',
  'expense_categories',
  'expenses',
]);
const columnName = /^[a-z][a-z0-9_]*$/;

function checkTable(table: string): void {
  if (!importTables.has(table)) throw new Error(`${table} is not a table that imports write.`);
}

function checkColumns(values: Readonly<Record<string, SqlParam>>): string[] {
  const columns = Object.keys(values);
  for (const c of columns) if (!columnName.test(c)) throw new Error(`${c} is not a column name.`);
  return columns;
}

export type ImportOutcome = 'inserted' | 'updated' | 'kept' | 'deleted';

export interface ImportCounters {
  updated: number;
  keptLocal: number;
}

/** Counters for writes that are not counted. */
export function uncounted(): ImportCounters {
  return { updated: 0, keptLocal: 0 };
}

export interface ImportItem {
  harvestId: number;
  /** Column to value; columns not named here are never touched. */
  values: Readonly<Record<string, SqlParam>>;
}

export interface UpsertResult {
  /** The local row; 0 for "deleted". */
  id: number;
  outcome: ImportOutcome;
}

const sliceSize = 500;

/** Runs `read` on the ids in slices of 500 and joins the rows. */
export async function inSlices<T>(ids: readonly number[], read: (slice: number[], marks: string) => Promise<T[]>): Promise<T[]> {
  const rows: T[] = [];
  for (let at = 0; at < ids.length; at += sliceSize) {
    const slice = ids.slice(at, at + sliceSize);
    rows.push(...(await read(slice, slice.map(() => '?').join(', '))));
  }
  return rows;
}

interface Existing {
  id: number;
  harvest_id: number;
  updated_at: number | null;
  imported_at: number | null;
}

/** Edited here since its import: the import leaves it alone. */
function editedHere(row: Pick<Existing, 'updated_at' | 'imported_at'>): boolean {
  return row.imported_at !== null && (row.updated_at ?? 0) > row.imported_at;
}

/** The local ids of a table's rows by Harvest id, for the given ids. */
async function localIds(tx: DbHandle, table: string, ids: readonly number[]): Promise<Map<number, number>> {
  const rows = await inSlices(ids, (slice, marks) =>
    tx.all<{ id: number; harvest_id: number }>(`SELECT id, harvest_id FROM ${table} WHERE harvest_id IN (${marks})`, slice),
  );
  return new Map(rows.map((r) => [r.harvest_id, r.id]));
}

/**
 * Writes a page of records of one table, in order, and answers each one's row
 * and outcome. A new row gets `harvest_id`, and `imported_at`, `created_at`
 * and `updated_at` all at the import's start; an updated row gets the values
 * with `imported_at` and `updated_at` at the start and adds to `updated`; a
 * row edited here is "kept" and adds to `keptLocal`; a record whose row was
 * deleted here is "deleted". Without `ids`, new rows answer id 0 (one query
 * fewer per page where nothing needs them).
 */
export async function upsertImportedRows(
  tx: DbHandle,
  table: ImportTable,
  items: readonly ImportItem[],
  importStart: number,
  counters: ImportCounters,
  { ids = true }: { ids?: boolean } = {},
): Promise<UpsertResult[]> {
  checkTable(table);
  if (items.length === 0) return [];
  const wanted = [...new Set(items.map((item) => item.harvestId))];
  const existing = new Map(
    (
      await inSlices(wanted, (slice, marks) =>
        tx.all<Existing>(`SELECT id, harvest_id, updated_at, imported_at FROM ${table} WHERE harvest_id IN (${marks})`, slice),
      )
    ).map((row) => [row.harvest_id, row]),
  );
  const missing = wanted.filter((id) => !existing.has(id));
  const gone = new Set(
    (
      await inSlices(missing, (slice, marks) =>
        tx.all<{ harvest_id: number }>(`SELECT harvest_id FROM harvest_deleted WHERE tbl = ? AND harvest_id IN (${marks})`, [
          table,
          ...slice,
        ]),
      )
    ).map((row) => row.harvest_id),
  );

  const statements: Statement[] = [];
  const results: UpsertResult[] = [];
  const inserted: number[] = [];
  for (const { harvestId, values } of items) {
    const columns = checkColumns(values);
    const row = existing.get(harvestId);
    if (row === undefined) {
      if (gone.has(harvestId)) {
        results.push({ id: 0, outcome: 'deleted' });
        continue;
      }
      const names = [...columns, 'harvest_id', 'imported_at', 'created_at', 'updated_at'];
      statements.push([
        `INSERT INTO ${table} (${names.join(', ')}) VALUES (${names.map(() => '?').join(', ')})`,
        [...columns.map((c) => values[c] ?? null), harvestId, importStart, importStart, importStart],
      ]);
      // The same record twice in a page is written once and then updated.
      existing.set(harvestId, { id: 0, harvest_id: harvestId, updated_at: importStart, imported_at: importStart });
      inserted.push(harvestId);
      results.push({ id: 0, outcome: 'inserted' });
    } else if (editedHere(row)) {
      counters.keptLocal += 1;
      results.push({ id: row.id, outcome: 'kept' });
    } else {
      const sets = [...columns.map((c) => `${c} = ?`), 'imported_at = ?', 'updated_at = ?'];
      statements.push([
        `UPDATE ${table} SET ${sets.join(', ')} WHERE harvest_id = ?`,
        [...columns.map((c) => values[c] ?? null), importStart, importStart, harvestId],
      ]);
      counters.updated += 1;
      results.push({ id: row.id, outcome: 'updated' });
    }
  }
  await tx.runMany(statements);
  if (ids && inserted.length > 0) {
    const made = await localIds(tx, table, inserted);
    items.forEach((item, i) => {
      const result = results[i];
      if (result && result.id === 0 && result.outcome !== 'deleted') result.id = made.get(item.harvestId) ?? 0;
    });
  }
  return results;
}

/** One record's write, by the rule of `upsertImportedRows`. */
export async function upsertImported(
  tx: DbHandle,
  table: ImportTable,
  harvestId: number,
  values: Readonly<Record<string, SqlParam>>,
  importStart: number,
  counters: ImportCounters,
): Promise<UpsertResult> {
  const [result] = await upsertImportedRows(tx, table, [{ harvestId, values }], importStart, counters);
  return result ?? { id: 0, outcome: 'deleted' };
}

/**
 * Gives the Harvest id to a local task or category of the same name (ASCII
 * letter case aside, lowest id first) that has none yet. Its `imported_at`
 * becomes its own `updated_at`, so the import's next write updates it.
 */
export async function adoptByName(
  tx: DbHandle,
  table: 'tasks' | 'expense_categories',
  harvestId: number,
  name: string,
): Promise<boolean> {
  checkTable(table);
  if ((await tx.all(`SELECT 1 FROM ${table} WHERE harvest_id = ?`, [harvestId])).length > 0) return false;
  // NOCASE folds ASCII letters only, whatever the SQLite build.
  const result = await tx.run(
    `UPDATE ${table} SET harvest_id = ?, imported_at = updated_at WHERE id = ` +
      `(SELECT id FROM ${table} WHERE harvest_id IS NULL AND name = ? COLLATE NOCASE ORDER BY id LIMIT 1)`,
    [harvestId, name],
  );
  return result.changes > 0;
}

/** Harvest id to local id for every imported row of the table. */
export async function importedIdMap(db: DbHandle, table: ImportTable): Promise<Map<number, number>> {
  checkTable(table);
  const rows = await db.all<{ id: number; harvest_id: number }>(`SELECT id, harvest_id FROM ${table} WHERE harvest_id IS NOT NULL`);
  return new Map(rows.map((r) => [r.harvest_id, r.id]));
}

/** Of these Harvest ids, those whose rows sit on an invoice made here. */
export async function onLocalInvoices(
  tx: DbHandle,
  table: 'time_entries' | 'expenses',
  harvestIds: readonly number[],
): Promise<Set<number>> {
  checkTable(table);
  const rows = await inSlices(harvestIds, (slice, marks) =>
    tx.all<{ harvest_id: number }>(
      `SELECT t.harvest_id FROM ${table} t JOIN invoices i ON i.id = t.invoice_id ` +
        `WHERE i.harvest_id IS NULL AND t.harvest_id IN (${marks})`,
      slice,
    ),
  );
  return new Set(rows.map((r) => r.harvest_id));
}

export async function isOnLocalInvoice(tx: DbHandle, table: 'time_entries' | 'expenses', harvestId: number): Promise<boolean> {
  return (await onLocalInvoices(tx, table, [harvestId])).has(harvestId);
}

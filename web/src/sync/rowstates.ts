// Sync states in memory for one capture or merge call: loaded as needed,
// tracked when changed, written back in one batch. The writer that makes the
// ordinary tables agree with them is materialize.ts.
//
// Peer values reach SQL only as parameters. Table and column names spliced
// into SQL come only from `syncedTables` and the schema's own column list.

import type { DbHandle, SqlParam } from '../platform/types';
import {
  editedField,
  hasOwn,
  inBatches,
  inStatements,
  isDeletedState,
  isFileRef,
  linesField,
  sqlPlaceholders,
  syncedTable,
  syncedTables,
  valuesStatements,
  type FileLookup,
  type StampedState,
  type SyncedTable,
} from './model';
import { personKey } from './people';

// ---- columns -----------------------------------------------------------------

/** One column of a table, as the schema declares it. */
export interface Column {
  name: string;
  notnull: boolean;
  /** The declared default; undefined when a NOT NULL column has none, null for a nullable one without. */
  def: unknown;
}

interface TableInfoRow {
  name: string;
  notnull: number;
  dflt_value: string | null;
  pk: number;
}

/** The value of a default as `pragma_table_info` spells it: quoted text, a number or NULL. */
export function defaultValue(text: string | null, notnull: boolean): unknown {
  if (text === null || text.toUpperCase() === 'NULL') return notnull ? undefined : null;
  if (text.length >= 2 && text.startsWith("'") && text.endsWith("'")) return text.slice(1, -1).replaceAll("''", "'");
  const number = Number(text);
  return Number.isFinite(number) ? number : text;
}

// Per handle, so a test database of another schema version never reads another's columns.
const columnCache = new WeakMap<DbHandle, Map<string, Column[]>>();

/** Every column of a table that is not part of its primary key, in the schema's order. */
export async function tableColumns(db: DbHandle, table: string): Promise<Column[]> {
  let cache = columnCache.get(db);
  if (cache === undefined) {
    cache = new Map();
    columnCache.set(db, cache);
  }
  const held = cache.get(table);
  if (held !== undefined) return held;
  const rows = await db.all<TableInfoRow>('select name, "notnull", dflt_value, pk from pragma_table_info(?)', [table]);
  const columns = rows
    .filter((row) => row.pk === 0)
    .map((row) => ({ name: row.name, notnull: row.notnull !== 0, def: defaultValue(row.dflt_value, row.notnull !== 0) }));
  cache.set(table, columns);
  return columns;
}

// ---- states ------------------------------------------------------------------

/** One record's sync state in memory. */
export interface RowState extends StampedState {
  uid: string;
  tbl: string;
  /** The local row id, the settings key or the tombstone's "<table>:<harvest id>"; null while there is no local row. */
  rowId: number | string | null;
  del: string | null;
  /** Made in this call and never saved. */
  isNew: boolean;
  /** The references as last saved to `sync_refs`, as `refKey` spells them. */
  refs: string;
}

/** A `sync_rows` row as read. */
export interface SyncRowRecord {
  uid: string;
  tbl: string;
  row_id: number | string | null;
  data: string;
  ts: string;
  del: string | null;
}

/** What the cache needs to know of one synced table's columns, worked out once per call. */
export interface TableShape {
  table: SyncedTable;
  columns: readonly Column[];
  byName: ReadonlyMap<string, Column>;
  /** Reference columns in schema order, each with the table it points to. */
  refs: readonly { column: Column; target: string }[];
  /** The reference columns that are NOT NULL. */
  required: readonly { column: Column; target: string }[];
  /** NOT NULL columns without a default that hold neither a reference nor a file: a record without them has no content. */
  needed: readonly Column[];
  files: ReadonlySet<string>;
  /** The table has both `imported_at` and `updated_at`, so it carries `~edited`. */
  edited: boolean;
  hasHarvestId: boolean;
}

interface FileEntry {
  file: string;
  path: string;
}

const stateColumns = 'select uid, tbl, row_id, data, ts, del from sync_rows';

/**
 * The tables whose unique key, other than the id, names the same thing on
 * every computer: two people of one e-mail (as people are matched: without
 * case or surrounding spaces), one task on a project twice. Two records made
 * on two computers can share that key; they are one here.
 */
const sameThingKeys: ReadonlyMap<string, (data: Record<string, unknown>) => string | null> = new Map([
  ['people', (data: Record<string, unknown>) => (typeof data.email === 'string' ? personKey(data.email) : null)],
  [
    'project_tasks',
    (data: Record<string, unknown>) =>
      typeof data.project_id === 'string' && typeof data.task_id === 'string' ? `${data.project_id}:${data.task_id}` : null,
  ],
]);

/** "<table>:<harvest id>", the key of one Harvest id's holder. */
export function harvestKey(table: string, harvestId: unknown): string {
  return `${table}:${String(harvestId)}`;
}

/** The table and Harvest id of a holder's key. */
export function splitHarvestKey(key: string): [table: string, harvestId: SqlParam] {
  const at = key.indexOf(':');
  const id = key.slice(at + 1);
  return [key.slice(0, at), /^-?\d+$/.test(id) ? Number(id) : id];
}

/** A field set as an own property, whatever its name ("__proto__" included). */
export function setField(object: Record<string, unknown>, field: string, value: unknown): void {
  // Plain assignment makes the same own property for every other name, and
  // keeps the object fast; only "__proto__" would reach the prototype.
  if (field !== '__proto__') object[field] = value;
  else Object.defineProperty(object, field, { value, enumerable: true, writable: true, configurable: true });
}

/** A value as SQL binds it; peer values of other kinds go in as their JSON text. */
export function sqlValue(value: unknown): SqlParam {
  if (value === null || value === undefined) return null;
  if (typeof value === 'string' || typeof value === 'number') return value;
  if (typeof value === 'boolean') return value ? 1 : 0;
  return JSON.stringify(value);
}

/** A JSON object, not an array or null. */
export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function refKeyOf(refs: ReadonlyMap<string, boolean>): string {
  if (refs.size === 0) return '[]';
  return JSON.stringify([...refs].map(([target, need]) => [target, need ? 1 : 0]));
}

function parseObject(text: string): Record<string, unknown> {
  const value: unknown = JSON.parse(text);
  return isPlainObject(value) ? value : {};
}

/**
 * The sync states one capture or merge call works on, loaded as they are
 * needed and written back together. Lives for one call inside its transaction.
 */
export class RowStates implements FileLookup {
  /** uid -> state, or null once looked up and found absent. */
  readonly states = new Map<string, RowState | null>();
  /** "<table>:<row id>" -> uid, for every loaded state with a local row. */
  readonly byRow = new Map<string, string>();
  /** "<uid>:<field>" -> the file entry of `sync_files`. */
  readonly files = new Map<string, FileEntry>();
  /** "<table>:<harvest id>" -> the uid that holds it here. */
  readonly owners = new Map<string, string>();
  /** uid -> the uid of the record of the same unique key that stands for it here. */
  readonly mergedInto = new Map<string, string>();
  readonly changed = new Set<string>();
  private readonly filesLoaded = new Set<string>();
  private readonly shapes = new Map<string, TableShape>();

  private constructor(
    readonly db: DbHandle,
    readonly cols: ReadonlyMap<string, Column[]>,
    readonly lineCols: ReadonlyMap<string, Column[]>,
  ) {}

  /** A new cache on the transaction's handle, with the columns of every synced table and line table. */
  static async open(db: DbHandle): Promise<RowStates> {
    const cols = new Map<string, Column[]>();
    const lineCols = new Map<string, Column[]>();
    for (const table of syncedTables) {
      cols.set(table.name, await tableColumns(db, table.name));
      if (table.lines) {
        const { fk } = table.lines;
        lineCols.set(table.name, (await tableColumns(db, table.lines.table)).filter((column) => column.name !== fk));
      }
    }
    return new RowStates(db, cols, lineCols);
  }

  /** The shape of a synced table; undefined for any other name. */
  shape(name: string): TableShape | undefined {
    const held = this.shapes.get(name);
    if (held !== undefined) return held;
    const table = syncedTable(name);
    if (!table) return undefined;
    const columns = this.cols.get(name) ?? [];
    const files = new Set(table.files ?? []);
    const refs = columns.filter((column) => hasOwn(table.refs, column.name)).map((column) => ({ column, target: table.refs[column.name]! }));
    const names = new Set(columns.map((column) => column.name));
    const shape: TableShape = {
      table,
      columns,
      byName: new Map(columns.map((column) => [column.name, column])),
      refs,
      required: refs.filter((ref) => ref.column.notnull),
      needed: columns.filter((column) => column.def === undefined && column.notnull && !files.has(column.name)),
      files,
      edited: names.has('imported_at') && names.has('updated_at'),
      hasHarvestId: names.has('harvest_id'),
    };
    this.shapes.set(name, shape);
    return shape;
  }

  /** A state from its `sync_rows` row, unless one is held already (it may have unsaved changes). */
  take(row: SyncRowRecord): RowState {
    const held = this.states.get(row.uid);
    if (held) return held;
    const state: RowState = {
      uid: row.uid,
      tbl: row.tbl,
      rowId: row.row_id,
      data: parseObject(row.data),
      ts: parseObject(row.ts) as Record<string, string>,
      del: row.del,
      isNew: false,
      refs: '[]',
    };
    state.refs = this.refKey(state);
    this.states.set(state.uid, state);
    if (state.rowId !== null) this.byRow.set(`${state.tbl}:${state.rowId}`, state.uid);
    return state;
  }

  /** Loads the uids not looked up yet; those not found are remembered as absent. */
  async load(uids: Iterable<string>): Promise<void> {
    const wanted = [...new Set(uids)].filter((uid) => !this.states.has(uid));
    await inBatches(wanted, async (slice) => {
      for (const row of await this.db.all<SyncRowRecord>(`${stateColumns} where uid in (${sqlPlaceholders(slice.length)})`, slice)) {
        this.take(row);
      }
    });
    for (const uid of wanted) if (!this.states.has(uid)) this.states.set(uid, null);
  }

  /** Loads the states bound to local ids of a table that are not known yet. */
  async loadRows(table: string, rowIds: Iterable<number | null>): Promise<void> {
    const wanted = [...new Set(rowIds)].filter((id): id is number => id !== null && !this.byRow.has(`${table}:${id}`));
    await inBatches(wanted, async (slice) => {
      const rows = await this.db.all<SyncRowRecord>(
        `${stateColumns} where tbl = ? and row_id in (${sqlPlaceholders(slice.length)})`,
        [table, ...slice],
      );
      for (const row of rows) this.take(row);
    });
  }

  /** Every state of `sync_rows`. */
  async loadAll(): Promise<RowState[]> {
    for (const row of await this.db.all<SyncRowRecord>(stateColumns)) this.take(row);
    return [...this.states.values()].filter((state): state is RowState => state !== null);
  }

  /** Loads the `sync_files` entries of the uids not loaded yet. */
  async loadFiles(uids: Iterable<string>): Promise<void> {
    const wanted = [...new Set(uids)].filter((uid) => !this.filesLoaded.has(uid));
    await inBatches(wanted, async (slice) => {
      const rows = await this.db.all<{ uid: string; field: string; file: string; path: string }>(
        `select uid, field, file, path from sync_files where uid in (${sqlPlaceholders(slice.length)})`,
        slice,
      );
      for (const row of rows) this.files.set(`${row.uid}:${row.field}`, { file: row.file, path: row.path });
    });
    for (const uid of wanted) this.filesLoaded.add(uid);
  }

  get(uid: string): RowState | undefined {
    return this.states.get(uid) ?? undefined;
  }

  /** A new unbound state; it replaces anything held under the uid and is not marked changed yet. */
  add(uid: string, table: string): RowState {
    const held = this.get(uid);
    if (held && held.rowId !== null && this.byRow.get(`${held.tbl}:${held.rowId}`) === uid) {
      this.byRow.delete(`${held.tbl}:${held.rowId}`);
    }
    const state: RowState = { uid, tbl: table, rowId: null, data: {}, ts: {}, del: null, isNew: true, refs: '[]' };
    this.states.set(uid, state);
    return state;
  }

  /** Moves the state to another local id, or to none. */
  place(state: RowState, rowId: number | string | null): void {
    if (state.rowId !== null && this.byRow.get(`${state.tbl}:${state.rowId}`) === state.uid) {
      this.byRow.delete(`${state.tbl}:${state.rowId}`);
    }
    state.rowId = rowId;
    if (rowId !== null) this.byRow.set(`${state.tbl}:${rowId}`, state.uid);
  }

  /** Target uid -> whether some NOT NULL column points there; line references never require. */
  refsOf(state: RowState): Map<string, boolean> {
    const refs = new Map<string, boolean>();
    const shape = this.shape(state.tbl);
    if (!shape) return refs;
    const { table } = shape;
    for (const { column } of shape.refs) {
      const target = hasOwn(state.data, column.name) ? state.data[column.name] : undefined;
      if (typeof target === 'string') refs.set(target, (refs.get(target) ?? false) || column.notnull);
    }
    if (table.lines) {
      for (const line of this.lineList(state)) {
        for (const column of Object.keys(table.lines.refs)) {
          const target = hasOwn(line, column) ? line[column] : undefined;
          if (typeof target === 'string' && !refs.has(target)) refs.set(target, false);
        }
      }
    }
    return refs;
  }

  refKey(state: RowState): string {
    return refKeyOf(this.refsOf(state));
  }

  /** The targets the record cannot exist without. */
  needs(state: RowState): string[] {
    // Only NOT NULL columns require; a table without one requires nothing.
    if (!this.shape(state.tbl)?.required.length) return [];
    const targets: string[] = [];
    for (const [target, need] of this.refsOf(state)) if (need) targets.push(target);
    return targets;
  }

  async loadTargets(states: Iterable<RowState>): Promise<void> {
    const targets: string[] = [];
    for (const state of states) targets.push(...this.refsOf(state).keys());
    await this.load(targets);
  }

  /** True when every column has a default, may be null, holds a file, or holds a value. */
  hasContent(state: RowState): boolean {
    const shape = this.shape(state.tbl);
    if (!shape) return false;
    const { data } = state;
    for (const column of shape.needed) {
      if (!hasOwn(data, column.name) || data[column.name] === null || data[column.name] === undefined) return false;
    }
    return true;
  }

  /** The local id of the record with that uid, when it is loaded and has a local row. */
  rowIdOf(uid: unknown): number | null {
    if (typeof uid !== 'string') return null;
    const state = this.get(uid);
    return state && typeof state.rowId === 'number' ? state.rowId : null;
  }

  /** The record that stands for the uid here: the one it was merged into, else itself. */
  standIn(uid: unknown): unknown {
    return typeof uid === 'string' ? (this.mergedInto.get(uid) ?? uid) : uid;
  }

  /** As `rowIdOf`, for a reference that must point into one table; a merged record's reference reaches the one it was merged into. */
  targetRowId(uid: unknown, table: string): number | null {
    const target = this.standIn(uid);
    const id = this.rowIdOf(target);
    return id !== null && this.get(target as string)!.tbl === table ? id : null;
  }

  /**
   * Settles which records of one unique key stand for the others (see
   * `sameThingKeys`): of the records with content, one not deleted before a
   * deleted one, then the smallest uid. It depends on the states alone, so
   * every computer decides alike whatever order the changes came in. Loads
   * every person, and every task of a project when one is among `near`.
   * Returns the uids of every record that shares its key with another.
   */
  async settleSameThings(near: Iterable<string>): Promise<string[]> {
    const tables = ['people'];
    if ([...near].some((uid) => this.get(uid)?.tbl === 'project_tasks')) tables.push('project_tasks');
    for (const row of await this.db.all<SyncRowRecord>(`${stateColumns} where tbl in (${sqlPlaceholders(tables.length)})`, tables)) {
      this.take(row);
    }
    const groups = new Map<string, RowState[]>();
    for (const state of this.states.values()) {
      // Only a table loaded whole is settled: a part of one could choose another record to stand for the rest.
      const keyOf = state && tables.includes(state.tbl) ? sameThingKeys.get(state.tbl) : undefined;
      if (!state || !keyOf || !this.hasContent(state)) continue;
      const key = keyOf(state.data);
      if (key === null) continue;
      const group = groups.get(`${state.tbl}:${key}`);
      if (group) group.push(state);
      else groups.set(`${state.tbl}:${key}`, [state]);
    }
    this.mergedInto.clear();
    const shared: string[] = [];
    for (const group of groups.values()) {
      if (group.length < 2) continue;
      const rank = (state: RowState) => (isDeletedState(state) ? 1 : 0);
      group.sort((a, b) => rank(a) - rank(b) || (a.uid < b.uid ? -1 : a.uid > b.uid ? 1 : 0));
      const [keeper, ...others] = group;
      for (const state of others) this.mergedInto.set(state.uid, keeper!.uid);
      shared.push(...group.map((state) => state.uid));
    }
    return shared;
  }

  /**
   * Settles who holds each Harvest id: of the records claiming it that `accept`
   * approves, the one with the smallest uid. Returns every accepted claimant.
   */
  async loadOwners(keys: Iterable<string>, accept: (state: RowState) => boolean): Promise<RowState[]> {
    const byTable = new Map<string, SqlParam[]>();
    const wanted = [...new Set(keys)];
    if (wanted.length === 0) return [];
    for (const key of wanted) {
      const [table, id] = splitHarvestKey(key);
      byTable.set(table, [...(byTable.get(table) ?? []), id]);
    }
    for (const [table, ids] of byTable) {
      await inBatches(ids, async (slice) => {
        const rows = await this.db.all<SyncRowRecord>(
          `${stateColumns} where tbl = ? and json_extract(data, '$.harvest_id') in (${sqlPlaceholders(slice.length)})`,
          [table, ...slice],
        );
        for (const row of rows) this.take(row);
      });
    }
    // Held states count as they are now, saved or not.
    const claims = new Map<string, RowState[]>();
    for (const state of this.states.values()) {
      if (state === null || !hasOwn(state.data, 'harvest_id')) continue;
      const id = state.data.harvest_id;
      if (id === null || id === undefined) continue;
      const key = harvestKey(state.tbl, id);
      claims.set(key, [...(claims.get(key) ?? []), state]);
    }
    const kept = new Set<RowState>();
    for (const key of wanted) {
      const candidates = (claims.get(key) ?? []).filter(accept).sort((a, b) => (a.uid < b.uid ? -1 : a.uid > b.uid ? 1 : 0));
      if (candidates.length === 0) this.owners.delete(key);
      else this.owners.set(key, candidates[0]!.uid);
      for (const state of candidates) kept.add(state);
    }
    return [...kept];
  }

  /** The local path of a synced file when it is on this computer, else null. */
  fileHere(uid: string, field: string, value: unknown): string | null {
    if (!isFileRef(value)) return null;
    const entry = this.files.get(`${uid}:${field}`);
    return entry && entry.file === value.file && entry.path !== '' ? entry.path : null;
  }

  /** The record's lines as a list of objects. */
  lineList(state: RowState): Record<string, unknown>[] {
    const lines = hasOwn(state.data, linesField) ? state.data[linesField] : undefined;
    return Array.isArray(lines) ? lines.filter(isPlainObject) : [];
  }

  /** The values the record's local row should hold; references as uids, only where the target has a row. */
  shown(state: RowState): Record<string, unknown> {
    const shape = this.shape(state.tbl)!;
    const { table } = shape;
    const shown: Record<string, unknown> = {};
    for (const column of shape.columns) {
      let value = hasOwn(state.data, column.name) ? state.data[column.name] : (column.def ?? null);
      if (hasOwn(table.refs, column.name)) {
        value = this.targetRowId(value, table.refs[column.name]!) === null ? null : value;
      } else if (shape.files.has(column.name)) {
        value = this.fileHere(state.uid, column.name, value) === null ? null : value;
      } else if (column.name === 'harvest_id' && value !== null) {
        const holder = this.owners.get(harvestKey(table.name, value));
        if (holder !== undefined && holder !== state.uid) value = null;
      }
      setField(shown, column.name, value);
    }
    const edited = hasOwn(state.data, editedField) && Boolean(state.data[editedField]);
    if (edited && typeof shown.imported_at === 'number' && !((shown.updated_at as number) > shown.imported_at)) {
      shown.updated_at = shown.imported_at + 1;
    }
    if (table.lines) {
      const refs = table.lines.refs;
      shown[linesField] = this.lineList(state).map((line) => {
        const copy = Object.fromEntries(Object.entries(line));
        for (const column of Object.keys(refs)) {
          if (hasOwn(copy, column) && this.targetRowId(copy[column], refs[column]!) === null) delete copy[column];
        }
        return copy;
      });
    }
    return shown;
  }

  /**
   * Writes the references of every changed state whose references changed;
   * materialising follows them in SQL. The states themselves wait for `save`.
   */
  async saveRefs(): Promise<void> {
    const dropped: string[] = [];
    const refRows: SqlParam[][] = [];
    for (const uid of this.changed) {
      const state = this.get(uid);
      if (!state) continue;
      const refs = this.refsOf(state);
      const key = refKeyOf(refs);
      if (key === state.refs) continue;
      if (!state.isNew) dropped.push(uid);
      for (const [target, need] of refs) refRows.push([uid, target, need ? 1 : 0]);
      state.refs = key;
    }
    await this.db.runMany([
      ...inStatements('delete from sync_refs where uid in ', dropped),
      ...valuesStatements('insert into sync_refs(uid, target, need) ', refRows),
    ]);
  }

  /** Writes every changed state back, its references first. */
  async save(): Promise<void> {
    await this.saveRefs();
    const stateRows: SqlParam[][] = [];
    const saved: RowState[] = [];
    for (const uid of this.changed) {
      const state = this.get(uid);
      if (!state) continue;
      stateRows.push([uid, state.tbl, state.rowId, JSON.stringify(state.data), JSON.stringify(state.ts), state.del]);
      saved.push(state);
    }
    await this.db.runMany(
      valuesStatements(
        'insert into sync_rows(uid, tbl, row_id, data, ts, del) ',
        stateRows,
        ' on conflict(uid) do update set row_id = excluded.row_id, data = excluded.data, ts = excluded.ts, del = excluded.del',
      ),
    );
    for (const state of saved) state.isNew = false;
    this.changed.clear();
  }
}

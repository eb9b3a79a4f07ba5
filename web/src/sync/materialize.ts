// The writer that makes the ordinary tables agree with the sync states: which
// records exist here, which go, which rows are written again. Local ids are
// handed out here, by each computer on its own; only uids travel.
//
// Peer values reach SQL only as parameters. Table and column names spliced
// into SQL come only from `syncedTables` and the schema's own column list.

import type { SqlParam, Statement } from '../platform/types';
import {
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
  type SyncedTable,
} from './model';
import { harvestKey, splitHarvestKey, sqlValue, type RowState, type RowStates } from './rowstates';

/**
 * Gives the rows of those tables a value of their unique key that no record
 * has (no e-mail starts with a NUL, no id is negative) before they are
 * written again, so a value that moved from one record to another in one
 * exchange never meets itself on the way. The write puts the real value back.
 */
const vacateKeySql: ReadonlyMap<string, string> = new Map([
  ['people', 'update people set email = char(0) || id where id in '],
  ['project_tasks', 'update project_tasks set task_id = -id where id in '],
]);

/** What a caller asks of `materializeRows`. */
export interface MaterializeRequest {
  /** Records that may have to appear or disappear here. */
  touched: Iterable<string>;
  /** Records whose local rows must be written again if they exist. */
  rewrite: Iterable<string>;
  /** Records just deleted here; their dependents are written again. */
  gone: Iterable<string>;
  /** "<table>:<harvest id>" keys whose holder must be settled. */
  harvest: Iterable<string>;
  /** Receives local file paths that no record uses any more. */
  orphans: string[];
  /** Receives uid -> local row id of the rows that went because another record of their unique key stands for them. */
  merged?: Map<string, number>;
  /** Receives the records that have a row but whose Harvest id another record holds. */
  unheld?: RowState[];
}

/** Whether the synced table has a `harvest_id` column, so a key of it may name it in SQL. */
function hasHarvestColumn(rowStates: RowStates, table: string): boolean {
  return rowStates.shape(table)?.hasHarvestId ?? false;
}

/** The `sync_files` bookkeeping of one file field: a changed file is fetched again, a removed one forgotten. */
export function fileColumnStatements(rowStates: RowStates, state: RowState, field: string, orphans: string[]): Statement[] {
  const value = hasOwn(state.data, field) ? state.data[field] : undefined;
  const key = `${state.uid}:${field}`;
  const entry = rowStates.files.get(key);
  if (isFileRef(value) ? entry?.file === value.file : entry === undefined) return [];
  if (entry && entry.path !== '') orphans.push(entry.path);
  if (isFileRef(value)) {
    rowStates.files.set(key, { file: value.file, path: '' });
    return [
      [
        "insert into sync_files(uid, field, file, path) values (?, ?, ?, '') " +
          "on conflict(uid, field) do update set file = excluded.file, path = ''",
        [state.uid, field, value.file],
      ],
    ];
  }
  rowStates.files.delete(key);
  return [['delete from sync_files where uid = ? and field = ?', [state.uid, field]]];
}

/** The statements that write one record's local row and its lines. */
export function rowWriteStatements(rowStates: RowStates, state: RowState, dirty: boolean, orphans: string[]): Statement[] {
  return tableWriteStatements(rowStates, syncedTable(state.tbl)!, [state], () => dirty, orphans);
}

/**
 * The statements that write the local rows of one table's records, in their
 * order, and their lines; consecutive records go into one multi-row upsert.
 */
function tableWriteStatements(
  rowStates: RowStates,
  table: SyncedTable,
  states: readonly RowState[],
  isDirty: (state: RowState) => boolean,
  orphans: string[],
): Statement[] {
  const files = table.files ?? [];
  const statements: Statement[] = [];
  for (let at = 0; at < states.length; ) {
    const dirty = isDirty(states[at]!);
    let end = at + 1;
    while (end < states.length && isDirty(states[end]!) === dirty) end++;
    const run = states.slice(at, end);
    at = end;
    // A local change not captured yet keeps its own file paths.
    if (!dirty) for (const state of run) for (const field of files) statements.push(...fileColumnStatements(rowStates, state, field, orphans));
    const columns = (rowStates.cols.get(table.name) ?? []).filter((column) => !(dirty && files.includes(column.name)));
    const shownRows = run.map((state) => rowStates.shown(state));
    const rows = run.map((state, i): SqlParam[] => {
      const shown = shownRows[i]!;
      const row: SqlParam[] = [state.rowId as number];
      for (const column of columns) {
        const value = shown[column.name];
        if (hasOwn(table.refs, column.name)) row.push(rowStates.targetRowId(value, table.refs[column.name]!));
        else if (files.includes(column.name)) row.push(rowStates.fileHere(state.uid, column.name, value) ?? (column.notnull ? '' : null));
        else row.push(sqlValue(value));
      }
      return row;
    });
    const names = columns.map((column) => column.name);
    statements.push(
      ...valuesStatements(
        `insert into ${table.name}(id${names.map((name) => `, ${name}`).join('')}) `,
        rows,
        names.length ? ` on conflict(id) do update set ${names.map((name) => `${name} = excluded.${name}`).join(', ')}` : '',
      ),
    );
    if (table.lines) {
      run.forEach((state, i) => {
        statements.push(...lineStatements(rowStates, table, state.rowId as number, shownRows[i]![linesField] as Record<string, unknown>[]));
      });
    }
  }
  return statements;
}

function lineStatements(rowStates: RowStates, table: SyncedTable, parentId: number, lines: Record<string, unknown>[]): Statement[] {
  const { table: lineTable, fk, refs } = table.lines!;
  const columns = rowStates.lineCols.get(table.name) ?? [];
  const statements: Statement[] = [[`delete from ${lineTable} where ${fk} = ?`, [parentId]]];
  // A Harvest id another line row already holds is left off rather than break its uniqueness.
  const slots = columns.map((column) =>
    column.name === 'harvest_id' ? `(select v from (select ? as v) where not exists (select 1 from ${lineTable} where harvest_id = v))` : '?',
  );
  const sql = `insert into ${lineTable}(${fk}${columns.map((column) => `, ${column.name}`).join('')}) values (?, ${slots.join(', ')})`;
  for (const line of lines) {
    const values = columns.map((column): SqlParam => {
      if (hasOwn(refs, column.name)) return rowStates.targetRowId(hasOwn(line, column.name) ? line[column.name] : null, refs[column.name]!);
      return sqlValue(hasOwn(line, column.name) ? line[column.name] : (column.def ?? null));
    });
    statements.push([sql, [parentId, ...values]]);
  }
  return statements;
}

/**
 * Which records may exist here, memoised for one call. `dependents` holds,
 * for every deleted record loaded, the records that require it.
 */
class Liveness {
  private readonly okMemo = new Map<string, boolean>();
  private readonly aliveMemo = new Map<string, boolean>();
  private readonly dependents = new Map<string, string[]>();
  private readonly seen = new Set<string>();
  /** keeper uid -> the uids merged into it. */
  readonly standsFor = new Map<string, string[]>();

  constructor(private readonly rs: RowStates) {
    for (const [uid, keeper] of rs.mergedInto) this.standsFor.set(keeper, [...(this.standsFor.get(keeper) ?? []), uid]);
  }

  /** A record may exist here when it has content and every required target may too. */
  ok(uid: string): boolean {
    const rs = this.rs;
    const memo = this.okMemo.get(uid);
    if (memo !== undefined) return memo;
    // Peer data could loop; a record inside a loop never exists.
    this.okMemo.set(uid, false);
    const state = rs.get(uid);
    const shape = state && rs.shape(state.tbl);
    let result = false;
    // A record merged into another of its unique key never has a row of its own.
    if (state && shape && rs.hasContent(state) && !rs.mergedInto.has(uid)) {
      result = true;
      for (const { column, target: table } of shape.required) {
        const target = rs.standIn(state.data[column.name]);
        // A reference into the wrong table would break its foreign key.
        if (typeof target !== 'string' || rs.get(target)?.tbl !== table || !this.ok(target)) result = false;
      }
    }
    this.okMemo.set(uid, result);
    return result;
  }

  /** A deleted record stays while a live record still requires it. */
  alive(uid: string): boolean {
    const memo = this.aliveMemo.get(uid);
    if (memo !== undefined) return memo;
    this.aliveMemo.set(uid, false);
    const state = this.rs.get(uid);
    const result = this.ok(uid) && (!isDeletedState(state!) || (this.dependents.get(uid) ?? []).some((other) => this.alive(other)));
    this.aliveMemo.set(uid, result);
    return result;
  }

  /** Loads the states with, transitively, their required targets and what requires the deleted ones. */
  async loadClosure(uids: Iterable<string>): Promise<void> {
    const rs = this.rs;
    let frontier = [...new Set(uids)].filter((uid) => !this.seen.has(uid));
    while (frontier.length > 0) {
      for (const uid of frontier) this.seen.add(uid);
      await rs.load(frontier);
      const next: string[] = [];
      const deleted: string[] = [];
      for (const uid of frontier) {
        const state = rs.get(uid);
        if (!state) continue;
        next.push(...rs.needs(state));
        if (isDeletedState(state)) {
          deleted.push(uid);
          this.dependents.set(uid, []);
        }
      }
      // What requires a record merged into a deleted one keeps that one alive.
      const asked = deleted.flatMap((uid) => [uid, ...(this.standsFor.get(uid) ?? [])]);
      await inBatches(asked, async (slice) => {
        const rows = await rs.db.all<{ uid: string; target: string }>(
          `select uid, target from sync_refs where need = 1 and target in (${sqlPlaceholders(slice.length)})`,
          slice,
        );
        for (const row of rows) {
          this.dependents.get(rs.standIn(row.target) as string)?.push(row.uid);
          next.push(row.uid);
        }
      });
      frontier = [...new Set(next)].filter((uid) => !this.seen.has(uid));
    }
  }
}

/** What materialising does to the local rows, by uid. */
interface Plan {
  create: Set<string>;
  remove: Set<string>;
  rewrite: Set<string>;
  harvest: Set<string>;
}

/**
 * Walks out from the touched and gone records in waves: each record whose
 * liveness differs from whether it has a row is created or removed, and what
 * points at it is written again.
 */
async function decideRecords(rs: RowStates, request: MaterializeRequest): Promise<Plan> {
  const touched = new Set(request.touched);
  const plan: Plan = { create: new Set(), remove: new Set(), rewrite: new Set(request.rewrite), harvest: new Set(request.harvest) };
  const examined = new Set<string>();
  const near = [...touched, ...plan.rewrite, ...request.gone];
  await rs.load(near);
  // Every record sharing its unique key with another is looked at, so the one that stands for it here is the only one with a row.
  const shared = near.length > 0 ? await rs.settleSameThings(near) : [];
  const liveness = new Liveness(rs);
  let wave = [...new Set([...touched, ...shared])];
  let pending = [...new Set(request.gone)];
  while (wave.length > 0 || pending.length > 0) {
    await liveness.loadClosure(wave);
    const next = new Set<string>();
    for (const uid of wave) {
      if (examined.has(uid)) continue;
      examined.add(uid);
      const state = rs.get(uid);
      if (!state || !syncedTable(state.tbl)) continue;
      const live = liveness.alive(uid);
      const moved = live !== (state.rowId !== null);
      if (moved) {
        (live ? plan.create : plan.remove).add(uid);
        // What points at the records it stands for points at its row.
        pending.push(uid, ...(liveness.standsFor.get(uid) ?? []));
      }
      if (moved || touched.has(uid)) for (const target of rs.needs(state)) next.add(target);
    }
    await inBatches(pending, async (slice) => {
      const rows = await rs.db.all<{ uid: string }>(`select uid from sync_refs where target in (${sqlPlaceholders(slice.length)})`, slice);
      for (const row of rows) {
        plan.rewrite.add(row.uid);
        next.add(row.uid);
      }
    });
    pending = [];
    wave = [...next].filter((uid) => !examined.has(uid));
  }
  return plan;
}

/**
 * Settles the holders of every Harvest id the plan's records claim; each
 * claimant is written again. Returns the keys that may reach SQL.
 */
async function settleHarvestHolders(rs: RowStates, plan: Plan, request: MaterializeRequest): Promise<string[]> {
  const { create, remove, rewrite, harvest } = plan;
  await rs.load(rewrite);
  for (const uid of [...create, ...remove, ...rewrite]) {
    const state = rs.get(uid);
    const id = state && hasOwn(state.data, 'harvest_id') ? state.data.harvest_id : null;
    if (state && id !== null && id !== undefined) harvest.add(harvestKey(state.tbl, id));
  }
  // Only keys of synced tables with a Harvest id column ever reach SQL.
  const harvestKeys = [...harvest].filter((key) => hasHarvestColumn(rs, splitHarvestKey(key)[0]));
  const claimants = await rs.loadOwners(
    harvestKeys,
    (state) => create.has(state.uid) || (state.rowId !== null && !remove.has(state.uid)),
  );
  for (const state of claimants) {
    rewrite.add(state.uid);
    const id = state.data.harvest_id;
    if (request.unheld && rs.owners.get(harvestKey(state.tbl, id)) !== state.uid) request.unheld.push(state);
  }
  return harvestKeys;
}

/** The states of each set by table, in the set's order. */
function byTables(rs: RowStates, uids: Iterable<string>): Map<string, RowState[]> {
  const tables = new Map<string, RowState[]>();
  for (const uid of uids) {
    const state = rs.get(uid)!;
    const list = tables.get(state.tbl);
    if (list) list.push(state);
    else tables.set(state.tbl, [state]);
  }
  return tables;
}

/** "<table>:<row id>" of the rows written again that hold a local change not captured yet. */
async function uncapturedRows(rs: RowStates, rewrittenByTable: Map<string, RowState[]>): Promise<Set<string>> {
  const dirty = new Set<string>();
  for (const table of syncedTables) {
    const ids = (rewrittenByTable.get(table.name) ?? []).map((state) => state.rowId as number);
    await inBatches(ids, async (slice) => {
      const rows = await rs.db.all<{ row_id: number }>(
        `select row_id from sync_dirty where tbl = ? and row_id in (${sqlPlaceholders(slice.length)})`,
        [table.name, ...slice],
      );
      for (const row of rows) dirty.add(`${table.name}:${row.row_id}`);
    });
  }
  return dirty;
}

/** Removes the rows of records that may no longer exist, dependents first; their files become orphans. */
function removalStatements(rs: RowStates, removeByTable: Map<string, RowState[]>, request: MaterializeRequest): Statement[] {
  const statements: Statement[] = [];
  for (const table of [...syncedTables].reverse()) {
    const removed = removeByTable.get(table.name);
    if (removed === undefined) continue;
    const ids = removed.map((state) => state.rowId as number);
    statements.push(
      ...inStatements(`delete from ${table.name} where id in `, ids),
      ...inStatements('delete from sync_dirty where tbl = ? and row_id in ', ids, '', [table.name]),
      ...inStatements(
        'update sync_rows set row_id = null where uid in ',
        removed.filter((state) => !rs.changed.has(state.uid)).map((state) => state.uid),
      ),
    );
    for (const state of removed) {
      for (const field of table.files ?? []) {
        const key = `${state.uid}:${field}`;
        const entry = rs.files.get(key);
        if (entry === undefined) continue;
        if (entry.path !== '') request.orphans.push(entry.path);
        statements.push(['delete from sync_files where uid = ? and field = ?', [state.uid, field]]);
        rs.files.delete(key);
      }
      if (rs.mergedInto.has(state.uid)) request.merged?.set(state.uid, state.rowId as number);
      rs.place(state, null);
    }
  }
  return statements;
}

/** Gives each new record the next free local id of its table; saved states take theirs with `save`. */
async function placementStatements(rs: RowStates, createByTable: Map<string, RowState[]>): Promise<Statement[]> {
  const placed: SqlParam[][] = [];
  for (const table of syncedTables) {
    const made = createByTable.get(table.name);
    if (made === undefined) continue;
    const [first] = await rs.db.all<{ next: number }>(`select coalesce(max(id), 0) + 1 as next from ${table.name}`);
    let id = first!.next;
    for (const state of made) {
      rs.place(state, id);
      if (!rs.changed.has(state.uid)) placed.push([state.uid, id]);
      id += 1;
    }
  }
  return valuesStatements('update sync_rows set row_id = v.column2 from (', placed, ') as v where sync_rows.uid = v.column1');
}

/** Writes the new and changed rows, after freeing the unique values they may take over from each other. */
function writeStatements(
  rs: RowStates,
  harvestKeys: readonly string[],
  createByTable: Map<string, RowState[]>,
  rewrittenByTable: Map<string, RowState[]>,
  dirty: Set<string>,
  orphans: string[],
): Statement[] {
  const statements: Statement[] = [];
  for (const key of harvestKeys) {
    const [table, harvestId] = splitHarvestKey(key);
    if (rewrittenByTable.has(table)) {
      statements.push([`update ${table} set harvest_id = null where harvest_id = ?`, [harvestId]]);
    }
  }
  for (const [table, sql] of vacateKeySql) {
    statements.push(...inStatements(sql, (rewrittenByTable.get(table) ?? []).map((state) => state.rowId as number)));
  }
  for (const table of syncedTables) {
    const states = [...(createByTable.get(table.name) ?? []), ...(rewrittenByTable.get(table.name) ?? [])];
    statements.push(...tableWriteStatements(rs, table, states, (state) => dirty.has(`${table.name}:${state.rowId}`), orphans));
  }
  return statements;
}

/** A record made here again lifts the tombstone of its Harvest id. */
function tombstoneStatements(rs: RowStates, create: Iterable<string>): Statement[] {
  const statements: Statement[] = [];
  for (const uid of create) {
    const state = rs.get(uid)!;
    const id = hasOwn(state.data, 'harvest_id') ? state.data.harvest_id : null;
    if (id !== null && id !== undefined && hasHarvestColumn(rs, state.tbl)) {
      statements.push(['delete from harvest_deleted where tbl = ? and harvest_id = ?', [state.tbl, sqlValue(id)]]);
    }
  }
  return statements;
}

/**
 * Makes the ordinary tables agree with the states: decides which records
 * exist here, removes those that no longer may, gives new ones local ids, and
 * rewrites the rows whose values or references changed. The caller has saved
 * the cache, or at least its references (`saveRefs`), and switched capture
 * off; a state still marked changed gets its local id in memory only, for the
 * caller's `save` to write.
 */
export async function materializeRows(rs: RowStates, request: MaterializeRequest): Promise<void> {
  const plan = await decideRecords(rs, request);
  const { create, remove, rewrite } = plan;
  if (create.size === 0 && remove.size === 0 && rewrite.size === 0 && plan.harvest.size === 0) return;
  const harvestKeys = await settleHarvestHolders(rs, plan, request);

  const rewritten = new Set(
    [...rewrite].filter((uid) => {
      const state = rs.get(uid);
      return state !== undefined && syncedTable(state.tbl) !== undefined && state.rowId !== null && !create.has(uid) && !remove.has(uid);
    }),
  );
  // Optional targets too: a reference shows only a target whose row is known.
  await rs.loadTargets([...create, ...rewritten].map((uid) => rs.get(uid)!));
  await rs.loadFiles([...create, ...remove, ...rewritten].filter((uid) => syncedTable(rs.get(uid)!.tbl)?.files));

  const createByTable = byTables(rs, create);
  const rewrittenByTable = byTables(rs, rewritten);
  const dirty = await uncapturedRows(rs, rewrittenByTable);
  const statements: Statement[] = [['PRAGMA defer_foreign_keys = ON', []]];
  statements.push(...removalStatements(rs, byTables(rs, remove), request));
  statements.push(...(await placementStatements(rs, createByTable)));
  statements.push(...writeStatements(rs, harvestKeys, createByTable, rewrittenByTable, dirty, request.orphans));
  statements.push(...tombstoneStatements(rs, create));
  await rs.db.runMany(statements);
}

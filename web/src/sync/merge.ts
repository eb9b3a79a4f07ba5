// Other devices' operations applied field by field: the greater stamp wins,
// whatever order they arrive in, and a deletion wins only while it is newer
// than every field. Also watches for what field-by-field merging cannot settle
// (a document changed while it was being sent elsewhere, work put on two
// invoices) and hands it to the repairs.

import { revalueInvoices } from '../lib/time-value';
import type { Clock, DbHandle, Statement } from '../platform/types';
import {
  clashFields,
  emptyStamp,
  fieldStamp,
  fieldStamps,
  fieldsToSetting,
  hasOwn,
  invoiceLinkStampKey,
  isDeletedState,
  linesField,
  packStamps,
  sameValue,
  settingFileFields,
  settingUid,
  settingsTable,
  sharedStampKey,
  stampTime,
  syncedSettingKeys,
  syncedTable,
  tombstoneTable,
  type FileLookup,
  type SyncOp,
} from './model';
import { addSyncNote } from './repairs';
import { fileColumnStatements, materializeRows } from './materialize';
import { RowStates, harvestKey, isPlainObject, setField, type RowState } from './rowstates';

/** An entry, expense or estimate put on two invoices on two computers. */
export interface DoubleBilling {
  tbl: string;
  uid: string;
  /** The invoice this computer held, then the incoming one. */
  invoices: [unknown, unknown];
}

/** An invoice or estimate changed or deleted on one computer while it was sent from another. */
export interface Clash {
  tbl: string;
  uid: string;
  how: 'deleted' | 'changed';
}

/** A field value this computer's schema cannot store, left out of the merge. */
export interface SkippedField {
  tbl: string;
  uid: string;
  field: string;
  /** The device whose stamp the value carried. */
  device: string;
}

/** A record that another one of its unique key stands for here. */
export interface MergedRecord {
  tbl: string;
  uid: string;
  /** The uid of the record that stands for it. */
  into: string;
  /** The local row it had until this merge, if any. */
  rowId: number | null;
  /** Not deleted yet. */
  live: boolean;
}

/** A record whose unique value another record holds here, so its row goes without it. */
export interface UnheldValue {
  tbl: string;
  uid: string;
  field: string;
  /** The device whose stamp the value carried. */
  device: string;
}

export interface MergeResult {
  /** States the merge changed, those changed by a floor rise included. */
  rows: number;
  billed: DoubleBilling[];
  clashes: Clash[];
  /** Local file paths no record uses any more. */
  orphans: string[];
  /** Invoices the merge changed, directly or through a changed payment. */
  invoices: string[];
  skipped: SkippedField[];
  /** Every record merged into another of its unique key, whenever that was settled. */
  merged: MergedRecord[];
  unheld: UnheldValue[];
  /**
   * Table -> the local ids of the rows the merge wrote that are still there (an
   * id may repeat after slices were added up). What runs after a merge (repairs,
   * stored values) looks at these, not at every row.
   */
  touched: TouchedRows;
}

export type TouchedRows = Record<string, number[]>;

const tombstoneUidPattern = /^harvest_deleted:[a-z_]+:\d+$/;
const settingKeys: ReadonlySet<string> = new Set(syncedSettingKeys);
const settingPrefix = settingUid('');

function isStampMap(value: unknown): value is Record<string, string> {
  return isPlainObject(value) && Object.values(value).every((stamp) => typeof stamp === 'string');
}

/** True for a well-formed operation of a synced table, a synced setting or a tombstone. */
export function isKnownOp(op: SyncOp): boolean {
  if (typeof op !== 'object' || op === null || typeof op.u !== 'string' || op.u === '' || typeof op.t !== 'string') return false;
  if (!isPlainObject(op.d) || !isStampMap(op.ts)) return false;
  if (op.del !== undefined && typeof op.del !== 'string') return false;
  if (op.b !== undefined && typeof op.b !== 'string') return false;
  if (op.s !== undefined && !(Array.isArray(op.s) && op.s.length === 2 && op.s.every((stamp) => typeof stamp === 'string'))) return false;
  if (syncedTable(op.t)) return true;
  if (op.t === settingsTable) return op.u.startsWith(settingPrefix) && settingKeys.has(op.u.slice(settingPrefix.length));
  return op.t === tombstoneTable && tombstoneUidPattern.test(op.u);
}

/** The stamp an operation gives one of its fields. */
function opStamp(op: SyncOp, field: string): string {
  if (hasOwn(op.ts, field)) return op.ts[field]!;
  return hasOwn(op.ts, sharedStampKey) ? op.ts[sharedStampKey]! : emptyStamp;
}

export function emptyMergeResult(): MergeResult {
  return { rows: 0, billed: [], clashes: [], orphans: [], invoices: [], skipped: [], merged: [], unheld: [], touched: {} };
}

/** Adds one merge's result to another's, as when a first sync merges in slices. */
export function addMergeResult(into: MergeResult, from: MergeResult): void {
  into.rows += from.rows;
  into.billed.push(...from.billed);
  into.clashes.push(...from.clashes);
  into.orphans.push(...from.orphans);
  into.invoices.push(...from.invoices);
  into.skipped.push(...from.skipped);
  into.merged.push(...from.merged);
  into.unheld.push(...from.unheld);
  for (const [tbl, ids] of Object.entries(from.touched)) (into.touched[tbl] ??= []).push(...ids);
}

/**
 * Records a send clash for an invoice or estimate operation, judged on the
 * state as it is before the operation changes anything.
 */
export function detectClash(state: RowState, op: SyncOp, floor: number, result: MergeResult): void {
  if (!op.s || (state.tbl !== 'invoices' && state.tbl !== 'estimates')) return;
  const [contentBase, sentBase] = op.s;
  const wins = (field: string) => {
    if (!hasOwn(op.d, field)) return false;
    const stamp = opStamp(op, field);
    return stampTime(stamp) >= floor && stamp > fieldStamp(state, field);
  };
  const sentHere = hasOwn(state.data, 'sent_at') && state.data.sent_at !== null && fieldStamp(state, 'sent_at') > sentBase;
  const sentThere = hasOwn(op.d, 'sent_at') && op.d.sent_at !== null && wins('sent_at');
  const deletedThere = typeof op.del === 'string' && stampTime(op.del) >= floor;
  if ((sentHere && deletedThere) || (sentThere && state.del)) {
    result.clashes.push({ tbl: state.tbl, uid: state.uid, how: 'deleted' });
    return;
  }
  const changedThere = sentHere && clashFields.some(wins);
  const changedHere =
    sentThere && clashFields.some((field) => hasOwn(state.data, field) && fieldStamp(state, field) > contentBase && !wins(field));
  if (changedThere || changedHere) result.clashes.push({ tbl: state.tbl, uid: state.uid, how: 'changed' });
}

/**
 * Whether this computer's schema refuses the value: null for a column that
 * may not be null (a file column stores none as ""), or lines of which one
 * holds such a null. A peer of another version or a damaged file can send one;
 * writing it would fail every pass from then on.
 */
function refused(rowStates: RowStates, tbl: string, field: string, value: unknown): boolean {
  const shape = rowStates.shape(tbl);
  if (!shape) return false;
  if (field === linesField && shape.table.lines) {
    const columns = rowStates.lineCols.get(tbl) ?? [];
    const holdsNull = (line: unknown) => isPlainObject(line) && columns.some((column) => column.notnull && line[column.name] === null);
    return Array.isArray(value) && value.some(holdsNull);
  }
  const column = shape.byName.get(field);
  return value === null && column !== undefined && column.notnull && !shape.files.has(field);
}

function harvestKeyOf(state: RowState, value: unknown): string | null {
  return value === null || value === undefined ? null : harvestKey(state.tbl, value);
}

/** Applies the operations to the states, field by field; returns what must be examined and settled. */
export function applyOps(
  rowStates: RowStates,
  ops: readonly SyncOp[],
  result: MergeResult,
  floor: number,
): { touched: Set<string>; harvest: Set<string> } {
  const touched = new Set<string>();
  const harvest = new Set<string>();
  for (const op of ops) {
    const state = rowStates.get(op.u) ?? rowStates.add(op.u, op.t);
    const required = rowStates.needs(state);
    const stamps = fieldStamps(state);
    if (op.s) detectClash(state, op, floor, result);
    let changed = false;
    for (const field of Object.keys(op.d)) {
      const value = op.d[field];
      const stamp = opStamp(op, field);
      if (stampTime(stamp) < floor) continue;
      const local = hasOwn(stamps, field) ? stamps[field]! : emptyStamp;
      if (field === 'invoice_id' && op.b !== undefined) {
        const held = hasOwn(state.data, field) ? state.data[field] : null;
        const base = hasOwn(state.ts, invoiceLinkStampKey) ? state.ts[invoiceLinkStampKey]! : emptyStamp;
        // Neither side had seen the other's link: reported whichever wins.
        if (held !== null && value !== null && !sameValue(held, value) && op.b < local && base < stamp) {
          result.billed.push({ tbl: state.tbl, uid: state.uid, invoices: [held, value] });
        }
        if (stamp > local) setField(state.ts, invoiceLinkStampKey, op.b);
      }
      if (stamp <= local) continue;
      // Left out as if it had not come: the field keeps its value here, on every computer of this version alike.
      if (refused(rowStates, state.tbl, field, value)) {
        result.skipped.push({ tbl: state.tbl, uid: state.uid, field, device: stamp.slice(10) });
        continue;
      }
      if (field === 'harvest_id') {
        for (const key of [harvestKeyOf(state, state.data[field]), harvestKeyOf(state, value)]) if (key) harvest.add(key);
      }
      setField(state.data, field, value);
      setField(stamps, field, stamp);
      changed = true;
    }
    if (typeof op.del === 'string' && stampTime(op.del) >= floor && op.del > (state.del ?? emptyStamp)) {
      state.del = op.del;
      changed = true;
    }
    if (changed) {
      packStamps(state, stamps);
      rowStates.changed.add(state.uid);
      touched.add(state.uid);
      for (const target of required) touched.add(target);
    }
  }
  return { touched, harvest };
}

/** Forgets every field and deletion stamped below a new floor, and all sync notes. */
export async function raiseFloor(rowStates: RowStates, floor: number, touched: Set<string>, harvest: Set<string>): Promise<void> {
  for (const state of await rowStates.loadAll()) {
    const stamps = fieldStamps(state);
    const below = Object.keys(stamps).filter((field) => stampTime(stamps[field]) < floor);
    const delBelow = state.del !== null && stampTime(state.del) < floor;
    if (below.length === 0 && !delBelow) continue;
    touched.add(state.uid);
    for (const target of rowStates.needs(state)) touched.add(target);
    const key = harvestKeyOf(state, hasOwn(state.data, 'harvest_id') ? state.data.harvest_id : null);
    if (key) harvest.add(key);
    const kept = Object.entries(state.data).filter(([field]) => !below.includes(field));
    state.data = Object.fromEntries(kept);
    if (below.includes('invoice_id')) {
      state.ts = Object.fromEntries(Object.entries(state.ts).filter(([name]) => name !== invoiceLinkStampKey));
    }
    if (delBelow) state.del = null;
    packStamps(state, stamps);
    rowStates.changed.add(state.uid);
  }
  await rowStates.db.run('delete from sync_notes');
}

/** The local `business` row's logo path, for a setting changed here and not captured yet. */
async function localLogoPath(db: DbHandle): Promise<unknown> {
  const [row] = await db.all<{ value: string | null }>("select value from settings where key = 'business'");
  try {
    const value: unknown = row?.value ? JSON.parse(row.value) : null;
    return isPlainObject(value) && hasOwn(value, 'logoPath') ? (value.logoPath ?? null) : null;
  } catch {
    return null;
  }
}

async function settingStatements(rowStates: RowStates, state: RowState, result: MergeResult): Promise<Statement[]> {
  const db = rowStates.db;
  const key = state.uid.slice(settingPrefix.length);
  const statements: Statement[] = [];
  const fileField = settingFileFields.get(key);
  let value: unknown;
  if (fileField === undefined) {
    value = fieldsToSetting(rowStates, state, key);
  } else {
    const dirty = await db.all("select 1 from sync_dirty where tbl = 'settings' and row_id = ?", [key]);
    if (dirty.length > 0) {
      // The local logo change travels with the next capture; its path stays as it is.
      const local = await localLogoPath(db);
      const lookup: FileLookup = { fileHere: () => null };
      value = fieldsToSetting(lookup, state, key);
      if (isPlainObject(value)) {
        if (local !== null) setField(value, fileField, local);
        else delete value[fileField];
      }
    } else {
      await rowStates.loadFiles([state.uid]);
      statements.push(...fileColumnStatements(rowStates, state, fileField, result.orphans));
      value = fieldsToSetting(rowStates, state, key);
    }
  }
  rowStates.place(state, key);
  statements.push(['update sync_rows set row_id = ? where uid = ?', [key, state.uid]]);
  if (value === null || value === undefined || Object.keys(state.data).length === 0) {
    statements.push(['delete from settings where key = ?', [key]]);
  } else {
    statements.push([
      'insert into settings(key, value) values (?, ?) on conflict(key) do update set value = excluded.value',
      [key, JSON.stringify(value)],
    ]);
  }
  return statements;
}

function tombstoneStatements(rowStates: RowStates, state: RowState): Statement[] {
  const rest = state.uid.slice(`${tombstoneTable}:`.length);
  const at = rest.lastIndexOf(':');
  const table = rest.slice(0, at);
  const harvestId = Number(rest.slice(at + 1));
  if (!hasOwn(state.data, 'x')) return [['delete from harvest_deleted where tbl = ? and harvest_id = ?', [table, harvestId]]];
  const columns = syncedTable(table) ? (rowStates.cols.get(table) ?? []) : [];
  // Only a synced table with a Harvest id column is named in SQL.
  if (!columns.some((column) => column.name === 'harvest_id')) return [];
  rowStates.place(state, rest);
  return [
    ['update sync_rows set row_id = ? where uid = ?', [rest, state.uid]],
    [
      `insert or ignore into harvest_deleted(tbl, harvest_id) select ?, ? where not exists (select 1 from ${table} where harvest_id = ?)`,
      [table, harvestId, harvestId],
    ],
  ];
}

/**
 * Merges other devices' operations into this computer's states and ordinary
 * tables, inside the sync pass's transaction. `floor` is the greatest floor
 * found in the change files read; the stored floor only ever rises.
 */
export async function mergeOps(db: DbHandle, ops: readonly SyncOp[], floor = 0): Promise<MergeResult> {
  const known = ops.filter(isKnownOp);
  const [stored] = await db.all<{ floor: number }>('select floor from sync_state where id = 1');
  const oldFloor = stored?.floor ?? 0;
  const newFloor = Math.max(oldFloor, floor);
  const rises = newFloor > oldFloor;
  const result = emptyMergeResult();
  if (known.length === 0 && !rises) return result;

  await db.run('update sync_state set capture = 0 where id = 1');
  const rowStates = await RowStates.open(db);
  const touched = new Set<string>();
  const harvest = new Set<string>();
  if (rises) {
    await db.run('update sync_state set floor = ? where id = 1', [newFloor]);
    await raiseFloor(rowStates, newFloor, touched, harvest);
  }
  await rowStates.load(known.map((op) => op.u));
  const applied = applyOps(rowStates, known, result, newFloor);
  for (const uid of applied.touched) touched.add(uid);
  for (const key of applied.harvest) harvest.add(key);

  const changed = [...rowStates.changed].map((uid) => rowStates.get(uid)!);
  result.rows = changed.length;
  const invoices = new Set<string>();
  for (const state of changed) {
    if (state.tbl === 'invoices') invoices.add(state.uid);
    if (state.tbl === 'payments' && typeof state.data.invoice_id === 'string') invoices.add(state.data.invoice_id);
  }
  result.invoices = [...invoices];
  // The states are written once materialising has given new records their local ids.
  await rowStates.saveRefs();

  // Targets may not be loaded yet; only settings and tombstones stay out.
  const ordinary = (uid: string) => {
    const state = rowStates.get(uid);
    return state === undefined || syncedTable(state.tbl) !== undefined;
  };
  const mergedRows = new Map<string, number>();
  const unheld: RowState[] = [];
  await materializeRows(rowStates, {
    touched: [...touched].filter(ordinary),
    rewrite: changed.filter((state) => syncedTable(state.tbl)).map((state) => state.uid),
    gone: [],
    harvest,
    orphans: result.orphans,
    merged: mergedRows,
    unheld,
  });
  await rowStates.save();
  for (const state of changed) {
    if (typeof state.rowId === 'number' && syncedTable(state.tbl)) (result.touched[state.tbl] ??= []).push(state.rowId);
  }
  for (const [uid, into] of rowStates.mergedInto) {
    const state = rowStates.get(uid)!;
    result.merged.push({ tbl: state.tbl, uid, into, rowId: mergedRows.get(uid) ?? null, live: !isDeletedState(state) });
  }
  for (const state of unheld) {
    result.unheld.push({ tbl: state.tbl, uid: state.uid, field: 'harvest_id', device: fieldStamp(state, 'harvest_id').slice(10) });
  }

  const statements: Statement[] = [];
  for (const state of changed) {
    if (state.tbl === tombstoneTable && state.uid.startsWith(`${tombstoneTable}:`)) {
      statements.push(...tombstoneStatements(rowStates, state));
    } else if (state.tbl === settingsTable && state.uid.startsWith(settingPrefix) && settingKeys.has(state.uid.slice(settingPrefix.length))) {
      statements.push(...(await settingStatements(rowStates, state, result)));
    }
  }
  await db.runMany(statements);
  // The invoices whose rows, lines or work the merge touched are valued again here, from the
  // rows that travel: the values themselves never do, so the folder's format stays as it is.
  await revalueInvoices(db);
  if (rises) await db.run("delete from sync_rows where data = '{}' and del is null");
  await db.run('update sync_state set capture = 1 where id = 1');
  return result;
}

/** One note per table, field and computer whose values this computer could not store. */
export async function noteSkippedFields(db: DbHandle, clock: Clock, skipped: readonly SkippedField[]): Promise<void> {
  const first = new Map<string, SkippedField>();
  for (const skip of skipped) {
    const key = `skipped:${skip.tbl}:${skip.field}:${skip.device}`;
    if (!first.has(key)) first.set(key, skip);
  }
  for (const [key, skip] of first) {
    const [row] = await db.all<{ row_id: unknown }>('select row_id from sync_rows where uid = ?', [skip.uid]);
    const rowId = typeof row?.row_id === 'number' ? row.row_id : null;
    const text =
      `A change to "${skip.field}" in ${skip.tbl} from the PC ${skip.device} could not be stored here, ` +
      'so this PC left it out and kept the field as it was.';
    await addSyncNote(db, clock, key, text, skip.tbl, rowId);
  }
}

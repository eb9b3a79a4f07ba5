// Local changes turned into operations for the outbox. The capture triggers
// only note which rows changed and when; here every changed row gets a sync
// state with a uid, is compared with what that state last held, and the fields
// that differ travel under one new stamp. Deletions, synchronised settings and
// Harvest tombstones travel the same way.
//
// Runs on the sync pass's transaction handle and never catches a failure: the
// rollback is what puts the marks and `capture` back.

import { baseName } from '../lib/paths';
import type { DbHandle, Row } from '../platform/types';
import {
  editedField,
  fieldStamp,
  fieldStamps,
  hasOwn,
  inBatches,
  invoiceLinkStampKey,
  isFileRef,
  linesField,
  makeStamp,
  newestStamp,
  packStamps,
  sameValue,
  scalarField,
  sendStamps,
  settingFileFields,
  settingToFields,
  settingUid,
  settingsTable,
  sqlPlaceholders,
  stampTime,
  syncedSettingKeys,
  syncedTable,
  syncedTables,
  tombstoneTable,
  tombstoneUid,
  type FileRef,
  type SyncOp,
  type SyncedTable,
} from './model';
import { personKey } from './people';
import { materializeRows } from './materialize';
import { RowStates, harvestKey, setField, type RowState } from './rowstates';
import { hmacId, randomId, type SyncKeys } from './seal';

/** Local file path -> its sealed copy in the sync folder, for the files uploaded in this pass. */
export type UploadMap = ReadonlyMap<string, FileRef>;

/** A `sync_dirty` mark. */
export interface DirtyMark {
  tbl: string;
  row_id: number | string;
  at: number;
}

/** One changed row ready for comparison with its state. */
export interface BoundRow {
  table: SyncedTable;
  row: Row;
  /** When the row last changed. */
  at: number;
  /** Its line rows by `sort`, then `id`; only for tables with lines. */
  lines?: Row[];
  state: RowState;
  /** Bound to an existing state that had no local row: the record is made again here. */
  again: boolean;
}

/** Fields that always travel together under one stamp. */
export const groupedFields: ReadonlyMap<string, readonly string[]> = new Map([
  ['time_entries', ['seconds', 'timer_started_at']],
  ['expenses', ['amount_cents', 'units', 'category_id']],
  ['recurring_profiles', ['next_date', 'periods']],
]);

/** Invoice events that exist once per invoice, so they are keyed by invoice and text. */
export const fixedEventTexts: readonly string[] = ['Created', 'Made from recurring invoice'];

/** Tables whose operations carry the sender's send stamps. */
const sentTables: ReadonlySet<string> = new Set(['invoices', 'estimates']);

/** Tables whose operations carry the base stamp of a changed invoice link. */
const billedTables: ReadonlySet<string> = new Set(['time_entries', 'expenses', 'estimates']);

const settingOrder: readonly string[] = syncedSettingKeys;

function present(row: Row, column: string): unknown {
  return hasOwn(row, column) ? row[column] : null;
}

/** The columns that identify a row across computers, or null. */
export function naturalKey({ table, row }: { table: string; row: Row }): string[] | null {
  if (table === 'project_tasks') return ['project_id', 'task_id'];
  if (table === 'invoice_events') return fixedEventTexts.includes(present(row, 'text') as string) ? ['invoice_id', 'text'] : null;
  if (present(row, 'harvest_id') !== null) return null;
  if (table === 'time_entries' && present(row, 'repeat_id') !== null) return ['repeat_id', 'spent_date'];
  if (table === 'invoices' && present(row, 'recurring_id') !== null) return ['recurring_id', 'issue_date'];
  // Two admins adding the same member before syncing must end with one record:
  // the e-mail is unique here, so it names the person on every computer.
  if (table === 'people') return ['email'];
  return null;
}

/** A natural-key part as it enters the uid text; e-mail addresses are matched without case or spaces. */
function keyPart(table: string, column: string, value: unknown): string | null {
  if (value === null || value === undefined) return null;
  const text = table === 'people' && column === 'email' ? personKey(String(value)) : String(value);
  return text === '' ? null : text;
}

function uidOfRow(rowStates: RowStates, table: string, id: unknown): string | null {
  return typeof id === 'number' ? (rowStates.byRow.get(`${table}:${id}`) ?? null) : null;
}

async function readRows(db: DbHandle, sql: string, params: readonly number[], lead: readonly (string | number)[] = []): Promise<Row[]> {
  const rows: Row[] = [];
  await inBatches(params, async (slice) => {
    rows.push(...(await db.all(sql.replace('(...)', `(${sqlPlaceholders(slice.length)})`), [...lead, ...slice])));
  });
  return rows;
}

/** The state a new row binds to: the one its uid text names when that is free, else a new random one. */
function bindOne(rowStates: RowStates, table: SyncedTable, row: Row, candidate: string | null): { state: RowState; again: boolean } {
  let state: RowState | undefined;
  let again = false;
  if (candidate !== null) {
    const held = rowStates.get(candidate);
    if (held === undefined) state = rowStates.add(candidate, table.name);
    else if (held.tbl === table.name && held.rowId === null) {
      state = held;
      again = true;
    }
  }
  state ??= rowStates.add(randomId(), table.name);
  rowStates.place(state, row.id as number);
  // The binding is kept even when the row brings no change.
  rowStates.changed.add(state.uid);
  return { state, again };
}

/** The keyed uids of the texts (null stays null), with their states loaded in batches. */
async function candidateUids(rowStates: RowStates, keys: Pick<SyncKeys, 'ids'>, texts: readonly (string | null)[]): Promise<(string | null)[]> {
  const uids: (string | null)[] = [];
  await inBatches(texts, async (slice) => {
    uids.push(...(await Promise.all(slice.map((text) => (text === null ? null : hmacId(keys, text))))));
  });
  await rowStates.load(uids.filter((uid): uid is string => uid !== null));
  return uids;
}

/** Gives every changed row of a synced table its state; table by table, in `syncedTables` order. */
export async function bindDirtyRows(
  rowStates: RowStates,
  keys: Pick<SyncKeys, 'ids'>,
  dirty: readonly DirtyMark[],
): Promise<Map<string, BoundRow[]>> {
  const db = rowStates.db;
  const bound = new Map<string, BoundRow[]>();
  const waiting: { table: SyncedTable; row: Row; at: number; lines?: Row[] }[] = [];
  for (const table of syncedTables) {
    const marks = dirty.filter((mark) => mark.tbl === table.name && typeof mark.row_id === 'number');
    const at = new Map(marks.map((mark) => [mark.row_id as number, mark.at]));
    const ids = [...at.keys()];
    bound.set(table.name, []);
    if (ids.length === 0) continue;
    await rowStates.loadRows(table.name, ids);
    const rows = (await readRows(db, `select * from ${table.name} where id in (...)`, ids)).sort((a, b) => (a.id as number) - (b.id as number));
    const lines = new Map<number, Row[]>();
    if (table.lines) {
      const { table: lineTable, fk } = table.lines;
      for (const line of await readRows(db, `select * from ${lineTable} where ${fk} in (...) order by sort, id`, ids)) {
        const parent = line[fk] as number;
        const held = lines.get(parent);
        if (held) held.push(line);
        else lines.set(parent, [line]);
      }
    }
    for (const row of rows) {
      const id = row.id as number;
      const entry = { table, row, at: at.get(id)!, ...(table.lines ? { lines: lines.get(id) ?? [] } : {}) };
      const uid = uidOfRow(rowStates, table.name, id);
      if (uid !== null) bound.get(table.name)!.push({ ...entry, state: rowStates.get(uid)!, again: false });
      else waiting.push(entry);
    }
  }
  const put = (entry: (typeof waiting)[number], made: { state: RowState; again: boolean }) =>
    bound.get(entry.table.name)!.push(Object.assign(entry, made));

  const plain = waiting.filter((entry) => naturalKey({ table: entry.table.name, row: entry.row }) === null);
  const imported = await candidateUids(
    rowStates,
    keys,
    plain.map((entry) => {
      const harvestId = present(entry.row, 'harvest_id');
      return harvestId !== null ? `${entry.table.name}:harvest:${String(harvestId)}` : null;
    }),
  );
  plain.forEach((entry, i) => put(entry, bindOne(rowStates, entry.table, entry.row, imported[i] ?? null)));
  for (const table of syncedTables) {
    const keyed = waiting.filter((entry) => entry.table === table && naturalKey({ table: table.name, row: entry.row }) !== null);
    if (keyed.length === 0) continue;
    for (const [column, target] of Object.entries(table.refs)) {
      await rowStates.loadRows(target, keyed.map((entry) => present(entry.row, column)).filter((id): id is number => typeof id === 'number'));
    }
    const texts = keyed.map((entry) => {
      const parts = naturalKey({ table: table.name, row: entry.row })!.map((column) =>
        hasOwn(table.refs, column)
          ? uidOfRow(rowStates, table.refs[column]!, present(entry.row, column))
          : keyPart(table.name, column, present(entry.row, column)),
      );
      return parts.every((part) => part !== null) ? `${table.name}:${parts.join(':')}` : null;
    });
    const candidates = await candidateUids(rowStates, keys, texts);
    keyed.forEach((entry, i) => put(entry, bindOne(rowStates, table, entry.row, candidates[i] ?? null)));
  }
  return bound;
}

/** A file column's travelling value; undefined while the file is not in the sync folder yet. */
export async function fileRefFor(
  rowStates: RowStates,
  state: RowState,
  field: string,
  path: unknown,
  uploaded: UploadMap,
): Promise<FileRef | null | undefined> {
  if (typeof path !== 'string' || path === '') return null;
  const key = `${state.uid}:${field}`;
  const entry = rowStates.files.get(key);
  const upload = uploaded.get(path);
  if (entry !== undefined && entry.path === path && (upload === undefined || upload.file === entry.file)) {
    const current = hasOwn(state.data, field) ? state.data[field] : null;
    if (isFileRef(current) && current.file === entry.file) return current;
    return { file: entry.file, name: baseName(path) || 'file' };
  }
  if (upload === undefined) return undefined;
  await rowStates.db.run(
    'insert into sync_files(uid, field, file, path) values (?, ?, ?, ?) ' +
      'on conflict(uid, field) do update set file = excluded.file, path = excluded.path',
    [state.uid, field, upload.file, path],
  );
  rowStates.files.set(key, { file: upload.file, path });
  return { file: upload.file, name: upload.name };
}

/** The operation for the changed fields; the fields are applied to the state under the stamp. */
export function recordOp(rowStates: RowStates, state: RowState, fields: Record<string, unknown>, stamp: string): SyncOp {
  const op: SyncOp = { u: state.uid, t: state.tbl, d: fields, ts: { '*': stamp } };
  if (sentTables.has(state.tbl)) op.s = sendStamps(state);
  const stamps = fieldStamps(state);
  if (billedTables.has(state.tbl) && hasOwn(fields, 'invoice_id')) {
    op.b = fieldStamp(state, 'invoice_id');
    setField(state.ts, invoiceLinkStampKey, op.b);
  }
  for (const field of Object.keys(fields)) {
    const value = fields[field];
    setField(state.data, field, value);
    setField(stamps, field, stamp);
  }
  packStamps(state, stamps);
  rowStates.changed.add(state.uid);
  return op;
}

/** What capture works on besides the cache: the pass's stamps and the sets it hands to materialising. */
interface Pass {
  rowStates: RowStates;
  device: string;
  floor: number;
  uploaded: UploadMap;
  touched: Set<string>;
  harvest: Set<string>;
  stillDirty: DirtyMark[];
}

function harvestKeyOf(table: string, value: unknown): string | null {
  return value === null || value === undefined ? null : harvestKey(table, value);
}

/** The row's values in travelling form; file fields not uploaded yet are left out. */
async function currentValues(pass: Pass, bound: BoundRow): Promise<{ values: Record<string, unknown>; waiting: boolean }> {
  const { rowStates } = pass;
  const { table, row, state } = bound;
  const shape = rowStates.shape(table.name)!;
  const values: Record<string, unknown> = {};
  let waiting = false;
  for (const column of shape.columns) {
    const local = present(row, column.name);
    if (hasOwn(table.refs, column.name)) {
      const uid = uidOfRow(rowStates, table.refs[column.name]!, local);
      // A row that sync does not know cannot be pointed at on another computer.
      if (uid === null && local !== null && !column.notnull) {
        await rowStates.db.run(`update ${table.name} set ${column.name} = null where id = ?`, [row.id as number]);
      }
      setField(values, column.name, uid);
    } else if (shape.files.has(column.name)) {
      const ref = await fileRefFor(rowStates, state, column.name, local, pass.uploaded);
      if (ref === undefined) waiting = true;
      else setField(values, column.name, ref);
    } else {
      setField(values, column.name, local);
    }
  }
  if (table.lines) {
    const { refs } = table.lines;
    const columns = rowStates.lineCols.get(table.name) ?? [];
    values[linesField] = (bound.lines ?? []).map((line) => {
      const item: Record<string, unknown> = {};
      for (const column of columns) {
        const local = present(line, column.name);
        const value = hasOwn(refs, column.name) ? uidOfRow(rowStates, refs[column.name]!, local) : local;
        if (value !== column.def) setField(item, column.name, value);
      }
      return item;
    });
  }
  return { values, waiting };
}

/** The operation of one bound row, or null when nothing changed. */
async function captureRow(pass: Pass, bound: BoundRow): Promise<SyncOp | null> {
  const { rowStates } = pass;
  const { table, row, state } = bound;
  const { values, waiting } = await currentValues(pass, bound);
  if (waiting) pass.stillDirty.push({ tbl: table.name, row_id: row.id as number, at: bound.at });
  const isNew = state.isNew && !bound.again;
  const shape = rowStates.shape(table.name)!;
  const columns = shape.byName;
  const shown = isNew || bound.again ? null : rowStates.shown(state);
  const changed = new Set<string>();
  for (const field of Object.keys(values)) {
    const value = values[field];
    if (bound.again) changed.add(field);
    else if (shown !== null) {
      if (!sameValue(value, shown[field])) changed.add(field);
    } else {
      const column = columns.get(field);
      const def = column === undefined ? [] : column.def;
      if ((column !== undefined && column.def === undefined) || !sameValue(value, def)) changed.add(field);
    }
  }
  if (shape.edited) {
    const importedAt = present(row, 'imported_at');
    const edited = importedAt !== null && (present(row, 'updated_at') as number) > (importedAt as number) ? 1 : null;
    const stored = hasOwn(state.data, editedField) ? state.data[editedField] : null;
    setField(values, editedField, edited);
    if (!sameValue(edited, stored)) changed.add(editedField);
  }
  if (changed.size === 0) return null;
  if (sentTables.has(table.name) && (changed.has('state') || changed.has('sent_at'))) changed.add('number');
  if (!isNew) {
    for (const field of groupedFields.get(table.name) ?? []) {
      if (changed.has(field)) for (const member of groupedFields.get(table.name)!) if (hasOwn(values, member)) changed.add(member);
    }
  }
  if (changed.has('harvest_id')) {
    for (const key of [harvestKeyOf(table.name, state.data.harvest_id), harvestKeyOf(table.name, values.harvest_id)]) {
      if (key) pass.harvest.add(key);
    }
  }
  const generated =
    isNew &&
    row.created_at === row.updated_at &&
    ((table.name === 'time_entries' && row.repeat_id !== null) || (table.name === 'invoices' && row.recurring_id !== null));
  let newest = stampTime(state.del);
  for (const field of changed) newest = Math.max(newest, stampTime(fieldStamp(state, field)));
  const time = Math.max(pass.floor, generated ? 1 : bound.at, newest + 1);
  const fields: Record<string, unknown> = {};
  for (const field of Object.keys(values)) if (changed.has(field)) setField(fields, field, values[field]);
  // The targets it required before the change too: a deleted record that only
  // this row kept alive must go once the row points elsewhere.
  const before = rowStates.needs(state);
  const op = recordOp(rowStates, state, fields, makeStamp(time, pass.device));
  pass.touched.add(state.uid);
  for (const target of [...before, ...rowStates.needs(state)]) pass.touched.add(target);
  return op;
}

/** The rows of one table: their references, targets, files and Harvest holders loaded, then compared. */
async function captureTable(pass: Pass, table: SyncedTable, rows: readonly BoundRow[]): Promise<SyncOp[]> {
  const { rowStates } = pass;
  for (const [column, target] of Object.entries(table.refs)) {
    await rowStates.loadRows(target, rows.map((bound) => present(bound.row, column)).filter((id): id is number => typeof id === 'number'));
  }
  if (table.lines) {
    for (const [column, target] of Object.entries(table.lines.refs)) {
      const ids = rows.flatMap((bound) => (bound.lines ?? []).map((line) => present(line, column)));
      await rowStates.loadRows(target, ids.filter((id): id is number => typeof id === 'number'));
    }
  }
  const states = rows.map((bound) => bound.state);
  await rowStates.loadTargets(states);
  if (table.files) await rowStates.loadFiles(states.map((state) => state.uid));
  const keys = states.map((state) => harvestKeyOf(state.tbl, state.data.harvest_id)).filter((key): key is string => key !== null);
  if (keys.length > 0) await rowStates.loadOwners(keys, (state) => state.rowId !== null);
  const ops: SyncOp[] = [];
  for (const bound of rows) {
    const op = await captureRow(pass, bound);
    if (op) ops.push(op);
  }
  return ops;
}

/** Deletion operations for records deleted here; returns the uids now gone. */
async function captureDeletions(pass: Pass, gone: readonly { uid: string; at: number }[], ops: SyncOp[]): Promise<string[]> {
  const { rowStates } = pass;
  await rowStates.load(gone.map((mark) => mark.uid));
  const goneUids: string[] = [];
  for (const mark of gone) {
    const state = rowStates.get(mark.uid);
    // Made again in this pass: the record lives on under the same uid.
    if (state === undefined || state.rowId !== null) continue;
    const time = Math.max(pass.floor, mark.at, 1 + stampTime(newestStamp(state)), 1 + stampTime(state.del));
    const op: SyncOp = { u: state.uid, t: state.tbl, d: {}, ts: {}, del: makeStamp(time, pass.device) };
    if (sentTables.has(state.tbl)) op.s = sendStamps(state);
    state.del = op.del!;
    rowStates.changed.add(state.uid);
    pass.touched.add(state.uid);
    const key = syncedTable(state.tbl) ? harvestKeyOf(state.tbl, hasOwn(state.data, 'harvest_id') ? state.data.harvest_id : null) : null;
    if (key) pass.harvest.add(key);
    goneUids.push(state.uid);
    ops.push(op);
  }
  await inBatches(goneUids, (slice) => rowStates.db.run(`delete from sync_files where uid in (${sqlPlaceholders(slice.length)})`, slice));
  return goneUids;
}

/** Per-field operations of the synchronised settings changed here. */
async function captureSettings(pass: Pass, marks: readonly DirtyMark[], ops: SyncOp[]): Promise<void> {
  const { rowStates } = pass;
  const ordered = [...marks]
    .filter((mark) => settingOrder.includes(String(mark.row_id)))
    .sort((a, b) => settingOrder.indexOf(String(a.row_id)) - settingOrder.indexOf(String(b.row_id)));
  for (const mark of ordered) {
    const key = String(mark.row_id);
    const [row] = await rowStates.db.all<{ value: string | null }>('select value from settings where key = ?', [key]);
    let value: unknown = null;
    if (row !== undefined && row.value !== null) {
      try {
        value = JSON.parse(row.value);
      } catch {
        // Travels again after its next change.
        continue;
      }
    }
    const uid = settingUid(key);
    await rowStates.load([uid]);
    const state = rowStates.get(uid) ?? rowStates.add(uid, settingsTable);
    if (state.rowId === null) rowStates.changed.add(uid);
    rowStates.place(state, key);
    const fields = settingToFields(key, value);
    const changed: Record<string, unknown> = {};
    const fileField = settingFileFields.get(key);
    if (fileField !== undefined) {
      await rowStates.loadFiles([uid]);
      const path = hasOwn(fields, fileField) ? fields[fileField] : null;
      const ref = await fileRefFor(rowStates, state, fileField, path, pass.uploaded);
      if (ref === undefined) pass.stillDirty.push(mark);
      else {
        const held = hasOwn(state.data, fileField) ? state.data[fileField] : null;
        const heldHere = rowStates.fileHere(uid, fileField, held) !== null ? held : null;
        if (!sameValue(ref, heldHere)) setField(changed, fileField, ref);
      }
    }
    for (const field of new Set([...Object.keys(fields), ...Object.keys(state.data)])) {
      if (field === fileField) continue;
      const next = hasOwn(fields, field) ? fields[field] : null;
      const held = hasOwn(state.data, field) ? state.data[field] : null;
      const scalarNew = field === scalarField && !hasOwn(state.data, field);
      if (scalarNew || !sameValue(next, held)) setField(changed, field, next ?? null);
    }
    if (Object.keys(changed).length === 0) continue;
    let time = Math.max(pass.floor, mark.at);
    for (const field of Object.keys(changed)) time = Math.max(time, 1 + stampTime(fieldStamp(state, field)));
    ops.push(recordOp(rowStates, state, changed, makeStamp(time, pass.device)));
  }
}

/** A tombstone mark's key "<table>:<harvest id>" read, or null when its Harvest id is not a decimal integer. */
function tombstoneMark(mark: DirtyMark): { key: string; uid: string } | null {
  const key = String(mark.row_id);
  const at = key.lastIndexOf(':');
  const harvestId = Number(key.slice(at + 1));
  if (at <= 0 || !/^\d+$/.test(key.slice(at + 1)) || !Number.isSafeInteger(harvestId)) return null;
  return { key, uid: tombstoneUid(key.slice(0, at), harvestId) };
}

/** Tombstones of imported records deleted here; each travels once. */
async function captureTombstones(pass: Pass, marks: readonly DirtyMark[], ops: SyncOp[]): Promise<void> {
  const { rowStates } = pass;
  const read = marks.map(tombstoneMark);
  await rowStates.load(read.flatMap((tombstone) => (tombstone ? [tombstone.uid] : [])));
  marks.forEach((mark, i) => {
    const tombstone = read[i];
    if (!tombstone) return;
    const { key, uid } = tombstone;
    const held = rowStates.get(uid);
    if (held !== undefined) {
      if (held.rowId === null) rowStates.changed.add(uid);
      rowStates.place(held, key);
      return;
    }
    const state = rowStates.add(uid, tombstoneTable);
    rowStates.place(state, key);
    ops.push(recordOp(rowStates, state, { x: 1 }, makeStamp(Math.max(pass.floor, mark.at), pass.device)));
  });
}

/**
 * Turns this computer's changes since the last capture into operations: rows
 * table by table, then deletions, settings and tombstones. `db` is the sync
 * pass's transaction handle; `uploaded` the files sealed into the sync folder
 * in this pass. Rows whose file is not there yet stay marked for the next pass.
 */
export async function captureChanges(
  db: DbHandle,
  keys: Pick<SyncKeys, 'ids'>,
  device: string,
  uploaded: UploadMap = new Map(),
): Promise<SyncOp[]> {
  const dirty = await db.all<DirtyMark>('select tbl, row_id, at from sync_dirty');
  const gone = await db.all<{ uid: string; at: number }>('select uid, at from sync_gone');
  if (dirty.length === 0 && gone.length === 0) return [];
  const [stored] = await db.all<{ floor: number }>('select floor from sync_state where id = 1');
  await db.run('update sync_state set capture = 0 where id = 1');

  const rowStates = await RowStates.open(db);
  const pass: Pass = {
    rowStates,
    device,
    floor: stored?.floor ?? 0,
    uploaded,
    touched: new Set(),
    harvest: new Set(),
    stillDirty: [],
  };
  const bound = await bindDirtyRows(rowStates, keys, dirty);
  const rowOps: SyncOp[] = [];
  for (const table of syncedTables) {
    const rows = bound.get(table.name) ?? [];
    if (rows.length > 0) rowOps.push(...(await captureTable(pass, table, rows)));
  }
  const deletionOps: SyncOp[] = [];
  const goneUids = await captureDeletions(pass, gone, deletionOps);
  const settingOps: SyncOp[] = [];
  await captureSettings(pass, dirty.filter((mark) => mark.tbl === settingsTable), settingOps);
  const tombstoneOps: SyncOp[] = [];
  await captureTombstones(pass, dirty.filter((mark) => mark.tbl === tombstoneTable), tombstoneOps);

  await rowStates.save();
  await db.runMany([
    ['delete from sync_gone', []],
    ['delete from sync_dirty', []],
    ...pass.stillDirty.map((mark) => ['insert into sync_dirty(tbl, row_id, at) values (?, ?, ?)', [mark.tbl, mark.row_id, mark.at]] as const),
  ]);
  await materializeRows(rowStates, { touched: pass.touched, rewrite: [], gone: goneUids, harvest: pass.harvest, orphans: [] });
  await db.run('update sync_state set capture = 1 where id = 1');
  return [...rowOps, ...deletionOps, ...settingOps, ...tombstoneOps];
}

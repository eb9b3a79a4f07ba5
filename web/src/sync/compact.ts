// Keeping this computer's own files in the sync folder few: files contained in
// a larger one go, more than a hundred are folded (the newest of them, into one
// file named for the range it replaces), and when its files
// no longer hold what it has written, or another device's merged operations
// have vanished from the folder, a snapshot of the whole merged data set
// replaces them. Only ever this computer's own files are written or removed.

import { joinPath } from '../lib/paths';
import type { Clock, DbHandle } from '../platform/types';
import {
  changeFileName,
  changesFolder,
  coversRange,
  filesByDevice,
  headName,
  headsFolder,
  readChangeFile,
  sealedExtension,
  writeChangeFile,
  type ChangeFileBody,
  type ChangeFileInfo,
  type DeviceHead,
  type SyncFolderFiles,
} from './folder';
import { hasOwn, invoiceLinkStampKey, sharedStampKey, stampTime, type SyncOp } from './model';
import { isPlainObject, setField } from './rowstates';
import { sealBlob, type SyncKeys } from './seal';

/** What compaction needs of a sync context. */
export interface CompactContext {
  db: DbHandle;
  files: SyncFolderFiles;
  clock: Clock;
}

/** Up to this many own files stay as they are. */
export const foldAbove = 100;

/** How long another device's merged operations may be missing from the folder before a snapshot holds them. */
export const gapMs = 900_000;

interface SyncPosition {
  seq: number;
  floor: number;
  head: string | null;
}

async function position(db: DbHandle): Promise<SyncPosition> {
  const row = (await db.all<SyncPosition>('select seq, floor, head from sync_state'))[0];
  return row ?? { seq: 0, floor: 0, head: null };
}

/** Other devices' read positions above 0, in ascending order of device id. */
async function readPositions(db: DbHandle): Promise<Record<string, number>> {
  const rows = await db.all<{ device: string; seq: number }>('select device, seq from sync_cursors where seq > 0 order by device');
  const positions: Record<string, number> = {};
  for (const row of rows) setField(positions, row.device, row.seq);
  return positions;
}

function removeChangeFile(files: SyncFolderFiles, folder: string, name: string): Promise<void> {
  return files.remove(joinPath(folder, changesFolder, name));
}

/**
 * Tidies this device's own change files at the end of a pass: folds them when
 * they are whole, else (or when folding finds them not in order) writes a
 * snapshot. `check` (once a day) also opens every own file. Also keeps each
 * other device's `gap_since`.
 */
export async function compactChanges(
  context: CompactContext,
  folder: string,
  keys: Pick<SyncKeys, 'changes'>,
  device: string,
  list: readonly ChangeFileInfo[],
  check: boolean,
): Promise<void> {
  const { db, files, clock } = context;
  const own = list.filter((file) => file.device === device);
  const { seq } = await position(db);
  let whole = coversRange(own, 0, seq);
  if (whole && check) {
    for (const file of own) {
      if (!(await readChangeFile(files, folder, keys, file.name))) {
        whole = false;
        break;
      }
    }
  }

  const now = clock.now();
  const cursors = await db.all<{ device: string; seq: number; kept: number; gap_since: number | null }>(
    'select device, seq, kept, gap_since from sync_cursors',
  );
  const byDevice = filesByDevice(list);
  const gapSince: [number | null, string][] = [];
  for (const cursor of cursors) {
    const gap = !coversRange(byDevice.get(cursor.device) ?? [], cursor.kept, cursor.seq);
    if (!gap && cursor.gap_since !== null) gapSince.push([null, cursor.device]);
    else if (gap && cursor.gap_since === null) gapSince.push([now, cursor.device]);
    else if (gap && cursor.gap_since !== null && now - cursor.gap_since >= gapMs) whole = false;
  }
  if (gapSince.length > 0) {
    await db.tx((tx) => tx.runMany(gapSince.map(([at, other]) => ['update sync_cursors set gap_since = ? where device = ?', [at, other]])));
  }

  if (whole && (await foldChangeFiles(context, folder, keys, own))) return;
  await writeSnapshot(context, folder, keys, device, own);
}

/** Whether `outer`'s range holds `inner`'s. */
function covers(outer: ChangeFileInfo, inner: ChangeFileInfo): boolean {
  return outer !== inner && outer.from <= inner.from && inner.to <= outer.to;
}

/**
 * Removes own files contained in another own file, once that file has been
 * read, and folds more than a hundred remaining files into one. Answers false
 * when the files are not in order (an unreadable file or a gap); a fold then
 * writes nothing.
 */
export async function foldChangeFiles(
  context: Pick<CompactContext, 'db' | 'files'>,
  folder: string,
  keys: Pick<SyncKeys, 'changes'>,
  own: readonly ChangeFileInfo[],
): Promise<boolean> {
  const { db, files } = context;
  const bodies = new Map<string, ChangeFileBody | null>();
  const read = async (name: string) => {
    if (!bodies.has(name)) bodies.set(name, await readChangeFile(files, folder, keys, name));
    return bodies.get(name) ?? null;
  };

  const covered = own.filter((file) => own.some((other) => covers(other, file)));
  for (const file of covered) {
    const outer = own.find((other) => covers(other, file))!;
    if (!(await read(outer.name))) return false;
    await removeChangeFile(files, folder, file.name);
  }

  const remaining = own.filter((file) => !covered.includes(file)).sort((a, b) => a.from - b.from);
  if (remaining.length <= foldAbove) return true;
  const run = foldRun(remaining);

  const { floor } = await position(db);
  const fold = new Map<string, SyncOp>();
  const k: Record<string, number> = {};
  const from = run[0]!.from;
  let at = from - 1;
  for (const file of run) {
    if (file.from !== at + 1) return false;
    const body = await read(file.name);
    if (!body) return false;
    at = file.to;
    for (const op of body.o) foldOp(fold, op, floor);
    for (const [other, n] of Object.entries(body.k ?? {})) setField(k, other, Math.max(hasOwn(k, other) ? k[other]! : 0, n));
    // Only the fold needs them from here on.
    bodies.delete(file.name);
  }
  // The files before the run must reach up to it, as the run's own files do.
  if (!coversRange(remaining.slice(0, remaining.length - run.length), 0, from - 1)) return false;
  const device = run[0]!.device;
  const folded: ChangeFileBody = { f: floor, o: [...fold.values()], k };
  await writeChangeFile(files, folder, keys, changeFileName(device, from, at), JSON.stringify(folded));
  for (const file of run) await removeChangeFile(files, folder, file.name);
  return true;
}

/** A file's tier: 0 up to a hundred positions, one more for each hundred-and-one-fold. */
function tier(file: ChangeFileInfo): number {
  let n = 0;
  for (let length = file.to - file.from + 1; length > foldAbove; length = Math.floor(length / (foldAbove + 1))) n += 1;
  return n;
}

/**
 * The newest files to fold (`remaining` sorted by from, more than a hundred):
 * the trailing files of the lowest tiers whose fold leaves at most a hundred.
 * A fold so names only the range it replaces and never carries older folds of
 * a larger tier; readers take it as any change file of that range.
 */
function foldRun(remaining: readonly ChangeFileInfo[]): ChangeFileInfo[] {
  for (let limit = 0; ; limit += 1) {
    let start = remaining.length;
    while (start > 0 && tier(remaining[start - 1]!) <= limit) start -= 1;
    if (start + 1 <= foldAbove) return remaining.slice(start);
  }
}

/**
 * Merges one operation into a fold (uid -> operation), keeping what is
 * stamped at or above the floor; each field keeps its greatest stamp, so the
 * folded operation has one stamp per field and no shared one.
 */
export function foldOp(fold: Map<string, SyncOp>, op: SyncOp, floor: number): void {
  if (!isPlainObject(op.d) || !isPlainObject(op.ts)) return;
  const kept: [string, unknown, string][] = [];
  for (const [field, value] of Object.entries(op.d)) {
    const own = hasOwn(op.ts, field) ? op.ts[field] : hasOwn(op.ts, sharedStampKey) ? op.ts[sharedStampKey] : '';
    const stamp = typeof own === 'string' ? own : '';
    if (stampTime(stamp) >= floor) kept.push([field, value, stamp]);
  }
  const del = typeof op.del === 'string' && stampTime(op.del) >= floor ? op.del : null;
  if (kept.length === 0 && del === null) return;

  let entry = fold.get(op.u);
  if (!entry) {
    entry = { u: op.u, t: op.t, d: {}, ts: {} };
    fold.set(op.u, entry);
  }
  for (const [field, value, stamp] of kept) {
    if (stamp <= (hasOwn(entry.ts, field) ? entry.ts[field]! : '')) continue;
    setField(entry.d, field, value);
    setField(entry.ts, field, stamp);
    if (field === 'invoice_id') {
      if (typeof op.b === 'string') entry.b = op.b;
      else delete entry.b;
    }
  }
  if (del !== null && del > (entry.del ?? '')) entry.del = del;
}

/**
 * Writes this computer's whole merged data set as one change file numbered
 * from 1 to a new sequence number, then removes the own files listed before.
 * The sequence number and the cursors' `kept` move first, in their own
 * transaction: when the write fails, the next pass finds its files short of
 * the new number and writes a snapshot again.
 */
export async function writeSnapshot(
  context: Pick<CompactContext, 'db' | 'files'>,
  folder: string,
  keys: Pick<SyncKeys, 'changes'>,
  device: string,
  own: readonly ChangeFileInfo[],
): Promise<void> {
  const { db, files } = context;
  const body = await db.tx(async (tx): Promise<{ seq: number; body: ChangeFileBody }> => {
    await tx.run('update sync_state set seq = seq + 1');
    await tx.run('update sync_cursors set kept = seq, gap_since = null');
    const { seq, floor } = await position(tx);
    const k = await readPositions(tx);
    const rows = await tx.all<{ uid: string; tbl: string; data: string; ts: string; del: string | null }>(
      'select uid, tbl, data, ts, del from sync_rows order by uid',
    );
    const o = rows.map((row): SyncOp => {
      const ts = JSON.parse(row.ts) as Record<string, string>;
      const base = hasOwn(ts, invoiceLinkStampKey) ? ts[invoiceLinkStampKey] : undefined;
      const stamps = Object.fromEntries(Object.entries(ts).filter(([key]) => key !== invoiceLinkStampKey));
      const op: SyncOp = { u: row.uid, t: row.tbl, d: JSON.parse(row.data) as Record<string, unknown>, ts: stamps };
      if (row.del !== null) op.del = row.del;
      if (base !== undefined) op.b = base;
      return op;
    });
    return { seq, body: { f: floor, o, k } };
  });
  const name = changeFileName(device, 1, body.seq);
  await writeChangeFile(files, folder, keys, name, JSON.stringify(body.body));
  for (const file of own) if (file.name !== name) await removeChangeFile(files, folder, file.name);
}

/**
 * Writes this device's head when it changed, or when no head of this device id
 * was listed at the start of the pass (a new id, or one removed from the folder).
 */
export async function writeHead(
  context: Pick<CompactContext, 'db' | 'files'>,
  folder: string,
  keys: Pick<SyncKeys, 'changes'>,
  device: string,
  headListed: boolean,
): Promise<void> {
  const { db, files } = context;
  const { seq, floor, head } = await position(db);
  const text = JSON.stringify({ f: floor, to: seq, k: await readPositions(db) } satisfies DeviceHead);
  if (headListed && text === head) return;
  const heads = joinPath(folder, headsFolder);
  await files.ensureDir(heads);
  await files.writeWhole(joinPath(heads, `${device}${sealedExtension}`), await sealBlob(keys.changes, headName(device), new TextEncoder().encode(text)));
  await db.run('update sync_state set head = ?', [text]);
}

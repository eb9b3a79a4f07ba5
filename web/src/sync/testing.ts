// Test support for sync; the page never imports this module.
//
// Node's own crypto stands as an independent reference for the sealed formats:
// the labels are spelled out here rather than imported, so a changed label,
// salt or authenticated text in the code fails the tests that compare with it.
//
//   const key = nodeKey(master, 'tolvar-sync-changes');
//   const blob = nodeSeal(key, 'head:abcd234567', bytes, iv);
//   const folder = await tempSyncFolder();    // node:fs files over a new temporary folder
//   ... folder.files, folder.base, folder.touched; await folder.remove();
//
//   const keys = await testKeys();
//   const one = await testPc(keys, 'aaaaaaaaaa'), two = await testPc(keys, 'bbbbbbbbbb');
//   await two.pass(await one.pass());          // one's changes, merged and repaired on two

import { createCipheriv, createDecipheriv, hkdfSync } from 'node:crypto';
import { mkdir, mkdtemp, readdir, readFile, rename, rm, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import type { DbHandle } from '../platform/types';
import { openTestDb, type TestClock } from '../seed/testing';
import { captureChanges, type UploadMap } from './capture';
import type { SyncFolderFiles } from './folder';
import { mergeOps, noteSkippedFields } from './merge';
import type { SyncOp } from './model';
import { repairAfterMerge } from './repairs';
import { deriveSyncKeys, type RandomSource, type SyncKeys } from './seal';

/** The 32 key bytes HKDF-SHA-256 gives for a label, with an empty salt. */
export function nodeKey(secret: Uint8Array, label: string): Buffer {
  return Buffer.from(hkdfSync('sha256', secret, Buffer.alloc(0), label, 32));
}

const blobPrefix = 'tolvar-sync-blob:';

/** A sealed blob made by node: version 1, the vector, ciphertext and tag. */
export function nodeSeal(key: Uint8Array, name: string, plaintext: Uint8Array, iv: Uint8Array): Buffer {
  const cipher = createCipheriv('aes-256-gcm', key, iv);
  cipher.setAAD(Buffer.from(blobPrefix + name, 'utf8'));
  const body = Buffer.concat([cipher.update(plaintext), cipher.final()]);
  return Buffer.concat([Buffer.of(1), iv, body, cipher.getAuthTag()]);
}

/** The plaintext of a sealed blob, opened by node. */
export function nodeOpen(key: Uint8Array, name: string, blob: Uint8Array): Buffer {
  const decipher = createDecipheriv('aes-256-gcm', key, blob.subarray(1, 13));
  decipher.setAAD(Buffer.from(blobPrefix + name, 'utf8'));
  decipher.setAuthTag(blob.subarray(blob.length - 16));
  return Buffer.concat([decipher.update(blob.subarray(13, blob.length - 16)), decipher.final()]);
}

/** Bytes 0, 1, 2 … shifted by `start`, for fixed keys and vectors. */
export function counting(length: number, start = 0): Uint8Array<ArrayBuffer> {
  return Uint8Array.from({ length }, (_, i) => (start + i) % 256);
}

/** A random source that hands out the given byte strings in turn. */
export function fixedRandom(...draws: Uint8Array[]): RandomSource {
  let next = 0;
  return (count) => {
    const draw = draws[next++];
    if (draw === undefined || draw.length !== count) throw new Error(`No fixed draw of ${count} bytes left.`);
    return draw;
  };
}

export interface TempSyncFolder {
  /** The folder; its name holds a backslash, an ordinary character of a name here. */
  base: string;
  files: SyncFolderFiles;
  /** Every path the files were asked about, in order; `info` asks about none. */
  touched: string[];
  remove(): Promise<void>;
}

/** A new temporary folder reached through node:fs, with files that behave as the host's do. */
export async function tempSyncFolder(): Promise<TempSyncFolder> {
  const base = await mkdtemp(join(tmpdir(), 'Tolvar\\Sync-'));
  const touched: string[] = [];
  const touch = (path: string) => {
    touched.push(path);
    return path;
  };
  const files: SyncFolderFiles = {
    // As the host: a folder that cannot be read lists as empty.
    list: async (dir) => readdir(touch(dir)).catch(() => []),
    info: async (path) => {
      const found = await stat(path).catch(() => null);
      return found?.isFile() ? { size: found.size, mtime: Math.floor(found.mtimeMs) } : null;
    },
    readBytes: async (path) => new Uint8Array(await readFile(touch(path))),
    writeWhole: async (path, bytes) => {
      const temp = join(dirname(touch(path)), `~${path.slice(path.lastIndexOf('/') + 1)}.tmp`);
      await writeFile(temp, bytes);
      await rename(temp, path);
    },
    ensureDir: async (dir) => void (await mkdir(touch(dir), { recursive: true })),
    remove: async (path) => rm(touch(path), { force: true }),
  };
  return { base, files, touched, remove: () => rm(base, { recursive: true, force: true }) };
}

/** The keys of one test vault. */
export function testKeys(): Promise<SyncKeys> {
  return deriveSyncKeys(counting(32));
}

/** One computer of a test vault, syncing by handing operations to another directly. */
export interface TestPc {
  db: DbHandle;
  clock: TestClock;
  device: string;
  /** One capture in its own transaction; the marks take the clock's time, as the triggers take the database's. */
  capture(uploaded?: UploadMap): Promise<SyncOp[]>;
  /** A sync pass without a folder: capture, merge the given operations, repair, capture again. */
  pass(incoming?: readonly SyncOp[]): Promise<SyncOp[]>;
  /** The uid of a local row, or null. */
  uidOf(table: string, id: number): Promise<string | null>;
}

/** A fresh database with sync on for the vault, as this device. */
export async function testPc(keys: SyncKeys, device: string): Promise<TestPc> {
  const { db, clock } = await openTestDb();
  await db.run("update sync_state set capture = 1, vault = 'testvault', device = ? where id = 1", [device]);
  // The triggers stamp marks with the real time, which is ahead of the test
  // clock: those are the changes made since the last capture, and take the
  // clock's time. Marks left for a later pass and repairs' marks (0) keep theirs.
  const stampMarks = async (tx: DbHandle) => {
    await tx.run('update sync_dirty set at = ? where at > ?', [clock.now(), clock.now()]);
    await tx.run('update sync_gone set at = ? where at > ?', [clock.now(), clock.now()]);
  };
  const capture = (tx: DbHandle, uploaded?: UploadMap) => captureChanges(tx, keys, device, uploaded);
  return {
    db,
    clock,
    device,
    capture: (uploaded) =>
      db.tx(async (tx) => {
        await stampMarks(tx);
        return capture(tx, uploaded);
      }),
    pass: (incoming = []) =>
      db.tx(async (tx) => {
        await stampMarks(tx);
        const first = await capture(tx);
        const result = await mergeOps(tx, incoming);
        await repairAfterMerge(tx, clock, result);
        await noteSkippedFields(tx, clock, result.skipped);
        return [...first, ...(await capture(tx))];
      }),
    uidOf: async (table, id) =>
      (await db.all<{ uid: string }>('select uid from sync_rows where tbl = ? and row_id = ?', [table, id]))[0]?.uid ?? null,
  };
}

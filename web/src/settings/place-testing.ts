// Test support for copies at a backup place; the page never imports this module.
//
//   const pc = await placeFixture();   // sql.js database, node:fs files over one temporary folder
//   pc.dataDir, pc.place, await pc.put('Receipts/2026/1-a.pdf', 'bytes'), await pc.read(path)
//   ... await pc.remove();
//
// sql.js writes VACUUM INTO into its own memory file system, so the database
// answers that statement by writing the engine's image to the real path, and
// refuses an existing file as SQLite does.

import { effect } from '@preact/signals';
import { access, copyFile, mkdir, readdir, readFile, stat, writeFile } from 'node:fs/promises';
import { dirname } from 'node:path';
import { toastList, type Toast } from '../app/context';
import { joinPath } from '../lib/paths';
import type { DbHandle } from '../platform/types';
import { wrapDatabase } from '../seed/db';
import { openTestDb, rawFunctions, type TestClock } from '../seed/testing';
import { tempSyncFolder } from '../sync/testing';
import type { PlaceFiles } from '../backups/copies';

export interface PlaceFixture {
  db: DbHandle;
  clock: TestClock;
  files: PlaceFiles;
  /**
   * Set to make the next calls fail: a copy to, or a removal of, a path that holds the text; a
   * copy into the place that would make it hold more than `placeRoom` bytes (a full drive).
   */
  fail: { copyTo: string | null; remove: string | null; placeRoom: number | null };
  base: string;
  dataDir: string;
  place: string;
  /** Every path the files were asked about. */
  touched: string[];
  /** Writes a file under the data folder (or at an absolute path) and answers its path. */
  put(path: string, text: string): Promise<string>;
  read(path: string): Promise<string | null>;
  exists(path: string): Promise<boolean>;
  remove(): Promise<void>;
}

/** The bytes of the files in the folder and below it; nothing for a folder that is not there. */
async function bytesUnder(folder: string): Promise<number> {
  const entries = await readdir(folder, { withFileTypes: true }).catch(() => []);
  let total = 0;
  for (const entry of entries) {
    const path = joinPath(folder, entry.name);
    total += entry.isDirectory() ? await bytesUnder(path) : (await stat(path)).size;
  }
  return total;
}

export async function placeFixture(now?: Date): Promise<PlaceFixture> {
  const temp = await tempSyncFolder();
  const { engine, clock, close } = await openTestDb(now ? { now } : {});
  const { rawRun, rawAll } = rawFunctions(engine);
  const exists = (path: string) =>
    access(path).then(
      () => true,
      () => false,
    );
  const db = wrapDatabase(async (sql, params) => {
    if (sql !== 'VACUUM INTO ?') return rawRun(sql, params);
    const path = String(params[0]);
    if (await exists(path)) throw new Error('output file already exists');
    await writeFile(path, engine.export());
    // Exporting reopens the engine with its defaults.
    engine.run('PRAGMA foreign_keys = ON');
    return { changes: 0, lastId: 0 };
  }, rawAll);
  const dataDir = joinPath(temp.base, 'home/Documents/Tolvar');
  const place = joinPath(temp.base, 'media/usb/Tolvar Backup');
  const fail = { copyTo: null as string | null, remove: null as string | null, placeRoom: null as number | null };
  const files: PlaceFiles = {
    ...temp.files,
    dataDir: () => dataDir,
    remove: async (path) => {
      if (fail.remove !== null && path.includes(fail.remove)) throw new Error(`Could not remove ${path}`);
      await temp.files.remove(path);
    },
    copyIn: async (src, dest) => {
      temp.touched.push(src, dest);
      if (fail.copyTo !== null && dest.includes(fail.copyTo)) throw new Error(`Could not copy ${src}`);
      if (fail.placeRoom !== null && dest.startsWith(`${place}/`) && (await bytesUnder(place)) + (await stat(src)).size > fail.placeRoom) {
        throw new Error(`Could not copy ${src}: No space left on device (os error 28)`);
      }
      // As the host: the parent folders are made.
      await mkdir(dirname(dest), { recursive: true });
      await copyFile(src, dest);
    },
  };
  const put = async (path: string, text: string) => {
    const full = path.startsWith('/') ? path : joinPath(dataDir, path);
    await mkdir(dirname(full), { recursive: true });
    await writeFile(full, text);
    return full;
  };
  return {
    db,
    clock,
    files,
    fail,
    base: temp.base,
    dataDir,
    place,
    touched: temp.touched,
    put,
    read: (path) => readFile(path, 'utf8').catch(() => null),
    exists,
    remove: async () => {
      close();
      await temp.remove();
    },
  };
}

/** An expense with the receipt path, changed at the given moment; answers its id. */
export async function addExpense(db: DbHandle, receipt: string | null, updatedAt = 0): Promise<number> {
  const client = await db.run("insert into clients(name) values ('Acme')");
  const project = await db.run("insert into projects(client_id, name) values (?, 'Site')", [client.lastId]);
  const category = await db.run("insert into expense_categories(name) values ('Travel')");
  const expense = await db.run(
    "insert into expenses(project_id, category_id, spent_date, receipt_path, updated_at) values (?, ?, '2026-03-02', ?, ?)",
    [project.lastId, category.lastId, receipt, updatedAt],
  );
  return expense.lastId;
}

/** An invoice attachment with the path; answers its id. */
export async function addAttachment(db: DbHandle, path: string): Promise<number> {
  const client = await db.run("insert into clients(name) values ('Beta')");
  const invoice = await db.run(
    "insert into invoices(client_id, number, issue_date, due_date, currency) values (?, 'INV-1', '2026-03-01', '2026-03-31', 'USD')",
    [client.lastId],
  );
  const row = await db.run("insert into invoice_attachments(invoice_id, path, name) values (?, ?, 'doc.pdf')", [invoice.lastId, path]);
  return row.lastId;
}

/** Collects every toast shown from now on, also those already gone; answers the list and the stop. */
export function watchToasts(): { shown: Toast[]; stop: () => void } {
  const shown: Toast[] = [];
  toastList.value = [];
  const stop = effect(() => {
    for (const toast of toastList.value) if (!shown.some((seen) => seen.id === toast.id)) shown.push(toast);
  });
  return { shown, stop };
}

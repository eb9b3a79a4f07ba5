// The export of everything: the files of an empty and a filled data set, the
// settings it carries, guarded cells, copied files, reruns, a failing write
// and a team member's computer.
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { addCategory, addClient, addExpense, addProject } from '../clients/test-fixtures';
import { setSetting } from '../lib/settings';
import { memoryFiles } from '../adapters/browser';
import type { PlatformFiles } from '../platform/types';
import { teamExportRefusal } from '../screens/reports/shared';
import { type TestDb, openTestDb } from '../seed/testing';
import { exportAllData, exportedTables } from './exportAll';

const out = '/home/me/Tolvar export 2026-03-16';
const decoder = new TextDecoder('utf-8', { ignoreBOM: true });

/** In-memory files whose copies fail on a missing source, as the host's do. */
function hostLikeFiles(store: Map<string, Uint8Array>): PlatformFiles {
  const inner = memoryFiles(store, () => {});
  return {
    ...inner,
    copyIn: async (src, dest) => {
      if (!store.has(src)) throw new Error(`Missing ${src}`);
      await inner.copyIn(src, dest);
    },
  };
}

describe('export of all data', () => {
  let t: TestDb;
  let store: Map<string, Uint8Array>;
  let files: PlatformFiles;
  const text = (path: string) => decoder.decode(store.get(path));
  const json = () => JSON.parse(text(`${out}/tolvar-data.json`)) as Record<(typeof exportedTables)[number], Record<string, unknown>[]>;

  beforeEach(async () => {
    t = await openTestDb();
    store = new Map();
    files = hostLikeFiles(store);
  });
  afterEach(() => t.close());

  test('an empty data set gives every table its header line and an empty member', async () => {
    await t.db.run('delete from settings');
    const paths = await exportAllData(t.db, files, out);
    expect(paths).toEqual([...exportedTables.map((table) => `${out}/${table}.csv`), `${out}/tolvar-data.json`]);
    expect(paths).toHaveLength(24);
    expect(text(`${out}/clients.csv`)).toMatch(/^\uFEFFid,name,[^\n]*\r\n$/);
    expect(text(`${out}/settings.csv`)).toBe('\uFEFFkey,value\r\n');
    expect(Object.keys(json())).toEqual([...exportedTables]);
    expect(Object.values(json()).every((rows) => rows.length === 0)).toBe(true);
    expect([...store.keys()].some((p) => p.includes('/Receipts/') || p.includes('/Logo/'))).toBe(false);
    expect(text(`${out}/tolvar-data.json`)).toMatch(/^\{\n {2}"people": \[\],\n/);
  });

  test('settings come sorted by key, only the exported ones', async () => {
    await t.db.run('delete from settings');
    for (const key of ['weekStartsOn', 'account', 'theme', 'business', 'costRateCents', 'backupPlace', 'modules']) {
      await setSetting(t.db, key, key === 'business' ? { name: 'Me' } : 1);
    }
    await exportAllData(t.db, files, out);
    expect(json().settings.map((r) => r.key)).toEqual(['business', 'costRateCents', 'modules', 'weekStartsOn']);
    expect(json().settings[0]?.value).toBe('{"name":"Me"}');
    expect(text(`${out}/settings.csv`).split('\r\n')[1]).toBe('business,"{""name"":""Me""}"');
  });

  test('a formula-like text is guarded in the CSV and kept in the JSON', async () => {
    await addClient(t.db, '=HYPERLINK("x")');
    await exportAllData(t.db, files, out);
    expect(text(`${out}/clients.csv`).split('\r\n')[1]).toContain(`"'=HYPERLINK(""x"")"`);
    expect(json().clients[0]?.name).toBe('=HYPERLINK("x")');
    expect(json().clients[0]?.id).toBe(1);
  });

  test('receipts and the logo are copied, same names kept apart, missing ones left out; a rerun replaces', async () => {
    const project = await addProject(t.db, await addClient(t.db));
    const category = await addCategory(t.db);
    store.set('/data/Receipts/a/taxi.pdf', new Uint8Array([1]));
    store.set('/data/Receipts/b/taxi.pdf', new Uint8Array([2]));
    store.set('/data/Logo/mark.png', new Uint8Array([9]));
    for (const receiptPath of ['/data/Receipts/a/taxi.pdf', '/data/gone.jpg', null, '/data/Receipts/b/taxi.pdf']) {
      await addExpense(t.db, project, category, { receiptPath });
    }
    await setSetting(t.db, 'business', { name: 'Me', logoPath: '/data/Logo/mark.png' });

    for (let run = 0; run < 2; run++) {
      const paths = await exportAllData(t.db, files, out);
      expect(paths.slice(23)).toEqual([
        `${out}/Receipts/taxi.pdf`,
        `${out}/Receipts/taxi-2.pdf`,
        `${out}/Logo/mark.png`,
        `${out}/tolvar-data.json`,
      ]);
      expect([...store.get(`${out}/Receipts/taxi.pdf`)!, ...store.get(`${out}/Receipts/taxi-2.pdf`)!]).toEqual([1, 2]);
      expect([...store.keys()].filter((p) => p.startsWith(`${out}/Receipts/`))).toHaveLength(2);
    }
    expect(json().expenses.map((e) => e.receipt_path)).toEqual([
      '/data/Receipts/a/taxi.pdf',
      '/data/gone.jpg',
      null,
      '/data/Receipts/b/taxi.pdf',
    ]);
  });

  test('a logo setting that is not JSON is skipped', async () => {
    await t.db.run(`insert or replace into settings(key, value) values ('business', '{not json')`);
    const paths = await exportAllData(t.db, files, out);
    expect(paths).toHaveLength(24);
  });

  test('a failing write stops the export with its error', async () => {
    const failing: PlatformFiles = {
      ...files,
      writeText: async (path, body) => {
        if (path.endsWith('/projects.csv')) throw new Error('Disk full');
        await files.writeText(path, body);
      },
    };
    await expect(exportAllData(t.db, failing, out)).rejects.toThrow('Disk full');
    expect(store.has(`${out}/clients.csv`)).toBe(true);
    expect(store.has(`${out}/tolvar-data.json`)).toBe(false);
  });

  test("a team member's computer writes nothing", async () => {
    await setSetting(t.db, 'teamRole', 'member');
    const refusal = await teamExportRefusal(t.db);
    await expect(exportAllData(t.db, files, out)).rejects.toThrow(refusal!);
    expect(store.size).toBe(0);
  });
});

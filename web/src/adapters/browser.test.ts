import { createRequire } from 'node:module';
import initSqlJs, { type Database } from 'sql.js';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { wrapDatabase } from '../seed/db';
import { migrate } from '../seed/migrations';
import { browserDataDir, delayedSave, downloadType, inTransaction, memoryFiles, openType, rawFunctions } from './browser';

const require = createRequire(import.meta.url);
let newEngine: (image?: Uint8Array) => Database;

beforeAll(async () => {
  const SQL = await initSqlJs({ locateFile: (file: string) => require.resolve(`sql.js/dist/${file}`) });
  newEngine = (image) => new SQL.Database(image);
});

function filesWithDownloads() {
  const store = new Map<string, Uint8Array>();
  const downloads: [string, Uint8Array][] = [];
  const files = memoryFiles(store, (name, data) => downloads.push([name, data]));
  return { store, files, downloads };
}

const bytes = (...values: number[]) => new Uint8Array(values);

describe('in-memory files', () => {
  it('lists only the files directly inside a folder, in the order they were stored', async () => {
    const { files } = filesWithDownloads();
    const backups = `${browserDataDir}/backups`;
    for (const path of [
      `${backups}/tolvar-2026-03-02.db`,
      `${backups}/old/tolvar-2025-01-01.db`,
      `${browserDataDir}/backups.txt`,
      `${browserDataDir}/backups-extra/x.db`,
      `${backups}/tolvar-2026-03-01.db`,
    ]) {
      await files.writeBytes(path, bytes(1));
    }
    expect(await files.list(backups)).toEqual(['tolvar-2026-03-02.db', 'tolvar-2026-03-01.db']);
    expect(await files.list(`${browserDataDir}/receipts`)).toEqual([]);
    // Folders are never entries of their own.
    expect(await files.list(browserDataDir)).toEqual(['backups.txt']);
  });

  it('reads back what was written, text as UTF-8, and keeps its own copy of the bytes', async () => {
    const { files } = filesWithDownloads();
    await files.writeText('Documents/Tolvar/notes.csv', 'Café, 5 €\n');
    expect(new TextDecoder().decode(await files.readBytes('Documents/Tolvar/notes.csv'))).toBe('Café, 5 €\n');

    const source = bytes(1, 2, 3);
    await files.writeWhole('Documents/Tolvar/logo.png', source);
    source[0] = 9;
    const read = await files.readBytes('Documents/Tolvar/logo.png');
    expect([...read]).toEqual([1, 2, 3]);
    read[1] = 9;
    expect([...(await files.readBytes('Documents/Tolvar/logo.png'))]).toEqual([1, 2, 3]);
  });

  it('rejects a read of a path not stored with "Missing " and the path', async () => {
    const { files } = filesWithDownloads();
    await files.writeBytes('upload/receipt.pdf', bytes(1));
    await files.remove('upload/receipt.pdf');
    await files.remove('upload/never-there.pdf');
    await expect(files.readBytes('upload/receipt.pdf')).rejects.toThrow(new Error('Missing upload/receipt.pdf'));
  });

  it('copies a stored file and ignores a source that is not stored', async () => {
    const { files } = filesWithDownloads();
    await files.copyIn('upload/missing.png', 'Documents/Tolvar/receipts/1.png');
    expect(await files.list('Documents/Tolvar/receipts')).toEqual([]);

    await files.writeBytes('upload/a.png', bytes(4, 5));
    await files.copyIn('upload/a.png', 'Documents/Tolvar/receipts/1.png');
    await files.writeBytes('upload/a.png', bytes(6));
    expect([...(await files.readBytes('Documents/Tolvar/receipts/1.png'))]).toEqual([4, 5]);
  });

  it('reveals a stored file as a download under its own name, and nothing otherwise', async () => {
    const { files, downloads } = filesWithDownloads();
    await files.writeBytes('Documents/Tolvar/exports/Invoice 7.pdf', bytes(37, 80));
    await files.reveal('Documents/Tolvar/exports/Invoice 7.pdf');
    await files.reveal('Documents/Tolvar/exports/gone.pdf');
    expect(downloads.map(([name, data]) => [name, [...data]])).toEqual([['Invoice 7.pdf', [37, 80]]]);
    expect(files.dataDir()).toBe('Documents/Tolvar');
    await expect(files.ensureDir('Documents/Tolvar/anything')).resolves.toBeUndefined();
  });
});

describe('download and open types', () => {
  it.each([
    ['text', 'a,b\r\n', 'text/csv;charset=utf-8'],
    ['empty text', '', 'text/csv;charset=utf-8'],
    ['bytes', bytes(1), 'application/octet-stream'],
  ] as const)('a download of %s is %s', (_, data, type) => {
    expect(downloadType(data)).toBe(type);
  });

  it.each([
    ['Documents/Tolvar/exports/Invoice 7.pdf', 'application/pdf'],
    ['upload/logo.png', 'application/octet-stream'],
    ['upload/pdf', 'application/octet-stream'],
  ])('%s opens as %s', (path, type) => {
    expect(openType(path)).toBe(type);
  });
});

describe('delayed save', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('saves once, 300 ms after the last of a burst of changes', () => {
    const save = vi.fn(() => true);
    const afterChange = delayedSave(save);
    afterChange();
    vi.advanceTimersByTime(100);
    afterChange();
    vi.advanceTimersByTime(100);
    afterChange();
    vi.advanceTimersByTime(299);
    expect(save).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(save).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(10_000);
    expect(save).toHaveBeenCalledTimes(1);

    // A later change is saved again.
    afterChange();
    vi.advanceTimersByTime(300);
    expect(save).toHaveBeenCalledTimes(2);
  });

  it('tries again until the image can be taken', () => {
    const answers = [false, false, true];
    const save = vi.fn(() => answers.shift() ?? true);
    delayedSave(save)();
    vi.advanceTimersByTime(300);
    expect(save).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(600);
    expect(save).toHaveBeenCalledTimes(3);
    vi.advanceTimersByTime(3000);
    expect(save).toHaveBeenCalledTimes(3);
  });

  it('waits for a running transaction and then saves its committed result', async () => {
    const engine = newEngine();
    const { rawRun, rawAll } = rawFunctions(engine);
    const db = wrapDatabase(rawRun, rawAll);
    await db.run('create table t(x)');
    const images: Uint8Array[] = [];
    const afterChange = delayedSave(() => {
      if (inTransaction(engine)) return false;
      images.push(engine.export());
      return true;
    });

    let finishWork!: () => void;
    const workMayEnd = new Promise<void>((resolve) => (finishWork = resolve));
    await db.run('insert into t values (1)');
    afterChange();
    const change = db.tx(async (tx) => {
      await tx.run('insert into t values (2)');
      await workMayEnd;
      await tx.run('insert into t values (3)');
    });
    await vi.advanceTimersByTimeAsync(900);
    expect(images).toHaveLength(0);

    finishWork();
    await change;
    await vi.advanceTimersByTimeAsync(300);
    expect(images).toHaveLength(1);
    const reopened = newEngine(images[0]);
    expect(reopened.exec('select group_concat(x) from t')[0]?.values).toEqual([['1,2,3']]);
    // The engine is still whole: statements and foreign keys work after the export.
    expect(await db.all('select count(*) as n from t')).toEqual([{ n: 3 }]);
  });
});

describe('raw statement functions', () => {
  it('answer changes and the last row id, and keep large integers integers', async () => {
    const engine = newEngine();
    engine.run('PRAGMA foreign_keys = ON');
    const { rawRun, rawAll } = rawFunctions(engine);
    await rawRun('create table t(id integer primary key, at integer, note text)', []);
    const stamp = Date.UTC(2026, 2, 16, 9, 30);
    expect(await rawRun('insert into t(at, note) values (?, ?)', [stamp, null])).toEqual({ changes: 1, lastId: 1 });
    expect(await rawRun('insert into t(at, note) values (?, ?)', [-4_000_000_000, 'x'])).toEqual({ changes: 1, lastId: 2 });
    expect(await rawRun('update t set note = ?', ['y'])).toEqual({ changes: 2, lastId: 2 });
    expect(await rawAll('select id, at, typeof(at) as kind from t order by id', [])).toEqual([
      { id: 1, at: stamp, kind: 'integer' },
      { id: 2, at: -4_000_000_000, kind: 'integer' },
    ]);
  });

  it('reject with the engine error and leave the engine usable', async () => {
    const engine = newEngine();
    const { rawRun, rawAll } = rawFunctions(engine);
    await rawRun('create table t(x integer not null)', []);
    await expect(rawRun('insert into t values (?)', [null])).rejects.toThrow(/NOT NULL constraint failed: t.x/);
    await expect(rawAll('select nope from t', [])).rejects.toThrow(/no such column: nope/);
    // A step that fails part way rejects the same way, and the image can still be taken.
    await expect(rawAll('select json_extract(?, "$")', ['{bad'])).rejects.toThrow(/malformed JSON/);
    expect(engine.export().length).toBeGreaterThan(0);
    expect(await rawAll('select count(*) as n from t', [])).toEqual([{ n: 0 }]);
  });

  it('carry the whole schema through an exported image', async () => {
    const engine = newEngine();
    engine.run('PRAGMA foreign_keys = ON');
    const { rawRun, rawAll } = rawFunctions(engine);
    const db = wrapDatabase(rawRun, rawAll);
    await migrate(db);
    expect(inTransaction(engine)).toBe(false);
    const reopened = newEngine(engine.export());
    expect(reopened.exec('PRAGMA user_version')[0]?.values).toEqual([[16]]);
  });
});

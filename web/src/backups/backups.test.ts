import { afterEach, describe, expect, it } from 'vitest';
import { getSetting, setSetting } from '../lib/settings';
import { memoryFiles } from '../adapters/browser';
import type { Platform, PlatformFiles } from '../platform/types';
import { wrapDatabase } from '../seed/db';
import { openTestDb, rawFunctions, type TestClock } from '../seed/testing';
import { dailyBackup, resetJobState } from '../shell/jobs';
import { resetServices } from '../shell/areas';
import { backupDatabase, backupFolderMessage, backupFullMessage, backupIfDue, backupStamp } from './backups';

const folder = 'Documents/Tolvar/Backups';
const morning = new Date(2025, 2, 7, 9, 15, 2);
let fixtures = 0;

/**
 * A migrated sql.js database and files in memory. sql.js writes VACUUM INTO
 * into its own memory file system, which has none of our folders: the copy is
 * made there under a flat name of its own, really by SQLite (so a transaction
 * or an existing copy still refuses it), and its name appears in the folder.
 */
async function fixture(now: Date = morning) {
  const { engine, clock, close } = await openTestDb({ now });
  const { rawRun, rawAll } = rawFunctions(engine);
  const store = new Map<string, Uint8Array>();
  const base = memoryFiles(store, () => {});
  const fail = { remove: false, ensure: false };
  const files: PlatformFiles = {
    ...base,
    ensureDir: async (dir) => {
      if (fail.ensure) throw new Error('The disk is not there.');
      await base.ensureDir(dir);
    },
    remove: async (path) => {
      if (fail.remove) throw new Error('The file is in use.');
      await base.remove(path);
    },
  };
  const run = fixtures++;
  const copies: string[] = [];
  const db = wrapDatabase(async (sql, params) => {
    if (sql !== 'VACUUM INTO ?') return rawRun(sql, params);
    const path = String(params[0]);
    const answer = await rawRun(sql, [`/tmp/${run}-${path.replaceAll('/', '|')}`]);
    store.set(path, new Uint8Array());
    copies.push(path);
    return answer;
  }, rawAll);
  const put = (...names: string[]) => {
    for (const name of names) store.set(`${folder}/${name}`, new Uint8Array([1]));
  };
  const names = () =>
    [...store.keys()]
      .filter((path) => path.startsWith(`${folder}/`))
      .map((path) => path.slice(folder.length + 1))
      .sort();
  const lastDate = () => getSetting<unknown>(db, 'lastBackupDate', null);
  closers.push(close);
  return { db, clock: clock as TestClock, files, fail, put, names, copies, lastDate };
}

const closers: (() => void)[] = [];
afterEach(() => {
  for (const close of closers.splice(0)) close();
  resetServices();
  resetJobState();
});

const day = (n: number) => `2025-02-${String(n).padStart(2, '0')}`;
const auto = (n: number) => `tolvar-${day(n)}-120000.db`;
const manual = (n: number) => `tolvar-${day(n)}-120000-manual.db`;
const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

describe('backup names', () => {
  it('are the local date and time with seconds, in any time zone', () => {
    const cases: [Date, string][] = [
      [morning, '2025-03-07-091502'],
      [new Date(2025, 0, 1, 0, 0, 5), '2025-01-01-000005'],
      [new Date(2024, 11, 31, 23, 59, 59), '2024-12-31-235959'],
    ];
    for (const [moment, stamp] of cases) expect(backupStamp(moment.getTime()), stamp).toBe(stamp);
  });

  it('take the first free clash number before the kind mark', async () => {
    const cases: { title: string; kind: 'manual' | 'auto'; existing: string[]; made: string }[] = [
      { title: 'automatic', kind: 'auto', existing: [], made: 'tolvar-2025-03-07-091502.db' },
      { title: 'manual', kind: 'manual', existing: [], made: 'tolvar-2025-03-07-091502-manual.db' },
      {
        title: 'a third manual one in the second',
        kind: 'manual',
        existing: ['tolvar-2025-03-07-091502-manual.db', 'tolvar-2025-03-07-091502-2-manual.db'],
        made: 'tolvar-2025-03-07-091502-3-manual.db',
      },
      { title: 'automatic beside a manual one', kind: 'auto', existing: ['tolvar-2025-03-07-091502-manual.db'], made: 'tolvar-2025-03-07-091502.db' },
      { title: 'automatic after an automatic one', kind: 'auto', existing: ['tolvar-2025-03-07-091502.db'], made: 'tolvar-2025-03-07-091502-2.db' },
      { title: 'names compared with case', kind: 'auto', existing: ['TOLVAR-2025-03-07-091502.db'], made: 'tolvar-2025-03-07-091502.db' },
    ];
    for (const c of cases) {
      const f = await fixture();
      f.put(...c.existing);
      const path = await backupDatabase(f.db, f.files, f.clock, c.kind);
      expect(path, c.title).toBe(`${folder}/${c.made}`);
      expect(f.copies, c.title).toEqual([path]);
      expect(await f.lastDate(), c.title).toBe('2025-03-07');
    }
  });

  it('give two manual backups within one second "-2" before "-manual"', async () => {
    const f = await fixture();
    await backupDatabase(f.db, f.files, f.clock);
    await backupDatabase(f.db, f.files, f.clock);
    expect(f.names()).toEqual(['tolvar-2025-03-07-091502-2-manual.db', 'tolvar-2025-03-07-091502-manual.db']);
  });
});

describe('retention', () => {
  it('keeps ten files of each kind and never touches the other kind', async () => {
    for (const kind of ['auto', 'manual'] as const) {
      const f = await fixture(new Date(2025, 2, 1, 12, 0, 0));
      const other = range(1, 12).map(kind === 'auto' ? manual : auto);
      f.put(...other);
      const made: string[] = [];
      for (let n = 0; n < 11; n++) {
        made.push((await backupDatabase(f.db, f.files, f.clock, kind)).slice(folder.length + 1));
        f.clock.advance(86_400_000);
      }
      expect(f.names(), kind).toEqual([...other, ...made.slice(1)].sort());
    }
  });

  it('spares the backup about to be restored, however old', async () => {
    const keep = 'tolvar-2024-06-01-0800-manual.db';
    for (const keepName of [keep, undefined]) {
      const f = await fixture();
      f.put(keep, ...range(1, 9).map(manual));
      await backupDatabase(f.db, f.files, f.clock, 'manual', keepName);
      expect(f.names().includes(keep), String(keepName)).toBe(keepName !== undefined);
      expect(f.names(), String(keepName)).toHaveLength(keepName ? 11 : 10);
    }
  });

  it('leaves names that are not backups alone', async () => {
    const foreign = [
      '~to-backup-place.db',
      '~tolvar-2025-01-01-090000.db.tmp',
      'tolvar-2025-01-01.db',
      'Tolvar-2025-01-01-0900.db',
      'tolvar-2025-01-01-0900.DB',
      'tolvar-2025-01-01-09000.db',
      'tolvar-2025-01-01-0900-manual-2.db',
      'notes.txt',
    ];
    const f = await fixture();
    f.put(...foreign, ...range(1, 10).map(auto));
    await backupDatabase(f.db, f.files, f.clock, 'auto');
    expect(f.names()).toEqual([...foreign, ...range(2, 10).map(auto), 'tolvar-2025-03-07-091502.db'].sort());
  });

  it('sorts names with hours and minutes only by plain character order', async () => {
    const f = await fixture();
    // "0930.db" sorts below "093000.db", so it is the older of the two.
    const old = ['tolvar-2024-11-01-120000.db', 'tolvar-2024-11-02-0930.db', 'tolvar-2024-11-02-093000.db'];
    f.put(...old, ...range(1, 8).map(auto));
    await backupDatabase(f.db, f.files, f.clock, 'auto');
    expect(f.names()).toEqual(['tolvar-2024-11-02-093000.db', ...range(1, 8).map(auto), 'tolvar-2025-03-07-091502.db'].sort());
  });
});

describe('the daily backup', () => {
  it('is skipped on a day that already has a backup of either kind', async () => {
    const f = await fixture(new Date(2025, 2, 7, 8, 0, 0));
    await backupDatabase(f.db, f.files, f.clock);
    f.clock.set(new Date(2025, 2, 7, 23, 59, 0));
    expect(await backupIfDue(f.db, f.files, f.clock)).toBeUndefined();
    f.clock.set(new Date(2025, 2, 8, 0, 30, 0));
    expect(await backupIfDue(f.db, f.files, f.clock)).toBe(`${folder}/tolvar-2025-03-08-003000.db`);
    expect(await backupIfDue(f.db, f.files, f.clock)).toBeUndefined();
    expect(f.names()).toEqual(['tolvar-2025-03-07-080000-manual.db', 'tolvar-2025-03-08-003000.db']);
    expect(await f.lastDate()).toBe('2025-03-08');
  });

  it('records the day only after the copy and the retention succeeded', async () => {
    const f = await fixture();
    await setSetting(f.db, 'lastBackupDate', '2025-03-06');
    f.put(...range(1, 10).map(auto));
    f.fail.remove = true;
    await expect(backupIfDue(f.db, f.files, f.clock)).rejects.toThrow('The file is in use.');
    expect(f.names()).toContain('tolvar-2025-03-07-091502.db');
    expect(await f.lastDate()).toBe('2025-03-06');

    f.fail.remove = false;
    f.fail.ensure = true;
    await expect(backupIfDue(f.db, f.files, f.clock)).rejects.toThrow('The disk is not there.');
    f.fail.ensure = false;
    expect(await backupIfDue(f.db, f.files, f.clock)).toBe(`${folder}/tolvar-2025-03-07-091502-2.db`);
    expect(f.names().filter((name) => !name.includes('manual'))).toHaveLength(10);
    expect(await f.lastDate()).toBe('2025-03-07');
  });

  it('passes on SQLite refusing to copy inside a transaction', async () => {
    const f = await fixture();
    await expect(f.db.tx((tx) => backupDatabase(tx, f.files, f.clock))).rejects.toThrow(/within a transaction/);
    expect(await f.lastDate()).toBeNull();
  });

  it("is the shell's daily job", async () => {
    const f = await fixture();
    const platform = { kind: 'hosted', db: f.db, files: f.files, clock: f.clock } as unknown as Platform;
    await dailyBackup(platform);
    await dailyBackup(platform);
    expect(f.names()).toEqual(['tolvar-2025-03-07-091502.db']);
  });
});

describe('what a failed backup says', () => {
  it('a full disk and a Backups folder SQLite cannot write into, in Tolvar words', async () => {
    const f = await fixture();
    const failing = (text: string) =>
      wrapDatabase(async (sql, params) => {
        if (sql === 'VACUUM INTO ?') throw text;
        return f.db.run(sql, params);
      }, (sql, params) => f.db.all(sql, params));
    await expect(backupDatabase(failing('database or disk is full'), f.files, f.clock)).rejects.toThrow(backupFullMessage);
    await expect(backupDatabase(failing('unable to open database file'), f.files, f.clock)).rejects.toThrow(backupFolderMessage);
    await expect(backupDatabase(failing('output file already exists'), f.files, f.clock)).rejects.toBe('output file already exists');
    expect(await f.lastDate()).toBeNull();
  });

  it('a data file that takes no writes still gets its copy, made once that day', async () => {
    const f = await fixture();
    const refused = "Tolvar can't save its data in /home/ana/.local/share/app.tolvar.desktop/tolvar.db (Permission denied (os error 13)). Then start Tolvar again.";
    const readOnly = wrapDatabase(async (sql, params) => {
      if (sql !== 'VACUUM INTO ?') throw refused;
      return f.db.run(sql, params);
    }, (sql, params) => f.db.all(sql, params));
    expect(await backupIfDue(readOnly, f.files, f.clock)).toBe(`${folder}/tolvar-2025-03-07-091502.db`);
    f.clock.set(new Date(2025, 2, 7, 10, 15, 2));
    expect(await backupIfDue(readOnly, f.files, f.clock)).toBeUndefined();
    expect(f.names()).toEqual(['tolvar-2025-03-07-091502.db']);
  });
});

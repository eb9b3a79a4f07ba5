import { describe, expect, it } from 'vitest';
import type { DatabaseRepair } from '../../platform/types';
import { findGoodBackups, restoreGoodBackup, sizeText } from '../../settings/damage-backups';
import { damagedWriteText, emptiedText, isDamageFailure } from './damage';

const local = '/home/u/Documents/Tolvar/Backups';
const place = '/media/u/Drive/Tolvar Backup';

/** A host double over a table of files: path → size, with the paths whose check fails. */
function repairOver(files: Record<string, number>, damaged: string[], placeFolder: string | null = place) {
  const checked: string[] = [];
  const copied: [string, string][] = [];
  const restored: string[] = [];
  const repair: DatabaseRepair = {
    dbPath: '/home/u/.local/share/app.tolvar.desktop/tolvar.db',
    files: {
      dataDir: () => '/home/u/Documents/Tolvar',
      ensureDir: async () => {},
      list: async (folder) =>
        Object.keys(files)
          .filter((path) => path.startsWith(`${folder}/`))
          .map((path) => path.slice(folder.length + 1)),
      info: async (path) => (path in files ? { size: files[path]!, mtime: 0 } : null),
      copyIn: async (src, dest) => {
        copied.push([src, dest]);
        files[dest] = files[src]!;
      },
    },
    backupPlace: async () => placeFolder,
    check: async () => ({ ok: true, finding: 'ok' }),
    checkBackup: async (path) => {
      checked.push(path);
      if (damaged.includes(path)) throw new Error("That backup is damaged, so it wasn't restored.");
    },
    restore: async (name) => void restored.push(name),
    startEmpty: async () => '',
  };
  return { repair, checked, copied, restored };
}

describe('the backups offered for a damaged database', () => {
  it('offers the newest that pass their check, this PC and the backup place together, and checks no further', async () => {
    const { repair, checked } = repairOver(
      {
        [`${local}/tolvar-2026-12-16-090000.db`]: 2_400_000,
        [`${local}/tolvar-2026-12-15-090000.db`]: 2_300_000,
        [`${local}/tolvar-2026-12-14-090000-manual.db`]: 2_200_000,
        [`${local}/tolvar-2026-12-10-090000.db`]: 2_000_000,
        [`${local}/notes.txt`]: 10,
        [`${place}/tolvar-2026-12-15-120000.db`]: 2_350_000,
        [`${place}/~to-backup-place.db`]: 5,
      },
      [`${local}/tolvar-2026-12-16-090000.db`],
    );
    const steps: [number, number][] = [];
    const good = await findGoodBackups(repair, (done, total) => steps.push([done, total]));
    expect(good.map((b) => [b.name, b.placed, b.size])).toEqual([
      ['tolvar-2026-12-15-120000.db', true, 2_350_000],
      ['tolvar-2026-12-15-090000.db', false, 2_300_000],
      ['tolvar-2026-12-14-090000-manual.db', false, 2_200_000],
    ]);
    expect(good[0]!.label).toBe('Dec 15, 2026, 12:00 PM · on the backup drive');
    expect(good[1]!.label).toBe('Dec 15, 2026, 9:00 AM · daily');
    // The damaged newest one was checked and left out; the oldest was never opened.
    expect(checked).not.toContain(`${local}/tolvar-2026-12-10-090000.db`);
    expect(checked[0]).toBe(`${local}/tolvar-2026-12-16-090000.db`);
    expect(steps.at(-1)).toEqual([5, 5]);
  });

  it('answers none when every backup is damaged or there are none', async () => {
    const all = repairOver({ [`${local}/tolvar-2026-12-16-090000.db`]: 1 }, [`${local}/tolvar-2026-12-16-090000.db`], null);
    expect(await findGoodBackups(all.repair)).toEqual([]);
    expect(await findGoodBackups(repairOver({}, [], null).repair)).toEqual([]);
  });

  it('brings a copy at the backup place into this PC first, under a name not yet taken', async () => {
    const name = 'tolvar-2026-12-15-120000.db';
    const { repair, copied, restored } = repairOver({ [`${place}/${name}`]: 9, [`${local}/${name}`]: 8 }, [`${local}/${name}`]);
    const [placed] = (await findGoodBackups(repair)).filter((b) => b.placed);
    await restoreGoodBackup(repair, placed!);
    expect(copied).toEqual([[`${place}/${name}`, `${local}/tolvar-2026-12-15-120000-2.db`]]);
    expect(restored).toEqual(['tolvar-2026-12-15-120000-2.db']);
  });
});

describe('telling a damaged database from a fault of the program', () => {
  it.each([
    ['file is not a database', true],
    ['database disk image is malformed', true],
    ['Migration 12 failed: database disk image is malformed', true],
    [damagedWriteText, true],
    [emptiedText, true],
    ['cannot commit - no transaction is active', false],
    ['The database is busy.', false],
    ['', false],
  ])('%j is damage: %s', (message, damage) => {
    expect(isDamageFailure(new Error(message))).toBe(damage);
    expect(isDamageFailure(message)).toBe(damage);
  });
});

describe('sizeText', () => {
  it.each([
    [512, '512 bytes'],
    [840_000, '840 KB'],
    [2_350_000, '2.4 MB'],
    [12_400_000, '12 MB'],
    [1_200_000_000, '1.2 GB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });
});

import { afterEach, describe, expect, it } from 'vitest';
import { addClient } from '../../clients/test-fixtures';
import { createInvoice } from '../../invoicing/invoices';
import { markInvoiceSent } from '../../invoicing/lifecycle';
import { nextInvoiceNumber } from '../../invoicing/numbers';
import { setDateFormat } from '../../lib/days';
import type { DatabaseRepair } from '../../platform/types';
import { openTestDb } from '../../seed/testing';
import { takeDamageRestoreNote } from '../../backups/restore-note';
import { findGoodBackups, numbersSince, restoreGoodBackup, sizeText } from '../../settings/damage-backups';
import { keepAfterDamageRestore } from '../../settings/restore-check';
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

describe('a restore over a damaged database', () => {
  // The page's session storage, which keeps the note over the reload.
  const stored = new Map<string, string>();
  (globalThis as { sessionStorage?: unknown }).sessionStorage = {
    getItem: (key: string) => stored.get(key) ?? null,
    setItem: (key: string, value: string) => void stored.set(key, value),
    removeItem: (key: string) => void stored.delete(key),
  };
  afterEach(() => {
    setDateFormat('locale');
    stored.clear();
  });

  /** A repair whose files are real bytes: backups as database images, notes as JSON. */
  function repairWithBytes(bytes: Record<string, Uint8Array>, locale = 'fr-FR') {
    const sizes = Object.fromEntries(Object.keys(bytes).map((path) => [path, bytes[path]!.length]));
    const over = repairOver(sizes, [], null);
    const repair: DatabaseRepair = {
      ...over.repair,
      locale,
      files: {
        ...over.repair.files,
        readBytes: async (path) => {
          const found = bytes[path];
          if (found === undefined) throw new Error(`${path}: No such file or directory (os error 2)`);
          return found;
        },
      },
    };
    return { ...over, repair };
  }

  it('lists the moments in the system’s formats and labels a copy made before a restore', async () => {
    const older = 'tolvar-2027-01-20-090000.db';
    const before = 'tolvar-2027-01-21-101500-manual.db';
    const { db, engine } = await openTestDb();
    await db.run("insert into settings(key, value) values ('business', '{}')");
    const image = engine.export();
    const { repair } = repairWithBytes({
      [`${local}/${older}`]: image,
      [`${local}/${before}`]: image,
      ['/home/u/Documents/Tolvar/backup-kinds.json']: new TextEncoder().encode(JSON.stringify([before])),
    });
    expect((await findGoodBackups(repair)).map((b) => b.label)).toEqual(['21/01/2027, 10:15 · before a restore', '20/01/2027, 09:00 · daily']);
  });

  it('keeps out of use the numbers a newer copy and the invoice documents tell, and names the sent invoices the backup lacks', async () => {
    const { db, clock, engine } = await openTestDb();
    const client = await addClient(db, 'Atelier Lumen');
    const invoice = () => createInvoice(db, clock, { clientId: client, issueDate: '2027-01-20', dueDate: '2027-02-19', lines: [{ description: 'Conseil', quantity: 1, unitCents: 50000 }] });
    await markInvoiceSent(db, clock, await invoice(), 'Sent by mail');
    const backup = engine.export();
    await markInvoiceSent(db, clock, await invoice(), 'Sent by mail');
    const newer = engine.export();
    const chosen = 'tolvar-2027-01-20-090000.db';
    const { repair, restored } = repairWithBytes({
      [`${local}/${chosen}`]: backup,
      [`${place}/tolvar-2027-01-22-180000.db`]: newer,
      // A third invoice was sent after every copy: only its PDF tells of it.
      ['/home/u/Documents/Tolvar/Invoices/INV-0003 Atelier Lumen.pdf']: new Uint8Array(1),
      ['/home/u/Documents/Tolvar/Invoices/INV-0001 Atelier Lumen expenses.pdf']: new Uint8Array(1),
    });
    (repair as { backupPlace: () => Promise<string | null> }).backupPlace = async () => place;
    const [good] = (await findGoodBackups(repair)).filter((b) => b.name === chosen);
    expect(await numbersSince(repair, good!)).toMatchObject({ sent: ['INV-0001', 'INV-0002'] });

    await restoreGoodBackup(repair, good!);
    expect(restored).toEqual([chosen]);
    // The page that starts next, on the restored data.
    const next = await openTestDb({ image: backup });
    expect(await nextInvoiceNumber(next.db)).toBe('INV-0002');
    const note = takeDamageRestoreNote()!;
    expect(takeDamageRestoreNote()).toBe(null);
    expect(await keepAfterDamageRestore(next.db, note)).toBe(
      'INV-0002 was already sent to a client but is not in the restored data. INV-0003 has its document in the Invoices folder but is not ' +
        'in the restored data. Their numbers are not given again: the next invoice is INV-0004.',
    );
    expect(await nextInvoiceNumber(next.db)).toBe('INV-0004');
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

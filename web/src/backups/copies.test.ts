import { readdir, readFile, rm, stat } from 'node:fs/promises';
import { afterEach, describe, expect, it } from 'vitest';
import { getSetting, setSetting } from '../lib/settings';
import { openTestDb } from '../seed/testing';
import {
  fileExistsCached,
  listBackupFiles,
  placeBackupName,
  placeBackupTime,
  placeBackupsToKeep,
  placeFullMessage,
  placeTempName,
  placeUnreachableMessage,
  relocateFilesHome,
  storedFilePaths,
  writeBackupCopy,
} from './copies';
import { addAttachment, addExpense, placeFixture, type PlaceFixture } from '../settings/place-testing';

const minute = 60_000;
const hour = 60 * minute;
const day = 24 * hour;
const now = new Date(2026, 2, 16, 9, 30).getTime();
const named = (ago: number) => placeBackupName(now - ago);

let open: PlaceFixture[] = [];
afterEach(async () => {
  for (const pc of open) await pc.remove();
  open = [];
});
async function fixture(): Promise<PlaceFixture> {
  const pc = await placeFixture(new Date(now));
  open.push(pc);
  return pc;
}

describe('names and times of copies', () => {
  it.each([
    ['tolvar-2025-03-07-091502.db', new Date(2025, 2, 7, 9, 15, 2).getTime()],
    ['tolvar-2025-03-07-0915.db', null],
    ['tolvar-2025-03-07-091502-manual.db', null],
    ['tolvar-2025-03-07-091502-2.db', null],
    ['Tolvar-2025-03-07-091502.db', null],
    ['tolvar-2025-03-07-091502.DB', null],
    ['Files', null],
  ])('placeBackupTime(%j) = %j', (name, at) => {
    expect(placeBackupTime(name)).toBe(at);
  });

  it('names a copy by its local moment, and reads the moment back', () => {
    expect(placeBackupName(new Date(2025, 2, 7, 9, 15, 2).getTime())).toBe('tolvar-2025-03-07-091502.db');
    expect(placeBackupTime(placeBackupName(now + 7000))).toBe(now + 7000);
  });
});

describe('placeBackupsToKeep', () => {
  const everyTen = Array.from({ length: 40 }, (_, i) => named(i * 10 * minute));
  it.each<[string, string[], string[]]>([
    [
      'the last day keeps its 24 newest; a day and more old, each day its newest up to 30 days',
      [...everyTen, named(day), named(29 * day + 23 * hour), named(30 * day)],
      [...everyTen.slice(0, 24), named(day), named(29 * day + 23 * hour)],
    ],
    ['two copies on one older day: the newer stays', [named(3 * day + hour), named(3 * day)], [named(3 * day)]],
    [
      'other names are never thinned out',
      ['Files', 'notes.txt', 'tolvar-2025-01-01-1200.db', 'tolvar-2025-01-01-120000-manual.db', named(40 * day)],
      ['Files', 'notes.txt', 'tolvar-2025-01-01-1200.db', 'tolvar-2025-01-01-120000-manual.db'],
    ],
    [
      'copies dated ahead count as the newest of the day',
      [named(-hour), ...everyTen.slice(0, 24)],
      [named(-hour), ...everyTen.slice(0, 23)],
    ],
  ])('%s', (_label, names, kept) => {
    expect(placeBackupsToKeep(names, now)).toEqual(kept);
  });

  it('answers in the given order', () => {
    const names = [named(5 * day), 'Files', named(0), named(2 * day)];
    expect(placeBackupsToKeep(names, now)).toEqual(names);
  });
});

describe('looking up files', () => {
  it('lists copies newest first, and nothing for a folder it cannot read', async () => {
    const pc = await fixture();
    for (const name of [named(day), 'Files', named(0), 'tolvar-2025-01-01-1200.db']) await pc.put(`${pc.place}/${name}`, 'x');
    expect(await listBackupFiles(pc.files, pc.place)).toEqual([
      { name: named(0), path: `${pc.place}/${named(0)}`, at: now },
      { name: named(day), path: `${pc.place}/${named(day)}`, at: now - day },
    ]);
    expect(await listBackupFiles(pc.files, `${pc.base}/nowhere`)).toEqual([]);
  });

  it('compares names exactly and reads each folder once', async () => {
    const pc = await fixture();
    const receipt = await pc.put('Receipts/2026/Receipt.pdf', 'x');
    const exists = fileExistsCached(pc.files);
    const before = pc.touched.length;
    expect(await exists(receipt)).toBe(true);
    expect(await exists(receipt.replace('Receipt.pdf', 'receipt.pdf'))).toBe(false);
    expect(await exists(`${pc.base}/nowhere/a.pdf`)).toBe(false);
    expect(pc.touched.slice(before)).toEqual([`${pc.dataDir}/Receipts/2026`, `${pc.base}/nowhere`]);
  });

  it('gathers receipts, attachments and the logo once each', async () => {
    const { db } = await openTestDb();
    await addExpense(db, '/d/Receipts/a.pdf');
    await addExpense(db, '/d/Receipts/a.pdf');
    await addExpense(db, '');
    await addExpense(db, null);
    await addAttachment(db, '/d/Attachments/1/doc.pdf');
    await setSetting(db, 'business', { name: 'Me', logoPath: '/d/logo.png' });
    expect(await storedFilePaths(db)).toEqual(['/d/Receipts/a.pdf', '/d/Attachments/1/doc.pdf', '/d/logo.png']);
  });
});

/** A database with a receipt inside and one outside the data folder, an attachment and the logo. */
/** The bytes of a whole copy of the database as it stands. */
async function imageSize(pc: PlaceFixture): Promise<number> {
  const probe = `${pc.base}/probe.db`;
  await pc.db.run('VACUUM INTO ?', [probe]);
  const size = (await stat(probe)).size;
  await rm(probe);
  return size;
}

async function withFiles(pc: PlaceFixture) {
  const receipt = await pc.put('Receipts/2026/1-scan.pdf', 'receipt one');
  const outside = await pc.put(`${pc.base}/elsewhere/old.pdf`, 'outside');
  const attachment = await pc.put('Attachments/1/1-doc.pdf', 'attachment');
  const logo = await pc.put('logo.png', 'logo one');
  const expense = await addExpense(pc.db, receipt, now - day);
  await addExpense(pc.db, outside, now - day);
  await addAttachment(pc.db, attachment);
  await setSetting(pc.db, 'business', { name: 'Me', logoPath: logo });
  return { receipt, outside, attachment, logo, expense };
}

const placeNames = async (pc: PlaceFixture) => (await readdir(pc.place)).sort();

describe('writeBackupCopy', () => {
  it('writes a whole database and the stored files under the data folder, and records the moment', async () => {
    const pc = await fixture();
    await withFiles(pc);
    await pc.put(`${pc.place}/${named(31 * day)}`, 'too old');
    await pc.put(`${pc.place}/mine.txt`, 'the user’s');
    pc.clock.advance(1500);

    const target = await writeBackupCopy(pc.db, pc.files, pc.clock, pc.place, { chosen: true });
    expect(target).toBe(`${pc.place}/${named(-1500)}`);
    expect(await placeNames(pc)).toEqual(['Files', 'mine.txt', named(-1500)]);
    expect(await pc.read(`${pc.place}/Files/Receipts/2026/1-scan.pdf`)).toBe('receipt one');
    expect(await pc.read(`${pc.place}/Files/Attachments/1/1-doc.pdf`)).toBe('attachment');
    expect(await pc.read(`${pc.place}/Files/logo.png`)).toBe('logo one');
    expect(await readdir(`${pc.place}/Files`)).toEqual(expect.not.arrayContaining(['elsewhere', 'old.pdf']));
    expect(await pc.exists(`${pc.dataDir}/Backups/${placeTempName}`)).toBe(false);
    expect(await getSetting(pc.db, 'backupPlaceAt', null)).toBe(now + 1500);

    const copy = await openTestDb({ image: new Uint8Array(await readFile(target)) });
    expect(await copy.db.all('PRAGMA integrity_check')).toEqual([{ integrity_check: 'ok' }]);
    expect(await copy.db.all('select count(*) as n from expenses')).toEqual([{ n: 2 }]);
    copy.close();
    // Every path was built with "/"; the "\" in the temporary folder's name is a character of that name.
    expect(pc.touched.filter((path) => path.slice(pc.base.length).includes('\\'))).toEqual([]);
  });

  it('copies a replaced logo and a receipt replaced in place again, and leaves unchanged files alone', async () => {
    const pc = await fixture();
    const { receipt, logo, attachment, expense } = await withFiles(pc);
    const firstStart = pc.clock.now();
    await writeBackupCopy(pc.db, pc.files, pc.clock, pc.place, { chosen: true });

    pc.clock.advance(5 * minute);
    await pc.put(logo, 'logo two');
    await pc.put(receipt, 'receipt two');
    await pc.db.run('update expenses set updated_at = ? where id = ?', [pc.clock.now(), expense]);
    await pc.put(attachment, 'not copied again: attachments get new names');
    await writeBackupCopy(pc.db, pc.files, pc.clock, pc.place, { since: firstStart });
    expect(await pc.read(`${pc.place}/Files/logo.png`)).toBe('logo two');
    expect(await pc.read(`${pc.place}/Files/Receipts/2026/1-scan.pdf`)).toBe('receipt two');
    expect(await pc.read(`${pc.place}/Files/Attachments/1/1-doc.pdf`)).toBe('attachment');

    // Nothing changed since: the receipt is not read again, the logo is compared and left.
    pc.clock.advance(5 * minute);
    const start = pc.clock.now();
    const asked0 = pc.touched.length;
    await writeBackupCopy(pc.db, pc.files, pc.clock, pc.place, { since: start });
    const asked = pc.touched.slice(asked0);
    expect(asked).toContain(`${pc.place}/Files/logo.png`);
    expect(asked).not.toContain(`${pc.place}/Files/Receipts/2026/1-scan.pdf`);

    // A new page run compares every receipt once.
    await pc.put(receipt, 'receipt three');
    await pc.db.run('update expenses set updated_at = 0 where id = ?', [expense]);
    pc.clock.advance(5 * minute);
    await writeBackupCopy(pc.db, pc.files, pc.clock, pc.place);
    expect(await pc.read(`${pc.place}/Files/Receipts/2026/1-scan.pdf`)).toBe('receipt three');
  });

  it.each<[string, (pc: PlaceFixture) => void]>([
    ['the database copy', (pc) => void (pc.fail.copyTo = 'Tolvar Backup/tolvar-')],
    ['a receipt', (pc) => void (pc.fail.copyTo = '1-scan.pdf')],
    ['the retention', (pc) => void (pc.fail.remove = 'Tolvar Backup/tolvar-')],
  ])('a failing step (%s) raises, and leaves the moment of the last copy and no temporary file', async (_label, arm) => {
    const pc = await fixture();
    await withFiles(pc);
    await pc.put(`${pc.place}/${named(31 * day)}`, 'too old');
    await setSetting(pc.db, 'backupPlaceAt', now - day);
    arm(pc);
    pc.clock.advance(1000);
    await expect(writeBackupCopy(pc.db, pc.files, pc.clock, pc.place)).rejects.toThrow(/Could not/);
    expect(await getSetting(pc.db, 'backupPlaceAt', null)).toBe(now - day);
    expect(await pc.exists(`${pc.dataDir}/Backups/${placeTempName}`)).toBe(false);
  });

  // Old copies of 100 kB each; the drive has room for `spare` of them beside the new copy.
  it.each<[string, number[], number, number[], boolean]>([
    ['filled by copies retention drops: those go and the copy is made', [2 * day, 31 * day, 32 * day, 33 * day], 1, [2 * day], true],
    ['filled by copies retention keeps: none goes', [day, 2 * day], 1, [day, 2 * day], false],
    ['holding only copies retention drops and no room even then: the newest stays', [35 * day, 40 * day], -1, [35 * day], false],
  ])('a backup drive %s', async (_label, ages, spare, left, made) => {
    const pc = await fixture();
    await setSetting(pc.db, 'backupPlaceAt', now - day);
    const old = 'x'.repeat(100_000);
    for (const age of ages) await pc.put(`${pc.place}/${named(age)}`, old);
    pc.fail.placeRoom = (await imageSize(pc)) + spare * old.length;
    pc.clock.advance(1000);
    const copy = writeBackupCopy(pc.db, pc.files, pc.clock, pc.place);
    if (made) await expect(copy).resolves.toBe(`${pc.place}/${named(-1000)}`);
    else await expect(copy).rejects.toThrow(placeFullMessage);
    const kept = left.map((age) => named(age));
    expect(await placeNames(pc)).toEqual((made ? [...kept, named(-1000)] : kept).sort());
    expect(await getSetting(pc.db, 'backupPlaceAt', null)).toBe(made ? now + 1000 : now - day);
    expect(await pc.exists(`${pc.dataDir}/Backups/${placeTempName}`)).toBe(false);
  });

  it('refuses a place that lists as empty once copies were made there, unless it was just chosen', async () => {
    const pc = await fixture();
    await setSetting(pc.db, 'backupPlaceAt', now - day);
    await expect(writeBackupCopy(pc.db, pc.files, pc.clock, pc.place)).rejects.toThrow(placeUnreachableMessage);
    expect(await pc.exists(pc.place)).toBe(false);
    expect(await pc.exists(`${pc.dataDir}/Backups/${placeTempName}`)).toBe(false);

    await writeBackupCopy(pc.db, pc.files, pc.clock, pc.place, { chosen: true });
    expect(await placeNames(pc)).toEqual([named(0)]);

    // Never copied anywhere: the folder is made.
    const other = await fixture();
    await writeBackupCopy(other.db, other.files, other.clock, other.place);
    expect(await placeNames(other)).toEqual([named(0)]);
  });
});

describe('relocateFilesHome', () => {
  it('points paths under the old data folder into the new one, fetching missing files from the place', async () => {
    const pc = await fixture();
    const old = `${pc.base}/old/Tolvar`;
    await setSetting(pc.db, 'filesHome', old);
    const fetched = await addExpense(pc.db, `${old}/Receipts/2026/1-a.pdf`);
    const lost = await addExpense(pc.db, `${old}/Receipts/2026/2-b.pdf`);
    const present = await addExpense(pc.db, `${old}/Receipts/2026/3-c.pdf`);
    const outside = await addExpense(pc.db, `${pc.base}/elsewhere/d.pdf`);
    const attachment = await addAttachment(pc.db, `${old}/Attachments/1/1-doc.pdf`);
    await setSetting(pc.db, 'business', { name: 'Me', currency: 'EUR', logoPath: `${old}/logo.png` });
    await pc.put(`${pc.place}/Files/Receipts/2026/1-a.pdf`, 'from the place');
    await pc.put(`${pc.place}/Files/Receipts/2026/3-c.pdf`, 'older copy');
    await pc.put(`${pc.place}/Files/logo.png`, 'logo');
    await pc.put('Receipts/2026/3-c.pdf', 'already here');

    await relocateFilesHome(pc.db, pc.files, pc.place);
    const paths = await pc.db.all<{ id: number; receipt_path: string }>('select id, receipt_path from expenses order by id');
    expect(paths).toEqual([
      { id: fetched, receipt_path: `${pc.dataDir}/Receipts/2026/1-a.pdf` },
      { id: lost, receipt_path: `${pc.dataDir}/Receipts/2026/2-b.pdf` },
      { id: present, receipt_path: `${pc.dataDir}/Receipts/2026/3-c.pdf` },
      { id: outside, receipt_path: `${pc.base}/elsewhere/d.pdf` },
    ]);
    expect(await pc.db.all('select id, path from invoice_attachments')).toEqual([
      { id: attachment, path: `${pc.dataDir}/Attachments/1/1-doc.pdf` },
    ]);
    expect(await getSetting(pc.db, 'business', null)).toEqual({ name: 'Me', currency: 'EUR', logoPath: `${pc.dataDir}/logo.png` });
    expect(await pc.read(`${pc.dataDir}/Receipts/2026/1-a.pdf`)).toBe('from the place');
    expect(await pc.exists(`${pc.dataDir}/Receipts/2026/2-b.pdf`)).toBe(false);
    expect(await pc.read(`${pc.dataDir}/Receipts/2026/3-c.pdf`)).toBe('already here');
    expect(await pc.read(`${pc.dataDir}/logo.png`)).toBe('logo');
    expect(await getSetting(pc.db, 'filesHome', null)).toBe(pc.dataDir);
  });

  it('only records the data folder the first time, and rewrites nothing while it stays', async () => {
    const pc = await fixture();
    await addExpense(pc.db, '/somewhere/else/a.pdf');
    await relocateFilesHome(pc.db, pc.files, null);
    expect(await getSetting(pc.db, 'filesHome', null)).toBe(pc.dataDir);
    await setSetting(pc.db, 'business', { logoPath: '/somewhere/else/logo.png' });
    await relocateFilesHome(pc.db, pc.files, pc.place);
    expect(await pc.db.all('select receipt_path from expenses')).toEqual([{ receipt_path: '/somewhere/else/a.pdf' }]);
    expect(await getSetting(pc.db, 'business', null)).toEqual({ logoPath: '/somewhere/else/logo.png' });
  });

  it('takes an old data folder that differs only by case for another folder', async () => {
    const pc = await fixture();
    const old = pc.dataDir.replace('/Documents/', '/documents/');
    await setSetting(pc.db, 'filesHome', old);
    const moved = await addExpense(pc.db, `${old}/Receipts/a.pdf`);
    const kept = await addExpense(pc.db, `${pc.dataDir}/Receipts/b.pdf`);
    await relocateFilesHome(pc.db, pc.files, null);
    expect(await pc.db.all('select id, receipt_path from expenses order by id')).toEqual([
      { id: moved, receipt_path: `${pc.dataDir}/Receipts/a.pdf` },
      { id: kept, receipt_path: `${pc.dataDir}/Receipts/b.pdf` },
    ]);
  });
});

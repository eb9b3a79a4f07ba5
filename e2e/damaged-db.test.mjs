// A damaged database file, started in the real window: the header's bytes flipped, the file cut to
// half, a page in its middle overwritten, a zero-byte file, and a data folder that cannot be
// written. Each start ends on a screen that names the problem; the damaged file is kept byte for
// byte; a restore brings the backup's data back and the empty database comes only once confirmed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, dailyBackupMade, openWindow, pressButton, released, startFailure, tempUser, until } from './host.mjs';

function sqlite(file, sql) {
  return execFileSync('sqlite3', [file, sql], { encoding: 'utf8' }).trim();
}

const dataDir = (user) => join(user.home, '.local/share/app.tolvar.desktop');
const dbFile = (user) => join(dataDir(user), 'tolvar.db');
const backupsDir = (user) => join(user.home, 'Documents/Tolvar/Backups');

// What the page shows: the damaged-database screen's text, the start failure's, or the shell.
const shownScript = `const damaged = document.querySelector('#damaged-title');
  if (damaged) return { damaged: damaged.closest('.damaged-card').innerText };
  const h = document.querySelector('#app h2');
  if (h && h.textContent === "Tolvar couldn't start") return { failed: h.parentElement.textContent };
  return document.querySelector('#app main') ? { started: true } : null;`;
const shown = (driver) => driver.executeScript(shownScript);

// A first start of `user`, stopped once its start-up jobs have made the daily backup of the empty
// database, never before; that backup is then taken away and its day forgotten, so the Backups
// folder holds only what the test gives the user and the next start finds its daily backup due.
// Answers the database file.
async function firstStartWithoutBackups(t, user) {
  const host = await openWindow(t, { user, started: false });
  await until('the first start', () => shown(host.driver));
  await dailyBackupMade(host.driver);
  await host.stop();
  const db = dbFile(user);
  // The host may still be closing the file when the driver has gone.
  await released(db);
  rmSync(backupsDir(user), { recursive: true, force: true });
  sqlite(db, "DELETE FROM settings WHERE key = 'lastBackupDate'");
  return db;
}

// A user whose database went through one start and holds many clients, with a whole backup made
// before the last of them was added, as the daily backup of the day before would be.
async function userWithBackup(t, { backup = true } = {}) {
  const user = tempUser();
  const db = await firstStartWithoutBackups(t, user);
  sqlite(
    db,
    "INSERT INTO settings (key, value) VALUES ('welcomeDone', 'true') ON CONFLICT (key) DO UPDATE SET value = excluded.value;" +
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) " +
      "INSERT INTO clients (name, address) SELECT 'Client ' || i, 'Street ' || i || ', a town far from here' FROM n;" +
      "INSERT INTO clients (name) VALUES ('In the backup');",
  );
  if (backup) {
    mkdirSync(backupsDir(user), { recursive: true });
    sqlite(db, `VACUUM INTO '${join(backupsDir(user), 'tolvar-2026-12-16-090000.db')}'`);
  }
  // The file stays in WAL mode, as Tolvar keeps it, with the log folded in on close: the next
  // start then has no journal mode of its own to write into the file.
  sqlite(db, "PRAGMA journal_mode = WAL; INSERT INTO clients (name) VALUES ('After the backup'); PRAGMA wal_checkpoint(TRUNCATE);");
  return user;
}

const damages = {
  'the header bytes flipped': (file) => {
    const bytes = readFileSync(file);
    for (let i = 0; i < 16; i++) bytes[i] = ~bytes[i] & 0xff;
    writeFileSync(file, bytes);
  },
  'the file cut to half': (file) => truncateSync(file, Math.floor(readFileSync(file).length / 2)),
  'a page in the middle overwritten': (file) => {
    const bytes = readFileSync(file);
    const middle = Math.floor(bytes.length / 4096 / 2) * 4096;
    bytes.fill(0xff, middle, middle + 4096);
    writeFileSync(file, bytes);
  },
};

// The files beside the database whose names say they are damaged.
const keptFiles = (user) => readdirSync(dataDir(user)).filter((name) => /^tolvar\.damaged-.*\.db$/.test(name));

// The window at both widths, for a person to look at. No window manager runs under the test
// display, so the window is sized and captured through X itself (the driver's own screenshot does
// not answer in this window).
/** One damaged file kept beside the database, byte for byte as it was. */
function assertKeptOnce(user, damagedBytes) {
  const kept = keptFiles(user);
  assert.equal(kept.length, 1, kept.join(', '));
  assert.deepEqual(readFileSync(join(dataDir(user), kept[0])), damagedBytes);
}

/** With TOLVAR_SHOTS set to a folder, pictures of the window at 1000 and 1600 px go there (ImageMagick's `import`). */
async function screenshots(driver, name) {
  const shots = process.env.TOLVAR_SHOTS;
  if (!shots) return;
  const x = (command, args) => execFileSync(command, args, { encoding: 'utf8', timeout: 10000 });
  const win = await until('the window', () => {
    try {
      return x('xdotool', ['search', '--onlyvisible', '--name', '^Tolvar$']).trim().split('\n')[0];
    } catch {
      return null;
    }
  });
  for (const width of [1000, 1600]) {
    x('xdotool', ['windowsize', win, String(width), '800']);
    await until(`the page at ${width} px`, async () => (await driver.executeScript('return window.innerWidth')) === width);
    // The frame after the new size has been drawn.
    await driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
    x('import', ['-window', win, join(shots, `tolvar-damaged-${name}-${width}.png`)]);
  }
}

for (const [what, damage] of Object.entries(damages)) {
  test(`${what}: the screen offers the newest good backup, keeps the damaged file and restores`, async (t) => {
    const user = await userWithBackup(t);
    damage(dbFile(user));
    const damagedBytes = readFileSync(dbFile(user));
    // A damaged backup is not offered, though it is newer.
    writeFileSync(join(backupsDir(user), 'tolvar-2026-12-16-180000.db'), damagedBytes.subarray(0, 8192));
    const { driver } = await openWindow(t, { user, started: false });
    const screen = await until('the damaged-database screen', async () => {
      const now = await shown(driver);
      assert.equal(now?.failed, undefined, `the start failed: ${now?.failed}`);
      // The restore button is drawn once the backups have been checked.
      return now?.damaged?.includes('Restore this backup') ? now.damaged : null;
    });
    assert.match(screen, /Tolvar's database file is damaged/);
    assert.ok(screen.includes(dataDir(user)), screen);
    assert.match(screen, /Dec 16, 2026, 9:00 AM · daily/);
    assert.doesNotMatch(screen, /6:00 PM/);
    if (what === 'the header bytes flipped') await screenshots(driver, 'restore');
    assert.deepEqual(readFileSync(dbFile(user)), damagedBytes, 'nothing is written into the damaged file meanwhile');

    assert.ok(await pressButton(driver, 'Restore this backup'));
    await until('the restored start', async () => (await shown(driver))?.started);
    const names = sqlite(dbFile(user), "SELECT group_concat(name, '|') FROM clients WHERE name IN ('In the backup', 'After the backup')");
    assert.equal(names, 'In the backup');
    assertKeptOnce(user, damagedBytes);
  });
}

test('without a good backup, an empty database comes only after its confirmation', async (t) => {
  const user = await userWithBackup(t, { backup: false });
  damages['the header bytes flipped'](dbFile(user));
  const damagedBytes = readFileSync(dbFile(user));
  const { driver } = await openWindow(t, { user, started: false });
  const screen = await until('the screen without backups', async () => {
    const now = await shown(driver);
    return now?.damaged?.includes('No backup to restore') ? now.damaged : null;
  });
  assert.ok(screen.includes(dataDir(user)), screen);
  assert.ok(await pressButton(driver, 'Start with an empty database'));
  const confirm = await until('the confirmation', async () => {
    const now = await shown(driver);
    return now?.damaged?.includes('Start with an empty database?') ? now.damaged : null;
  });
  assert.match(confirm, /The damaged file stays where it is/);
  await screenshots(driver, 'empty');
  assert.deepEqual(readFileSync(dbFile(user)), damagedBytes, 'asking changed nothing');
  assert.deepEqual(keptFiles(user), []);

  assert.ok(await pressButton(driver, 'Start empty'));
  await until('the empty start', async () => (await shown(driver))?.started);
  assert.equal(sqlite(dbFile(user), 'SELECT count(*) FROM clients'), '0');
  assertKeptOnce(user, damagedBytes);
});

// An emptied file where Tolvar has been used before is lost data, not a new user: the screen offers
// the backups, and the restore keeps the emptied file as it was.
for (const [what, empty] of [
  ['a zero-byte file', (file) => writeFileSync(file, '')],
  ['a file cut to its header', (file) => truncateSync(file, 100)],
  ['a database with nothing in it', (file) => writeFileSync(file, readFileSync(emptyDatabase()))],
]) {
  test(`${what} beside Tolvar's backups opens the damaged-database screen and keeps the file`, async (t) => {
    const user = await userWithBackup(t);
    empty(dbFile(user));
    const emptiedBytes = readFileSync(dbFile(user));
    const { driver } = await openWindow(t, { user, started: false });
    const screen = await until('the damaged-database screen', async () => {
      const now = await shown(driver);
      assert.equal(now?.started, undefined, 'started as a new user');
      assert.equal(now?.failed, undefined, `the start failed: ${now?.failed}`);
      return now?.damaged?.includes('Restore this backup') ? now.damaged : null;
    });
    assert.match(screen, /Dec 16, 2026, 9:00 AM · daily/);
    assert.ok(await pressButton(driver, 'Restore this backup'));
    await until('the restored start', async () => (await shown(driver))?.started);
    assert.equal(sqlite(dbFile(user), "SELECT count(*) FROM clients WHERE name = 'In the backup'"), '1');
    assertKeptOnce(user, emptiedBytes);
  });
}

/** An SQLite file with a header and no schema, as `sqlite3` leaves one. */
function emptyDatabase() {
  const dir = mkdtempSync(join(tmpdir(), 'tolvar-empty-'));
  const file = join(dir, 'empty.db');
  sqlite(file, 'CREATE TABLE x (y); DROP TABLE x; VACUUM;');
  return file;
}

test('a zero-byte file in a folder without any of Tolvar\'s files starts as a new database, as a first start does', async (t) => {
  const user = tempUser();
  mkdirSync(dataDir(user), { recursive: true, mode: 0o700 });
  writeFileSync(dbFile(user), '');
  const { driver } = await openWindow(t, { user, started: false });
  await until('the start', async () => (await shown(driver))?.started);
  assert.equal(await startFailure(driver), null);
});

test('a data folder that cannot be written is named at start, with what to do', async (t) => {
  const user = await userWithBackup(t, { backup: false });
  const folder = dataDir(user);
  // Immutable: even root may not write into it, as the folder of a disk mounted read-only.
  execFileSync('chattr', ['+i', folder]);
  const { driver } = await openWindow(t, { user, started: false, after: () => execFileSync('chattr', ['-i', folder]) });
  const failed = await until('the start failure', async () => (await shown(driver))?.failed);
  assert.match(failed, /Tolvar couldn't start/);
  assert.ok(
    failed.includes(`Tolvar can't save its data in ${folder} (Operation not permitted (os error 1)). Give your user account permission to change it`),
    failed,
  );
  await screenshots(driver, 'unwritable');
});

test('a data folder whose mode cannot be tightened is named at start, with what to do', async (t) => {
  const user = await userWithBackup(t, { backup: false });
  const folder = dataDir(user);
  // Open to the group, and immutable: the start's chmod to 0700 fails before anything else.
  chmodSync(folder, 0o750);
  execFileSync('chattr', ['+i', folder]);
  const { driver } = await openWindow(t, { user, started: false, after: () => execFileSync('chattr', ['-i', folder]) });
  const failed = await until('the start failure', async () => (await shown(driver))?.failed);
  assert.ok(
    failed.includes(`Tolvar can't save its data in ${folder} (Operation not permitted (os error 1)). Give your user account permission to change it`),
    failed,
  );
});

test('a database file that can only be read opens, its first write says so in the sidebar too, keeping what was typed, and once it can be written the same Save saves it', async (t) => {
  const user = await userWithBackup(t, { backup: false });
  const file = dbFile(user);
  // The log is folded in first: a read-only file is opened as it stands.
  sqlite(file, 'PRAGMA journal_mode = WAL');
  execFileSync('chattr', ['+i', file]);
  const { driver } = await openWindow(t, { user, started: false, after: () => execFileSync('chattr', ['-i', file]) });
  await until('the start', async () => (await shown(driver))?.started);
  assert.equal(await driver.executeScript("return document.querySelector('.saved .lbl')?.textContent"), 'Saved on this PC');
  // The business's name typed and saved: the first write of the start.
  assert.ok(await pressButton(driver, 'Settings'));
  await until('the business form', async () => (await pressButton(driver, 'Your business')) && driver.executeScript(`return !!document.querySelector('input[aria-label="Business name"]')`));
  const name = await driver.findElement(By.css('input[aria-label="Business name"]'));
  await name.clear();
  await name.sendKeys('Typed before the save');
  assert.ok(await pressButton(driver, 'Save business details'));
  const said = await until('the failure told', () =>
    driver.executeScript(`const t = [...document.querySelectorAll('.toast')].map((x) => x.innerText).join(' | ');
      const lbl = document.querySelector('.saved .lbl')?.textContent;
      return t.includes("can't save its data in") && lbl !== 'Saved on this PC' ? { t, lbl } : null;`),
  );
  assert.ok(said.t.includes("Tolvar can't save its data in tolvar.db (Tolvar isn't allowed to use it)."), said.t);
  assert.ok(said.t.includes('then save again. What you typed stays on the screen until then.'), said.t);
  assert.doesNotMatch(said.t, /os error|\/tolvar\.db|Today's backup/);
  assert.equal(said.lbl, "Not saved: can't write the data file");
  assert.equal(await name.getAttribute('value'), 'Typed before the save', 'what was typed stays in the form');
  assert.equal(sqlite(file, "SELECT count(*) FROM settings WHERE value LIKE '%Typed before the save%'"), '0');

  // The file can be written again: the same Save, in the same window, saves what was typed.
  execFileSync('chattr', ['-i', file]);
  await driver.executeScript(`document.querySelectorAll('.toast .icon-btn').forEach((b) => b.click())`);
  assert.ok(await pressButton(driver, 'Save business details'));
  await until('the save', async () => sqlite(file, "SELECT count(*) FROM settings WHERE value LIKE '%Typed before the save%'") === '1');
  await until('the sidebar saved again', async () => (await driver.executeScript("return document.querySelector('.saved .lbl')?.textContent")) === 'Saved on this PC');
  // The day's backup only reads the file: it was made, with no word of a failure.
  assert.ok(readdirSync(backupsDir(user)).some((n) => /^tolvar-[0-9-]+\.db$/.test(n)), 'the daily copy');
  assert.equal(await driver.executeScript(`return [...document.querySelectorAll('.toast')].some((t) => t.innerText.includes("Today's backup"))`), false);
});

// Sent invoices and the numbers given since the backup: a French user's file emptied after
// INV-0002 was sent, with nothing but its PDF left to tell of it. The list reads the moments as
// the system writes them and names the copy made before a restore as such; the restore keeps
// INV-0002's number out of use and names it, as the restore in Settings does.
test('a restore over an emptied file keeps the numbers given since its backup and names the invoice it lacks', async (t) => {
  const user = tempUser();
  user.env.LANG = 'fr_FR.UTF-8';
  const db = await firstStartWithoutBackups(t, user);
  sqlite(
    db,
    "INSERT INTO settings (key, value) VALUES ('welcomeDone', 'true') ON CONFLICT (key) DO UPDATE SET value = excluded.value;" +
      "INSERT INTO clients (id, name, currency) VALUES (1, 'Atelier Lumen', 'EUR');" +
      "INSERT INTO invoices (client_id, number, issue_date, due_date, currency, state, sent_at, created_at) VALUES (1, 'INV-0001', '2026-12-15', '2027-01-14', 'EUR', 'open', 1, 1);" +
      `INSERT INTO settings (key, value) VALUES ('invoiceDefaults', '{"nextNumber":2}') ON CONFLICT (key) DO UPDATE SET value = excluded.value;`,
  );
  mkdirSync(backupsDir(user), { recursive: true });
  sqlite(db, `VACUUM INTO '${join(backupsDir(user), 'tolvar-2026-12-16-090000-manual.db')}'`);
  sqlite(db, `VACUUM INTO '${join(backupsDir(user), 'tolvar-2026-12-16-120000.db')}'`);
  writeFileSync(join(user.home, 'Documents/Tolvar/backup-kinds.json'), JSON.stringify(['tolvar-2026-12-16-090000-manual.db']));
  // INV-0002 sent after the last backup: its PDF is all that is left of it once the file is emptied.
  mkdirSync(join(user.home, 'Documents/Tolvar/Invoices'), { recursive: true });
  writeFileSync(join(user.home, 'Documents/Tolvar/Invoices/INV-0002 Atelier Lumen.pdf'), '%PDF-1.7');
  writeFileSync(db, '');
  const { driver } = await openWindow(t, { user, started: false });
  const screen = await until('the damaged-database screen', async () => {
    const now = await shown(driver);
    assert.equal(now?.failed, undefined, `the start failed: ${now?.failed}`);
    return now?.damaged?.includes('Restore this backup') ? now.damaged : null;
  });
  assert.ok(screen.includes('The file that holds your time, clients and invoices is empty: none of it can be read.'), screen);
  assert.ok(!screen.includes('Part of the file'), screen);
  assert.ok(screen.includes('16/12/2026, 12:00 · daily'), screen);
  assert.ok(screen.includes('16/12/2026, 09:00 · before a restore'), screen);
  assert.ok(await pressButton(driver, 'Restore this backup'));
  const told = await until('the notice of the invoice the backup lacks', async () => {
    try {
      return (await driver.findElements(By.xpath("//*[@role='dialog'][contains(., 'Sent invoices are not in the restored data')]")))[0];
    } catch {
      return null; // the page is reloading
    }
  });
  assert.match(await told.getText(), /INV-0002 has its document in the Invoices folder but is not in the restored data\. Its number is not given again: the next invoice is INV-0003\./);
  const buttons = await told.findElements(By.css('.dfoot button'));
  assert.deepEqual(await Promise.all(buttons.map(async (b) => (await b.getAttribute('textContent')).trim())), ['OK']);
  assert.equal(JSON.parse(sqlite(db, "SELECT value FROM settings WHERE key = 'invoiceDefaults'")).nextNumber, 3);
});

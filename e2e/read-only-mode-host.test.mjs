// A data file made read-only by its mode (chmod 0444, the file in WAL mode, as Tolvar keeps it),
// by a user without root's power over file modes: the host runs without it. SQLite makes the
// file's -wal and -shm with that mode meanwhile; once the file is made writable again, the same
// Save in the same window saves, and so does the next start. The sidebar says why in Tolvar's
// words, naming the file by its name alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { By, openWindow, pressButton, released, started, tempUser, until } from './host.mjs';

const dbFile = (user) => join(user.home, '.local/share/app.tolvar.desktop/tolvar.db');
const sqlite = (file, sql) => execFileSync('sqlite3', ['-cmd', '.timeout 20000', file, sql], { encoding: 'utf8' }).trim();

/** A user whose host, like an ordinary user's, cannot write past a file's mode. */
function plainUser() {
  const user = tempUser();
  if (process.getuid?.() === 0) user.wrap = ['setpriv', '--bounding-set=-dac_override,-dac_read_search', '--'];
  return user;
}

async function saveName(driver, name) {
  await until('the business form', async () => (await pressButton(driver, 'Your business')) && driver.executeScript(`return !!document.querySelector('input[aria-label="Business name"]')`));
  const field = await driver.findElement(By.css('input[aria-label="Business name"]'));
  await field.clear();
  await field.sendKeys(name);
  assert.ok(await pressButton(driver, 'Save business details'));
}

const savedName = (file, name) => sqlite(file, `SELECT count(*) FROM settings WHERE key = 'business' AND value LIKE '%${name}%'`) === '1';

test('a file read-only by its mode refuses in Tolvar\'s words and saves once writable again, in the same window and at the next start', { timeout: 600000 }, async (t) => {
  const user = plainUser();
  const file = dbFile(user);
  const first = await openWindow(t, { user, started: false });
  await until('the first start', () => first.driver.executeScript("return !!document.querySelector('#app main')"));
  await first.stop();
  await released(file);
  sqlite(file, "INSERT INTO settings (key, value) VALUES ('welcomeDone', 'true') ON CONFLICT (key) DO UPDATE SET value = excluded.value; PRAGMA wal_checkpoint(TRUNCATE);");
  chmodSync(file, 0o444);

  const { driver, stop } = await openWindow(t, { user });
  assert.ok(await pressButton(driver, 'Settings'));
  await saveName(driver, 'Typed while read-only');
  const refused = await until('the sidebar says it was not saved', () =>
    driver.executeScript(`const s = document.querySelector('.saved.warn'); return s?.textContent.includes("Not saved: can't write the data file") ? s.title : null;`),
  );
  assert.ok(refused.startsWith("Tolvar can't save its data in tolvar.db (Tolvar isn't allowed to use it)."), refused);
  assert.doesNotMatch(refused, /os error|\/tolvar\.db|Permission denied/);

  chmodSync(file, 0o644);
  await driver.executeScript(`document.querySelectorAll('.toast .icon-btn').forEach((b) => b.click())`);
  assert.ok(await pressButton(driver, 'Save business details'));
  await until('the save', () => savedName(file, 'Typed while read-only'));
  await until('the sidebar saved again', async () => (await driver.executeScript("return document.querySelector('.saved .lbl')?.textContent")) === 'Saved on this PC');
  await stop();
  await released(file);

  // A start while the file was read-only left its side files so: the next start saves all the same.
  chmodSync(file, 0o444);
  const reading = await openWindow(t, { user });
  await reading.stop();
  await released(file);
  chmodSync(file, 0o644);
  const next = await openWindow(t, { user });
  assert.ok(await pressButton(next.driver, 'Settings'));
  await saveName(next.driver, 'Saved at the next start');
  await until('the save at the next start', () => savedName(file, 'Saved at the next start'));
  for (const side of ['-wal', '-shm']) {
    const mode = (() => { try { return statSync(file + side).mode & 0o777; } catch { return null; } })();
    assert.ok(mode === null || mode === 0o600, `${side} is ${mode?.toString(8)}`);
  }
});

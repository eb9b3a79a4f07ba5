// A sent invoice number is never given twice, in the real window: INV-0001 sent and a backup
// made; INV-0002 sent with its PDF in the Invoices folder; INV-0003 marked as sent in the window,
// with no PDF (sent from the user's own mail). The data file is then emptied. A new empty start,
// the damaged screen's restore, and the welcome page's and the Settings' restore after that empty
// start each go on from INV-0004, and a restore names the sent invoices the restored data lacks:
// the record beside the database, written as INV-0003 was marked, is what still knows them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, dbAll, dbRun, openWindow, pressButton, released, started, tempUser, until } from './host.mjs';

const sqlite = (file, sql) => execFileSync('sqlite3', ['-cmd', '.timeout 20000', file, sql], { encoding: 'utf8' }).trim();
const dbFile = (user) => join(user.home, '.local/share/app.tolvar.desktop/tolvar.db');
const documents = (user) => join(user.home, 'Documents/Tolvar');
const record = (user) => {
  try {
    return JSON.parse(readFileSync(join(documents(user), 'given-numbers.json'), 'utf8'));
  } catch {
    return null;
  }
};

const shownScript = `const damaged = document.querySelector('#damaged-title');
  if (damaged) return { damaged: damaged.closest('.damaged-card').innerText };
  return document.querySelector('#app main') ? { started: true } : null;`;

function today() {
  const d = new Date();
  return [d.getFullYear(), d.getMonth() + 1, d.getDate()].map((n) => String(n).padStart(2, '0')).join('-');
}

const invoiceSql = (number, state) =>
  `INSERT INTO invoices (client_id, number, issue_date, due_date, currency, state, sent_at, created_at, updated_at) VALUES (1, '${number}', '2026-12-15', '2027-01-14', 'EUR', '${state}', ${state === 'draft' ? 'NULL' : 1}, 1, 1);`;

/** The month of the fault, with the data file emptied at its end. */
async function sentMonth(t) {
  const user = tempUser();
  user.env.LANG = 'en_GB.UTF-8';
  const first = await openWindow(t, { user, started: false });
  await until('the first start', () => first.driver.executeScript(shownScript));
  await first.stop();
  const db = dbFile(user);
  await released(db);
  sqlite(
    db,
    "INSERT INTO settings (key, value) VALUES ('welcomeDone', 'true') ON CONFLICT (key) DO UPDATE SET value = excluded.value;" +
      // This start's daily backup is made already: the only backup is the one below.
      `INSERT INTO settings (key, value) VALUES ('lastBackupDate', '"${today()}"') ON CONFLICT (key) DO UPDATE SET value = excluded.value;` +
      "INSERT INTO clients (id, name, currency) VALUES (1, 'Atelier Lumen', 'EUR');" +
      invoiceSql('INV-0001', 'open') +
      `INSERT INTO settings (key, value) VALUES ('invoiceDefaults', '{"nextNumber":2}') ON CONFLICT (key) DO UPDATE SET value = excluded.value;`,
  );
  mkdirSync(join(documents(user), 'Backups'), { recursive: true });
  sqlite(db, `VACUUM INTO '${join(documents(user), 'Backups', 'tolvar-2026-12-16-090000.db')}'`);
  sqlite(db, invoiceSql('INV-0002', 'open') + invoiceSql('INV-0003', 'draft') + `UPDATE settings SET value = '{"nextNumber":4}' WHERE key = 'invoiceDefaults';`);
  mkdirSync(join(documents(user), 'Invoices'), { recursive: true });
  writeFileSync(join(documents(user), 'Invoices/INV-0002 Atelier Lumen.pdf'), '%PDF-1.7');

  const { driver, stop } = await openWindow(t, { user });
  await until('the Invoices page', () => pressButton(driver, 'Invoices'));
  await until('the row of INV-0003', () =>
    driver.executeScript(`const box = document.querySelector('input[aria-label="Select INV-0003"]'); if (box) box.click(); return !!box;`),
  );
  assert.ok(await until('Mark as sent', () => pressButton(driver, 'Mark as sent')));
  const kept = await until('the record of INV-0003 sent', () => (record(user)?.sent?.includes('INV-0003') ? record(user) : null));
  assert.deepEqual(kept, { invoices: ['INV-0003'], estimates: [], sent: ['INV-0001', 'INV-0002', 'INV-0003'] });
  await stop();
  await released(db);
  writeFileSync(db, '');
  return user;
}

async function counter(driver) {
  const [row] = await dbAll(driver, "SELECT value FROM settings WHERE key = 'invoiceDefaults'");
  return JSON.parse(row.value).nextNumber;
}

const goneText =
  'INV-0002 and INV-0003 were already sent to clients but are not in the restored data. Their numbers are not given again: the next invoice is INV-0004.';

/** The notice of the sent invoices a restore left out, once it is on show. */
function notice(driver) {
  return until('the notice of the sent invoices the restored data lacks', async () => {
    try {
      const [dialog] = await driver.findElements(By.xpath("//*[@role='dialog'][contains(., 'Sent invoices are not in the restored data')]"));
      return dialog ? await dialog.getText() : null;
    } catch {
      return null; // the page is reloading
    }
  });
}

/**
 * Starts over the emptied file with no backup left: at once, or through the damaged screen's
 * "Start with an empty database"; the backup comes back once the new start is in, as a backup
 * drive found again would.
 */
async function emptyStart(t, user) {
  const backup = join(documents(user), 'Backups', 'tolvar-2026-12-16-090000.db');
  const away = join(user.home, 'away.db');
  renameSync(backup, away);
  const { driver } = await openWindow(t, { user, started: false });
  const shown = await until('the start over the emptied file', async () => {
    const now = await driver.executeScript(shownScript);
    return now?.started || now?.damaged?.includes('No backup to restore') ? now : null;
    // A start over an emptied file builds the whole schema again: on two busy cores that has taken
    // past the usual two minutes.
  }, 300_000);
  if (!shown.started) {
    assert.ok(await pressButton(driver, 'Start with an empty database'));
    await until('the confirmation', () => pressButton(driver, 'Start empty'));
  }
  await started(driver);
  renameSync(away, backup);
  return driver;
}

/** Presses Restore on the listed backup of 16 December, then confirms. */
async function restoreListed(driver) {
  await until('the backup of 16 December', () =>
    driver.executeScript(`const row = [...document.querySelectorAll('.backup-row')].find((r) => r.textContent.includes('16/12/2026'));
      const b = row && [...row.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Restore');
      if (b) b.click();
      return !!b;`),
  );
  await until('the question', () => pressButton(driver, 'Restore backup'));
}

test('an emptied file started anew goes on past every number given', { timeout: 600000 }, async (t) => {
  const user = await sentMonth(t);
  const driver = await emptyStart(t, user);
  assert.equal(await counter(driver), 4);
  const given = await dbAll(driver, "SELECT number, sent FROM given_numbers WHERE kind = 'invoice' ORDER BY number");
  assert.deepEqual(given, [
    { number: 'INV-0001', sent: 1 },
    { number: 'INV-0002', sent: 1 },
    { number: 'INV-0003', sent: 1 },
  ]);
});

test("the damaged screen's restore names the invoice sent without a document and goes on from INV-0004", { timeout: 600000 }, async (t) => {
  const user = await sentMonth(t);
  const { driver } = await openWindow(t, { user, started: false });
  await until('the damaged-database screen', () => pressButton(driver, 'Restore this backup'));
  assert.ok((await notice(driver)).includes(goneText));
  assert.equal(await counter(driver), 4);
});

test("the welcome page's restore after an empty start names the sent invoices the backup lacks", { timeout: 600000 }, async (t) => {
  const user = await sentMonth(t);
  const driver = await emptyStart(t, user);
  await until('the welcome page restore', () => pressButton(driver, 'Restore a backup'));
  await restoreListed(driver);
  assert.ok((await notice(driver)).includes(goneText));
  assert.equal(await counter(driver), 4);
});

test("the Settings restore after an empty start names the sent invoices the backup lacks", { timeout: 600000 }, async (t) => {
  const user = await sentMonth(t);
  const driver = await emptyStart(t, user);
  await dbRun(driver, "INSERT INTO settings (key, value) VALUES ('welcomeDone', 'true') ON CONFLICT (key) DO UPDATE SET value = excluded.value");
  await driver.navigate().refresh();
  await started(driver);
  await until('the Settings page', () => pressButton(driver, 'Settings'));
  await until('the list of backups', async () => {
    if (await driver.executeScript("return document.querySelectorAll('.backup-row').length > 0")) return true;
    await pressButton(driver, 'Your data');
    await pressButton(driver, 'Restore a backup…');
    return false;
  });
  await restoreListed(driver);
  assert.ok((await notice(driver)).includes(goneText));
  assert.equal(await counter(driver), 4);
});

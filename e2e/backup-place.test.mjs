// The backup place on the real host: a remembered place gets a copy at start,
// a whole database with the receipt beside it, and a copy there can be put back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { invoke, openWindow, tempUser } from './host.mjs';

const { By, until } = createRequire(resolve('web/package.json'))('selenium-webdriver');

async function run(driver, sql, params = []) {
  const answer = await invoke(driver, 'db_run', { sql, params });
  assert.ok('ok' in answer, `db_run failed: ${answer.err}`);
  return answer.ok;
}

function sqlite(file, sql) {
  return execFileSync('sqlite3', [file, sql], { encoding: 'utf8' }).trim().split('\n');
}

async function waitFor(check, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`Timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const copies = (place) => (existsSync(place) ? readdirSync(place).filter((name) => /^tolvar-\d{4}-\d{2}-\d{2}-\d{6}\.db$/.test(name)).sort() : []);

test('a remembered backup place gets a whole copy with its receipt at start, and the copy restores', async (t) => {
  const user = tempUser();
  const data = join(user.home, 'Documents/Tolvar');
  const place = join(user.home, 'usb/Tolvar Backup');
  const receipt = join(data, 'Receipts/2026/1-scan.pdf');

  // A first start makes the database; an expense with a receipt goes in.
  let session = await openWindow(t, { user });
  mkdirSync(join(data, 'Receipts/2026'), { recursive: true });
  writeFileSync(receipt, 'the scanned receipt');
  const client = await run(session.driver, "insert into clients(name) values ('Acme')");
  const project = await run(session.driver, "insert into projects(client_id, name) values (?, 'Site')", [client.lastId]);
  const category = await run(session.driver, "insert into expense_categories(name) values ('Parking')");
  await run(session.driver, "insert into expenses(project_id, category_id, spent_date, amount_cents, receipt_path) values (?, ?, '2026-03-02', 1200, ?)", [
    project.lastId,
    category.lastId,
    receipt,
  ]);
  await session.stop();

  // The place as a hand-edited marker names it, before the next start.
  const config = join(user.home, '.config/app.tolvar.desktop');
  mkdirSync(config, { recursive: true });
  writeFileSync(join(config, 'backup-folder.txt'), `${place}\n`);
  // Copies killed part-way left their temporary files, each under its own stamp, beside files of
  // the user's with names much like them.
  const backupsDir = join(data, 'Backups');
  mkdirSync(place, { recursive: true });
  mkdirSync(backupsDir, { recursive: true });
  const killed = [
    join(place, '~tolvar-2026-12-16-145024.db.tmp'),
    join(backupsDir, '~tolvar-2026-12-16-145024-manual.db.tmp'),
    join(backupsDir, '~tolvar-2026-12-16-145024-manual.db.tmp-journal'),
  ];
  const users = [join(place, '~tolvar-notes.db.tmp'), join(backupsDir, '~tolvar-2026-12-16-145024-manual.db.tmp.bak')];
  for (const file of [...killed, ...users]) writeFileSync(file, 'x'.repeat(4096));
  session = await openWindow(t, { user });
  const { driver } = session;
  // The database copy lands first, then the files beside it.
  const placedReceipt = join(place, 'Files/Receipts/2026/1-scan.pdf');
  const [copy] = await waitFor(() => copies(place).length > 0 && existsSync(placedReceipt) && copies(place), 15000, 'the first copy');
  assert.deepEqual(sqlite(join(place, copy), 'PRAGMA integrity_check; select amount_cents from expenses;'), ['ok', '1200']);
  assert.equal(readFileSync(placedReceipt, 'utf8'), 'the scanned receipt');
  assert.equal(existsSync(join(data, 'Backups/~to-backup-place.db')), false);
  assert.deepEqual(killed.filter(existsSync), []);
  assert.deepEqual(users.filter(existsSync), users);

  // Later changes are undone by putting the copy back; an invoice sent since then goes with them,
  // and the confirmation, read from both databases, says so.
  await run(driver, 'update expenses set amount_cents = 9900');
  await run(
    driver,
    "insert into invoices(id, client_id, number, issue_date, due_date, currency, state, sent_at, created_at) values (7, 1, 'INV-0001', '2026-12-16', '2027-01-15', 'USD', 'open', 1, 1)",
  );
  await run(driver, `insert into settings(key, value) values ('invoiceDefaults', '{"nextNumber":2}') on conflict(key) do update set value = excluded.value`);
  await driver.findElement(By.xpath("//*[self::button or self::a][normalize-space()='Settings']")).click();
  // The page may still draw its sections: click until the dialog is there.
  const rows = By.css('.backup-row');
  await driver.wait(async () => {
    if ((await driver.findElements(rows)).length > 0) return true;
    const section = await driver.findElements(By.xpath("//nav[@aria-label='Settings sections']/button[normalize-space()='Your data']"));
    await section[0]?.click().catch(() => {});
    const open = await driver.findElements(By.xpath("//button[normalize-space()='Restore a backup…']"));
    await open[0]?.click().catch(() => {});
    return false;
  }, 20000);
  // The last row is the copy at the place. It comes in under its own name, or with "-2" when the
  // daily backup made at this start took that name.
  const cameIn = readdirSync(join(data, 'Backups')).includes(copy) ? copy.replace('.db', '-2.db') : copy;
  const placed = (await driver.findElements(rows)).at(-1);
  await placed.findElement(By.xpath(".//button[normalize-space()='Restore']")).click();
  // The list says at once what the restore does, before the backup has been read.
  const progress = await driver.wait(until.elementLocated(By.css('.backup-progress[role="status"]')), 2000);
  assert.match(await progress.getText(), /Reading the backup…|Copying the backup|Saving a backup|Restoring the backup/);
  const confirm = await driver.wait(until.elementLocated(By.xpath("//button[normalize-space()='Restore backup']")), 15000);
  const question = await driver.executeScript(
    `return [...document.querySelectorAll('[role="dialog"]')].map((d) => d.textContent).find((t) => t.includes('Restore this backup?')) ?? ''`,
  );
  assert.ok(question.includes('It removes what was made since then: 1 invoice (INV-0001 sent).'), question);
  await confirm.click();
  const told = await driver.wait(until.elementLocated(By.xpath("//*[@role='dialog'][contains(., 'Sent invoices are not in the restored data')]")), 30000);
  assert.ok((await told.getText()).includes('INV-0001 was already sent to a client but is not in the restored data.'));
  // Its number is kept out of use in the restored data.
  const defaults = await invoke(driver, 'db_all', { sql: "select value from settings where key = 'invoiceDefaults'", params: [] });
  assert.equal(JSON.parse(defaults.ok[0].value).nextNumber, 2);
  // One button: the notice is read, then the page reloads.
  const buttons = await told.findElements(By.css('.dfoot button'));
  assert.deepEqual(await Promise.all(buttons.map(async (b) => (await b.getAttribute('textContent')).trim())), ['OK']);
  await told.findElement(By.xpath(".//button[normalize-space()='OK']")).click();
  await driver.wait(async () => {
    try {
      const answer = await invoke(driver, 'db_all', { sql: 'select amount_cents from expenses', params: [] });
      return answer.ok?.[0]?.amount_cents === 1200;
    } catch {
      return false; // the page is reloading
    }
  }, 30000);
  const backups = readdirSync(join(data, 'Backups'));
  assert.ok(backups.some((name) => /^tolvar-\d{4}-\d{2}-\d{2}-\d{6}-manual\.db$/.test(name)), backups.join(', '));
  assert.ok(backups.includes(cameIn), backups.join(', '));
});

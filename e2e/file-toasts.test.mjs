// File failures in the real window say what happened in Tolvar's own words and name the file by
// its name alone: a receipt picked in the real chooser whose file went before Save, and the
// Invoices page's "Save PDFs" meeting a folder of the PDF's name. No toast holds "os error" or a
// whole path.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, answerChooser, choosersOpenOnAFolder, dbRun, openWindow, pressButton, started, tempUser, until } from './host.mjs';

const toastTexts = `return [...document.querySelectorAll('.toast')].map((t) => t.innerText.replace(/\\s+/g, ' ').trim());`;

async function setUp(t) {
  const user = tempUser();
  choosersOpenOnAFolder(user);
  const { driver } = await openWindow(t, { user });
  await dbRun(driver, "INSERT INTO settings (key, value) VALUES ('welcomeDone', 'true')");
  await dbRun(driver, "INSERT INTO clients (id, name) VALUES (1, 'Acme')");
  await dbRun(driver, "INSERT INTO projects (id, client_id, name, rate_cents) VALUES (1, 1, 'Site', 9000)");
  await driver.navigate().refresh();
  await started(driver);
  return { user, driver };
}

function assertOwnWords(texts, home) {
  for (const text of texts) {
    assert.doesNotMatch(text, /os error/, text);
    assert.ok(!text.includes(home), `no whole path: ${text}`);
  }
}

test('a receipt whose file went before Save is named, in Tolvar words', async (t) => {
  const { user, driver } = await setUp(t);
  const receipt = join(user.home, 'recu-train.jpg');
  writeFileSync(receipt, 'not really a picture');
  await until('the Expenses page', () => pressButton(driver, 'Expenses'));
  await until('the new expense form', () => pressButton(driver, 'Add expense'));
  const amount = await until('the amount field', async () => (await driver.findElements(By.css('form.new-entry input[aria-label="Amount"]')))[0]);
  await amount.sendKeys('29');
  assert.ok(await pressButton(driver, 'Add a receipt'));
  await answerChooser('Choose a receipt', receipt);
  await until('the picked name', () => driver.executeScript(`return document.querySelector('form.new-entry')?.textContent.includes('recu-train.jpg')`));
  rmSync(receipt);
  assert.ok(await pressButton(driver, 'Save expense'));
  const texts = await until('the toast', async () => {
    const shown = await driver.executeScript(toastTexts);
    return shown.length > 0 ? shown : null;
  });
  assert.ok(texts.some((text) => text.includes('The receipt recu-train.jpg is gone from its folder; pick it again.')), JSON.stringify(texts));
  assertOwnWords(texts, user.home);
});

test('Save PDFs meeting a folder of the PDF name says so, naming the file', async (t) => {
  const { user, driver } = await setUp(t);
  await dbRun(
    driver,
    "INSERT INTO invoices (id, client_id, number, issue_date, due_date, currency) VALUES (1, 1, 'INV-0002', '2026-03-02', '2026-04-01', 'USD')",
  );
  await dbRun(driver, "INSERT INTO invoice_lines (invoice_id, description, quantity, unit_cents, amount_cents) VALUES (1, 'Design', 2, 9000, 18000)");
  mkdirSync(join(user.home, 'Documents/Tolvar/Invoices/INV-0002 Acme.pdf'), { recursive: true });
  await driver.navigate().refresh();
  await started(driver);
  await until('the Invoices page', () => pressButton(driver, 'Invoices'));
  await until('the invoice row', () =>
    driver.executeScript(`const box = document.querySelector('input[aria-label="Select INV-0002"]'); if (box) box.click(); return !!box;`),
  );
  await until('Save PDFs', () => pressButton(driver, 'Save PDFs'));
  const texts = await until('the toast', async () => {
    const shown = await driver.executeScript(toastTexts);
    return shown.some((text) => text.includes('Could not make the PDF')) ? shown : null;
  }, 60000);
  assert.ok(texts.some((text) => text.includes('INV-0002 Acme.pdf: a folder of that name is in the way.')), JSON.stringify(texts));
  assertOwnWords(texts, user.home);
});

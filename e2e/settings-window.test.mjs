// The settings page in the real host under the test display: a logo chosen in the real file
// chooser is copied into the data folder at once, and the saved path is the copy's. With
// TOLVAR_SHOTS set, the business, invoice and time sections are saved as screenshots there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { answerChooser, openWindow, invoke, pressButton, started, until } from './host.mjs';

const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

async function sql(driver, name, text, params = []) {
  const answer = await invoke(driver, name, { sql: text, params });
  assert.ok('ok' in answer, `${name} failed: ${answer.err}`);
  return answer.ok;
}

async function shot(driver, heading, name) {
  if (!process.env.TOLVAR_SHOTS) return;
  await driver.executeScript(
    `[...document.querySelectorAll('h2')].find((h) => h.textContent === arguments[0])?.scrollIntoView({ block: 'start' });`,
    heading,
  );
  await new Promise((r) => setTimeout(r, 400));
  writeFileSync(join(process.env.TOLVAR_SHOTS, `${name}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'));
}

test('a logo chosen in the real chooser lands in the data folder and is saved as its copy; the country is offered from the locale', async (t) => {
  // The system's locale, which offers the business's country.
  const { driver, user } = await openWindow(t, { env: { LC_ALL: 'en_GB.UTF-8' } });
  await sql(driver, 'db_run', "INSERT INTO clients (id, name) VALUES (1, 'Acme')");
  await driver.navigate().refresh();
  await started(driver);
  const chosen = join(user.home, 'Mark.PNG');
  writeFileSync(chosen, png);

  assert.ok(await pressButton(driver, 'Settings'));
  await until('the business form', async () => (await pressButton(driver, 'Your business')) && pressButton(driver, 'Add a logo'));
  await answerChooser('Choose your logo', chosen);

  const copy = join(user.home, 'Documents/Tolvar/logo.png');
  await until('the copy in the data folder', () => existsSync(copy));
  assert.deepEqual(readFileSync(copy), png);
  await until('the file name beside the button', () =>
    driver.executeScript("return [...document.querySelectorAll('.muted')].some((e) => e.textContent === 'logo.png')"),
  );
  // The names come from the web view's own Intl data.
  await driver.executeScript(`document.querySelector('input[aria-label="Business country"]').click()`);
  const country = await until('the list of countries', () => driver.executeScript(`
    const input = document.querySelector('input[aria-label="Business country"]');
    const names = [...document.querySelectorAll('[role="listbox"] [role="option"]')].map((o) => o.textContent);
    if (names.length === 0) return null;
    input.blur();
    return { chosen: input.value, count: names.length, de: names.includes('Germany') };`));
  assert.deepEqual(country, { chosen: 'United Kingdom', count: 249, de: true });
  const before = await sql(driver, 'db_all', "SELECT value FROM settings WHERE key = 'business'");
  assert.equal(before.length === 0 || JSON.parse(before[0].value).logoPath !== copy, true, 'nothing saved before the save');

  assert.ok(await pressButton(driver, 'Save business details'));
  await until('the saved path', async () => {
    const rows = await sql(driver, 'db_all', "SELECT value FROM settings WHERE key = 'business'");
    return rows[0] && JSON.parse(rows[0].value).logoPath === copy;
  });
  const saved = await sql(driver, 'db_all', "SELECT value FROM settings WHERE key = 'business'");
  assert.equal(JSON.parse(saved[0].value).country, 'GB');
  await shot(driver, 'Your business', 'window-business');
  // The preview is in the invoices section.
  assert.ok(await pressButton(driver, 'Invoices and email'));
  await until('the logo in the preview', () => driver.executeScript("return !!document.querySelector('.paper img')"));

  await shot(driver, 'Invoice look', 'window-invoices');
  assert.ok(await pressButton(driver, 'Time tracking'));
  await shot(driver, 'Time and formats', 'window-time');
});

// The settings page's forms and cards in the built app on the browser platform: the logo through
// the file chooser, the colour swatches, the invoice title check and the wording reset.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { serveBuiltPage, seed, basics } from './timesheet-page.mjs';

let site;
let context;
let page;
const errors = [];

const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');
const toast = (text) => page.locator('.toast', { hasText: text }).first();
const shot = (name) => (process.env.TOLVAR_SHOTS ? page.screenshot({ path: join(process.env.TOLVAR_SHOTS, `${name}.png`), fullPage: true }) : null);

/** A setting as stored in the browser's database image, once it equals `expected` (the image is written shortly after a change). */
async function storedSoon(key, expected) {
  let value;
  for (let i = 0; i < 40; i += 1) {
    value = await page.evaluate(async ([url, k]) => {
      const { createBrowserPlatform } = await import(url);
      const p = await createBrowserPlatform();
      const rows = await p.db.all('select value from settings where key = ?', [k]);
      return rows[0] ? JSON.parse(rows[0].value) : undefined;
    }, [site.adapterUrl, key]);
    try {
      assert.deepEqual(value, expected);
      return;
    } catch {
      await page.waitForTimeout(250);
    }
  }
  assert.deepEqual(value, expected, `setting ${key}`);
}

before(async () => {
  site = await serveBuiltPage();
  context = await site.browser();
  page = context.pages()[0] ?? (await context.newPage());
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.goto(`${site.origin}/`);
  await page.waitForSelector('#app > *');
  await seed(page, site.adapterUrl, [
    ...basics,
    ["INSERT INTO settings (key, value) VALUES ('invoiceLook', '{\"accent\":\"#1e8466\"}'), ('invoiceLabels', '{\"billTo\":\"Client\"}')"],
  ]);
  await page.getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('heading', { name: 'Your business' }).waitFor();
});

after(async () => {
  await context?.close();
  await site?.close();
});

test('a logo is copied in as it is chosen and shows in the preview once saved', async () => {
  const preview = page.getByRole('region', { name: 'Preview of the invoice look' });
  let chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Add a logo' }).click();
  await (await chooser).setFiles({ name: 'Mark.PNG', mimeType: 'image/png', buffer: png });
  await page.getByText('logo.png', { exact: true }).waitFor();
  assert.equal(await preview.locator('img').count(), 0, 'the unsaved logo is not in the preview yet');
  await page.getByRole('button', { name: 'Save business details' }).click();
  await toast('Business details saved').waitFor();
  await preview.locator('img').waitFor();
  await shot('settings-business');

  chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Replace logo' }).click();
  await (await chooser).setFiles({ name: 'photo.jpeg', mimeType: 'image/jpeg', buffer: png });
  await page.getByText('logo.jpg', { exact: true }).waitFor();
  await page.getByRole('button', { name: 'Save business details' }).click();
  await storedSoon('business', { name: '', address: '', email: '', phone: '', taxId: '', logoPath: 'Documents/Tolvar/logo.jpg', currency: 'USD' });
});

test('a stored lower-case colour checks its swatch; a blank title is refused and a padded one trimmed', async () => {
  const colours = page.getByRole('radiogroup', { name: 'Invoice colour' });
  assert.equal(await colours.getByRole('radio', { name: 'Mint' }).getAttribute('aria-checked'), 'true');
  assert.equal(await colours.getByRole('radio', { checked: true }).count(), 1);

  const title = page.getByLabel('Invoice title');
  await title.fill('   ');
  await page.getByRole('button', { name: 'Save invoice look' }).click();
  await toast('Give invoices a title, like INVOICE.').waitFor();
  await colours.getByRole('radio', { name: 'Plum' }).click();
  assert.equal(await colours.getByRole('radio', { name: 'Plum' }).getAttribute('aria-checked'), 'true');
  await title.fill('  TAX INVOICE ');
  await page.getByRole('button', { name: 'Save invoice look' }).click();
  await toast('Invoice look saved').waitFor();
  await storedSoon('invoiceLook', { accent: '#6B2D5C', title: 'TAX INVOICE' });
  await shot('settings-invoices');
});

test('resetting the wording stores nothing of its own and shows the defaults', async () => {
  const billTo = page.getByLabel('Label for Bill to');
  assert.equal(await billTo.inputValue(), 'Client');
  const card = page.locator('form', { hasText: 'Invoice wording' });
  await card.getByRole('button', { name: 'Reset to default' }).click();
  await toast('Labels reset').waitFor();
  await page.waitForFunction(() => document.querySelector('[aria-label="Label for Bill to"]')?.value === 'Bill to');
  await storedSoon('invoiceLabels', {});
  await shot('settings-time');
  assert.deepEqual(errors, []);
});

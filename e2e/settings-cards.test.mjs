// The settings page's forms and cards in the built app on the browser platform: the logo through
// the file chooser, the colour swatches, the invoice title check, the wording reset, the e-mail
// mode without an account, a feature switch, the task list, the cost question and a paused repeat.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { serveBuiltPage, seed, basics } from './timesheet-page.mjs';
import { toastTitled } from './fixture-page.mjs';

let site;
let context;
let page;
const errors = [];

const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');
const toast = (title) => toastTitled(page, title);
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
  // The system's locale offers the business's country.
  context = await site.browser({ locale: 'en-US' });
  page = context.pages()[0] ?? (await context.newPage());
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.goto(`${site.origin}/`);
  await page.waitForSelector('#app > *');
  await seed(page, site.adapterUrl, [
    ...basics,
    ["INSERT INTO settings (key, value) VALUES ('invoiceLook', '{\"accent\":\"#1e8466\"}'), ('invoiceLabels', '{\"billTo\":\"Client\"}'), " +
      "('emailSending', '{\"mode\":\"tolvar\"}')"],
    ["INSERT INTO repeat_entries (project_id, task_id, seconds, frequency, starts_on, made_through) VALUES (1, 101, 3600, 'weekly', '2026-01-05', '2099-01-01')"],
  ]);
  await page.getByRole('button', { name: 'Settings' }).click();
  await openSection('Your business');
  await page.getByRole('heading', { name: 'Your business' }).waitFor();
});

/** The settings page shows one section at a time. */
async function openSection(label) {
  await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: label, exact: true }).click();
}

after(async () => {
  await context?.close();
  await site?.close();
});

test('a logo is copied in as it is chosen and shows in the preview once saved', async () => {
  // The preview is in the invoices section, the business form in its own.
  const preview = page.getByRole('region', { name: 'Preview of the invoice look' });
  await openSection('Invoices and email');
  await preview.waitFor();
  assert.equal(await preview.locator('img').count(), 0, 'no logo in the preview before one is saved');
  await openSection('Your business');
  let chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Add a logo' }).click();
  await (await chooser).setFiles({ name: 'Mark.PNG', mimeType: 'image/png', buffer: png });
  await page.getByText('logo.png', { exact: true }).waitFor();
  await page.getByRole('button', { name: 'Save business details' }).click();
  await toast('Business details saved').waitFor();
  await shot('settings-business');
  await openSection('Invoices and email');
  await preview.locator('img').waitFor();
  await openSection('Your business');

  chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Replace logo' }).click();
  await (await chooser).setFiles({ name: 'photo.jpeg', mimeType: 'image/jpeg', buffer: png });
  await page.getByText('logo.jpg', { exact: true }).waitFor();
  await page.getByRole('button', { name: 'Save business details' }).click();
  await storedSoon('business', {
    name: '', address: '', email: '', phone: '', taxId: '', logoPath: 'Documents/Tolvar/logo.jpg', currency: 'USD', country: 'US',
  });
});

test("the business's country: the locale's offered until one is chosen, stored with the details", async () => {
  await openSection('Your business');
  const country = page.getByRole('combobox', { name: 'Business country' });
  // The first save above stored the locale's offer, though the user never chose a country.
  assert.equal(await country.inputValue(), 'United States');
  await country.click();
  assert.equal(await page.getByRole('listbox', { name: 'Business country' }).getByRole('option').count(), 249);
  await country.fill('germ');
  await country.press('Enter');
  assert.equal(await country.inputValue(), 'Germany');
  await page.getByRole('button', { name: 'Save business details' }).click();
  await storedSoon('business', {
    name: '', address: '', email: '', phone: '', taxId: '', logoPath: 'Documents/Tolvar/logo.jpg', currency: 'USD', country: 'DE',
  });
  await shot('settings-business-country');
});

test('a stored lower-case colour checks its swatch; a blank title is refused and a padded one trimmed', async () => {
  await openSection('Invoices and email');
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
});

test('a stored "tolvar" mode without an account reads as the mail app; a feature switch hides its page', async () => {
  const modes = page.getByRole('group', { name: 'How invoice emails are sent' });
  assert.equal(await modes.getByRole('button', { name: 'My mail app' }).getAttribute('aria-pressed'), 'true');
  await page.getByText('Tolvar saves the PDF and opens a draft in your own mail app').waitFor();

  await openSection('Features');
  const sidebarExpenses = page.locator('nav, aside').getByRole('button', { name: 'Expenses', exact: true });
  await sidebarExpenses.first().waitFor();
  await page.getByRole('switch', { name: 'Show Expenses' }).click();
  await sidebarExpenses.first().waitFor({ state: 'detached' });
  await storedSoon('modules', { expenses: false, estimates: true, retainers: true, recurring: true });
  await page.getByRole('switch', { name: 'Show Expenses' }).click();
  await sidebarExpenses.first().waitFor();
});

test('tasks: a name differing only in case is refused and kept; archive and unarchive', async () => {
  await openSection('Tasks and categories');
  const box = page.getByLabel('New tasks');
  await box.fill('Research');
  await box.press('Enter');
  await toast('Task added').waitFor();
  assert.equal(await box.inputValue(), '');
  await box.fill('RESEARCH');
  await box.press('Enter');
  await toast("There's already a task called Research.").waitFor();
  assert.equal(await box.inputValue(), 'RESEARCH');

  await page.getByRole('button', { name: 'Archive Research' }).click();
  await toast('Task archived').waitFor();
  await page.getByRole('button', { name: /^Show archived tasks \(\d+\)$/ }).click();
  await page.getByRole('button', { name: 'Unarchive Research' }).click();
  await toast('Task unarchived').waitFor();
  await page.getByRole('button', { name: 'Archive Research' }).waitFor();
});

test('cancelling "Apply to past time" stores nothing; a paused repeat keeps its row', async () => {
  await openSection('Time tracking');
  const cost = page.getByLabel('Cost per hour');
  await cost.fill('40');
  await page.getByRole('button', { name: 'Apply to past time' }).click();
  const dialog = page.getByRole('dialog', { name: 'Use this cost for all past time?' });
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await dialog.waitFor({ state: 'detached' });
  await cost.fill('-5');
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await toast('The cost per hour should be an amount, like 40.').waitFor();
  await storedSoon('costRateCents', undefined);

  const repeat = page.getByRole('switch', { name: 'Repeat Website' });
  assert.equal(await repeat.getAttribute('aria-checked'), 'true');
  await repeat.click();
  await page.waitForFunction(() => document.querySelector('[aria-label="Repeat Website"]')?.getAttribute('aria-checked') === 'false');
  assert.equal(await page.getByRole('button', { name: 'Stop repeating' }).count(), 1);
  await shot('settings-time');
  assert.deepEqual(errors, []);
});

// The Integrations section of the built page on the browser platform: the export folder
// switched on without a folder, brought up to date after a change, the accounting files read
// back through "Show in folder", and a team member's computer keeping to the calendars.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { basics, entry, serveBuiltPage, seed } from './timesheet-page.mjs';

const NOW = new Date(2026, 11, 16, 10, 0);

let site;
let context;
let page;
const problems = [];

before(async () => {
  site = await serveBuiltPage();
  context = await site.browser();
  page = context.pages()[0] ?? (await context.newPage());
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await page.clock.setFixedTime(NOW);
  await page.goto(`${site.origin}/`);
  await page.waitForSelector('#app > *');
  await seed(page, site.adapterUrl, [
    ["insert into settings(key, value) values ('welcomeDone', 'true')"],
    ...basics,
    entry('2026-11-10', 3600, 'Plan'),
    ["insert into invoices(id, client_id, number, issue_date, due_date, currency, state) values (1, 1, 'INV-0001', '2026-11-02', '2026-12-02', 'USD', 'open')"],
    ["insert into invoice_lines(invoice_id, kind, description, quantity, unit_cents, amount_cents) values (1, 'Service', 'Work', 2, 25000, 50000)"],
  ]);
});

after(async () => {
  await context?.close();
  await site?.close();
});

const toast = (title) => page.locator('.toast', { has: page.locator('b', { hasText: title }) }).last();
const exportCard = () => page.locator('.card', { hasText: 'Automatic export for Zapier' });

async function openSettings() {
  await page.click('.nav[title="Settings"]');
  await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: 'Features', exact: true }).click();
  await page.locator('h2', { hasText: 'Integrations' }).waitFor();
}

test('the export folder: on without a folder, then kept up to date after a change', async () => {
  await openSettings();
  await exportCard().getByRole('button', { name: 'Choose folder' }).waitFor();
  await exportCard().getByRole('switch', { name: 'Automatic export' }).click();
  await toast('Automatic export is on').waitFor();
  assert.equal(await exportCard().getByRole('switch', { name: 'Automatic export' }).getAttribute('aria-checked'), 'true');
  await exportCard().getByText('4 files · updated').waitFor();
  await exportCard().getByRole('button', { name: 'Change folder' }).waitFor();

  // A running timer is a new entry: only the time file changes.
  await page.click('.nav[title="Timesheet"]');
  await page.locator('#content').getByRole('button', { name: 'Track time' }).click();
  await page.getByRole('textbox', { name: 'Notes' }).fill('Call');
  await page.getByRole('button', { name: 'Start timer' }).click();
  await page.getByRole('button', { name: 'Stop timer' }).waitFor();
  await openSettings();
  await exportCard().getByRole('button', { name: 'Update files now' }).click();
  await toast('Updated 1 file').waitFor();
  await exportCard().getByRole('button', { name: 'Update files now' }).click();
  await toast('Everything was already up to date').waitFor();
});

test('the accounting files, read back through "Show in folder"', async () => {
  await page.locator('.card', { hasText: 'QuickBooks and Xero' }).getByRole('button', { name: 'Export for accounting' }).click();
  const box = page.locator('[role="dialog"][aria-label="Export for accounting"]');
  await box.locator('select[aria-label="Format"]').selectOption('xero');
  await box.getByText('In Xero, import the contacts file first').waitFor();
  assert.equal(await box.locator('select[aria-label="Dates"]').inputValue(), 'last_month');
  await box.getByRole('button', { name: 'Save files' }).click();
  const saved = toast('Saved 3 files');
  await saved.waitFor();
  await box.waitFor({ state: 'detached' });
  const [file] = await Promise.all([page.waitForEvent('download'), saved.getByRole('button', { name: 'Show in folder' }).click()]);
  assert.equal(file.suggestedFilename(), 'xero-contacts.csv');
  assert.equal(
    readFileSync(await file.path(), 'utf8'),
    '\uFEFF*ContactName,EmailAddress,FirstName,LastName,POAddressLine1,POAddressLine2,POAddressLine3,POAddressLine4,PhoneNumber,DefaultCurrency\r\n' +
      'Acme,,,,,,,,,USD\r\n',
  );
});

test('a team member sees only the calendars', async () => {
  await seed(page, site.adapterUrl, [["insert into settings(key, value) values ('teamRole', '\"member\"')"]]);
  await openSettings();
  await page.locator('.card', { hasText: 'Calendars' }).getByRole('button', { name: 'Add a calendar link' }).waitFor();
  const section = page.locator('.integrations');
  for (const title of ['QuickBooks and Xero', 'Gusto payroll', 'Automatic export for Zapier']) {
    assert.equal(await section.locator('.card', { hasText: title }).count(), 0, title);
  }
  assert.deepEqual(problems, []);
});

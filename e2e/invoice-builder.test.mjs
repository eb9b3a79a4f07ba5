// The invoice builder in headless Chromium on the browser platform, with the clock fixed on
// 16 March 2026: a client with 1:30 of time and a mileage expense, the live preview, the checks,
// the leave question, a repeating invoice, and a month later the copy the start-up jobs make.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium } from './chromium.mjs';
import { assertPreviewLabel, serveFixturePage } from './fixture-page.mjs';
import { readImage } from './built-page.mjs';
import { until } from './wait.mjs';

let fixture;
let context;
let profile;
let page;
let errors = [];

before(async () => {
  fixture = await serveFixturePage({ entry: 'src/fixtures/invoicing/builder-fixture.tsx', name: 'builder', title: 'Builder fixture' });
  profile = mkdtempSync(join(tmpdir(), 'tolvar-builder-profile-'));
  context = await launchChromium(profile);
  page = context.pages()[0] ?? (await context.newPage());
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.clock.setFixedTime(new Date(2026, 2, 16, 10, 0));
});

after(async () => {
  await context?.close();
  await fixture?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

const toast = (text) => page.locator('.toast', { hasText: text }).first();
const shot = (name) => (process.env.TOLVAR_SHOTS ? page.screenshot({ path: join(process.env.TOLVAR_SHOTS, `${name}.png`), fullPage: true }) : null);
const route = async () => JSON.parse(await page.locator('#route').textContent());

test('building a repeating invoice from tracked time and an expense, and its copy a month later', async () => {
  await page.setViewportSize({ width: 1280, height: 1000 });
  await page.emulateMedia({ reducedMotion: 'reduce', colorScheme: 'light' });
  await page.goto(`${fixture.origin}/builder.html`);
  await page.getByText('Hours to bill').waitFor();
  await page.getByText('1 of 1 selected').waitFor();

  const expenses = page.locator('section', { hasText: 'Expenses to bill' });
  assert.match(await expenses.textContent(), /Mileage · Website/);
  const preview = page.getByRole('document', { name: 'Invoice preview' });
  const rows = await preview.locator('tbody tr td:first-child').allTextContents();
  assert.ok(rows.some((r) => r.startsWith('Expense · Mileage')), `preview lines: ${rows.join(' | ')}`);
  await shot('builder-new');
  await assertPreviewLabel(page, 'INV-0001');

  const create = page.getByRole('button', { name: 'Create invoice' });
  const send = page.getByRole('button', { name: 'Create and send by email' });
  await page.getByLabel('Tax rate', { exact: true }).pressSequentially('120');
  await shot('builder-tax');
  assert.equal(await page.getByRole('alert').textContent(), 'Tax rates are percentages from 0 to 100, like 20 or 8.875.');
  assert.equal(await create.isDisabled(), true);
  assert.equal(await send.isDisabled(), true);
  await page.getByLabel('Tax rate', { exact: true }).fill('');
  await page.getByRole('alert').waitFor({ state: 'detached' });
  assert.equal(await create.isDisabled(), false);

  await page.getByRole('button', { name: 'Back to invoices' }).click();
  await page.getByText('Leave without saving?').waitFor();
  await page.getByRole('button', { name: 'Stay' }).click();
  assert.equal((await route()).name, 'invoice-new');

  await page.getByLabel('Repeat').selectOption({ label: 'Every month' });
  await create.click();
  await toast('Invoice created').waitFor();
  const landed = await route();
  assert.equal(landed.name, 'invoice');
  assert.equal(typeof landed.params.id, 'number');
  // A month on, a reload: the start-up jobs make the copy of the schedule's next day. The page
  // stores its database a moment after a change, and a reload before that would lose the invoice.
  await until('the stored database to hold the invoice', async () => Buffer.from((await readImage(page)) ?? []).includes('INV-0001'));
  await page.clock.setFixedTime(new Date(2026, 3, 16, 10, 0));
  await page.goto(`${fixture.origin}/builder.html?keep`);
  await toast('Made 1 recurring invoice draft').waitFor();
  assert.match(await toast('Made 1 recurring invoice draft').textContent(), /Check it and send it when you are ready\./);
  await toast('Made 1 recurring invoice draft').getByRole('button', { name: 'Open invoices' }).waitFor();
  assert.deepEqual(errors, []);
});

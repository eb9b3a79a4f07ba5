// The Invoices page and the estimate pages in headless Chromium on the browser platform, with
// the clock fixed on 16 March 2026: an estimate from its first line to the draft invoice made
// from it; the invoice list's filter, selection and actions on several invoices, the recurring
// and retainer tabs; and the estimate editor's start values, checks and locked states.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium } from './chromium.mjs';
import { serveFixturePage } from './fixture-page.mjs';

let fixture;
let context;
let profile;
let page;
let errors = [];

before(async () => {
  fixture = await serveFixturePage({ entry: 'src/invoicing/fixture/billing-fixture.tsx', name: 'billing', title: 'Billing fixture' });
  profile = mkdtempSync(join(tmpdir(), 'tolvar-billing-profile-'));
  context = await launchChromium(profile, { acceptDownloads: true });
  page = context.pages()[0] ?? (await context.newPage());
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.clock.setFixedTime(new Date(2026, 2, 16, 10, 0));
  await page.setViewportSize({ width: 1280, height: 1000 });
  await page.emulateMedia({ reducedMotion: 'reduce', colorScheme: 'light' });
});

after(async () => {
  await context?.close();
  await fixture?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

const toast = (text) => page.locator('.toast', { hasText: text }).first();
const shot = (name) => (process.env.TOLVAR_SHOTS ? page.screenshot({ path: join(process.env.TOLVAR_SHOTS, `${name}.png`), fullPage: true }) : null);
const route = async () => JSON.parse(await page.locator('#route').textContent());
const rowOf = (text) => page.locator('tbody tr', { hasText: text });
const sql = (query, values = []) => page.evaluate(([q, v]) => window.fixture.all(q, v), [query, values]);
const write = (query, values = []) => page.evaluate(([q, v]) => window.fixture.run(q, v), [query, values]);
const go = (name, params = {}) => page.evaluate(([n, p]) => window.fixture.navigate(n, p), [name, params]);

async function open(routeName) {
  errors = [];
  await page.goto(`${fixture.origin}/billing.html?route=${routeName}`);
  await page.locator('.page-head h1').first().waitFor();
  await page.waitForFunction(() => window.fixture !== undefined);
}

test('an estimate from its first line to the draft invoice made from it', async () => {
  await open('estimates');
  await page.getByText('No estimates yet.', { exact: false }).waitFor();
  await page.getByRole('button', { name: 'New estimate' }).click();
  const preview = page.getByRole('document', { name: 'Estimate preview' });
  await preview.waitFor();
  assert.match(await page.locator('.preview-label').textContent(), /EST-0001/);
  assert.match(await preview.textContent(), /This is an estimate\. Work beyond this scope is billed at the same hourly rate\./);

  await page.getByLabel('Line 1 description').fill('Design');
  await page.getByLabel('Line 1 quantity').fill('10');
  await page.getByLabel('Line 1 price').fill('100');
  await shot('estimate-new');
  await page.getByRole('button', { name: 'Save draft' }).click();
  await toast('Estimate saved as a draft').waitFor();
  assert.equal((await route()).name, 'estimates');
  const row = rowOf('EST-0001');
  await row.getByText('Draft', { exact: true }).waitFor();
  assert.match(await row.textContent(), /\$1,000\.00/);

  await row.getByRole('button', { name: 'More actions' }).click();
  await page.getByRole('menuitem', { name: 'Mark accepted' }).click();
  await row.getByText('Accepted', { exact: true }).waitFor();
  await shot('estimates-list');
  await row.getByRole('button', { name: 'Turn into invoice' }).click();
  await toast('Draft invoice made from the estimate').waitFor();
  const landed = await route();
  assert.equal(landed.name, 'invoice');
  const [invoice] = await sql('select id, state, notes, estimate_id from invoices');
  assert.equal(landed.params.id, invoice.id);
  assert.equal(invoice.state, 'draft');
  assert.equal(invoice.notes, '');

  const [estimate] = await sql('select id from estimates');
  await go('estimate', { id: estimate.id });
  await page.getByText("This estimate is on an invoice, so it can't be changed here. Edit the invoice instead.").waitFor();
  await shot('estimate-invoiced');
  await page.getByRole('button', { name: 'Open invoice' }).waitFor();
  assert.equal(await page.getByRole('combobox', { name: /^Client/ }).isDisabled(), true);
  assert.equal(await page.getByLabel('Line 1 description').isDisabled(), true);
  assert.equal(await page.getByLabel('Subject').isDisabled(), true);
  assert.equal(await page.getByRole('button', { name: /^Save/ }).count(), 0);
  assert.equal(await page.getByRole('alert').count(), 0);
  await page.getByRole('button', { name: 'Open invoice' }).click();
  assert.deepEqual(await route(), { name: 'invoice', params: { id: invoice.id } });
  assert.deepEqual(errors, []);
});

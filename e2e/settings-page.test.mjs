// The settings page's sections in the built app on the browser platform: one pane at a time,
// theme and background, the data section's export, and About without the desktop's cards.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { serveBuiltPage, seed, basics, waitForStored } from './timesheet-page.mjs';
import { toastTitled } from './fixture-page.mjs';

let site;
let context;
let page;
const errors = [];

const toast = (title) => toastTitled(page, title);
const nav = () => page.getByRole('navigation', { name: 'Settings sections' });
const open = (label) => nav().getByRole('button', { name: label, exact: true }).click();
const shot = (name) => (process.env.TOLVAR_SHOTS ? page.screenshot({ path: join(process.env.TOLVAR_SHOTS, `${name}.png`), fullPage: true }) : null);

before(async () => {
  site = await serveBuiltPage();
  context = await site.browser();
  page = context.pages()[0] ?? (await context.newPage());
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.goto(`${site.origin}/`);
  await page.waitForSelector('#app > *');
  await seed(page, site.adapterUrl, [["INSERT INTO settings (key, value) VALUES ('welcomeDone', 'true')"], ...basics]);
  await page.getByRole('button', { name: 'Settings' }).click();
  await nav().waitFor();
});

after(async () => {
  await context?.close();
  await site?.close();
});

test('the browser gets every section but Team, General first; Dusk brings the background card', async () => {
  const labels = await nav().getByRole('button').allTextContents();
  assert.deepEqual(labels, ['General', 'Time tracking', 'Your business', 'Invoices and email', 'Tasks and categories', 'Features', 'Your data', 'About']);
  assert.equal(await nav().locator('[aria-current="page"]').textContent(), 'General');
  await page.getByRole('heading', { name: 'Appearance' }).waitFor();
  assert.equal(await page.getByRole('heading', { name: 'Your business' }).count(), 0, 'one section at a time');

  const theme = page.getByRole('group', { name: 'Theme' });
  assert.equal(await page.getByText('Background', { exact: true }).count(), 0);
  await theme.getByRole('button', { name: 'Dusk' }).click();
  await waitForStored(page, site.adapterUrl, "SELECT 1 FROM settings WHERE key = 'theme' AND value = '\"dark\"'");
  await page.getByRole('group', { name: 'Background' }).getByRole('button', { name: 'Still sky' }).click();
  await waitForStored(page, site.adapterUrl, "SELECT 1 FROM settings WHERE key = 'backdrop' AND value = '\"still\"'");
  await shot('settings-general-dusk');
  await theme.getByRole('button', { name: 'Light' }).click();
  await page.getByRole('group', { name: 'Background' }).waitFor({ state: 'detached' });
  await shot('settings-general');
});

test('your data: the store described, and the export saved with its count', async () => {
  await open('Your data');
  await page.getByText('Browser storage (development mode)').waitFor();
  await page.getByRole('button', { name: 'Export all data' }).click();
  const saved = toast(/^Saved \d+ files$/);
  await saved.waitFor();
  assert.match(await saved.textContent(), /Saved \d+ files.*\/Export/);
  await shot('settings-data');
});

test('about: only the version and bug-report cards, and the plans', async () => {
  await open('About');
  await page.getByRole('heading', { name: 'About Tolvar' }).waitFor();
  await page.getByText('Version 1.0.2').waitFor();
  assert.equal(await page.getByRole('button', { name: 'Check for updates' }).count(), 0);
  assert.equal(await page.getByRole('switch', { name: 'Tell me about new versions' }).count(), 0);
  await page.getByRole('button', { name: 'Report a bug' }).waitFor();
  assert.equal(await page.locator('.pill.planned').count(), 4);
  await shot('settings-about');
  for (const label of ['Time tracking', 'Your business', 'Invoices and email', 'Tasks and categories', 'Features']) {
    await open(label);
    assert.equal(await nav().locator('[aria-current="page"]').textContent(), label);
    await shot(`settings-${label.toLowerCase().replaceAll(' ', '-')}`);
  }
  assert.deepEqual(errors, []);
});

// The first start on the browser platform: the welcome page's start screen,
// an empty start that is remembered, and a Harvest import against the double,
// Harvest's addresses sent to it through the browser's request routing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { launchChromium } from './chromium.mjs';
import { CSP, readImage, serveBuiltPage } from './built-page.mjs';
import { HARVEST_API_ORIGIN, HARVEST_ID_ORIGIN, startHarvestDouble } from './harvest-double.mjs';

const webDir = fileURLToPath(new URL('../web/', import.meta.url));
const require = createRequire(join(webDir, 'package.json'));
const initSqlJs = require('sql.js');

let built;
let harvest;
let context;
let profile;

before(async () => {
  const csp = CSP.replace("connect-src 'self'", `connect-src 'self' ${HARVEST_API_ORIGIN} ${HARVEST_ID_ORIGIN}`);
  built = await serveBuiltPage({ csp });
  harvest = await startHarvestDouble();
  profile = mkdtempSync(join(tmpdir(), 'tolvar-welcome-'));
  context = await launchChromium(profile, { viewport: { width: 1200, height: 800 } });
  for (const origin of [HARVEST_API_ORIGIN, HARVEST_ID_ORIGIN]) {
    await context.route(`${origin}/**`, async (route) => {
      const request = route.request();
      const response = await route.fetch({ url: harvest.origin + request.url().slice(origin.length) });
      await route.fulfill({ response });
    });
  }
});

after(async () => {
  await context?.close();
  await harvest?.close();
  await built?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

async function settingsOf(page) {
  const SQL = await initSqlJs();
  const db = new SQL.Database(new Uint8Array(await readImage(page)));
  const rows = db.exec('select key, value from settings')[0]?.values ?? [];
  db.close();
  return Object.fromEntries(rows);
}

/** The stored settings once `ready` holds of them (the browser store writes 300 ms after a change), else as they are. */
async function settingsWhen(page, ready) {
  for (let tries = 0; tries < 300; tries += 1) {
    const stored = await settingsOf(page).catch(() => null);
    if (stored && ready(stored)) return stored;
    await page.waitForTimeout(100);
  }
  return settingsOf(page);
}

/** A fresh page on a new, empty store. */
async function freshPage() {
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await page.goto(built.origin + '/');
  await page.evaluate(() => indexedDB.deleteDatabase('tolvar-dev'));
  await page.reload();
  return { page, problems };
}

test('start screen, a blank token, then an empty start that stays after a reload', async () => {
  const { page, problems } = await freshPage();
  const splash = page.locator('.opening');
  await splash.click();
  await splash.waitFor({ state: 'detached' });
  await page.getByRole('heading', { name: 'Welcome to Tolvar' }).waitFor();
  await page.getByText('Bring your clients, projects, hours and invoices over from Harvest in one go').waitFor();
  // The browser platform has neither the other PC nor the restore card.
  assert.equal(await page.getByText('Connect to Tolvar on another PC').count(), 0);
  assert.equal(await page.getByText('Sign in to your Tolvar account').count(), 1);

  const before = harvest.requests.length;
  await page.getByLabel('Harvest personal access token').fill('   ');
  await page.getByRole('button', { name: 'Bring my Harvest data' }).click();
  await page.getByRole('alert').filter({ hasText: 'Paste your Harvest token first.' }).waitFor();
  assert.equal(harvest.requests.length, before, 'no request for a blank token');

  await page.getByRole('button', { name: 'Start with an empty timesheet' }).click();
  await page.locator('main#content h1').filter({ hasText: 'Timesheet' }).waitFor();
  const stored = await settingsWhen(page, (s) => s.welcomeDone === 'true' && s.firstTips === '"done"');
  assert.equal(stored.welcomeDone, 'true');
  // "pending" asked for the tour, and the tour marks itself offered once the timesheet shows it.
  assert.equal(stored.firstTips, '"done"');
  await page.reload();
  await page.locator('main#content h1').filter({ hasText: 'Timesheet' }).waitFor();
  assert.equal(await page.locator('main.content.full').count(), 0);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a Harvest import of one account: acknowledgement, progress, summary, timesheet', async () => {
  harvest.seed({
    token: 'tok',
    accounts: [{ id: 7, name: 'Studio', product: 'harvest' }],
    user: { id: 1, first_name: 'Ann', last_name: 'Lee' },
    company: { name: 'Studio', week_start_day: 'Monday' },
    lists: {
      clients: [{ id: 11, name: 'Acme', is_active: true, currency: 'USD' }],
      contacts: [],
      projects: [],
      tasks: [],
      task_assignments: [],
      invoices: [],
      estimates: [],
      time_entries: [],
      expense_categories: [],
      expenses: [],
      users: [{ id: 1 }],
      'reports/uninvoiced': [],
    },
  });
  const { page, problems } = await freshPage();
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.reload();
  await page.getByLabel('Harvest personal access token').fill(' tok ');
  await page.getByRole('button', { name: 'Bring my Harvest data' }).click();
  await page.getByRole('heading', { name: 'Before we bring it over' }).waitFor();
  await page.getByText('Time off requests and balances.').waitFor();
  const start = page.getByRole('button', { name: 'Start the import' });
  assert.equal(await start.isDisabled(), true);
  await page.getByLabel("I've read what doesn't come across").check();
  await start.click();
  // The summary stands in the middle of the window with the welcome form's margins.
  const summary = page.locator('.summary');
  await summary.waitFor();
  for (const width of [1000, 1600]) {
    await page.setViewportSize({ width, height: 800 });
    const box = await summary.boundingBox();
    const right = width - (box.x + box.width);
    assert.ok(box.x >= 48 && right >= 48 && box.y >= 40, `${width} px: the summary's margins (${JSON.stringify(box)})`);
    assert.ok(Math.abs(box.x - right) <= 1, `${width} px: the summary is centred (${box.x} px left, ${right} px right)`);
  }
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.getByRole('button', { name: 'Open my timesheet' }).click();
  await page.locator('main#content h1').filter({ hasText: 'Timesheet' }).waitFor();
  const token = harvest.requestsTo('users/me', 'GET')[0]?.headers.authorization;
  assert.equal(token, 'Bearer tok');
  assert.equal((await settingsWhen(page, (s) => s.welcomeDone === 'true')).welcomeDone, 'true');
  assert.deepEqual(problems, []);
  await page.close();
});

test('a token rejected during the run leads back to the token with its text, the token kept', async () => {
  harvest.fault('clients', { status: 401 });
  const { page, problems } = await freshPage();
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.reload();
  await page.getByLabel('Harvest personal access token').fill('tok');
  await page.getByRole('button', { name: 'Bring my Harvest data' }).click();
  await page.getByLabel("I've read what doesn't come across").check();
  await page.getByRole('button', { name: 'Start the import' }).click();
  await page.getByRole('alert').filter({ hasText: 'Harvest rejected this token.' }).waitFor();
  await page.getByRole('heading', { name: 'Welcome to Tolvar' }).waitFor();
  assert.equal(await page.getByLabel('Harvest personal access token').inputValue(), 'tok');
  assert.deepEqual(problems, []);
  await page.close();
});

test('a stop during the run shows the notice and returns to the acknowledgement, the box still ticked', async () => {
  harvest.seed({
    token: 'tok',
    accounts: [{ id: 7, name: 'Studio', product: 'harvest' }],
    user: { id: 1 },
    company: { name: 'Studio' },
    lists: { clients: [1, 2, 3].map((id) => ({ id, name: `Client ${id}`, is_active: true })), contacts: [], invoices: [], users: [{ id: 1 }] },
  });
  harvest.pageSize = 2;
  // Holds the run on its second page of clients long enough to ask it to stop.
  harvest.fault('clients?page=2', { status: 429, retryAfter: '2' });
  const { page, problems } = await freshPage();
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.reload();
  await page.getByLabel('Harvest personal access token').fill('tok');
  await page.getByRole('button', { name: 'Bring my Harvest data' }).click();
  await page.getByLabel("I've read what doesn't come across").check();
  await page.getByRole('button', { name: 'Start the import' }).click();
  await page.getByText('2 / 3').waitFor();
  await page.getByRole('button', { name: 'Stop import' }).click();
  await page.getByRole('button', { name: 'Stopping after this batch…' }).waitFor();
  await page.locator('.toasts').getByText('Import stopped').first().waitFor();
  await page.getByRole('heading', { name: 'Before we bring it over' }).waitFor();
  assert.equal(await page.getByLabel("I've read what doesn't come across").isChecked(), true);
  assert.equal(harvest.requestsTo('projects', 'GET').length, 0, 'nothing read after the stop');
  harvest.pageSize = 100;
  assert.deepEqual(problems, []);
  await page.close();
});

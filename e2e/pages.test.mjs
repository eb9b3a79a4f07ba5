// The Clients, Projects and Project pages of the built page on the browser platform, served under
// the style policy with a nonce as the desktop program serves it, with the page's clock fixed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { launchChromium } from './chromium.mjs';
import { isDeepStrictEqual } from 'node:util';
import { leaveApp, readImage, serveBuiltPage, writeImage } from './built-page.mjs';
import { until } from './wait.mjs';

const webDir = fileURLToPath(new URL('../web/', import.meta.url));
const require = createRequire(join(webDir, 'package.json'));
const initSqlJs = require('sql.js');

// A Wednesday morning.
const NOW = new Date(2026, 2, 18, 10, 0);
const shots = process.env.TOLVAR_SHOTS ?? tmpdir();

let built;
let origin;
let SQL;
const profiles = [];

before(async () => {
  built = await serveBuiltPage();
  origin = built.origin;
  SQL = await initSqlJs({ locateFile: (f) => require.resolve(`sql.js/dist/${f}`) });
});

after(async () => {
  await built?.close();
  for (const profile of profiles) rmSync(profile, { recursive: true, force: true });
});

/** The rows of `sql` on the stored image, or null while there is none or it cannot answer yet. */
async function storedRows(page, sql) {
  const image = await readImage(page);
  if (image === null) return null;
  const db = new SQL.Database(new Uint8Array(image));
  try {
    return db.exec(sql)[0]?.values ?? [];
  } catch {
    return null;
  } finally {
    db.close();
  }
}

/** Waits until `sql` on the stored image answers `want`: the page saves 300 ms after a change. */
async function stored(page, sql, want) {
  let rows = null;
  await until(`the stored image to answer ${sql} with ${JSON.stringify(want)}`, async () => {
    rows = await storedRows(page, sql);
    return isDeepStrictEqual(rows, want);
  }).catch(() => {});
  assert.deepEqual(rows, want, `the stored image's answer to ${sql}`);
}

/**
 * Runs statements on the stored image and opens the page on it. The page's first image holds its
 * whole schema (it migrates before its first change); the app is left before the image is read,
 * so that no save of its own can land after the statements and take their place.
 */
async function seed(page, statements) {
  await until('the page to store its first image', () => readImage(page));
  await leaveApp(page, origin);
  const db = new SQL.Database(new Uint8Array(await readImage(page)));
  for (const s of statements) db.run(s);
  const image = Array.from(db.export());
  db.close();
  await writeImage(page, image);
  await page.goto(origin + '/');
  await page.waitForSelector('nav.side');
}

/** A new profile past the welcome, with the shell and its sidebar, and `statements` in its data. */
async function openApp(statements = []) {
  const profile = mkdtempSync(join(tmpdir(), 'tolvar-pages-'));
  profiles.push(profile);
  const context = await launchChromium(profile, { viewport: { width: 1280, height: 900 } });
  const page = context.pages()[0] ?? (await context.newPage());
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()}`));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => console.error(`policy: ${e.effectiveDirective} ${e.blockedURI}`));
  });
  await page.emulateMedia({ reducedMotion: 'reduce', colorScheme: 'light' });
  await page.clock.setFixedTime(NOW);
  await page.goto(origin + '/');
  await page.waitForSelector('main.content.full h1');
  await seed(page, ["insert into settings(key, value) values ('welcomeDone', 'true')", ...statements]);
  return { context, page, problems };
}

const heading = (page) => page.locator('main#content h1');
const dialog = (page, title) => page.locator(`[role="dialog"][aria-label="${title}"]`);
const lastToast = (page) => page.locator('.toast').last();
const card = (page, name) => page.locator('.card.client', { has: page.locator('.client-head b', { hasText: name }) });
const tabs = (page) => page.locator('[role="tab"]').allTextContents();

async function go(page, entry, title) {
  await page.click(`.nav[title="${entry}"]`);
  await heading(page).filter({ hasText: title }).waitFor();
}

test('a new client and its first project, on the Clients page and after a reload', async () => {
  const { context, page, problems } = await openApp();
  await go(page, 'Clients', 'Clients');
  await page.locator('.card.empty', { hasText: 'No clients yet. Add one to start tracking time for them.' }).waitFor();
  assert.equal(await page.locator('.page-head button', { hasText: 'New project' }).isDisabled(), true);

  await page.click('.page-head button:has-text("New client")');
  await dialog(page, 'New client').getByLabel('Client name').fill('Acme');
  await dialog(page, 'New client').locator('button', { hasText: 'Save client' }).click();
  await dialog(page, 'New client').waitFor({ state: 'detached' });
  assert.equal(await lastToast(page).locator('b').textContent(), 'Client added');
  const acme = card(page, 'Acme');
  await acme.waitFor();
  assert.match(await acme.locator('.client-foot').textContent(), /^Not yet invoiced \$0\.00/);
  assert.equal(await acme.locator('button', { hasText: 'New invoice' }).isDisabled(), true);
  await page.screenshot({ path: join(shots, 'tolvar-clients-new.png') });

  await page.click('[aria-label="More actions for Acme"]');
  await page.click('[role="menuitem"]:has-text("New project")');
  const d = dialog(page, 'New project');
  await d.getByLabel('Project name').fill('Website');
  await d.getByLabel('Hourly rate').fill('100');
  await d.locator('button', { hasText: 'Save project' }).click();
  await d.waitFor({ state: 'detached' });
  const toast = lastToast(page);
  assert.equal(await toast.locator('b').textContent(), 'Project added');
  assert.equal(await toast.locator('.muted').textContent(), 'Ready for your first hours.');
  const row = acme.locator('.prow', { hasText: 'Website' });
  assert.equal(await row.locator('.l').textContent(), 'Website$100.00/h');
  assert.equal(await row.getAttribute('title'), 'Open project');

  await toast.locator('button', { hasText: 'Track time' }).click();
  await heading(page).filter({ hasText: 'Timesheet' }).waitFor();

  await stored(page, 'select c.name, p.name from projects p join clients c on c.id = p.client_id', [['Acme', 'Website']]);
  await page.reload();
  await page.waitForSelector('nav.side');
  await go(page, 'Clients', 'Clients');
  await card(page, 'Acme').locator('.prow', { hasText: 'Website' }).waitFor();
  assert.deepEqual(await tabs(page), ['Active (1)', 'Archived (0)']);
  assert.deepEqual(problems, []);
  await context.close();
});

test('archiving clients: at once without active projects, after the question with them; the tab counts', async () => {
  const { context, page, problems } = await openApp([
    "insert into clients(id, name) values (1, 'Acme'), (2, 'Bolt'), (3, 'Cove')",
    "insert into projects(client_id, name, rate_cents) values (1, 'Website', 10000), (1, 'App', 12000), (3, 'Kiosk', null)",
    "update projects set archived = 1 where name = 'Kiosk'",
  ]);
  await go(page, 'Clients', 'Clients');
  await card(page, 'Acme').waitFor();
  assert.deepEqual(await tabs(page), ['Active (3)', 'Archived (0)']);

  // Bolt has no projects and Cove only an archived one: no question.
  for (const name of ['Bolt', 'Cove']) {
    await page.click(`[aria-label="More actions for ${name}"]`);
    await page.click('[role="menuitem"]:has-text("Archive")');
    await card(page, name).waitFor({ state: 'detached' });
    assert.equal(await lastToast(page).locator('b').textContent(), 'Client archived');
  }
  assert.deepEqual(await tabs(page), ['Active (1)', 'Archived (2)']);

  const archiveAcme = async () => {
    await page.click('[aria-label="More actions for Acme"]');
    await page.click('[role="menuitem"]:has-text("Archive")');
    const q = dialog(page, 'Archive Acme?');
    await q.waitFor();
    return q;
  };
  let q = await archiveAcme();
  assert.match(
    await q.textContent(),
    /Acme has 2 active projects\. Archiving the client archives them too and stops any timer on them\. Nothing is deleted\./,
  );
  await q.locator('button', { hasText: 'Cancel' }).click();
  await q.waitFor({ state: 'detached' });
  assert.deepEqual(await tabs(page), ['Active (1)', 'Archived (2)']);

  q = await archiveAcme();
  await q.locator('button', { hasText: 'Archive client and projects' }).click();
  await card(page, 'Acme').waitFor({ state: 'detached' });
  assert.deepEqual(await tabs(page), ['Active (0)', 'Archived (3)']);
  await page.locator('.card.empty', { hasText: 'No clients yet.' }).waitFor();

  await stored(page, 'select name, archived from projects order by id', [['Website', 2], ['App', 2], ['Kiosk', 1]]);
  await page.click('[role="tab"]:has-text("Archived")');
  const acme = card(page, 'Acme');
  assert.equal(await acme.locator('.prow .l').first().textContent(), 'App (archived)$120.00/h');
  assert.equal(await acme.locator('.contacts').count(), 0);
  await page.screenshot({ path: join(shots, 'tolvar-clients-archived.png') });
  await acme.locator('.client-foot button', { hasText: 'Unarchive' }).click();
  await acme.waitFor({ state: 'detached' });
  assert.equal(await lastToast(page).locator('b').textContent(), 'Client unarchived');
  assert.deepEqual(await tabs(page), ['Active (1)', 'Archived (2)']);
  await stored(page, 'select name, archived from projects order by id', [['Website', 0], ['App', 0], ['Kiosk', 1]]);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the Projects page without an active client, and a task added with both boxes off', async () => {
  const { context, page, problems } = await openApp(["insert into clients(name, archived) values ('Old', 1)"]);
  await go(page, 'Projects', 'Projects');
  const empty = page.locator('.card.empty', { hasText: 'Add a client first, then a project for them.' });
  await empty.waitFor();
  assert.equal(await page.locator('.page-head button', { hasText: 'New project' }).isDisabled(), true);
  assert.deepEqual(await tabs(page), ['Active (0)', 'Archived (0)', 'Tasks (5)']);

  await page.click('[role="tab"]:has-text("Tasks")');
  assert.equal(await page.locator('.page-head button', { hasText: 'New project' }).count(), 0);
  const name = page.getByLabel('New task name');
  assert.equal(await name.getAttribute('placeholder'), 'New task, like Research');
  await name.fill('Research');
  await page.getByLabel('Billable', { exact: true }).uncheck();
  await page.getByLabel('Add to new projects').uncheck();
  await page.click('button:has-text("Add task")');
  await page.locator('tr', { hasText: 'Research' }).waitFor();
  assert.equal(await lastToast(page).locator('b').textContent(), 'Task added');
  assert.equal(await name.inputValue(), '');
  assert.equal(await page.getByLabel('Billable', { exact: true }).isChecked(), false);
  assert.equal(await page.getByLabel('Research billable by default').getAttribute('aria-checked'), 'false');
  assert.equal(await page.getByLabel('Add Research to every new project').getAttribute('aria-checked'), 'false');
  assert.deepEqual(await tabs(page), ['Active (0)', 'Archived (0)', 'Tasks (6)']);

  // Switching one default leaves the other as it was.
  await page.getByLabel('Research billable by default').click();
  await page.waitForFunction(() => document.querySelector('[aria-label="Research billable by default"]')?.getAttribute('aria-checked') === 'true');
  await stored(page, "select billable_default, is_common from tasks where name = 'Research'", [[1, 0]]);
  await page.screenshot({ path: join(shots, 'tolvar-projects-tasks.png') });

  await page.click('[role="tab"]:has-text("Active")');
  await page.click('.card.empty button.link:has-text("Go to Clients")');
  await heading(page).filter({ hasText: 'Clients' }).waitFor();
  assert.deepEqual(problems, []);
  await context.close();
});

test('the Project page of a project without time or invoices', async () => {
  const { context, page, problems } = await openApp([
    "insert into clients(id, name) values (1, 'Acme')",
    "insert into projects(client_id, name, rate_cents) values (1, 'Website', 10000)",
  ]);
  await go(page, 'Projects', 'Projects');
  const row = page.locator('tr.click', { hasText: 'Website' });
  await row.waitFor();
  assert.deepEqual(await row.locator('td').allTextContents(), ['WebsiteTime and materials', 'None', '0 h', '', '–', '$0.00']);
  await row.click();
  await heading(page).filter({ hasText: 'Website' }).waitFor();
  assert.equal(await page.locator('.page-head .pill').first().textContent(), 'Time and materials');
  assert.equal(await page.locator('.page-head button', { hasText: 'Create invoice' }).isDisabled(), true);
  await page.locator('td.empty', { hasText: 'No time on this project yet.' }).waitFor();
  await page.locator('td.empty', { hasText: 'No invoices for this project yet.' }).waitFor();
  // The sidebar marks Projects for a project's page.
  assert.equal(await page.getAttribute('.nav[title="Projects"]', 'aria-current'), 'page');
  await page.screenshot({ path: join(shots, 'tolvar-project-empty.png'), fullPage: true });
  await page.click('[aria-label="Back to projects"]');
  await heading(page).filter({ hasText: 'Projects' }).waitFor();
  assert.deepEqual(problems, []);
  await context.close();
});

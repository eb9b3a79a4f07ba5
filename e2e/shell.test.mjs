// The application shell on the browser platform, against the built page: the
// first start on an empty store, the sidebar, the collapse state across a
// reload, and the start failure for data from a newer version. Served under a
// style policy with a nonce, as the desktop program serves it, so a style
// attribute written as markup would be refused and reported here.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { launchChromium } from './chromium.mjs';
import { readImage, serveBuiltPage, writeImage } from './built-page.mjs';

const webDir = fileURLToPath(new URL('../web/', import.meta.url));
const require = createRequire(join(webDir, 'package.json'));
const initSqlJs = require('sql.js');

let built;
let origin;
const profiles = [];

before(async () => {
  built = await serveBuiltPage();
  origin = built.origin;
});

after(async () => {
  await built?.close();
  for (const profile of profiles) rmSync(profile, { recursive: true, force: true });
});

/** A browser on a new, empty profile (an empty store) with a page that records policy violations and page errors. */
async function openPage() {
  const profile = mkdtempSync(join(tmpdir(), 'tolvar-shell-'));
  profiles.push(profile);
  const context = await launchChromium(profile, {
    viewport: { width: 1200, height: 800 },
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console: ${m.text()}`);
  });
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      console.error(`policy: ${e.effectiveDirective} ${e.blockedURI}`);
    });
  });
  return { context, page, problems };
}

test('an empty store opens the welcome route, full window, without the sidebar', async () => {
  const { context, page, problems } = await openPage();
  await page.goto(origin + '/');
  await page.waitForSelector('main.content.full h1');
  assert.equal(await page.textContent('main.content.full h1'), 'Welcome to Tolvar');
  assert.equal(await page.locator('nav.side').count(), 0);
  assert.equal(await page.locator('.toasts[role="status"][aria-live="polite"]').count(), 1);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the sidebar shows its groups, entries and counts, marks the current entry and navigates', async () => {
  const { context, page, problems } = await openPage();
  await page.goto(origin + '/');
  await page.waitForSelector('main.content.full h1');
  // Add a client through the database image the way a later start would find it.
  await seedAndReload(page, ["insert into clients(name) values ('Acme')", "insert into clients(name, archived) values ('Old', 1)"]);
  await page.waitForSelector('nav.side');
  assert.equal(await page.getAttribute('nav.side', 'aria-label'), 'Tolvar');
  const groups = await page.$$eval('nav.side .nav-section', (sections) =>
    sections.map((s) => [s.querySelector('.nav-group')?.textContent, [...s.querySelectorAll('.nav .lbl')].map((l) => l.textContent)]),
  );
  assert.deepEqual(groups, [
    ['Track', ['Timesheet', 'Expenses']],
    ['Organize', ['Clients', 'Projects']],
    ['Bill', ['Estimates', 'Invoices']],
    ['Review', ['Reports']],
  ]);
  // One active client: the archived one does not count.
  await page.waitForSelector('.nav[title="Clients"] .badge.num');
  assert.equal(await page.textContent('.nav[title="Clients"] .badge.num'), '1');
  assert.equal(await page.locator('.nav[title="Settings"]').count(), 1);
  assert.equal(await page.getAttribute('.nav[title="Timesheet"]', 'aria-current'), 'page');
  assert.equal(await page.textContent('.side-timer .lbl'), 'Track time');
  assert.equal(await page.textContent('.saved'), 'Saved on this PC');
  assert.equal(await page.textContent('main#content h1'), 'Timesheet');

  await page.click('.nav[title="Invoices"]');
  await page.waitForFunction(() => document.querySelector('main#content h1')?.textContent === 'Invoices');
  assert.equal(await page.getAttribute('.nav[title="Invoices"]', 'class'), 'nav on');
  assert.equal(await page.getAttribute('.nav[title="Timesheet"]', 'aria-current'), null);
  // Focus moves to the new page, its main area named by its heading, after a navigation from the sidebar.
  await page.waitForFunction(() => document.activeElement?.matches('main#content[aria-label="Invoices"]'));
  assert.deepEqual(problems, []);
  await context.close();
});

// A page change in one paint: every frame from the click on shows either the old page with the
// old highlight or the new page whole with its data and the new highlight; never a blank page, a
// heading alone, or a highlight ahead of its page.
test('a click on a sidebar page shows the new page once, with its data and its highlight', async () => {
  const { context, page, problems } = await openPage();
  await page.goto(origin + '/');
  await page.waitForSelector('main.content.full h1');
  await seedAndReload(page, ["insert into clients(name) values ('Acme')", "insert into clients(name) values ('Globex')"]);
  await page.waitForSelector('.nav[title="Clients"] .badge.num');
  await page.evaluate(() => {
    window.pageFrames = [];
    const frame = () => {
      const main = document.querySelector('main#content');
      window.pageFrames.push({
        heading: main?.querySelector('h1')?.textContent ?? null,
        cards: main?.querySelectorAll('.client-grid > *').length ?? 0,
        marked: document.querySelector('.nav.on')?.getAttribute('title') ?? null,
      });
      if (!window.stopFrames) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  await page.click('.nav[title="Clients"]');
  await page.waitForFunction(() => window.pageFrames.some((f) => f.heading === 'Clients'));
  // A few frames more, for a stage that would follow the first.
  await page.waitForFunction(() => window.pageFrames.length >= window.pageFrames.findIndex((f) => f.heading === 'Clients') + 10);
  const frames = await page.evaluate(() => ((window.stopFrames = true), window.pageFrames));
  const seen = [...new Set(frames.map((f) => JSON.stringify(f)))].map((f) => JSON.parse(f));
  assert.deepEqual(seen, [
    { heading: 'Timesheet', cards: 0, marked: 'Timesheet' },
    { heading: 'Clients', cards: 2, marked: 'Clients' },
  ]);
  assert.deepEqual(problems, []);
  await context.close();
});

// The page takes the focus a little after its heading draws; a Tab pressed in between wins.
test('focus follows a navigation from the sidebar to the page unless a Tab moved it on first', async () => {
  const { context, page, problems } = await openPage();
  await page.clock.install();
  await page.goto(origin + '/');
  await page.waitForSelector('main.content.full h1');
  await seedAndReload(page, ["insert into clients(name) values ('Acme')"]);
  await page.waitForSelector('main#content h1');
  const focused = () => page.evaluate(() => {
    const at = document.activeElement;
    return at?.matches('main#content') ? `page ${at.getAttribute('aria-label')}` : at?.closest('.side') ? 'sidebar' : at?.tagName;
  });
  // A Tab that goes on out of the page again keeps the focus out of it too.
  for (const [entry, keys, want] of [
    ['Invoices', 'Tab', 'sidebar'],
    ['Expenses', 'Tab, out', 'BODY'],
    ['Clients', '', 'page Clients'],
  ]) {
    // Timers and frames stand still: the navigation's effects wait for the clock.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await page.evaluate((title) => {
      const link = document.querySelector(`.nav[title="${title}"]`);
      link.focus();
      link.click();
    }, entry);
    // The navigation's effect has run, its wait for the heading not yet.
    await page.clock.runFor(20);
    if (keys) await page.keyboard.press('Tab');
    if (keys.endsWith('out')) await page.evaluate(() => document.activeElement.blur());
    await page.clock.runFor(200);
    await page.clock.resume();
    // The heading takes the focus as it is drawn, if it is to take it at all.
    await page.waitForFunction((title) => document.querySelector('main#content h1')?.textContent === title, entry);
    if (!keys) await page.waitForFunction(() => document.activeElement?.matches('main#content[aria-label]'));
    assert.equal(await focused(), want, entry);
  }
  assert.deepEqual(problems, []);
  await context.close();
});

test('the collapse state survives a reload; Ctrl+B flips it, Ctrl+Shift+B does not', async () => {
  const { context, page, problems } = await openPage();
  await page.goto(origin + '/');
  await page.waitForSelector('main.content.full h1');
  await seedAndReload(page, ["insert into clients(name) values ('Acme')"]);
  await page.waitForSelector('nav.side');
  assert.equal(await page.getAttribute('.side-toggle', 'aria-expanded'), 'true');
  await page.click('.side-toggle');
  assert.equal(await page.getAttribute('nav.side', 'class'), 'side collapsed');
  assert.equal(await page.getAttribute('.side-toggle', 'aria-label'), 'Expand sidebar');
  assert.equal(await page.getAttribute('.side-toggle', 'title'), 'Expand sidebar (Ctrl+B)');
  // The browser adapter writes its image a little after the last change.
  await storedWhen(page, (db) => setting(db, 'sideCollapsed') === 'true');
  await page.reload();
  await page.waitForSelector('nav.side');
  assert.equal(await page.getAttribute('nav.side', 'class'), 'side collapsed');

  await page.locator('body').focus();
  await page.keyboard.press('Control+Shift+B');
  assert.equal(await page.getAttribute('nav.side', 'class'), 'side collapsed');
  await page.keyboard.press('Control+b');
  assert.equal(await page.getAttribute('nav.side', 'class'), 'side');
  await storedWhen(page, (db) => setting(db, 'sideCollapsed') === 'false');
  await page.reload();
  await page.waitForSelector('nav.side');
  assert.equal(await page.getAttribute('nav.side', 'class'), 'side');
  assert.deepEqual(problems, []);
  await context.close();
});

test('a stored database from a newer version shows the start failure as text', async () => {
  const { context, page } = await openPage();
  await page.goto(origin + '/');
  await page.waitForSelector('main.content.full h1');
  const SQL = await initSqlJs({ locateFile: (f) => require.resolve(`sql.js/dist/${f}`) });
  const db = new SQL.Database();
  db.run('create table t(x)');
  db.run('PRAGMA user_version = 999');
  const image = Array.from(db.export());
  db.close();
  // Once the first start has stored its image, so that its own write cannot follow ours.
  await storedWhen(page, (stored) => setting(stored, 'business') !== undefined);
  await writeImage(page, image);
  await page.reload();
  await page.waitForSelector('#app h2');
  assert.equal(await page.textContent('#app h2'), "Tolvar couldn't start");
  assert.equal(
    await page.textContent('#app p'),
    'This data was saved by a newer version of Tolvar. Install the latest Tolvar to open it.',
  );
  // The screen's look is set through the DOM, so the style policy lets it through.
  assert.equal(await page.$eval('#app > div', (d) => getComputedStyle(d).paddingTop), '32px');
  assert.equal(await page.locator('nav.side').count(), 0);
  await context.close();
});

/**
 * Holds the responses for the page module `name` (its built chunk) until `release()`; `arrived`
 * settles with the request's address once the page has asked for it.
 */
async function holdModule(page, name) {
  let release;
  const released = new Promise((done) => (release = done));
  let asked;
  const arrived = new Promise((done) => (asked = done));
  await page.route(new RegExp(`/assets/${name}-[\\w-]+\\.js$`), async (route) => {
    asked(route.request().url());
    await released;
    await route.continue();
  });
  return { arrived, release };
}

// A page's first drawing is empty while its module is on the way; the effect after that drawing
// runs a frame later. Each order of the three must end with the page drawn.
test('a page fetched on demand draws whichever of its module, its first drawing and their effect comes first', async () => {
  const { context, page, problems } = await openPage();
  await page.clock.install();
  const cases = [
    { order: 'module, drawing, effect', entry: 'Expenses', module: 'ExpensesPage' },
    { order: 'drawing, module, effect', entry: 'Invoices', module: 'InvoicesPage' },
    { order: 'drawing, effect, module', entry: 'Reports', module: 'ReportsPage' },
  ];
  const held = {};
  for (const c of cases) held[c.module] = await holdModule(page, c.module);
  await page.goto(origin + '/');
  await page.waitForSelector('main.content.full h1');
  await seedAndReload(page, ["insert into clients(name) values ('Acme')"]);
  await page.waitForSelector('main#content h1');
  const now = () => page.evaluate(() => Date.now());
  for (const { order, entry, module } of cases) {
    const { arrived, release } = held[module];
    // A page's module is fetched as its entry takes the focus (or the pointer), before the click.
    await page.evaluate((title) => document.querySelector(`.nav[title="${title}"]`).focus(), entry);
    const url = await arrived;
    const moduleIn = async () => {
      release();
      // Resolves once the page's own import of the same module has run it.
      await page.evaluate((address) => import(address).then(() => {}), url);
    };
    if (order.startsWith('module')) await moduleIn();
    // Frames and timers stand still from here, so the drawing's effect waits for the clock.
    // A little ahead: the page clock runs on while the call travels.
    await page.clock.pauseAt((await now()) + 1000);
    // Clicked from the page: the click's own checks would wait for frames.
    const before = await page.evaluate(() => document.querySelector('.nav.on')?.getAttribute('title'));
    await page.evaluate((title) => document.querySelector(`.nav[title="${title}"]`).click(), entry);
    // The old page keeps its highlight until the new one can be shown.
    assert.equal(await page.evaluate(() => document.querySelector('.nav.on')?.getAttribute('title')), before);
    if (order === 'drawing, module, effect') await moduleIn();
    if (order === 'drawing, effect, module') await page.clock.runFor(100);
    if (order.endsWith('module')) await moduleIn();
    // The effect has had its frame; the page draws without any further timer or frame.
    await page.clock.runFor(100);
    await page.locator('main#content h1', { hasText: entry }).waitFor();
    assert.equal(await page.evaluate(() => document.querySelector('.nav.on')?.getAttribute('title')), entry);
    await page.clock.resume();
  }
  assert.deepEqual(problems, []);
  await context.close();
});

// The start waits a little for the first screen's faces, never for ever: held back, the page
// draws without them, and takes them up when they come.
test('the first screen draws while its faces are held back, and in them once they arrive', async () => {
  const { context, page, problems } = await openPage();
  let release;
  const released = new Promise((done) => (release = done));
  await page.route(/\/assets\/wix-madefor-[\w-]+\.woff2$/, async (route) => {
    await released;
    await route.continue();
  });
  // Not until "load": that waits for the held faces.
  await page.goto(origin + '/', { waitUntil: 'commit' });
  await page.waitForSelector('main.content.full h1');
  const inFaces = () => page.evaluate(() => document.fonts.check('600 1em "Wix Madefor Display"'));
  assert.equal(await inFaces(), false);
  release();
  await page.waitForFunction(() => document.fonts.check('600 1em "Wix Madefor Display"'));
  assert.equal(await page.textContent('main.content.full h1'), 'Welcome to Tolvar');
  assert.deepEqual(problems, []);
  await context.close();
});

let engine;
/** The stored image (a list of byte values) opened in Node with the page's own engine. */
async function openStored(bytes) {
  engine ??= await initSqlJs({ locateFile: (f) => require.resolve(`sql.js/dist/${f}`) });
  return new engine.Database(new Uint8Array(bytes));
}

/** The stored text of a setting, or undefined. */
function setting(db, key) {
  return db.exec('select value from settings where key = ?', [key])[0]?.values[0]?.[0];
}

/** The stored image once `ready` holds of it: the page writes it a little after each change. */
async function storedWhen(page, ready) {
  for (let tries = 0; tries < 600; tries += 1) {
    const bytes = await readImage(page);
    if (bytes) {
      const db = await openStored(bytes);
      let done = false;
      try {
        done = ready(db);
      } catch {
        // Not yet migrated: no settings table.
      } finally {
        db.close();
      }
      if (done) return bytes;
    }
    await new Promise((ok) => setTimeout(ok, 100));
  }
  throw new Error('the page did not store the awaited change');
}

/** Runs statements on the page's stored image (in Node, with the same engine) and reloads. */
async function seedAndReload(page, statements) {
  // Let the first start write its image first.
  const db = await openStored(await storedWhen(page, (stored) => setting(stored, 'business') !== undefined));
  for (const s of statements) db.run(s);
  const image = Array.from(db.export());
  db.close();
  await writeImage(page, image);
  await page.reload();
}

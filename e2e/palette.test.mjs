// The command palette in headless Chromium over the whole shell on the browser platform, with
// the page's clock held by the test: opening it from the keyboard, booking time typed in plain
// words, the hint and the empty list, closing with the focus given back, and the N key.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openFixtureBrowser, serveFixturePage } from './fixture-page.mjs';

let fixture;
let browser;
let page;
let errors;

before(async () => {
  fixture = await serveFixturePage({ entry: 'src/fixtures/tracking/quick/palette-fixture.tsx', name: 'palette', title: 'Palette fixture' });
  browser = await openFixtureBrowser('palette', { timezoneId: 'Europe/Oslo', locale: 'en-US' });
  ({ page, errors } = browser);
});

after(async () => {
  await browser?.close();
  await fixture?.close();
});

// Wednesday 18 March 2026, 10:00 in Oslo.
const wednesday10 = Date.parse('2026-03-18T09:00:00Z');

async function openPage() {
  errors.length = 0;
  await browser.holdClock(wednesday10);
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.goto(fixture.url);
  await page.waitForSelector('nav.side');
}

const palette = '[role="dialog"][aria-label="Search or jump to"]';
const input = `${palette} input`;
const route = () => page.evaluate(() => window.fixture.route());
const goTo = (name, params = {}) => page.evaluate(([n, p]) => window.fixture.navigate(n, p), [name, params]);
const lineLabels = () => page.locator('.cmd-item .cmd-label').allTextContents();
const focusedIsInput = () => page.evaluate((sel) => document.activeElement === document.querySelector(sel), input);

async function typeQuery(text) {
  await page.fill(input, text);
}

test('Ctrl+K opens the palette; time typed in words is booked and the app moves to the Timesheet', async () => {
  await openPage();
  await goTo('clients');
  await page.locator('body').focus();
  await page.keyboard.press('Control+k');
  await page.waitForSelector(palette);
  assert.equal(await page.getAttribute(palette, 'aria-modal'), 'true');
  assert.equal(await focusedIsInput(), true);
  assert.equal(await page.getAttribute(input, 'role'), 'combobox');
  assert.equal(await page.getAttribute(input, 'placeholder'), 'Search, jump to, or type: 1 hour yesterday on a project');
  // A blank query: the actions and the pages, the first one selected.
  assert.deepEqual((await lineLabels()).slice(0, 4), ['Track time', 'New invoice', 'New estimate', 'Timesheet']);
  assert.deepEqual(await page.locator('.cmd-group').allTextContents(), ['Actions', 'Go to']);
  assert.equal(await page.getAttribute(input, 'aria-activedescendant'), 'cmd-track');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.getAttribute(input, 'aria-activedescendant'), 'cmd-new-invoice');
  assert.equal(await page.getAttribute('#cmd-new-invoice', 'aria-selected'), 'true');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.getAttribute(input, 'aria-activedescendant'), 'cmd-track');

  await typeQuery('1 website');
  await page.waitForFunction(() => document.querySelector('.cmd-item .cmd-label')?.textContent === 'Track 1:00 on Website');
  assert.equal(await page.textContent('.cmd-item.on .cmd-sub'), 'Today · Acme · Design');
  assert.equal(await page.getAttribute(input, 'aria-activedescendant'), 'cmd-quick-1');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.toast:has-text("Time added")');
  // The toast says where the time went.
  assert.equal(await page.textContent('.toast:has-text("Time added") .muted'), 'Website (Acme), Wednesday, Mar 18');
  assert.equal(await page.locator(palette).count(), 0);
  await page.waitForFunction(() => window.fixture.route().name === 'timesheet');
  assert.deepEqual(await route(), { name: 'timesheet', params: {} });
  assert.equal(await page.textContent('main#content h1'), 'Timesheet');
  const rows = await page.evaluate(() => window.fixture.all('SELECT project_id, spent_date, seconds, notes, timer_started_at FROM time_entries'));
  assert.deepEqual(rows, [{ project_id: 1, spent_date: '2026-03-18', seconds: 3600, notes: '', timer_started_at: null }]);
  assert.deepEqual(errors, []);
});

test('a timer line comes after the search lines; the hint and the empty list; Escape gives the focus back', async () => {
  await openPage();
  await page.click('.side-search');
  await page.waitForSelector(palette);
  assert.equal(await focusedIsInput(), true);

  await typeQuery('acme website meeting');
  await page.waitForFunction(() => document.querySelector('.cmd-item .cmd-label')?.textContent === 'Start a timer on Website');
  await typeQuery('website');
  await page.waitForFunction(() => document.querySelector('.cmd-item .cmd-label')?.textContent === 'Website');
  await typeQuery('website meeting');
  await page.waitForFunction(() => document.querySelector('.cmd-item .cmd-label')?.textContent === 'Start a timer on Website');
  // Search lines first, then the timer.
  await typeQuery('website m');
  await page.waitForFunction(() => document.querySelectorAll('.cmd-item').length === 2);
  assert.deepEqual(await lineLabels(), ['Website', 'Start a timer on Website']);
  assert.deepEqual(await page.locator('.cmd-group').allTextContents(), ['Projects', 'Track time']);

  await typeQuery('5');
  await page.waitForSelector('.cmd-hint');
  assert.equal((await page.textContent('.cmd-hint')).trim(), 'To track time, add a project: for example 1:30 northwind design homepage');
  await typeQuery('zzz');
  await page.waitForSelector('.cmd-none');
  assert.equal(await page.textContent('.cmd-none'), 'Nothing matches "zzz". Try a client, project or invoice number.');
  assert.equal(await page.locator('.cmd-hint').count(), 0);
  assert.equal(await page.getAttribute(input, 'aria-activedescendant'), null);

  await page.keyboard.press('Escape');
  await page.waitForSelector(palette, { state: 'detached' });
  assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('side-search')), true);
  assert.deepEqual(await page.evaluate(() => window.fixture.all('SELECT id FROM time_entries')), []);
  assert.deepEqual(errors, []);
});

test('N opens a new entry outside text fields and overlays; the wrong keys open nothing', async () => {
  await openPage();
  await goTo('invoices');
  await page.locator('body').focus();
  await page.keyboard.press('n');
  await page.waitForFunction(() => window.fixture.route().name === 'timesheet');
  const first = await route();
  assert.equal(typeof first.params.track, 'number');
  await goTo('invoices');
  await page.locator('body').focus();
  await page.keyboard.press('Shift+N');
  await page.waitForFunction(() => window.fixture.route().name === 'timesheet');

  // Typed into a text field, the letter is just typed. The field goes into the Invoices page once
  // it is drawn: drawn later, the page would take the place of the one the field went into.
  await goTo('invoices');
  await page.waitForFunction(() => document.querySelector('main#content h1')?.textContent === 'Invoices');
  await page.evaluate(() => {
    const field = document.createElement('input');
    field.id = 'typing';
    document.querySelector('main#content')?.append(field);
  });
  await page.click('#typing');
  await page.keyboard.press('n');
  assert.equal(await page.inputValue('#typing'), 'n');
  await page.locator('body').focus();
  await page.keyboard.press('Alt+n');
  assert.equal((await route()).name, 'invoices');

  // With the palette open, N types into its box.
  await page.keyboard.press('Control+K');
  await page.waitForSelector(palette);
  await page.keyboard.press('n');
  assert.equal(await page.inputValue(input), 'n');
  assert.equal((await route()).name, 'invoices');
  // Ctrl+K over the open palette keeps the one palette.
  await page.keyboard.press('Control+k');
  assert.equal(await page.locator(palette).count(), 1);
  await page.keyboard.press('Escape');
  await page.waitForSelector(palette, { state: 'detached' });

  await page.locator('body').focus();
  await page.keyboard.press('Control+Shift+K');
  await page.keyboard.press('Control+Alt+k');
  await page.waitForTimeout(200);
  assert.equal(await page.locator(palette).count(), 0);

  await goTo('welcome');
  await page.waitForSelector('main.content.full');
  await page.locator('body').focus();
  await page.keyboard.press('Control+k');
  await page.keyboard.press('n');
  await page.waitForTimeout(200);
  assert.equal(await page.locator(palette).count(), 0);
  assert.equal((await route()).name, 'welcome');
  assert.deepEqual(errors, []);
});

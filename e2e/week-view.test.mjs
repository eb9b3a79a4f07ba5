// The week grid and the time-off pieces in headless Chromium, on the browser platform with its
// in-page database and the page's clock held by the test: typing hours into cells, rows added and
// copied, invoiced and running cells, a submitted week, each day's notes of a row, and time off
// added, shown and removed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openFixtureBrowser, serveFixturePage } from './fixture-page.mjs';

let fixture;
let browser;
let page;
let errors;

before(async () => {
  fixture = await serveFixturePage({ entry: 'src/fixtures/tracking/week-view-fixture.tsx', name: 'week-view', title: 'Week view fixture' });
  browser = await openFixtureBrowser('week-view', { timezoneId: 'Europe/Oslo', locale: 'en-US' });
  ({ page, errors } = browser);
});

after(async () => {
  await browser?.close();
  await fixture?.close();
});

// Wednesday 18 March 2026, 10:00 in Oslo; the week starts on Monday the 16th.
const wednesday10 = Date.parse('2026-03-18T09:00:00Z');

async function openPage(query = '') {
  errors.length = 0;
  await browser.holdClock(wednesday10);
  await page.setViewportSize({ width: 1200, height: 900 });
  await page.goto(`${fixture.url}${query}`);
  await page.waitForSelector('table.week');
}

const sql = (text, values = []) => page.evaluate(([t, v]) => window.fixture.all(t, v), [text, values]);
const run = (text, values = []) => page.evaluate(([t, v]) => window.fixture.run(t, v), [text, values]);
const cell = (label) => page.locator('table.week').getByRole('textbox', { name: label, exact: true });
const toast = (text) => page.waitForSelector(`.toast:has-text("${text}")`);
const rowTotal = (label) => page.locator(`table.week tbody tr:has(b:text-is("${label}")) td:last-child`).textContent();
const footTotals = () => page.locator('table.week tfoot td').allTextContents();
const entries = () => sql('SELECT spent_date, seconds, notes, invoice_id FROM time_entries ORDER BY id');

async function typeInto(label, text) {
  await cell(label).fill(text);
  await cell(label).press('Tab');
}

// A row of Website · Design written past the operations; `more` adds columns such as invoice_id.
async function entry(day, seconds, more = {}) {
  const names = ['project_id', 'task_id', 'spent_date', 'seconds', 'created_at', 'updated_at', ...Object.keys(more)];
  const values = [1, 1, day, seconds, 1, 1, ...Object.values(more)];
  await run(`INSERT INTO time_entries (${names.join(', ')}) VALUES (${names.map(() => '?').join(', ')})`, values);
}

test('hours typed into a new row save when the cell is left, and what cannot be read saves nothing', async () => {
  await openPage();
  assert.equal(await page.locator('table.week td.empty').textContent(), 'No time this week yet. Type hours straight into the grid, or use Add row.');
  assert.match(await page.locator('table.week th.today').textContent(), /^WedMar 18/);

  await page.click('button:has-text("Add row")');
  await page.waitForFunction(() => document.activeElement?.tagName === 'SELECT');
  await page.click('.new-entry button:has-text("Add row")');
  await page.waitForSelector('.new-entry', { state: 'detached' });
  const monday = 'Website · Design on Mon Mar 16';
  await cell(monday).waitFor();
  assert.deepEqual(await entries(), [{ spent_date: '2026-03-16', seconds: 0, notes: '', invoice_id: null }]);

  await typeInto(monday, '1:30');
  await page.waitForSelector('.saved-ind');
  // Hour and two-digit minutes in the page's locale (the clock runs on from 10:00).
  assert.match(await page.locator('.saved-ind').textContent(), /^ Saved at 10:\d\d AM$/);
  await page.waitForFunction(() => document.querySelector('table.week tbody td:last-child')?.textContent === '1:30');
  assert.equal(await rowTotal('Website · Design'), '1:30');
  assert.deepEqual(await footTotals(), ['Total', '1:30', '0:00', '0:00', '0:00', '0:00', '0:00', '0:00', '1:30']);
  assert.deepEqual(await entries(), [{ spent_date: '2026-03-16', seconds: 5400, notes: '', invoice_id: null }]);

  // Unreadable or over a day: marked, kept as typed, nothing saved; Escape drops it.
  await typeInto(monday, '25:00');
  assert.equal(await page.locator('.cell-err').textContent(), 'Use a time like 1:30, 1.5 or 90m');
  assert.equal(await cell(monday).getAttribute('aria-invalid'), 'true');
  assert.equal(await cell(monday).inputValue(), '25:00');
  await cell(monday).press('Escape');
  assert.equal(await cell(monday).inputValue(), '1:30');
  assert.equal(await page.locator('.cell-err').count(), 0);

  // Enter commits too; the shown value typed again writes nothing.
  const tuesday = 'Website · Design on Tue Mar 17';
  await cell(tuesday).fill('45m');
  await cell(tuesday).press('Enter');
  await page.waitForFunction(() => document.querySelector('table.week tfoot td:nth-child(3)')?.textContent === '0:45');
  const before = await sql('SELECT id, updated_at FROM time_entries ORDER BY id');
  await typeInto(tuesday, ' 0:45 ');
  await typeInto(tuesday, '0.75');
  await page.waitForTimeout(200);
  assert.deepEqual(await sql('SELECT id, updated_at FROM time_entries ORDER BY id'), before);
  // Clearing the cell takes its time away.
  await typeInto(tuesday, '');
  await page.waitForFunction(() => document.querySelector('table.week tfoot td:nth-child(3)')?.textContent === '0:00');
  assert.deepEqual(await entries(), [{ spent_date: '2026-03-16', seconds: 5400, notes: '', invoice_id: null }]);

  await page.click('button:has-text("Copy rows from last week")');
  await toast('Nothing new to copy from last week.');
  await page.click('button:has-text("Add row")');
  await page.click('.new-entry button:has-text("Add row")');
  await toast('That row is already in this week.');
  assert.equal(await page.locator('.new-entry').count(), 0);
  assert.equal((await entries()).length, 1);
  assert.deepEqual(errors, []);
});

test('rows and their time come over from last week, and the row form closes on Escape', async () => {
  await openPage();
  await entry('2026-03-11', 3600, { notes: 'Standup' });
  await run('INSERT INTO time_entries (project_id, task_id, spent_date, seconds, created_at, updated_at) VALUES (1, 2, ?, 1800, 1, 1)', ['2026-03-09']);
  await page.click('button:has-text("Copy rows and time")');
  await toast("Copied last week's rows and time");
  await cell('Website · Design on Wed Mar 18').waitFor();
  assert.equal(await cell('Website · Design on Wed Mar 18').inputValue(), '1:00');
  assert.equal(await cell('Website · Development on Mon Mar 16').inputValue(), '0:30');
  assert.deepEqual(await sql("SELECT spent_date, seconds, notes FROM time_entries WHERE spent_date >= '2026-03-16' ORDER BY spent_date"), [
    { spent_date: '2026-03-16', seconds: 1800, notes: '' },
    { spent_date: '2026-03-18', seconds: 3600, notes: 'Standup' },
  ]);

  await page.click('button:has-text("Add row")');
  await page.waitForFunction(() => document.activeElement?.tagName === 'SELECT');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.new-entry', { state: 'detached' });
  await page.waitForFunction(() => document.activeElement?.textContent?.trim() === 'Add row');
});

test('a cell with invoiced time keeps it: 1:30 goes through, 0:30 is refused, a wholly invoiced cell is read-only', async () => {
  await openPage();
  await run("INSERT INTO invoices (id, client_id, number, issue_date, due_date, currency) VALUES (7, 1, 'INV-0007', '2026-03-18', '2026-04-17', 'USD')");
  await entry('2026-03-16', 3600, { invoice_id: 7 });
  await entry('2026-03-16', 3600);
  await entry('2026-03-17', 1800, { invoice_id: 7 });
  const monday = 'Website · Design on Mon Mar 16';
  await cell(monday).waitFor();
  assert.equal(await cell(monday).inputValue(), '2:00');

  await typeInto(monday, '1:30');
  await page.waitForFunction((l) => [...document.querySelectorAll('table.week input')].find((i) => document.getElementById(i.getAttribute('aria-labelledby'))?.textContent === l)?.value === '1:30', monday);
  assert.deepEqual((await entries()).map((e) => e.seconds), [3600, 1800, 1800]);
  await typeInto(monday, '0:30');
  await toast('This time is on invoice INV-0007. Remove it from the invoice first.');
  assert.deepEqual((await entries()).map((e) => e.seconds), [3600, 1800, 1800]);

  const tuesday = cell('Website · Design on Tue Mar 17, on invoice INV-0007');
  assert.equal(await tuesday.getAttribute('readonly'), '');
  assert.equal(await tuesday.getAttribute('title'), 'This time is on invoice INV-0007');
});

test('the running cell cannot be typed into, and it and its totals move with the clock', async () => {
  await openPage();
  await entry('2026-03-16', 3600);
  const now = await page.evaluate(() => Date.now());
  await entry('2026-03-18', 1800, { timer_started_at: now - 30_000 });
  // The running cell is read as its row and day, then its time.
  const live = page.locator('table.week .live', { hasText: 'Website · Design on Wed Mar 18: ' });
  await live.waitFor();
  assert.equal(await cell('Website · Design on Wed Mar 18').count(), 0);
  assert.equal(await live.textContent(), 'Website · Design on Wed Mar 18: 0:30');
  assert.equal(await rowTotal('Website · Design'), '1:30');
  await page.clock.runFor(31_000);
  await page.waitForFunction(() => document.querySelector('table.week .live')?.textContent.endsWith(': 0:31'));
  assert.equal(await rowTotal('Website · Design'), '1:31');
  const foot = await footTotals();
  assert.deepEqual([foot[3], foot[8]], ['0:31', '1:31']);
  await page.clock.runFor(60_000);
  await page.waitForFunction(() => document.querySelector('table.week .live')?.textContent.endsWith(': 0:32'));
  assert.equal(await rowTotal('Website · Design'), '1:32');
  // Nothing was written while it ticked.
  assert.deepEqual((await entries()).map((e) => e.seconds), [3600, 1800]);
});

test('in a submitted week every cell is read-only with the week hint, and no button or row form shows', async () => {
  await openPage('?locked');
  await run("INSERT INTO invoices (id, client_id, number, issue_date, due_date, currency) VALUES (7, 1, 'INV-0007', '2026-03-18', '2026-04-17', 'USD')");
  await entry('2026-03-16', 3600, { invoice_id: 7 });
  await entry('2026-03-17', 3600);
  await cell('Website · Design on Tue Mar 17').waitFor();
  const inputs = page.locator('table.week input');
  assert.equal(await inputs.count(), 7);
  for (const input of await inputs.all()) assert.equal(await input.getAttribute('readonly'), '');
  assert.equal(await cell('Website · Design on Tue Mar 17').getAttribute('title'), 'This week is submitted or approved, so its time is locked.');
  assert.equal(await cell('Website · Design on Mon Mar 16, on invoice INV-0007').getAttribute('title'), 'This time is on invoice INV-0007');
  assert.equal(await page.locator('#fx > .row, #fx > .new-entry').count(), 0);
  assert.equal(await page.locator('button:has-text("Copy rows")').count(), 0);
  assert.equal(
    await page.locator('.week-hint').textContent(),
    'Type 1:30, 1.5 or 90m into any cell. Changes save as you go. The note icon on a row adds a note for each day.',
  );
});

test('the notes dialog numbers two entries of one day and saves the changed ones', async () => {
  await openPage();
  await entry('2026-03-16', 3600, { notes: 'Sketches' });
  await entry('2026-03-16', 1800);
  await entry('2026-03-18', 900);
  await page.click('button[aria-label="Notes for Website · Design"]');
  const dialog = '[role="dialog"][aria-label="Notes for Website · Design"]';
  await page.waitForSelector(dialog);
  assert.deepEqual(await page.locator(`${dialog} .note-row > span`).allTextContents(), ['Mon Mar 16 (1)', 'Mon Mar 16 (2)', 'Wed Mar 18']);
  const fields = page.locator(`${dialog} .note-row input`);
  assert.deepEqual(await fields.evaluateAll((list) => list.map((f) => [f.getAttribute('aria-label'), f.value, f.placeholder])), [
    ['Notes for Mon Mar 16', 'Sketches', '1:00'],
    ['Notes for Mon Mar 16', '', '0:30'],
    ['Notes for Wed Mar 18', '', '0:15'],
  ]);
  await fields.nth(1).fill('  Review  ');
  await page.click(`${dialog} button:has-text("Save notes")`);
  await page.waitForSelector(dialog, { state: 'detached' });
  await toast('Notes saved');
  assert.deepEqual(await sql('SELECT notes, updated_at > 1 AS touched FROM time_entries ORDER BY id'), [
    { notes: 'Sketches', touched: 0 },
    { notes: 'Review', touched: 1 },
    { notes: '', touched: 0 },
  ]);
});

const offDialog = '[role="dialog"][aria-label="Add time off"]';
const timeOff = () => sql("SELECT value FROM settings WHERE key = 'timeOff'").then((rows) => (rows[0] ? JSON.parse(rows[0].value) : []));

async function openTimeOff(query = '') {
  await openPage(query);
  await page.click('#open-time-off');
  await page.waitForSelector(offDialog);
}

test('a time-off dialog opened from a Wednesday starts there as a full day of vacation, and To follows From', async () => {
  await openTimeOff();
  assert.equal(await page.locator(`${offDialog} select[aria-label="Kind of time off"]`).inputValue(), 'vacation');
  assert.deepEqual(await page.locator(`${offDialog} select option`).allTextContents(), ['Holiday', 'Vacation', 'Sick day', 'Other']);
  const from = page.locator(`${offDialog} input[aria-label="First day off"]`);
  const to = page.locator(`${offDialog} input[aria-label="Last day off"]`);
  assert.equal(await from.inputValue(), '03/18/2026');
  assert.equal(await to.inputValue(), '03/18/2026');
  assert.equal(await page.locator(`${offDialog} [aria-label="Hours off each day"] [aria-pressed="true"]`).textContent(), 'Full day');
  assert.equal(await page.getAttribute(`${offDialog} input[aria-label="Time off note"]`, 'placeholder'), 'Optional, like Christmas Eve');

  await from.fill('2026-03-20');
  assert.equal(await to.inputValue(), '03/20/2026');
  // A To before From is refused in the user's format.
  await to.fill('03/19/2026');
  await to.blur();
  assert.equal(await page.locator(`${offDialog} .datefield [role="alert"]`).textContent(), 'Type a date on or after 03/20/2026.');
  assert.equal(await to.inputValue(), '03/20/2026');
  // An emptied To saves the From day alone.
  await to.fill('');
  await page.click(`${offDialog} button:has-text("Save time off")`);
  await page.waitForSelector(offDialog, { state: 'detached' });
  await toast('Time off added');
  assert.deepEqual(await timeOff(), [{ id: 1, date: '2026-03-20', kind: 'vacation', hours: 8, note: '' }]);

  // An emptied From is refused and nothing is stored.
  await page.click('#open-time-off');
  await page.waitForSelector(offDialog);
  await page.locator(`${offDialog} input[aria-label="First day off"]`).fill('');
  await page.click(`${offDialog} button:has-text("Save time off")`);
  assert.equal(await page.locator(`${offDialog} [role="alert"]`).textContent(), 'Pick the first day off.');
  assert.equal((await timeOff()).length, 1);
});

test('Friday to Monday as half days skips the weekend, and a single Saturday is taken', async () => {
  await openTimeOff('?from=2026-03-20');
  await page.selectOption(`${offDialog} select[aria-label="Kind of time off"]`, 'holiday');
  await page.locator(`${offDialog} input[aria-label="Last day off"]`).fill('2026-03-23');
  await page.click(`${offDialog} button:has-text("Half day")`);
  await page.fill(`${offDialog} input[aria-label="Time off note"]`, '  Easter  ');
  await page.click(`${offDialog} button:has-text("Save time off")`);
  await page.waitForSelector(offDialog, { state: 'detached' });
  assert.deepEqual(await timeOff(), [
    { id: 1, date: '2026-03-20', kind: 'holiday', hours: 4, note: 'Easter' },
    { id: 2, date: '2026-03-23', kind: 'holiday', hours: 4, note: 'Easter' },
  ]);
  // The week's head marks the Friday.
  await page.waitForSelector('table.week th .cw-off');
  assert.deepEqual(await page.locator('table.week th .cw-off').allTextContents(), ['Holiday']);

  await page.click('#open-time-off');
  await page.waitForSelector(offDialog);
  await page.locator(`${offDialog} input[aria-label="First day off"]`).fill('2026-03-21');
  // A To before From is refused, and the From day is saved alone.
  await page.locator(`${offDialog} input[aria-label="Last day off"]`).fill('2026-03-19');
  await page.locator(`${offDialog} input[aria-label="Last day off"]`).blur();
  await page.locator(`${offDialog} .datefield [role="alert"]`).waitFor();
  await page.click(`${offDialog} button:has-text("Save time off")`);
  await page.waitForSelector(offDialog, { state: 'detached' });
  assert.deepEqual((await timeOff()).map((e) => e.date), ['2026-03-20', '2026-03-23', '2026-03-21']);
});

test('the banner reads 4:00 off or Day off and removes its day; the card hides and shows past time off', async () => {
  await openPage();
  const banner = '.time-off-banner';
  await run(`INSERT INTO settings(key, value) VALUES ('timeOff', ?)`, [
    JSON.stringify([
      { id: 1, date: '2026-03-02', kind: 'sick', hours: 8, note: '' },
      { id: 2, date: '2026-03-10', kind: 'holiday', hours: 4, note: 'Dentist' },
      { id: 3, date: '2026-03-18', kind: 'vacation', hours: 4, note: '' },
    ]),
  ]);
  await page.waitForSelector(banner);
  assert.deepEqual(await page.locator(`${banner} > *`).allTextContents(), ['Vacation', '4:00 off', 'Remove']);
  assert.match(await page.locator(`${banner} .pill`).getAttribute('class'), /\bpill off\b/);

  const card = '.card.pref.col';
  assert.deepEqual(await page.locator(`${card} .hist > * > span`).allTextContents(), ['Mar 18', 'Vacation, half day']);
  await page.click(`${banner} button:has-text("Remove")`);
  await toast('Time off removed');
  await page.waitForSelector(banner, { state: 'detached' });
  assert.equal(await page.locator(`${card} > p.muted`).textContent(), 'No time off coming up.');
  assert.equal(await page.locator(`${card} > p.muted`).evaluate((el) => getComputedStyle(el).fontSize), '13px');
  await page.click(`${card} button:has-text("Show past time off (2)")`);
  assert.deepEqual(await page.locator(`${card} .hist > * > span`).allTextContents(), ['Mar 2', 'Sick day', 'Mar 10', 'Holiday, half day · Dentist']);
  assert.equal(await page.locator(`${card} > button.link`).textContent(), 'Hide past time off');
  await page.click(`${card} button[aria-label="Remove time off on Mar 2"]`);
  await page.waitForFunction(() => document.querySelectorAll('.card.pref.col .hist > *').length === 1);
  assert.deepEqual((await timeOff()).map((e) => e.id), [2]);
  await page.click(`${card} > button.link`);
  assert.equal(await page.locator(`${card} .hist`).count(), 0);
});

test('banners follow the decimal display, and a full day reads Day off', async () => {
  await openPage('?decimal&banner=2026-03-19');
  await run(`INSERT INTO settings(key, value) VALUES ('timeOff', ?)`, [
    JSON.stringify([
      { id: 1, date: '2026-03-18', kind: 'vacation', hours: 8, note: 'Trip' },
      { id: 2, date: '2026-03-19', kind: 'other', hours: 4, note: '' },
    ]),
  ]);
  await page.waitForSelector('.time-off-banner');
  assert.equal(await page.locator('.time-off-banner .grow').textContent(), '4.00 off');
  await page.goto(`${fixture.url}?banner=2026-03-18`);
  // Each load starts afresh; the list is written again.
  await page.waitForSelector('table.week');
  await run(`INSERT INTO settings(key, value) VALUES ('timeOff', ?)`, [JSON.stringify([{ id: 1, date: '2026-03-18', kind: 'vacation', hours: 8, note: 'Trip' }])]);
  await page.waitForSelector('.time-off-banner');
  assert.equal(await page.locator('.time-off-banner .grow').textContent(), 'Day off · Trip');
});

// The entry form in headless Chromium: its button and hint in each way it is opened, what it
// hands to its caller, the checks it makes of typed durations, the task kept or replaced when
// the project changes, a second Enter during a save, and focus going in and coming back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openFixtureBrowser, serveFixturePage } from './fixture-page.mjs';

const CSP = "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-fixture'; font-src 'self' data:; img-src 'self' data: blob:; script-src 'self'";

let fixture;
let browser;
let page;
let errors;

before(async () => {
  fixture = await serveFixturePage({ entry: 'src/fixtures/tracking/entry-form-fixture.tsx', name: 'entry-form', title: 'Entry form fixture', csp: CSP });
  browser = await openFixtureBrowser('entry-form', { timezoneId: 'Europe/Oslo', locale: 'en-US' });
  ({ page, errors } = browser);
});

after(async () => {
  await browser?.close();
  await fixture?.close();
});

const form = 'form.new-entry';
const submit = `${form} button[type="submit"]`;
const hint = `${form} .row > .muted`;
const alert = `${form} [role="alert"]`;
const duration = `${form} input[aria-label="Duration"]`;
// The two choices are named by their labels, which also hold the chosen option's text.
const project = () => page.locator(`${form} .grid > label:nth-child(1) select`);
const task = () => page.locator(`${form} .grid > label:nth-child(2) select`);
const log = () => page.evaluate(() => window.fixture.log.splice(0));
const focusedName = () => page.evaluate(() => document.activeElement?.closest('label')?.querySelector('span')?.textContent ?? document.activeElement?.textContent?.trim());
const selectedText = (locator) => locator.evaluate((s) => s.selectedOptions[0]?.textContent);

async function openPage(mode, extra = '') {
  errors.length = 0;
  await page.goto(`${fixture.url}?mode=${mode}${extra}`);
  await page.waitForSelector('#open-form');
}

async function openForm() {
  await page.click('#open-form');
  await page.waitForSelector(form);
  // The project choice takes the focus once the form's effects have run.
  await page.waitForFunction(() => document.activeElement?.tagName === 'SELECT');
}

async function typeDuration(text) {
  await page.fill(duration, text);
}

test('a new entry starts a timer when its duration is empty, and refuses what it cannot read', async () => {
  await page.setViewportSize({ width: 900, height: 600 });
  await openPage('new');
  await openForm();
  assert.equal(await focusedName(), 'Project');
  assert.equal((await page.textContent(submit)).trim(), 'Start timer');
  assert.equal(await page.locator(`${submit} svg`).count(), 1);
  assert.equal(await page.textContent(hint), 'Leave the duration empty to start a timer.');
  assert.equal(await page.locator(hint).evaluate((el) => getComputedStyle(el).fontSize), '13px');
  assert.equal(await page.getAttribute(duration, 'placeholder'), '0:00');
  assert.equal(await page.getAttribute(duration, 'inputmode'), 'decimal');
  assert.equal(await page.getAttribute(`${form} input[aria-label="Notes"]`, 'placeholder'), 'What are you working on?');

  // Projects grouped by client; tasks of the chosen one, the first billable chosen.
  assert.deepEqual(await page.locator(`${form} optgroup`).evaluateAll((gs) => gs.map((g) => g.label)), ['Acme', 'Birch & Co']);
  assert.deepEqual(await project().locator('option').allTextContents(), ['Site', 'Old shop (archived)', 'Logo', 'Print']);
  assert.deepEqual(await task().locator('option').allTextContents(), ['Admin (not billable)', 'Design', 'Development']);
  assert.equal(await selectedText(task()), 'Design');
  assert.deepEqual(await page.locator(`${form} select[aria-label="Repeat"] option`).allTextContents(), [
    'Does not repeat',
    'Every weekday',
    'Every day',
    'Every week',
    'Every month',
  ]);

  await page.fill(`${form} input[aria-label="Notes"]`, 'Wireframes');
  await page.press(`${form} input[aria-label="Notes"]`, 'Enter');
  await page.waitForSelector(form, { state: 'detached' });
  assert.deepEqual(await log(), [{ projectId: 1, taskId: 1, notes: 'Wireframes', seconds: null }]);

  // Durations outside a day are refused; typing clears the mark.
  await openForm();
  for (const [text, seconds] of [
    ['25:00', null],
    ['soon', null],
    ['24:00', 86400],
  ]) {
    await typeDuration(text);
    assert.equal((await page.textContent(submit)).trim(), 'Save entry');
    await page.click(submit);
    if (seconds === null) {
      assert.equal(await page.textContent(alert), 'Use a time like 1:30, 1.5 or 90m');
      assert.match(await page.getAttribute(duration, 'class'), /\bbad\b/);
      assert.deepEqual(await log(), []);
    }
  }
  await page.waitForSelector(form, { state: 'detached' });
  assert.deepEqual(await log(), [{ projectId: 1, taskId: 1, notes: '', seconds: 86400 }]);
  assert.deepEqual(errors, []);
});

test('a repeating entry needs a duration above zero', async () => {
  await openPage('new');
  await openForm();
  await page.selectOption(`${form} select[aria-label="Repeat"]`, 'weekly');
  assert.equal((await page.textContent(submit)).trim(), 'Save entry');
  for (const text of ['', '0']) {
    await typeDuration(text);
    assert.equal(await page.locator(alert).count(), 0);
    await page.click(submit);
    assert.equal(await page.textContent(alert), 'A repeating entry needs a duration, like 0:30.');
  }
  await typeDuration('0:30');
  await page.click(submit);
  await page.waitForSelector(form, { state: 'detached' });
  assert.deepEqual(await log(), [{ projectId: 1, taskId: 1, notes: '', seconds: 1800, repeat: 'weekly' }]);
});

test('changing the project keeps a task it has and otherwise takes its first billable one', async () => {
  await openPage('new');
  await openForm();
  await task().selectOption({ label: 'Development' });
  await project().selectOption('3'); // Logo has no Development
  assert.deepEqual(await task().locator('option').allTextContents(), ['Admin (not billable)', 'Copy', 'Design']);
  assert.equal(await selectedText(task()), 'Copy');
  await task().selectOption({ label: 'Design' });
  await project().selectOption('1');
  assert.equal(await selectedText(task()), 'Design');
  await project().selectOption('4'); // Print: only a billable Development
  assert.equal(await selectedText(task()), 'Development');
  await typeDuration('1h');
  await page.click(submit);
  assert.deepEqual(await log(), [{ projectId: 4, taskId: 2, notes: '', seconds: 3600 }]);
});

test('a second Enter while saving saves nothing more, a failed save keeps the form, and Escape gives the focus back', async () => {
  await openPage('new');
  await page.evaluate(() => Object.assign(window.fixture, { saveMs: 500, failSave: true }));
  await openForm();
  await typeDuration('1:15');
  // The save's 500 ms pass only as the test moves the page's clock on: the second Enter comes
  // while the save runs however slow the machine, and the save has failed once the clock has run.
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 60_000);
  await page.press(duration, 'Enter');
  await page.press(duration, 'Enter');
  assert.deepEqual(await log(), [{ projectId: 1, taskId: 1, notes: '', seconds: 4500 }]);
  await page.clock.runFor(500);
  // The failed save is over: the form keeps what was typed, and takes the next Enter.
  assert.equal(await page.inputValue(duration), '1:15');
  await page.press(duration, 'Enter');
  assert.deepEqual(await log(), [{ projectId: 1, taskId: 1, notes: '', seconds: 4500 }]);
  await page.clock.runFor(500);
  await page.clock.resume();

  await page.keyboard.press('Escape');
  await page.waitForSelector(form, { state: 'detached' });
  assert.deepEqual(await log(), ['cancel']);
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'open-form');
  assert.deepEqual(errors, []);
});

test('an edit keeps its time unless a new one is typed, cannot be emptied, and still offers a removed task', async () => {
  await openPage('edit');
  await openForm();
  assert.equal((await page.textContent(submit)).trim(), 'Save entry');
  assert.equal(await page.textContent(hint), '');
  assert.equal(await page.locator(`${form} select[aria-label="Repeat"]`).count(), 0);
  // The date field shows the day in the user's date format (here the US locale's).
  assert.equal(await page.inputValue(`${form} input[aria-label="Date"]`), '03/17/2026');
  assert.equal(await page.inputValue(duration), '1:30');
  assert.deepEqual(await task().locator('option').allTextContents(), ['Admin (not billable)', 'Design', 'Development', 'Research']);
  assert.equal(await selectedText(task()), 'Research');

  await typeDuration('');
  await page.click(submit);
  assert.equal(await page.textContent(alert), 'Use a time like 1:30, 1.5 or 90m');
  // Typing the shown time again counts as leaving it alone.
  await typeDuration('1:30');
  await page.fill(`${form} input[aria-label="Date"]`, '2026-03-18');
  await page.click(submit);
  await page.waitForSelector(form, { state: 'detached' });
  assert.deepEqual(await log(), [{ projectId: 1, taskId: 9, notes: 'Read the brief', seconds: null, spentDate: '2026-03-18' }]);

  await openPage('orphan');
  await openForm();
  assert.equal(await selectedText(task()), 'Current task');
  assert.equal(await page.locator(`${form} input[aria-label="Date"]`).count(), 0);
  await typeDuration('0:20');
  await page.click(submit);
  assert.deepEqual(await log(), [{ projectId: 1, taskId: 9, notes: '', seconds: 1200 }]);
  assert.deepEqual(errors, []);
});

test('without a timer an empty duration is refused and no hint shows', async () => {
  await openPage('notimer');
  await openForm();
  assert.equal((await page.textContent(submit)).trim(), 'Save entry');
  assert.equal(await page.textContent(hint), '');
  await page.click(submit);
  assert.equal(await page.textContent(alert), 'Use a time like 1:30, 1.5 or 90m');
  assert.deepEqual(await log(), []);
});

test('a prefilled meeting keeps its exact seconds while durations show as decimal hours', async () => {
  await openPage('meeting', '&decimal');
  await openForm();
  assert.equal(await selectedText(project()), 'Logo');
  assert.equal(await selectedText(task()), 'Copy');
  assert.equal(await page.inputValue(duration), '0.78');
  assert.equal(await page.textContent(hint), 'Leave the duration empty to start a timer.');
  await page.click(submit);
  await page.waitForSelector(form, { state: 'detached' });
  await openForm();
  await typeDuration('0.8');
  await page.click(submit);
  assert.deepEqual(await log(), [
    { projectId: 3, taskId: 4, notes: 'Kick-off', seconds: 2820 },
    { projectId: 3, taskId: 4, notes: 'Kick-off', seconds: 2880 },
  ]);
  assert.deepEqual(errors, []);
});

// The week approval card and its send-back dialog in headless Chromium, on an in-page database:
// an admin sends a member's submitted week back with a note, after a cancel and an Escape.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openFixtureBrowser, serveFixturePage } from './fixture-page.mjs';

// The page's policy, with the in-page database's compiled module allowed to run.
const CSP = "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; script-src 'self' 'wasm-unsafe-eval'";

let fixture;
let browser;
let page;
let errors;

before(async () => {
  fixture = await serveFixturePage({ entry: 'src/fixtures/tracking/approval-fixture.tsx', name: 'approval', title: 'Approval fixture', csp: CSP });
  browser = await openFixtureBrowser('approval', { timezoneId: 'Europe/Oslo', locale: 'en-US' });
  ({ page, errors } = browser);
});

after(async () => {
  await browser?.close();
  await fixture?.close();
});

const card = '[role="status"][aria-label="Week approval"]';
const dialog = '[role="dialog"][aria-label="Send back Ana\'s week?"]';
const buttons = (selector) => page.locator(`${selector} button`).allTextContents();

test('an admin sends a submitted week back with a note', async () => {
  await page.goto(fixture.url);
  await page.waitForSelector(card);
  assert.equal(
    (await page.locator(`${card} .grow`).textContent()),
    'Ana submitted this week for approval on Mar 20. Its time is locked until an admin decides.',
  );
  assert.deepEqual(await buttons(card), ['Send back', 'Approve']);
  assert.match(await page.locator(card).getAttribute('class'), /\bcard week-approval submitted\b/);

  // Cancel closes without sending.
  await page.click(`${card} button:has-text("Send back")`);
  await page.waitForSelector(dialog);
  await page.waitForFunction(() => document.activeElement?.tagName === 'TEXTAREA');
  assert.equal(await page.locator(`${dialog} p`).textContent(), 'The week of Mar 16 opens again for them to change and submit again.');
  assert.equal(await page.locator(`${dialog} textarea`).getAttribute('aria-label'), 'What should they change?');
  assert.equal(await page.locator(`${dialog} textarea`).getAttribute('rows'), '3');
  assert.deepEqual(await buttons(`${dialog} .dfoot`), ['Cancel', 'Send back']);
  await page.click(`${dialog} .dfoot button:has-text("Cancel")`);
  await page.waitForSelector(dialog, { state: 'detached' });

  // Escape after typing asks before the note is thrown away; keeping on editing keeps it.
  await page.click(`${card} button:has-text("Send back")`);
  await page.waitForFunction(() => document.activeElement?.tagName === 'TEXTAREA');
  await page.keyboard.type('  Split the Tuesday meeting.  ');
  await page.keyboard.press('Escape');
  const question = '[role="dialog"][aria-label="Discard your changes?"]';
  await page.waitForSelector(question);
  await page.click(`${question} button:has-text("Keep editing")`);
  await page.waitForSelector(question, { state: 'detached' });
  assert.equal(await page.inputValue(`${dialog} textarea`), '  Split the Tuesday meeting.  ');

  await page.click(`${dialog} .dfoot button:has-text("Send back")`);
  await page.waitForSelector(dialog, { state: 'detached' });
  await page.waitForSelector('.toast:has-text("Week sent back")');
  await page.waitForSelector(`${card}.returned`);
  assert.equal(await page.locator(`${card} .grow`).textContent(), 'Sent back by ben@example.com: “Split the Tuesday meeting.”');
  assert.deepEqual(await buttons(card), []);
  assert.deepEqual(await page.evaluate(() => window.fixture.weeks()), [{ status: 'returned', note: 'Split the Tuesday meeting.', decider_id: 8 }]);
  assert.deepEqual(errors, []);
});

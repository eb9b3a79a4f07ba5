// The estimate editor's live preview while a line is typed, on the billing fixture in headless
// Chromium with the page's clock held: every key reaches the field, the sheet holds still while
// the keys come and draws what was typed once they pause; a pick from a list shows at once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openFixtureBrowser, serveFixturePage } from './fixture-page.mjs';

let fixture;
let browser;

before(async () => {
  fixture = await serveFixturePage({ entry: 'src/fixtures/invoicing/billing-fixture.tsx', name: 'billing', title: 'Billing fixture' });
  browser = await openFixtureBrowser('preview-typing');
});

after(async () => {
  await browser?.close();
  await fixture?.close();
});

test('a typed line reaches the field whole and the preview once the keys pause; a picked client at once', async () => {
  const { page, errors, holdClock } = browser;
  await page.setViewportSize({ width: 1280, height: 1000 });
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await holdClock(new Date(2026, 2, 16, 10, 0));
  await page.goto(`${fixture.origin}/billing.html?route=estimates`);
  await page.waitForFunction(() => window.fixture !== undefined);
  await page.evaluate(() => window.fixture.createClient({ name: 'Beta', currency: 'EUR' }));
  await page.getByRole('button', { name: 'New estimate' }).click();
  const preview = page.getByRole('document', { name: 'Estimate preview' });
  await preview.waitFor();
  // From here timers run only as the test moves the clock; the keys and the drawing do not wait on them.
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  const cells = () => preview.locator('tbody td:first-child').allTextContents();
  const before = await cells();

  const line = page.getByLabel('Line 1 description');
  await line.pressSequentially('Design');
  // The first key starts the hold; a state change on it once put the field's old text back.
  assert.equal(await line.inputValue(), 'Design');
  assert.deepEqual(await cells(), before, 'the preview holds while the keys come');
  await page.clock.runFor(200);
  await line.press('s');
  await page.clock.runFor(200);
  assert.deepEqual(await cells(), before, 'each key restarts the pause');
  await page.clock.runFor(100);
  assert.deepEqual(await cells(), ['Designs']);

  await page.getByLabel('Line 1 price').pressSequentially('120');
  assert.doesNotMatch(await preview.textContent(), /\$120\.00/);
  await page.clock.runFor(300);
  assert.match(await preview.textContent(), /\$120\.00/);

  await page.getByRole('combobox', { name: /^Client/ }).selectOption({ label: 'Beta' });
  assert.match(await preview.textContent(), /Beta/);
  assert.match(await preview.textContent(), /€120\.00/);
  assert.deepEqual(errors, []);
});

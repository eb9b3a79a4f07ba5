// A date typed into a date field after a click, on the built page in headless Chromium: the whole
// date is set in an empty field and in one that has a value, and in the invoice builder the focus
// stays in the field while the work of the new period is read. The real window's own run is in
// typed-fields-host.test.mjs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { basics, entry, openSeededPage } from './timesheet-page.mjs';

// Wednesday 16 December 2026, mid-morning.
const NOW = new Date(2026, 11, 16, 10, 0);

let opened;
let page;

before(async () => {
  opened = await openSeededPage(NOW, [["insert into settings(key, value) values ('welcomeDone', 'true')"], ...basics, entry('2026-12-01', 3600)]);
  page = opened.page;
});

after(() => opened?.close());

async function go(entryTitle, title) {
  await page.click(`.nav[title="${entryTitle}"]`);
  await page.locator('main#content h1').filter({ hasText: title }).waitFor();
}

/** Clicks the field in its middle, types the digits, and answers its text once it is left and whether it kept the focus until then. */
async function typeInto(field, digits) {
  await field.click();
  await page.keyboard.type(digits, { delay: 40 });
  const focused = await field.evaluate((input) => document.activeElement === input);
  await field.evaluate((input) => input.blur());
  return { value: await field.inputValue(), focused };
}

test('typing "12142026" after a click sets 14 December 2026 in an en-US date field', async () => {
  await go('Projects', 'Projects');
  await page.locator('.page-head button', { hasText: 'New project' }).click();
  const dialog = page.getByRole('dialog', { name: 'New project' });
  assert.deepEqual(await typeInto(dialog.getByLabel('Starts', { exact: true }), '12142026'), { value: '12/14/2026', focused: true });
  // A day that does not exist leaves the field as it was and says what to type.
  assert.deepEqual(await typeInto(dialog.getByLabel('Ends', { exact: true }), '02302027'), { value: '', focused: true });
  assert.equal(await dialog.getByRole('alert').textContent(), 'Type a date like 12/23/2026.');
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await dialog.waitFor({ state: 'detached' });

  await go('Invoices', 'Invoices');
  await page.locator('.page-head button', { hasText: 'New invoice' }).click();
  await page.getByText('Hours to bill').waitFor();
  const from = page.locator('label', { hasText: 'From' }).locator('input').first();
  assert.deepEqual(await typeInto(from, '11152026'), { value: '11/15/2026', focused: true });
  // The new period's work is read and drawn, and the field still has the focus.
  await page.locator('.hrow').first().waitFor();
  await from.click();
  await page.keyboard.type('12102026', { delay: 40 });
  await page.getByText('No unbilled hours in these dates.').waitFor();
  assert.equal(await from.evaluate((input) => document.activeElement === input), true);
  assert.equal(await from.inputValue(), '12102026');
  assert.deepEqual(opened.problems, []);
});

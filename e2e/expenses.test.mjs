// The Expenses page in headless Chromium on the browser platform, with the clock fixed on
// 16 March 2026: a mileage expense added, refused, marked paid back and back again, a receipt
// picked through the file chooser, and an expense already on an invoice.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openFixtureBrowser, serveFixturePage, toastTitled } from './fixture-page.mjs';

let fixture;
let browser;
let page;
let errors;

before(async () => {
  fixture = await serveFixturePage({ entry: 'src/fixtures/clients/expenses-fixture.tsx', name: 'expenses', title: 'Expenses fixture' });
  browser = await openFixtureBrowser('expenses');
  ({ page, errors } = browser);
  await page.clock.setFixedTime(new Date(2026, 2, 16, 10, 0));
});

after(async () => {
  await browser?.close();
  await fixture?.close();
});

async function openFixture(query = '') {
  errors.length = 0;
  await page.setViewportSize({ width: 1200, height: 900 });
  await page.emulateMedia({ reducedMotion: 'reduce', colorScheme: 'light' });
  await page.goto(`${fixture.origin}/expenses.html${query}`);
  await page.getByRole('button', { name: 'Add expense' }).waitFor();
}

const toast = (title) => toastTitled(page, title);
const form = () => page.locator('form.new-entry');
const shot = (name) => (process.env.TOLVAR_SHOTS ? page.screenshot({ path: join(process.env.TOLVAR_SHOTS, `${name}.png`) }) : null);

test('a mileage expense: the units field, its hint, the refusal, the save and the paid-back round trip', async () => {
  await openFixture();
  await page.getByRole('button', { name: 'Add expense' }).click();
  await form().getByLabel('Category').selectOption({ label: 'Mileage' });
  const miles = form().getByRole('textbox', { name: 'Miles' });
  await miles.waitFor();
  assert.equal(await form().getByRole('textbox', { name: 'Amount' }).count(), 0, 'no amount in unit mode');

  await miles.fill('0');
  await form().getByRole('button', { name: 'Save expense' }).click();
  assert.equal(await form().getByRole('alert').textContent(), 'Enter the miles as a number.');

  await miles.fill('12.5');
  assert.match(await form().locator('.field small').textContent(), /\$0\.70 per mile: \$8\.75/);
  await form().getByLabel('I paid for this myself, reimburse me').check();
  await shot('expense-form');
  await form().getByRole('button', { name: 'Save expense' }).click();
  await toast('Expense added').waitFor();
  assert.equal(await form().count(), 0, 'the form closes');

  const row = page.locator('.tbl tbody tr:not(.gap)').first();
  assert.match(await row.textContent(), /Mileage · 12\.5 miles/);
  assert.match(await row.textContent(), /\$8\.75/);
  assert.equal(await row.locator('.pill').first().textContent(), 'Billable');
  assert.equal(await row.locator('.pill.warn').textContent(), 'To reimburse');
  await shot('expenses-all');

  await page.getByRole('tab', { name: 'To reimburse (1)' }).click();
  await page.getByLabel('Select Mileage on Mar 16').check();
  await page.getByRole('button', { name: 'Mark as paid back today' }).click();
  await toast('Marked as paid back').waitFor();
  await page.getByRole('tab', { name: 'Reimbursed' }).click();
  const paid = page.locator('.tbl tbody tr:not(.gap)').first();
  assert.match(await paid.textContent(), /Mileage.*\$8\.75.*Mar 16/);
  await paid.getByRole('button', { name: 'Undo' }).click();
  await toast('Moved back to To reimburse').waitFor();
  await page.getByRole('tab', { name: 'To reimburse (1)' }).waitFor();

  // Moved to a category without a unit price: the category, no units and the amount go together.
  await page.getByRole('tab', { name: 'All expenses' }).click();
  await page.locator('.tbl tbody tr:not(.gap)').first().getByRole('button', { name: /Actions for Mileage/ }).click();
  await page.getByRole('menuitem', { name: 'Edit' }).click();
  await form().getByLabel('Category').selectOption({ label: 'Travel' });
  await form().getByRole('textbox', { name: 'Amount' }).fill('20');
  await form().getByRole('button', { name: 'Save expense' }).click();
  await toast('Expense saved').waitFor();
  const edited = page.locator('.tbl tbody tr:not(.gap)').first();
  assert.match(await edited.innerText(), /Travel\s*Add receipt\s*\$20\.00/);
  assert.deepEqual(errors, []);
});

test('an amount expense with a receipt from the file chooser, and an emptied date refused', async () => {
  await openFixture();
  await page.getByRole('button', { name: 'Add expense' }).click();
  await form().getByRole('textbox', { name: 'Amount' }).fill('0');
  await form().getByRole('button', { name: 'Save expense' }).click();
  assert.equal(await form().getByRole('alert').textContent(), 'Enter the amount, like 29.00.');
  await form().getByRole('textbox', { name: 'Amount' }).fill('29');
  await form().getByLabel('Date', { exact: true }).fill('');
  await form().getByRole('button', { name: 'Save expense' }).click();
  assert.equal(await form().getByRole('alert').textContent(), 'Enter the date of the expense.');
  await form().getByLabel('Date', { exact: true }).fill('2026-03-12');

  const receipt = join(browser.profile, 'taxi-receipt.pdf');
  writeFileSync(receipt, '%PDF-1.4\n');
  const chooser = page.waitForEvent('filechooser');
  await form().getByRole('button', { name: 'Add a receipt' }).click();
  await (await chooser).setFiles(receipt);
  await form().getByText('taxi-receipt.pdf').waitFor();
  assert.equal(await form().getByRole('button', { name: 'Replace receipt' }).count(), 1);
  await form().getByRole('button', { name: 'Save expense' }).click();
  await toast('Expense added').waitFor();
  const row = page.locator('.tbl tbody tr:not(.gap)').first();
  assert.match(await row.textContent(), /Mar 12.*Acme.*Materials.*1-taxi-receipt\.pdf.*\$29\.00.*Billable/);
  assert.deepEqual(errors, []);
});

test('an expense on an invoice offers its invoice, and neither Edit nor Delete', async () => {
  await openFixture('?invoiced');
  const row = page.locator('.tbl tbody tr:not(.gap)').first();
  assert.equal(await row.locator('.pill').first().textContent(), 'Invoiced');
  await row.getByRole('button', { name: /Actions for Travel/ }).click();
  const menu = page.getByRole('menu');
  await menu.getByRole('menuitem', { name: 'On INV-0001' }).waitFor();
  assert.equal(await menu.getByRole('menuitem', { name: 'Edit' }).count(), 0);
  assert.equal(await menu.getByRole('menuitem', { name: 'Delete' }).count(), 0);
  await shot('expenses-invoiced');
  await menu.getByRole('menuitem', { name: 'On INV-0001' }).click();
  assert.deepEqual(JSON.parse(await page.locator('#route').textContent()), { name: 'invoice', params: { id: 1 } });
  assert.deepEqual(errors, []);
});

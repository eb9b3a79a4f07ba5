// The client and project dialogs in headless Chromium on the browser platform: closing with and
// without the question, the error line, Enter in the add-task input, and the task table's columns.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openFixtureBrowser, serveFixturePage } from './fixture-page.mjs';
import { until } from './wait.mjs';

let fixture;
let browser;
let page;
let errors;

before(async () => {
  fixture = await serveFixturePage({ entry: 'src/fixtures/clients/dialogs-fixture.tsx', name: 'dialogs', title: 'Dialogs fixture' });
  browser = await openFixtureBrowser('dialogs');
  ({ page, errors } = browser);
});

after(async () => {
  await browser?.close();
  await fixture?.close();
});

async function openFixture() {
  errors.length = 0;
  await page.setViewportSize({ width: 1100, height: 900 });
  await page.emulateMedia({ reducedMotion: 'reduce', colorScheme: 'light' });
  await page.goto(`${fixture.origin}/dialogs.html`);
  await page.waitForSelector('#fx');
}

const dialog = (title) => page.locator(`[role="dialog"][aria-label="${title}"]`);
const question = () => dialog('Discard your changes?');
const errorLine = (d) => d.locator('[role="alert"]');
const rows = (sql) => page.evaluate((q) => window.fixture.all(q), sql);
async function openDialog(button, title) {
  await page.click(button);
  await dialog(title).waitFor();
  // The dialog's keys are installed once its first control has the focus.
  await page.waitForFunction(() => document.activeElement?.closest('[role="dialog"]') !== null);
  return dialog(title);
}

test('the client dialog: Cancel, Escape after typing, the error line and a save', async () => {
  await openFixture();
  let d = await openDialog('#new-client', 'New client');
  await d.getByLabel('Client name').fill('Bolt');
  await d.locator('.dfoot button', { hasText: 'Cancel' }).click();
  assert.equal(await page.locator('[role="dialog"]').count(), 0, 'Cancel closes without a question');

  d = await openDialog('#new-client', 'New client');
  await page.keyboard.type('Bolt');
  await page.keyboard.press('Escape');
  await question().waitFor();
  await question().locator('button', { hasText: 'Keep editing' }).click();
  assert.equal(await d.getByLabel('Client name').inputValue(), 'Bolt', 'what was typed stays');

  await d.getByLabel('Tax rate', { exact: true }).fill('120');
  await d.locator('button', { hasText: 'Save client' }).click();
  assert.equal(await errorLine(d).textContent(), 'Tax rates are percentages from 0 to 100, like 20 or 8.875.');
  await errorLine(d).screenshot({ path: join(tmpdir(), 'tolvar-client-error.png') });
  await d.getByLabel('Tax rate', { exact: true }).fill('8,875');
  const country = d.getByRole('combobox', { name: 'Country', exact: true });
  assert.equal(await country.inputValue(), 'Same as your business', "a new client is in the business's country");
  await country.fill('swed');
  await country.press('Enter');
  await d.locator('button', { hasText: 'Add a contact' }).click();
  await d.getByLabel('Contact 1 first name').fill('Bo');
  await d.getByLabel('Contact 1 gets invoices').selectOption('cc');
  await page.screenshot({ path: join(tmpdir(), 'tolvar-client-dialog.png') });
  // Enter in a field submits the form.
  await d.getByLabel('Discount percent').press('Enter');
  await page.waitForSelector('[role="dialog"]', { state: 'detached' });
  assert.equal(await page.locator('.toast b').last().textContent(), 'Client added');
  assert.deepEqual(await rows("select name, tax1_rate, country from clients where name = 'Bolt'"), [{ name: 'Bolt', tax1_rate: 8.875, country: 'SE' }]);
  assert.deepEqual(await rows("select first_name, invoice_role from contacts where first_name = 'Bo'"), [
    { first_name: 'Bo', invoice_role: 'cc' },
  ]);

  // Editing: the stored contact shows as row 1, and removing it asks nothing until saved.
  d = await openDialog('#edit-client', 'Edit client');
  assert.equal(await d.getByLabel('Contact 1 email').inputValue(), 'ana@acme.test');
  await d.getByLabel('Remove contact 1').click();
  assert.equal(await d.getByLabel('Contact 1 email').count(), 0);
  await d.locator('.dfoot button', { hasText: 'Cancel' }).click();
  assert.deepEqual(await rows("select first_name from contacts where first_name = 'Ana'"), [{ first_name: 'Ana' }]);
  assert.deepEqual(errors, []);
});

const headings = (d) => d.locator('.tasks-table thead th').allTextContents();

test('the project dialog: its task table, Enter in the add-task input, and the new project’s toast', async () => {
  await openFixture();
  const d = await openDialog('#new-project', 'New project');
  assert.deepEqual(await headings(d), ['Task', 'Billable']);
  await d.getByLabel('Bill by').selectOption('task');
  assert.deepEqual(await headings(d), ['Task', 'Billable', 'Rate']);
  await d.getByLabel('Budget', { exact: true }).selectOption('task_hours');
  assert.deepEqual(await headings(d), ['Task', 'Billable', 'Rate', 'Budget (h)']);
  await d.locator('.tasks-table').screenshot({ path: join(tmpdir(), 'tolvar-project-tasks.png') });
  await d.getByLabel('Project type').selectOption('fixed');
  assert.deepEqual(await headings(d), ['Task', 'Billable', 'Budget (h)']);
  assert.equal(await d.getByLabel('Bill by').count(), 0, 'bill-by is hidden for a fixed fee');
  await d.getByLabel('Project type').selectOption('tm');
  assert.equal(await d.getByLabel('Bill by').inputValue(), 'task', 'the hidden choice kept its value');
  await d.getByLabel('Bill by').selectOption('project');
  await d.getByLabel('Budget', { exact: true }).selectOption('none');

  await d.getByLabel('Project name').fill('Brand');
  await d.getByLabel('New task name').fill('Research');
  await d.getByLabel('New task name').press('Enter');
  await d.getByLabel('Use Research').waitFor();
  assert.equal(await d.getByLabel('Use Research').isChecked(), true);
  assert.equal(await d.getByLabel('New task name').inputValue(), '');
  assert.equal(await page.locator('[role="dialog"]').count(), 1, 'Enter added the task and did not save');
  assert.equal(await errorLine(d).count(), 0);
  assert.deepEqual(await rows("select count(*) as n from projects where name = 'Brand'"), [{ n: 0 }]);

  await d.getByLabel('Hourly rate').fill('-5');
  await d.locator('button', { hasText: 'Save project' }).click();
  assert.equal(await errorLine(d).textContent(), 'The hourly rate should be a number, like 95.');
  await d.getByLabel('Hourly rate').fill('110');
  await d.getByLabel('Use Meetings').uncheck();
  await page.screenshot({ path: join(tmpdir(), 'tolvar-project-dialog.png') });
  await d.locator('button', { hasText: 'Save project' }).click();
  await page.waitForSelector('[role="dialog"]', { state: 'detached' });
  const toast = page.locator('.toast', { hasText: 'Project added' });
  assert.equal(await toast.locator('.muted').textContent(), 'Ready for your first hours.');
  await toast.locator('button', { hasText: 'Track time' }).click();
  const route = JSON.parse(await page.locator('#route').textContent());
  assert.equal(route.name, 'timesheet');
  assert.equal(typeof route.params.track, 'number');
  assert.deepEqual(
    await rows(
      "select t.name from project_tasks pt join tasks t on t.id = pt.task_id join projects p on p.id = pt.project_id " +
        "where p.name = 'Brand' order by t.name",
    ),
    ['Admin', 'Design', 'Development', 'Project management', 'Research'].map((name) => ({ name })),
  );
  assert.deepEqual(errors, []);
});

test('the project dialog when editing: the stored budget and an archive button', async () => {
  await openFixture();
  const d = await openDialog('#edit-project', 'Edit project');
  assert.equal(await d.getByLabel('Budget amount').inputValue(), '80');
  assert.equal(await d.getByLabel('Hourly rate').inputValue(), '95');
  await page.screenshot({ path: join(tmpdir(), 'tolvar-project-edit.png') });
  // Until the first edit the task rows follow the task list; after it they stay as they are.
  await page.evaluate(() => window.fixture.addTaskElsewhere('Copywriting'));
  await d.getByLabel('Use Copywriting').waitFor();
  assert.equal(await d.getByLabel('Use Copywriting').isChecked(), false, 'the project does not use it');
  await d.getByLabel('Design billable').uncheck();
  await page.evaluate(() => window.fixture.addTaskElsewhere('Editing'));
  await until('the task added elsewhere', async () => (await rows("select 1 from tasks where name = 'Editing'")).length === 1);
  await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 250))));
  assert.equal(await d.getByLabel('Use Editing').count(), 0);
  assert.equal(await d.getByLabel('Design billable').isChecked(), false);
  await d.locator('button', { hasText: 'Archive project' }).click();
  await page.waitForSelector('[role="dialog"]', { state: 'detached' });
  assert.equal(await page.locator('.toast b').last().textContent(), 'Project archived');
  assert.deepEqual(await rows("select archived from projects where name = 'Website'"), [{ archived: 1 }]);
  assert.deepEqual(errors, []);
});

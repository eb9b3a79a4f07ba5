// The Reports page and the payroll card of the built page on the browser platform, with the
// page's clock on Wednesday 16 December 2026. Files are downloads there, read back as bytes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { serveBuiltPage, seed } from './timesheet-page.mjs';

const NOW = new Date(2026, 11, 16, 10, 0);
const BOM = [0xef, 0xbb, 0xbf];

let site;
let context;
let page;
const problems = [];

before(async () => {
  site = await serveBuiltPage();
  context = await site.browser();
  page = context.pages()[0] ?? (await context.newPage());
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await page.clock.setFixedTime(NOW);
  await page.goto(`${site.origin}/`);
  await page.waitForSelector('#app > *');
  await seed(page, site.adapterUrl, [["insert into settings(key, value) values ('welcomeDone', 'true')"]]);
});

after(async () => {
  await context?.close();
  await site?.close();
});

const dialog = (title) => page.locator(`[role="dialog"][aria-label="${title}"]`);
const toast = (title) => page.locator('.toast', { has: page.locator('b', { hasText: title }) }).last();

async function openReports() {
  await page.click('.nav[title="Reports"]');
  await page.locator('main#content h1', { hasText: 'Reports' }).waitFor();
}

/** Clicks the button and answers the file it downloads: its suggested name and bytes. */
async function download(click) {
  const [file] = await Promise.all([page.waitForEvent('download'), click()]);
  return { name: file.suggestedFilename(), bytes: readFileSync(await file.path()) };
}

const text = (bytes) => bytes.toString('utf8');

test('an empty store: no time, a saved report and the empty time file', async () => {
  await openReports();
  await page.locator('td.empty', { hasText: 'No time in these dates.' }).waitFor();

  await page.locator('.page-head button', { hasText: 'Save report' }).click();
  await dialog('Save this report?').getByRole('button', { name: 'Save report' }).click();
  await toast('Report saved').waitFor();
  const chip = page.locator('.saved-reports .chip');
  await chip.filter({ hasText: 'Time · This week by client' }).waitFor();

  const file = await download(() => page.locator('.page-head button', { hasText: 'Export CSV' }).click());
  assert.equal(file.name, 'tolvar-time-by-client-2026-12-14-to-2026-12-20.csv');
  assert.deepEqual([...file.bytes], [...BOM, ...Buffer.from('Client,Hours,Billable hours,Billable amount,Currency\r\n')]);
  // The toast names the file; where it lies is behind "Show in folder".
  const saved = toast('CSV saved');
  await saved.getByRole('button', { name: 'Show in folder' }).waitFor();
  assert.equal(await saved.locator('.muted').textContent(), 'tolvar-time-by-client-2026-12-14-to-2026-12-20.csv');
});

// A year of work for Acme, a sent invoice, and a team of two with an approved and a reopened week.
const entry = (id, day, seconds, notes = '', person = null) => [
  'insert into time_entries(id, project_id, task_id, spent_date, seconds, notes, billable, rate_cents, person_id) values (?, 1, 101, ?, ?, ?, 1, 10000, ?)',
  [id, day, seconds, notes, person],
];
const year = [
  ["insert into clients(id, name, color) values (1, 'Acme', '#2E6FD8')"],
  ["insert into projects(id, client_id, name, rate_cents) values (1, 1, 'Website', 10000)"],
  ["insert into tasks(id, name) values (101, 'Design')"],
  ['insert into project_tasks(project_id, task_id) values (1, 101)'],
  ["insert into invoices(id, client_id, number, issue_date, due_date, currency, state) values (1, 1, 'INV-0001', '2026-11-01', '2026-11-15', 'USD', 'open')"],
  ["insert into invoice_lines(invoice_id, kind, description, quantity, unit_cents, amount_cents) values (1, 'Service', 'Work', 1, 50000, 50000)"],
  ["insert into people(id, email, name) values (1, 'ana@example.com', 'Ana Maria Lopez'), (2, 'bo@example.com', 'Bo')"],
  ["insert into settings(key, value) values ('teamRole', '\"admin\"')"],
  ["insert into timesheet_weeks(person_id, week_start, status, updated_at) values (1, '2026-11-09', 'approved', 5), (2, '2026-11-16', 'approved', 5), (2, '2026-11-16', 'open', 6)"],
  ...Array.from({ length: 12 }, (_, m) => entry(10 + m, `2026-${String(m + 1).padStart(2, '0')}-05`, 7200)),
  entry(30, '2026-12-07', 3600, '=SUM(A1:A3)'),
  entry(31, '2026-12-08', 5400),
  entry(32, '2026-12-15', 1800),
  entry(40, '2026-11-10', 45 * 3600, 'long week', 1),
  entry(41, '2026-11-17', 3600, '', 2),
];

test('a year of work: file names, the detailed file, the week chart and the print heading', async () => {
  await seed(page, site.adapterUrl, year);
  await openReports();
  const bars = page.locator('.chart.by-day .bar');
  await bars.first().waitFor({ state: 'attached' });
  assert.deepEqual(await page.locator('.chart.by-day .xlabels span').allTextContents(), ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun']);
  assert.equal(await bars.count(), 7);
  assert.equal(await bars.nth(1).getAttribute('aria-label'), 'Dec 15, 2026: 0.5 hours, 0.5 billable');

  await page.emulateMedia({ media: 'print' });
  const head = page.locator('.print-head');
  assert.equal(await head.locator('.title').textContent(), 'Time report');
  assert.equal(await head.locator('.note').textContent(), 'Dec 14, 2026 to Dec 20, 2026');
  assert.equal(await page.locator('.page-head').isVisible(), false);
  await page.emulateMedia({ media: 'screen' });

  await page.selectOption('select[aria-label="Dates"]', 'last_week');
  await page.locator('.seg button', { hasText: 'Project' }).click();
  await page.locator('td', { hasText: 'Website (Acme)' }).waitFor();
  const byProject = await download(() => page.locator('.page-head button', { hasText: 'Export CSV' }).click());
  assert.equal(byProject.name, 'tolvar-time-by-project-2026-12-07-to-2026-12-13.csv');
  assert.equal(text(byProject.bytes), '\uFEFFProject,Hours,Billable hours,Billable amount,Currency\r\nWebsite (Acme),2.50,2.50,250.00,USD\r\n');

  await page.getByRole('tab', { name: 'Detailed time' }).click();
  await page.locator('td', { hasText: '=SUM(A1:A3)' }).waitFor();
  const detailed = await download(() => page.locator('.page-head button', { hasText: 'Export CSV' }).click());
  assert.equal(detailed.name, 'tolvar-detailed-2026-12-07-to-2026-12-13.csv');
  assert.deepEqual([...detailed.bytes.subarray(0, 3)], BOM);
  assert.equal(detailed.bytes.indexOf(Buffer.from(BOM), 3), -1, 'one mark');
  const lines = text(detailed.bytes).slice(1).split('\r\n');
  assert.deepEqual(lines, [
    'Date,Client,Project,Task,Notes,Hours,Billable,Rate,Amount,Currency,Invoice,Counted hours',
    "2026-12-07,Acme,Website,Design,'=SUM(A1:A3),1,Yes,100.00,100.00,USD,,1",
    '2026-12-08,Acme,Website,Design,,1.5,Yes,100.00,150.00,USD,,1.5',
    '',
  ]);
  assert.doesNotMatch(text(detailed.bytes).replaceAll('\r\n', ''), /[\r\n]/);

  await page.getByRole('tab', { name: 'Receivables' }).click();
  await page.locator('td', { hasText: 'INV-0001' }).waitFor();
  assert.equal(await page.locator('select[aria-label="Dates"]').count(), 0);
  const receivables = await download(() => page.locator('.page-head button', { hasText: 'Export CSV' }).click());
  assert.equal(receivables.name, 'tolvar-invoices-as-of-2026-12-16.csv');
  assert.equal(
    text(receivables.bytes),
    '\uFEFFInvoice,Client,Due,Days overdue,Balance,Currency,Bucket\r\nINV-0001,Acme,2026-11-15,31,500.00,USD,31–60 days\r\n',
  );
});

test('the payroll card for an admin saves the hours file and shows it', async () => {
  await page.click('.nav[title="Settings"]');
  await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: 'Features', exact: true }).click();
  await page.locator('.card', { hasText: 'Gusto payroll' }).getByRole('button', { name: 'Hours for Gusto' }).click();
  const box = dialog('Hours for Gusto payroll');
  assert.equal(await box.locator('select[aria-label="Pay period"]').inputValue(), 'last_month');
  assert.equal(await box.getByRole('checkbox', { name: 'Only weeks an admin approved' }).isChecked(), true);
  await box.getByRole('button', { name: 'Save file' }).click();
  const saved = toast('Saved the Gusto file');
  await saved.waitFor();
  await box.waitFor({ state: 'detached' });
  assert.equal(await saved.locator('.muted').textContent(), '1 person in last month. 1:00 not yet approved was left out.');
  const file = await download(() => saved.getByRole('button', { name: 'Show in folder' }).click());
  assert.equal(file.name, 'gusto-hours-2026-11-01-to-2026-11-30.csv');
  assert.equal(
    text(file.bytes),
    '\uFEFFFirst name,Last name,Email,Regular hours,Overtime hours,Total hours\r\nAna Maria,Lopez,ana@example.com,40.00,5.00,45.00\r\n',
  );
  assert.deepEqual(problems, []);
});

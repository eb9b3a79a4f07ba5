// What a screen reader hears in the real window: the accessibility tree read over AT-SPI (the
// bridge on for this test alone, on the private session's accessibility bus) on the Timesheet and
// the invoice builder. Every control has a role and a name; a row's buttons name the project and
// task they act on; a field's name is its label alone, its hint the description; and Tab past the
// page's last control comes round to its first, never stopping on the web view itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { openWindow, tempUser, dbRun, ownAccessibilityBus, until } from './host.mjs';

const treeScript = fileURLToPath(new URL('./atspi-tree.py', import.meta.url));

/** The controls of the accessibility tree of `user`'s session: { role, name, description } each. */
function controls(user) {
  return new Promise((ok, fail) => {
    // The accessibility bus is found through the user's folders, as the host found it.
    execFile('/usr/bin/python3', [treeScript], { env: user.env, timeout: 60_000, maxBuffer: 16 << 20 }, (error, stdout, stderr) => {
      if (error) return fail(new Error(`${error.message}\n${stderr}`));
      ok(stdout.split('\n').filter(Boolean).map((line) => JSON.parse(line)));
    });
  });
}

/** The page's own list of what it labels: each field's label and hint, each button's text. */
const fieldsScript = `return [...document.querySelectorAll('main#content label.field')].map((f) => ({
  label: f.firstElementChild.textContent.replace(/ \\*$/, '').trim(),
  hint: f.querySelector(':scope > small')?.textContent.trim() ?? '',
  named: f.querySelector('input, select, textarea')?.hasAttribute('aria-label') ?? true,
}));`;

test('over AT-SPI every control of the Timesheet and the builder has a role and its label as its name', async (t) => {
  const user = tempUser();
  // Window tests run without the bridge; this one reads what it exposes. A session bus of its own
  // gives it an accessibility bus of its own, whatever the earlier window tests left on theirs.
  const bus = await ownAccessibilityBus(user);
  const { driver } = await openWindow(t, { user, after: () => bus.kill() });
  const day = new Date();
  const today = `${day.getFullYear()}-${String(day.getMonth() + 1).padStart(2, '0')}-${String(day.getDate()).padStart(2, '0')}`;
  for (const sql of [
    "INSERT INTO settings (key, value) VALUES ('welcomeDone', 'true'), ('firstTips', 'done')",
    "INSERT INTO clients (id, name) VALUES (1, 'Acme')",
    "INSERT INTO projects (id, client_id, name, rate_cents) VALUES (1, 1, 'Website', 10000)",
    "INSERT INTO tasks (id, name) VALUES (101, 'Design'), (102, 'Admin')",
    'INSERT INTO project_tasks (project_id, task_id) VALUES (1, 101), (1, 102)',
  ]) await dbRun(driver, sql);
  await dbRun(driver, 'INSERT INTO time_entries (project_id, task_id, spent_date, seconds, notes, created_at, updated_at) VALUES (1, 101, ?, 5400, ?, 1, 1), (1, 102, ?, 1800, ?, 2, 2)',
    [today, 'Home page', today, 'Call']);
  await driver.navigate().refresh();
  await until('the rows', () => driver.executeScript(`return document.querySelectorAll('.entry').length === 2`));

  const sheet = await until('the tree of the Timesheet', async () => {
    // The accessibility bus starts with the window's first accessible; until then there is none to read.
    const list = await controls(user).catch(() => null);
    if (!list) return null;
    return list.some((c) => c.name.startsWith('Start timer on')) ? list : null;
  });
  assert.deepEqual(sheet.filter((c) => c.name.trim() === '').map((c) => c.role), [], 'every control has a name');
  const rowNames = sheet.map((c) => c.name).filter((n) => / (on|of|for) Website · /.test(n)).sort();
  assert.deepEqual(rowNames, [
    'Edit time 0:30 of Website · Admin', 'Edit time 1:30 of Website · Design',
    'More actions for Website · Admin', 'More actions for Website · Design',
    'Start timer on Website · Admin', 'Start timer on Website · Design',
  ]);

  // Tab round the whole page: from the last stop it comes to the first again, never to the view.
  const round = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const stops = [...document.querySelectorAll('button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"])')]
      .filter((el) => !el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0 && !el.closest('[aria-hidden="true"]'));
    stops.at(-1).focus();
    done(stops.length);`);
  assert.ok(round > 5);
  // WebDriver's Tab key.
  await driver.actions().sendKeys('\uE004').perform();
  const first = await driver.executeScript(`const stops = [...document.querySelectorAll('button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"])')]
      .filter((el) => !el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0 && !el.closest('[aria-hidden="true"]'));
    return document.activeElement === stops[0] && document.hasFocus();`);
  assert.equal(first, true, 'Tab from the last stop reaches the first');

  // The builder: each field's name is its label, and its hint is no part of any name.
  await driver.executeScript(`[...document.querySelectorAll('nav.side button')].find((b) => b.textContent.trim() === 'Invoices').click()`);
  await until('the invoice list', () => driver.executeScript(`const b = [...document.querySelectorAll('.page-head button')].find((x) => x.textContent.includes('New invoice'));
    if (b) b.click();
    return !!b;`));
  await until('the builder', () => driver.executeScript(`return document.querySelector('main#content h1')?.textContent === 'New invoice' && document.querySelectorAll('main#content label.field').length > 3`));
  const fields = await driver.executeScript(fieldsScript);
  const labelled = fields.filter((f) => !f.named);
  assert.ok(labelled.length > 3, `the builder's fields: ${JSON.stringify(fields)}`);
  // The tree follows the page a little later: it is read until the builder's heading field is in it.
  let builder = [];
  await until(`the tree of the builder, holding ${JSON.stringify(labelled.map((f) => f.label))}`, async () => {
    builder = await controls(user);
    return builder.some((c) => c.role !== 'push button' && labelled.some((f) => c.name.startsWith(f.label))) ? builder : null;
  });
  assert.deepEqual(builder.filter((c) => c.name.trim() === '').map((c) => c.role), [], 'every control has a name');
  const names = new Set(builder.map((c) => c.name));
  assert.deepEqual(labelled.filter((f) => !names.has(f.label)).map((f) => f.label), [], `each field is named by its label: ${JSON.stringify(builder.filter((c) => c.role !== 'push button'))}`);
  const hints = fields.map((f) => f.hint).filter(Boolean);
  assert.deepEqual(builder.filter((c) => hints.some((h) => c.name.includes(h))).map((c) => c.name), [], 'no name carries a hint');
  for (const f of labelled.filter((x) => x.hint)) {
    assert.ok(builder.some((c) => c.name === f.label && c.description === f.hint), `${f.label} is described by its hint`);
  }
});

// Ten years of expenses in the real window: the Expenses list reads and draws only the rows in view
// and a margin (the host's call trace counts the rows it answered), yet a keyboard walks it row after row without a gap, a scroll far down or to either end
// (by the scroll bar or End and Home) draws the rows there, and over AT-SPI the table reports
// every row and each drawn row its place in the whole.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { Key, dbRun, openWindow, ownAccessibilityBus, started, tempUser, until } from './host.mjs';

const tablesScript = fileURLToPath(new URL('./atspi-tables.py', import.meta.url));
const YEARS_OF_EXPENSES = 25_000;

/** The tables of the accessibility tree of `user`'s session. */
function tables(user) {
  return new Promise((ok, fail) => {
    execFile('/usr/bin/python3', [tablesScript], { env: user.env, timeout: 60_000, maxBuffer: 16 << 20 }, (error, stdout, stderr) => {
      if (error) return fail(new Error(`${error.message}\n${stderr}`));
      ok(stdout.split('\n').filter(Boolean).map((line) => JSON.parse(line)));
    });
  });
}

/** What the list draws now: the table's count, and the places of the drawn rows in order. */
const drawnScript = `const table = document.querySelector('table.expenses');
  if (!table) return null;
  const rows = [...table.querySelectorAll('tbody > tr')];
  return {
    count: Number(table.getAttribute('aria-rowcount')),
    places: rows.filter((r) => r.hasAttribute('aria-rowindex')).map((r) => Number(r.getAttribute('aria-rowindex'))),
    nodes: table.getElementsByTagName('*').length,
    focused: Number(document.activeElement?.closest('tr')?.getAttribute('aria-rowindex') ?? 0),
  };`;

/** Whether the row at `place` is drawn and wholly in the scrolling view. */
const inViewScript = (place) => `const box = document.querySelector('main#content');
  const row = document.querySelector('table.expenses tbody tr[aria-rowindex="${place}"]');
  if (!row) return false;
  const r = row.getBoundingClientRect();
  const b = box.getBoundingClientRect();
  return r.height > 0 && r.top >= b.top - 1 && r.bottom <= b.bottom + 1;`;

/** Where the view stands, to tell what went wrong. */
const viewScript = `const box = document.querySelector('main#content');
  const rows = [...document.querySelectorAll('table.expenses tbody > tr')];
  const places = rows.filter((r) => r.hasAttribute('aria-rowindex')).map((r) => Number(r.getAttribute('aria-rowindex')));
  return { scrollTop: box.scrollTop, scrollHeight: box.scrollHeight, clientHeight: box.clientHeight,
    gaps: rows.filter((r) => r.classList.contains('gap')).map((r) => r.getBoundingClientRect().height),
    drawn: [places[0], places.at(-1)] };`;

const frames = (driver) =>
  driver.executeAsyncScript('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(done));');

/** The expense rows the host answered, from its call trace. */
function expenseReads(user) {
  const read = { rows: 0 };
  let rest = '';
  user.env.TOLVAR_CALL_TRACE = '1';
  user.onOutput = (text) => {
    rest += text;
    for (let nl = rest.indexOf('\n'); nl >= 0; nl = rest.indexOf('\n')) {
      const line = rest.slice(0, nl);
      rest = rest.slice(nl + 1);
      const m = /^call \S+ db_all in \d+ out \d+ rows (\d+) select x\.id, x\.project_id/.exec(line);
      if (m) read.rows += Number(m[1]);
      else if (!line.startsWith('call ') && !/^(load|ran|refused) /.test(line)) process.stderr.write(line + '\n');
    }
  };
  return read;
}

/** Tabs `times` from the focused element; answers the places of the rows the focus passed. */
async function tabWalk(driver, times) {
  const seen = [];
  for (let i = 0; i < times; i += 1) {
    await driver.actions().sendKeys('\uE004').perform();
    seen.push((await driver.executeScript(drawnScript)).focused);
  }
  const places = [...new Set(seen)];
  assert.ok(!seen.includes(0), `the focus never leaves the rows: ${seen.join(' ')}`);
  assert.deepEqual(places, places.map((_, i) => places[0] + i), `no row is skipped: ${seen.join(' ')}`);
  return places;
}

test('a list of ten years reads and draws the rows in view, and the keyboard and a screen reader still have all of it', async (t) => {
  const user = tempUser();
  const read = expenseReads(user);
  // The bridge is on for this test, on an accessibility bus of its own.
  const bus = await ownAccessibilityBus(user);
  const { driver } = await openWindow(t, { user, after: () => bus.kill() });
  for (const sql of [
    "INSERT INTO settings (key, value) VALUES ('welcomeDone', 'true'), ('firstTips', 'done')",
    "INSERT INTO clients (id, name, color) VALUES (1, 'Acme', '#2E6FD8')",
    "INSERT INTO projects (id, client_id, name, rate_cents) VALUES (1, 1, 'Website', 10000)",
    "INSERT INTO expense_categories (id, name) VALUES (91, 'Travel')",
    // Ten years of expenses, most recent first in the list: one a day and some more.
    `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${YEARS_OF_EXPENSES})
     INSERT INTO expenses (project_id, category_id, spent_date, amount_cents, notes)
     SELECT 1, 91, date('2026-03-01', '-' || (i * 3650 / ${YEARS_OF_EXPENSES}) || ' days'), 1000 + i, 'Taxi ' || i FROM n`,
  ]) await dbRun(driver, sql);
  await driver.navigate().refresh();
  await started(driver);
  await driver.manage().window().setRect({ x: 0, y: 0, width: 1240, height: 800 });
  await driver.executeScript(`document.querySelector('nav.side button.nav[title="Expenses"]').click()`);
  const first = await until('the list of expenses', async () => {
    const drawn = await driver.executeScript(drawnScript);
    return drawn && drawn.places.length > 0 ? drawn : null;
  });

  // The table counts every row and its head; what is drawn is a screenful and a margin, in order.
  assert.equal(first.count, YEARS_OF_EXPENSES + 1);
  assert.ok(first.places.length >= 8 && first.places.length < 80, `rows drawn: ${first.places.length}`);
  assert.deepEqual(first.places, first.places.map((_, i) => i + 2), 'the drawn rows stand in their places from the first');
  assert.ok(first.nodes < 3000, `nodes: ${first.nodes}`);
  assert.ok(read.rows > 0 && read.rows < 1000, `expense rows read for the first view: ${read.rows}`);

  // A hundred rows down, still among those read first: the keyboard walks on past them, and the
  // rows beyond are read as it nears them, a page at a time.
  const readFirst = read.rows;
  await driver.executeScript(`const box = document.querySelector('main#content');
    const row = document.querySelector('table.expenses tbody tr[aria-rowindex="2"]');
    box.scrollTop = row.getBoundingClientRect().height * 95;`);
  await until('row 100 drawn', async () => (await driver.executeScript(drawnScript)).places.includes(100));
  await driver.executeScript(`document.querySelector('table.expenses tbody tr[aria-rowindex="100"] button').focus()`);
  const near = await tabWalk(driver, 160);
  assert.ok(near.at(-1) > readFirst + 1, `the walk went past the rows read at first (${readFirst}): ${near.at(-1)}`);
  assert.ok(read.rows < 2000, `expense rows read after the walk: ${read.rows}`);

  // Halfway down the list: the rows there, in their places, and no more than a screenful and a margin.
  await driver.executeScript(`const box = document.querySelector('main#content'); box.scrollTop = box.scrollHeight / 2;`);
  const middle = await until('the rows halfway down', async () => {
    const drawn = await driver.executeScript(drawnScript);
    return drawn.places.length > 0 && drawn.places[0] > 5000 ? drawn : null;
  });
  await frames(driver);
  assert.ok(middle.places.length < 120, `rows drawn halfway: ${middle.places.length}`);
  assert.deepEqual(middle.places, middle.places.map((_, i) => middle.places[0] + i), 'in order');

  // To the very end, as the scroll bar dragged down does, and back to the top: the last rows, then
  // the first, drawn and in view, and they stay there once the rows drawn are measured.
  const lastPlace = YEARS_OF_EXPENSES + 1;
  const settled = async (what, place) => {
    await until(what, async () => driver.executeScript(inViewScript(place)), 30_000).catch(
      async (error) => assert.fail(`${error.message}: ${JSON.stringify(await driver.executeScript(viewScript))}`),
    );
    await frames(driver);
    await frames(driver);
    const view = await driver.executeScript(viewScript);
    assert.ok(await driver.executeScript(inViewScript(place)), `${what} stays in view: ${JSON.stringify(view)}`);
  };
  await driver.executeScript(`const box = document.querySelector('main#content'); box.scrollTop = box.scrollHeight;`);
  await settled('the last row at the end', lastPlace);
  const atEnd = await driver.executeScript(drawnScript);
  assert.ok(atEnd.places.length < 120, `rows drawn at the end: ${atEnd.places.length}`);
  assert.deepEqual(atEnd.places, atEnd.places.map((_, i) => lastPlace - atEnd.places.length + 1 + i), 'the rows up to the last, in order');
  await driver.executeScript(`document.querySelector('main#content').scrollTop = 0;`);
  await settled('the first row at the top', 2);

  // The same by the keyboard on the scrolling view: End, then Home.
  await driver.executeScript(`document.querySelector('main#content').focus()`);
  await driver.actions().sendKeys(Key.END).perform();
  await settled('the last row after End', lastPlace);
  await driver.actions().sendKeys(Key.HOME).perform();
  await settled('the first row after Home', 2);

  // Back to the top for the keyboard.
  await driver.executeScript(`document.querySelector('main#content').scrollTop = 0;`);
  await until('the first row again', async () => (await driver.executeScript(drawnScript)).places.includes(2));

  // Tab from the first row walks the rows one after another, past those drawn at the start.
  await driver.executeScript(`document.querySelector('table.expenses tbody tr[aria-rowindex="2"] button').focus()`);
  const places = await tabWalk(driver, 160);
  assert.ok(places.at(-1) > first.places.at(-1), `the walk went past the rows drawn at first: ${places.at(-1)}`);
  const walked = await driver.executeScript(drawnScript);
  assert.ok(walked.places.length < 120, `rows drawn after the walk: ${walked.places.length}`);

  // Over AT-SPI: the table's whole count, and the drawn rows' places in it.
  const heard = await until('the table over AT-SPI', async () => {
    const list = await tables(user).catch(() => null);
    return list?.find((tb) => tb.attributes.rowcount === String(YEARS_OF_EXPENSES + 1)) ?? null;
  }, 60_000);
  // The head is row 1.
  const indexes = heard.rows.map((r) => Number(r.rowindex)).filter((n) => n > 1);
  assert.ok(indexes.includes(walked.focused), `the focused row is heard with its place: ${walked.focused} in ${indexes.slice(0, 5)}`);
  assert.deepEqual(indexes, indexes.map((_, i) => indexes[0] + i), 'the rows heard stand in their places in order');
});

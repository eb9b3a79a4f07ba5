// Ten years of expenses in the real window: the Expenses list draws only the rows in view and a
// margin, yet a keyboard walks it row after row without a gap, the row holding the focus stays
// when the list scrolls far away, the end of the list is reached, and over AT-SPI the table
// reports every row and each drawn row its place in the whole.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { dbRun, startHost, started, tempUser, until } from './host.mjs';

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

const frames = (driver) =>
  driver.executeAsyncScript('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(done));');

test('a list of ten years draws the rows in view, and the keyboard and a screen reader still have all of it', async (t) => {
  const user = tempUser();
  // The bridge is on for this test, on an accessibility bus of its own.
  delete user.env.NO_AT_BRIDGE;
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'inherit'] });
  user.env.DBUS_SESSION_BUS_ADDRESS = await new Promise((ok, fail) => {
    bus.once('error', fail);
    bus.stdout.once('data', (line) => ok(String(line).trim()));
  });
  const { driver, stop } = await startHost(user);
  t.after(async () => {
    await stop();
    bus.kill();
    user.remove();
  });
  await started(driver);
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

  // Tab from the first row walks the rows one after another, past those drawn at the start.
  await driver.executeScript(`document.querySelector('table.expenses tbody tr[aria-rowindex="2"] button').focus()`);
  const seen = [];
  const tab = driver.actions();
  for (let i = 0; i < 160; i += 1) {
    await tab.clear();
    await driver.actions().sendKeys('\uE004').perform();
    seen.push((await driver.executeScript(drawnScript)).focused);
  }
  const places = [...new Set(seen)];
  assert.ok(!seen.includes(0), `the focus never leaves the rows: ${seen.join(' ')}`);
  assert.deepEqual(places, places.map((_, i) => places[0] + i), `no row is skipped: ${seen.join(' ')}`);
  assert.ok(places.at(-1) > first.places.at(-1), `the walk went past the rows drawn at first: ${places.at(-1)}`);
  const walked = await driver.executeScript(drawnScript);
  assert.ok(walked.places.length < 120, `rows drawn after the walk: ${walked.places.length}`);

  // The end of the list, the focused row kept where it was.
  const focused = walked.focused;
  const dbg = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1]; const box = document.querySelector('main#content'); const log = [];
    box.addEventListener('scroll', () => log.push('scroll ' + Math.round(box.scrollTop) + ' act ' + (document.activeElement?.closest('tr')?.getAttribute('aria-rowindex') ?? document.activeElement?.tagName)));
    document.addEventListener('focusout', (e) => log.push('focusout ' + e.target.tagName), true);
    document.addEventListener('focusin', (e) => log.push('focusin ' + e.target.tagName), true);
    box.scrollTop = box.scrollHeight; log.push('set ' + box.scrollTop);
    let n = 0; const f = () => { log.push('frame ' + Math.round(box.scrollTop) + ' rows ' + [...document.querySelectorAll('table.expenses tbody tr[aria-rowindex]')].map(r => r.getAttribute('aria-rowindex')).slice(0, 3).join(',')); if (++n < 8) requestAnimationFrame(f); else done(log.join(', ')); }; requestAnimationFrame(f);`);
  console.log('DBG', dbg);
  let last;
  const end = await until('the last row', async () => {
    const drawn = await driver.executeScript(drawnScript);
    last = drawn;
    return drawn.places.includes(YEARS_OF_EXPENSES + 1) ? drawn : null;
  }, 20_000).catch(async (e) => {
    const box = await driver.executeScript(`const b = document.querySelector('main#content'); return [b.scrollTop, b.scrollHeight, b.clientHeight]`);
    throw new Error(`${e.message} ${JSON.stringify(box)} ${last.places.join(' ')}`);
  });
  await frames(driver);
  assert.equal(end.focused, focused, 'the focus stays on its row');
  assert.ok(end.places.includes(focused), 'the focused row is still drawn');
  assert.ok(end.places.length < 120, `rows drawn at the end: ${end.places.length}`);
  const text = await driver.executeScript(
    `return document.querySelector('table.expenses tr[aria-rowindex="${YEARS_OF_EXPENSES + 1}"] td').textContent`,
  );
  assert.match(text, /2016/, 'the last row is the oldest expense');

  // Over AT-SPI: the table's whole count, and the drawn rows' places in it.
  const heard = await until('the table over AT-SPI', async () => {
    const list = await tables(user).catch(() => null);
    return list?.find((tb) => tb.attributes.rowcount === String(YEARS_OF_EXPENSES + 1)) ?? null;
  }, 60_000);
  const indexes = heard.rows.map((r) => Number(r.rowindex)).filter((n) => n > 0);
  assert.ok(indexes.includes(YEARS_OF_EXPENSES + 1), `the last row is heard with its place: ${indexes.slice(-5)}`);
  assert.ok(indexes.includes(focused), 'and the focused row with its own');
});

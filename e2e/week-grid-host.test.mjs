// The Timesheet's week grid in the real window: at 1000 px wide (and 700 high) every day of the
// week and the Total column stand in view side by side, none under the Total that stays put when
// the days scroll, with the sidebar open, as at 1600 px; each figure stands whole in its cell
// ("23:30") and a name breaks only between its words. With TOLVAR_SHOTS set, each width is saved
// as a screenshot.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { dbRun, openWindow, pressButton, tempUser, until } from './host.mjs';

// Each header and the last row's cells, and whether it stands wholly inside the grid's box and
// clear of the sticky first and last columns.
const layout = `const wrap = document.querySelector('main#content .table-wrap');
  const grid = wrap?.querySelector('table.week');
  if (!grid) return null;
  const box = wrap.getBoundingClientRect();
  const heads = [...grid.querySelectorAll('thead th')];
  const first = heads[0].getBoundingClientRect();
  const last = heads[heads.length - 1].getBoundingClientRect();
  const hidden = heads.slice(1, -1).filter((th) => {
    const r = th.getBoundingClientRect();
    return r.left < first.right - 1 || r.right > last.left + 1 || r.left < box.left || r.right > box.right;
  }).map((th) => th.innerText.split('\\n')[0]);
  if (last.right > box.right + 1 || last.left < box.left) hidden.push('Total');
  // Each figure whole in its cell, and each word of a name on one line.
  const cut = [...grid.querySelectorAll('tbody input')].filter((i) => i.scrollWidth > i.clientWidth).map((i) => i.value);
  const split = [...grid.querySelectorAll('.proj-cell b')].flatMap((b) => {
    const text = b.firstChild;
    const words = [];
    for (const m of text.textContent.matchAll(/\S+/g)) {
      const r = document.createRange();
      r.setStart(text, m.index);
      r.setEnd(text, m.index + m[0].length);
      if (new Set([...r.getClientRects()].map((x) => Math.round(x.top))).size > 1) words.push(m[0]);
    }
    return words;
  });
  return { hidden, cut, split, table: Math.round(grid.getBoundingClientRect().width), box: Math.round(wrap.clientWidth), scrolls: wrap.scrollWidth > wrap.clientWidth };`;

test('the week grid shows every day and the Total at 1000 and 1600 px', async (t) => {
  const user = tempUser();
  const { driver } = await openWindow(t, { user });
  await dbRun(driver, "INSERT INTO settings (key, value) VALUES ('welcomeDone', 'true')");
  await dbRun(driver, "INSERT INTO clients (id, name) VALUES (1, 'Atelier Lumen')");
  await dbRun(driver, "INSERT INTO projects (id, client_id, name, rate_cents) VALUES (1, 1, 'Refonte du site', 9550)");
  await dbRun(driver, 'INSERT INTO project_tasks (project_id, task_id) VALUES (1, 1)');
  const today = await driver.executeScript('const d = new Date(); return d.getFullYear() + "-" + String(d.getMonth() + 1).padStart(2, "0") + "-" + String(d.getDate()).padStart(2, "0")');
  await dbRun(driver, 'INSERT INTO time_entries (project_id, task_id, spent_date, seconds) VALUES (1, 1, ?, 27000)', [today]);
  // A name with a word wider than the column's least width, and a five-figure time.
  await dbRun(driver, "INSERT INTO projects (id, client_id, name, rate_cents) VALUES (2, 1, 'Audit organisationnel 2027', 9550)");
  await dbRun(driver, 'INSERT INTO project_tasks (project_id, task_id) VALUES (2, 1)');
  await dbRun(driver, 'INSERT INTO time_entries (project_id, task_id, spent_date, seconds) VALUES (2, 1, ?, 84600)', [today]);
  await driver.navigate().refresh();
  await until('the Timesheet', () => pressButton(driver, 'Timesheet'));
  await until('the week view', () => pressButton(driver, 'Week'));
  for (const width of [1000, 1600]) {
    await driver.manage().window().setRect({ width, height: 700 });
    await until(`the window at ${width} px`, () => driver.executeScript('return innerWidth === arguments[0]', width));
    const seen = await until('the week grid', () => driver.executeScript(layout));
    if (process.env.TOLVAR_SHOTS) writeFileSync(join(process.env.TOLVAR_SHOTS, `week-grid-${width}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'));
    assert.deepEqual(seen.hidden, [], `at ${width} px: ${JSON.stringify(seen)}`);
    assert.deepEqual(seen.cut, [], `at ${width} px every figure is whole: ${JSON.stringify(seen)}`);
    assert.deepEqual(seen.split, [], `at ${width} px names break between words: ${JSON.stringify(seen)}`);
    assert.equal(seen.scrolls, false, `at ${width} px the week fits its box: ${JSON.stringify(seen)}`);
  }
});

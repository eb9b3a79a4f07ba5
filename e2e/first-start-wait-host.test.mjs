// A first start on a slow disk: every statement of the page is held (TOLVAR_TEST_SQL_DELAY_MS),
// as on a busy machine. The window says "Tolvar is starting…" from the first migration step; a
// start still waiting later says what for and offers "Start again", which starts again and gets
// there. Each migration step and the seeding reach the host as one batch, not a call a statement.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openWindow, pressButton, started, tempUser, traced, until } from './host.mjs';

const screenScript = `const s = document.querySelector('#app .boot-start');
  return s ? { text: s.innerText.replace(/\\s+/g, ' ').trim(), again: [...s.querySelectorAll('button')].some((b) => b.textContent === 'Start again') } : null;`;

test('a slow first start says it is starting, then what it waits for, and starts again when asked', { timeout: 600000 }, async (t) => {
  const user = tempUser();
  const trace = traced(user);
  const { driver } = await openWindow(t, { user, env: { TOLVAR_TEST_SQL_DELAY_MS: '400' }, started: false });
  const first = await until('the start screen', () => driver.executeScript(screenScript));
  assert.match(first.text, /^Tolvar is starting…/);
  const late = await until('the start screen to say what it waits for', async () => {
    const seen = await driver.executeScript(screenScript);
    return seen?.again ? seen : null;
  });
  assert.match(late.text, /^Tolvar is starting… It is waiting for (its data file to be brought up to date \(step \d+ of \d+\)|its first tasks and expense categories to be saved|your settings to be read)\. Start again$/);
  const page = trace.current();
  assert.equal(await pressButton(driver, 'Start again'), true);
  await until('the page started again', () => trace.current() > page);
  await started(driver);

  // Per step: its transaction's BEGIN, the version read, one batch, COMMIT; the seeding likewise.
  const writes = trace.ran.filter((e) => /^db_run(_many)?\b/.test(e.what));
  const batches = trace.ran.filter((e) => /^db_run_many\b/.test(e.what));
  assert.ok(batches.length >= 2, `the steps went as batches: ${JSON.stringify(trace.ran.slice(0, 12))}`);
  assert.ok(writes.length < 100, `the first start sent ${writes.length} writes, one a statement`);
});

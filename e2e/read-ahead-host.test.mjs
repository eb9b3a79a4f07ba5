// A returning start in the real window: the host reads what the last start left it while the web
// view starts, the page's first asks are answered from those reads, and the Timesheet shows the
// day as the file holds it. A reload reads for itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { invoke, openWindow, started, tempUser, until } from './host.mjs';

const localDay = (d = new Date()) =>
  `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;

test("a returning start's first reads are waiting for the page that asks, and only for it", async (t) => {
  const user = tempUser();
  user.env.TOLVAR_CALL_TRACE = '1';
  let lines = [];
  user.onOutput = (text) => lines.push(...text.split('\n'));
  const plan = join(user.home, '.cache/app.tolvar.desktop/start-reads.json');
  const trace = (kind) => lines.filter((line) => line.startsWith(`${kind} `));
  const notes = (driver) =>
    driver.executeScript(`return document.querySelector('main')?.innerText ?? ''`);

  // A first start: the welcome page, so the plan left holds no Timesheet yet.
  let session = await openWindow(t, { user });
  const run = async (sql, params = []) => {
    const answer = await invoke(session.driver, 'db_run', { sql, params });
    assert.ok('ok' in answer, `db_run failed: ${answer.err}`);
  };
  await run("INSERT INTO settings (key, value) VALUES ('welcomeDone', 'true')");
  await run("INSERT INTO clients (id, name) VALUES (1, 'Acme')");
  await run("INSERT INTO projects (id, client_id, name) VALUES (1, 1, 'Site')");
  await run('INSERT INTO project_tasks (project_id, task_id) VALUES (1, 1)');
  await run(
    "INSERT INTO time_entries (project_id, task_id, spent_date, seconds, notes, created_at, updated_at) VALUES (1, 1, ?, 5400, 'Wrote the brief', 1, 1)",
    [localDay()],
  );
  await until('the plan of the next start', () => existsSync(plan), 30000);
  await session.stop();

  // The second start opens on the Timesheet and leaves the plan with its reads.
  lines = [];
  session = await openWindow(t, { user });
  await session.driver.wait(async () => (await notes(session.driver)).includes('Wrote the brief'), 30000, 'the Timesheet');
  await until('the plan with the Timesheet', () => trace('ran').some((line) => line.endsWith(' start_reads_save')), 30000);
  await session.stop();

  // The third finds its reads waiting: taken by the first page, each answer given once to it.
  lines = [];
  session = await openWindow(t, { user });
  await session.driver.wait(async () => (await notes(session.driver)).includes('Wrote the brief'), 30000, 'the Timesheet read ahead');
  const ahead = trace('ahead');
  const offered = ahead.find((line) => / page 0 \d+ answers$/.test(line));
  assert.ok(offered, `the reads were made ahead: ${ahead.join(' | ')}`);
  assert.ok(ahead.some((line) => / page 1 connection$/.test(line)), 'the first page took the connection');
  const answered = ahead.filter((line) => / page \d+ answered$/.test(line));
  assert.ok(answered.length > 0 && answered.every((line) => / page 1 answered$/.test(line)), ahead.join(' | '));
  assert.ok(answered.length <= Number(/ (\d+) answers$/.exec(offered)[1]));

  // A reload: its page reads for itself, and shows the same day.
  lines = [];
  await session.driver.navigate().refresh();
  await started(session.driver);
  await session.driver.wait(async () => (await notes(session.driver)).includes('Wrote the brief'), 30000, 'the reloaded Timesheet');
  assert.deepEqual(trace('ahead'), []);
});

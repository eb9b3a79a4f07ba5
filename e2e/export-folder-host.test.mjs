// The export folder on the real host: a remembered folder is allowed at start, the start-up run
// writes the four files there whole (no temporary sibling left), and an unchanged run leaves
// their modification times alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { dbRun, invoke, openWindow, tempUser, until } from './host.mjs';

const files = ['tolvar-expenses.csv', 'tolvar-invoices.csv', 'tolvar-payments.csv', 'tolvar-time.csv'];

const lastRunAt = async (driver) => {
  const answer = await invoke(driver, 'db_all', { sql: "select value from settings where key = 'autoExport'", params: [] });
  const value = answer.ok?.[0]?.value;
  return value ? JSON.parse(value).lastRunAt ?? null : null;
};

test('a remembered export folder gets the four files at start, written whole, and kept when unchanged', async (t) => {
  const user = tempUser();
  const folder = join(user.home, 'Cloud/Automation');

  let session = await openWindow(t, { user });
  const client = await dbRun(session.driver, "insert into clients(name) values ('Acme')");
  const project = await dbRun(session.driver, "insert into projects(client_id, name) values (?, 'Site')", [client.lastId]);
  const task = await dbRun(session.driver, "insert into tasks(name) values ('Design')");
  await dbRun(session.driver, "insert into time_entries(project_id, task_id, spent_date, seconds, notes) values (?, ?, '2026-03-10', 5400, 'Plan')", [
    project.lastId,
    task.lastId,
  ]);
  await dbRun(session.driver, "insert into settings(key, value) values ('autoExport', ?)", [JSON.stringify({ on: true, folder })]);
  await session.stop();

  const config = join(user.home, '.config/app.tolvar.desktop');
  mkdirSync(config, { recursive: true });
  writeFileSync(join(config, 'export-folder.txt'), `${folder}\n`);

  session = await openWindow(t, { user });
  const first = await until('the start-up run', () => lastRunAt(session.driver), 90_000);
  assert.deepEqual(readdirSync(folder).sort(), files);
  const time = readFileSync(join(folder, 'tolvar-time.csv'));
  assert.deepEqual([...time.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  assert.match(time.toString('utf8'), /\r\n1,2026-03-10,Acme,Site,Design,Plan,1\.50,/);
  const times = files.map((name) => statSync(join(folder, name)).mtimeMs);
  await session.stop();

  // An unchanged start writes nothing.
  session = await openWindow(t, { user });
  await until('the second run', async () => ((await lastRunAt(session.driver)) ?? 0) > first, 90_000);
  assert.deepEqual(readdirSync(folder).sort(), files);
  assert.deepEqual(files.map((name) => statSync(join(folder, name)).mtimeMs), times);
});

// The desktop path end to end: the page starts inside the real host, which opens
// the database file; the page migrates and seeds it through the bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { invoke, openWindow } from './host.mjs';

async function rows(driver, sql) {
  const answer = await invoke(driver, 'db_all', { sql, params: [] });
  assert.ok('ok' in answer, `db_all failed: ${answer.err}`);
  return answer.ok;
}

function sqlite(file, sql) {
  return execFileSync('sqlite3', [file, sql], { encoding: 'utf8' }).trim().split('\n');
}

test('a first start creates the current database in the data home, seeded and in WAL mode', async (t) => {
  const { driver, user, stop } = await openWindow(t);
  const file = join(user.home, '.local/share/app.tolvar.desktop/tolvar.db');
  assert.deepEqual(await invoke(driver, 'db_path', {}), { ok: file });

  // Through the bridge, as the page reads it.
  assert.deepEqual(await rows(driver, 'PRAGMA user_version'), [{ user_version: 16 }]);
  assert.deepEqual(await rows(driver, 'PRAGMA journal_mode'), [{ journal_mode: 'wal' }]);
  const schema = await rows(
    driver,
    "SELECT type, count(*) AS n FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' " +
      "AND (type <> 'index' OR sql IS NOT NULL) GROUP BY type ORDER BY type",
  );
  assert.deepEqual(schema, [
    { n: 20, type: 'index' },
    { n: 38, type: 'table' },
    { n: 102, type: 'trigger' },
  ]);
  const tasks = await rows(driver, 'SELECT name, billable_default FROM tasks ORDER BY id');
  assert.deepEqual(tasks, [
    { billable_default: 1, name: 'Design' },
    { billable_default: 1, name: 'Development' },
    { billable_default: 1, name: 'Meetings' },
    { billable_default: 1, name: 'Project management' },
    { billable_default: 0, name: 'Admin' },
  ]);

  // On disk, after the host has let go of the file.
  await stop();
  assert.ok(existsSync(file));
  assert.deepEqual(
    sqlite(
      file,
      "PRAGMA user_version; PRAGMA journal_mode; SELECT count(*) FROM tasks; SELECT count(*) FROM expense_categories;",
    ),
    ['16', 'wal', '5', '5'],
  );
});

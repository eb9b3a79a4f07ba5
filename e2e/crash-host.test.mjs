// The host or its web process ending in the middle of the work: nothing the host answered as saved
// is lost, and the next page (or the next start) opens whole on the same data.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { openWindow, released, tempUser, until } from './host.mjs';

function sqlite(file, sql) {
  return execFileSync('sqlite3', [file, sql], { encoding: 'utf8' }).trim();
}

const dbFile = (user) => join(user.home, '.local/share/app.tolvar.desktop/tolvar.db');

// Starts, in the page, `chains` chains of writes that go on until the page goes: each write is one
// transaction adding a client and its project, both named "Burst {n}". The names the host has
// answered as saved gather in window.__saved.
function startBurst(driver, chains) {
  return driver.executeScript(
    `window.__saved = [];
     let next = 0;
     const write = () => {
       const name = 'Burst ' + next++;
       return window.__TOLVAR_IPC__.invoke('db_run_many', { list: [
         ['BEGIN', []],
         ["INSERT INTO clients (name) VALUES (?)", [name]],
         ["INSERT INTO projects (client_id, name) VALUES (last_insert_rowid(), ?)", [name]],
         ['COMMIT', []],
       ] }).then(() => { window.__saved.push(name); return write(); });
     };
     for (let i = 0; i < arguments[0]; i++) write();`,
    chains,
  );
}

test('a host killed in the middle of a burst of writes opens whole on the next start, with every saved write', async (t) => {
  const user = tempUser();
  const cut = await openWindow(t, { user });
  await startBurst(cut.driver, 6);
  // Killed while writes are on their way, once enough have been answered.
  const saved = await until('a hundred saved writes', async () => {
    const names = await cut.driver.executeScript('return window.__saved');
    return names.length >= 100 && names;
  });
  await cut.kill();
  await released(dbFile(user));

  const next = await openWindow(t, { user });
  assert.equal(sqlite(dbFile(user), 'PRAGMA integrity_check'), 'ok');
  const kept = new Set(sqlite(dbFile(user), "SELECT name FROM clients WHERE name LIKE 'Burst %'").split('\n'));
  assert.deepEqual(saved.filter((name) => !kept.has(name)), [], 'every write answered as saved is there');
  // Each write went whole or not at all.
  assert.equal(
    sqlite(dbFile(user), "SELECT count(*) FROM clients c WHERE c.name LIKE 'Burst %' AND NOT EXISTS (SELECT 1 FROM projects p WHERE p.client_id = c.id AND p.name = c.name)"),
    '0',
  );
  // The page reads the same rows.
  const shown = await next.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__TOLVAR_IPC__.invoke('db_all', { sql: "SELECT count(*) AS n FROM clients WHERE name LIKE 'Burst %'", params: [] }).then((rows) => done(rows[0].n), done);`,
  );
  assert.equal(shown, kept.size);
});

// The host or its web process ending in the middle of the work: nothing the host answered as saved
// is lost, and the next page (or the next start) opens whole on the same data.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { join } from 'node:path';
import { dbAll, dbRun, openWindow, released, started, tempUser, traced, until } from './host.mjs';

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

// The processes of `user`'s window whose name starts with `name` (the host: "tolvar"; its web
// processes: "WebKitWebProces", as the kernel cuts it), found by the home they were started with.
function processesOf(user, name) {
  return readdirSync('/proc')
    .filter((pid) => /^\d+$/.test(pid))
    .filter((pid) => {
      try {
        if (!readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith(name)) return false;
        return readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${user.home}`);
      } catch {
        return false; // gone, or not ours to read
      }
    })
    .map(Number);
}

// The driver's session ends with the web process it drove, so the page after it is seen through
// the host's call trace and the database; what the page says is the page's own test's
// (shell/ended.test.ts).
test('a web process that ends is replaced: the page comes back on the same database', async (t) => {
  const user = tempUser();
  const trace = traced(user);
  const session = await openWindow(t, { user });
  await dbRun(session.driver, "INSERT INTO clients (name) VALUES ('Saved before the end')");
  const [host] = processesOf(user, 'tolvar');
  const before = processesOf(user, 'WebKitWebProces');
  assert.ok(before.length > 0, 'the window has a web process');
  const ended = trace.current();
  for (const pid of before) process.kill(pid, 'SIGKILL');

  // The next load opens the same database and reads from it.
  await until('the page loaded again, reading its database', () =>
    trace.ran.some((call) => call.page > ended && call.what === 'db_all'),
  );
  assert.deepEqual(processesOf(user, 'tolvar'), [host], 'the same host');
  assert.ok(processesOf(user, 'WebKitWebProces').every((pid) => !before.includes(pid)), 'a new web process shows the page');
  await session.stop();
  await released(dbFile(user));
  assert.equal(sqlite(dbFile(user), "SELECT count(*) FROM clients WHERE name = 'Saved before the end'"), '1');
});

// Beside a CPU load of one worker a core (stress-ng, up to four), the page's calls are answered
// while the page is reloaded under them, again and again: many answers then come for a document
// already gone, and a worker lets go of each after the main loop gave it. The host lives through
// it all.
test('a burst of calls over reloads, on busy cores, leaves the host alive', { timeout: 600000 }, async (t) => {
  const load = spawn('stress-ng', ['--cpu', String(Math.min(availableParallelism(), 4)), '--quiet'], { stdio: 'ignore', detached: true });
  const loaded = await new Promise((ok) => load.once('spawn', () => ok(true)).once('error', () => ok(false)));
  assert.ok(loaded, 'this test needs stress-ng (Debian package stress-ng, in scripts/packages.txt)');
  t.after(() => {
    try {
      process.kill(-load.pid, 'SIGKILL');
    } catch {}
  });
  const { driver, user } = await openWindow(t);
  const [host] = processesOf(user, 'tolvar');
  assert.ok(host, "the host's process");
  let answered = 0;
  for (let round = 0; round < 12; round++) {
    answered += await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const calls = [];
       for (let i = 0; i < 400; i++)
         calls.push(window.__TOLVAR_IPC__.invoke(i % 2 ? 'db_all' : 'documents_dir', i % 2 ? { sql: 'SELECT ? AS n', params: [i] } : {}).then(() => 1, () => 0));
       // Answered as soon as some have come, with the rest on their way.
       Promise.race(calls).then(() => done(1));`,
    );
    await driver.navigate().refresh();
    await started(driver);
  }
  assert.equal(answered, 12);
  assert.deepEqual(processesOf(user, 'tolvar'), [host], 'the same host, alive');
  assert.deepEqual(await dbAll(driver, 'SELECT 1 AS n'), [{ n: 1 }]);
});

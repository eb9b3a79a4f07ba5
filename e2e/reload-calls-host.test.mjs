// A reloaded document's calls never run after the reload. The old document's promises still
// resolve after it is replaced, so a chain of awaited calls (the first start's migrations, the
// start jobs, the daily backup, a transaction of several statements) goes on sending. The host's
// call trace (TOLVAR_CALL_TRACE=1) writes each committed load and every call it lets run or
// refuses, with its page load; no call of a load may run once a later load has committed. Each
// reload falls at a moment read from the trace (after the page's k-th call), not after a sleep.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { dbAll, openWindow, released, tempUser, traced, until } from './host.mjs';

const dataDir = (user) => join(user.home, '.local/share/app.tolvar.desktop');
const dbFile = (user) => join(dataDir(user), 'tolvar.db');

// The CLI waits for the program's write lock rather than failing on it.
const sqlite = (file, sql) => execFileSync('sqlite3', ['-cmd', '.timeout 20000', file, sql], { encoding: 'utf8' }).trim();

/** What the trace shows: the reloads, the calls that ran after a later load committed, the old ones refused. */
function judge(trace) {
  const laterLoad = (entry) => trace.loads.find((load) => load.page > entry.page && load.ms < entry.ms);
  return {
    reloads: trace.loads.length - 1,
    late: trace.ran.filter(laterLoad).map((e) => ({ ...e, after: laterLoad(e) })),
    oldRefused: trace.refused.filter(laterLoad).length,
    oldRan: trace.ran.filter((e) => e.page < trace.current()).length,
  };
}

const startedScript = "return !!document.querySelector('#app main')";

/**
 * Reloads once the live page has had `k` calls admitted (or has started, when its start takes
 * fewer), then waits for the new load to commit.
 */
async function reloadAfter(driver, trace, k) {
  const page = trace.current();
  await until(`call ${k} of page ${page}`, async () =>
    trace.ran.filter((e) => e.page === page).length >= k || (await driver.executeScript(startedScript)),
  );
  await driver.navigate().refresh();
  await until(`the load after page ${page}`, () => trace.current() > page);
}

function assertNoLateCall(trace, what) {
  const seen = judge(trace);
  assert.ok(seen.reloads > 0, `${what}: the trace shows the page's loads`);
  assert.deepEqual(seen.late.slice(0, 5), [], `${what}: calls of a reloaded page ran after its reload`);
  return seen;
}

const counts = [];
test.after(() => {
  for (const c of counts) console.log(`# ${c.what}: ${c.reloads} reloads, ${c.oldRefused} calls of an old page refused, ${c.late.length} run late`);
  const total = counts.reduce((n, c) => n + c.reloads, 0);
  console.log(`# in all: ${total} reloads, ${counts.reduce((n, c) => n + c.oldRefused, 0)} refused, ${counts.reduce((n, c) => n + c.late.length, 0)} run late`);
});

test("the first start's migrations and start jobs, reloaded at 14 moments", { timeout: 600000 }, async (t) => {
  const user = tempUser();
  const trace = traced(user);
  const { driver } = await openWindow(t, { user, env: { TOLVAR_TEST_SQL_DELAY_MS: '15' }, started: false });
  await until('the first load', () => trace.current() > 0);
  for (const k of [1, 2, 4, 7, 11, 16, 22, 30, 40, 55, 70, 90, 3, 120]) await reloadAfter(driver, trace, k);
  await until('the last start', () => driver.executeScript(startedScript));
  counts.push({ what: 'first start', ...assertNoLateCall(trace, 'first start') });
  assert.equal(sqlite(dbFile(user), 'PRAGMA integrity_check'), 'ok');
});

test('a returning start and its daily backup, reloaded at 14 moments', { timeout: 600000 }, async (t) => {
  const user = tempUser();
  const first = await openWindow(t, { user, started: false });
  await until('the first start', () => first.driver.executeScript(startedScript));
  await first.stop();
  await released(dbFile(user));
  // Enough data that the daily backup takes a while.
  sqlite(
    dbFile(user),
    "INSERT INTO settings (key, value) VALUES ('welcomeDone', 'true') ON CONFLICT (key) DO UPDATE SET value = excluded.value;" +
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) " +
      "INSERT INTO clients (name, address) SELECT 'Client ' || i, printf('%.300c', 'x') FROM n;",
  );
  const trace = traced(user);
  const { driver } = await openWindow(t, { user, env: { TOLVAR_TEST_SQL_DELAY_MS: '10' }, started: false });
  await until('the first load', () => trace.current() > 0);
  for (const k of [3, 6, 9, 12, 15, 18, 21, 25, 30, 36, 42, 50, 8, 60]) {
    // Each page finds its backup due.
    sqlite(dbFile(user), "DELETE FROM settings WHERE key = 'lastBackupDate'");
    await reloadAfter(driver, trace, k);
  }
  await until('the last start', () => driver.executeScript(startedScript));
  counts.push({ what: 'returning start and daily backup', ...assertNoLateCall(trace, 'returning start') });
  assert.equal(sqlite(dbFile(user), 'PRAGMA integrity_check'), 'ok');
});

// A page's own kind of work, as an invoice save and a settings save make it: a transaction of
// several awaited statements, one after the other, again and again. Rows carry their document's
// number, so rows of an older document written after a newer one's show in the rowid order.
const chainScript = `
  const [doc, times] = arguments;
  const ipc = window.__TOLVAR_IPC__;
  const run = (sql, params = []) => ipc.invoke('db_run', { sql, params });
  (async () => {
    for (let tx = 0; tx < times; tx++) {
      try {
        await run('BEGIN IMMEDIATE');
      } catch {
        continue;
      }
      try {
        for (let line = 1; line <= 3; line++)
          await run('INSERT INTO reload_probe (doc, tx, line) VALUES (?, ?, ?)', [doc, tx, line]);
        await run("INSERT INTO settings (key, value) VALUES ('reloadProbe', ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value", [JSON.stringify({ doc, tx })]);
        await run('COMMIT');
      } catch {
        await run('ROLLBACK').catch(() => {});
      }
    }
  })();`;

test('chained transactions of several statements, reloaded at 25 moments', { timeout: 600000 }, async (t) => {
  const user = tempUser();
  const trace = traced(user);
  const { driver } = await openWindow(t, { user, env: { TOLVAR_TEST_SQL_DELAY_MS: '5' }, started: false });
  await until('the start', () => driver.executeScript(startedScript));
  await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__TOLVAR_IPC__.invoke('db_run', { sql: 'CREATE TABLE IF NOT EXISTS reload_probe (doc INTEGER, tx INTEGER, line INTEGER)', params: [] }).then(done, done);`,
  );
  for (let doc = 1; doc <= 25; doc++) {
    await until(`the page of document ${doc}`, () => driver.executeScript(startedScript));
    await driver.executeScript(`window.reloadProbeDoc = arguments[0]; ${chainScript}`, doc, 400);
    // A few moments: inside a transaction, between them, at its first statements.
    await until(`document ${doc} under way`, async () => (await dbAll(driver, 'SELECT count(*) AS n FROM reload_probe WHERE doc = ?', [doc]).catch(() => [{ n: 0 }]))[0].n >= (doc % 5) + 1);
    await driver.navigate().refresh();
    await until(`the document after ${doc}`, async () => (await driver.executeScript('return window.reloadProbeDoc ?? null')) === null);
  }
  await until('the last start', () => driver.executeScript(startedScript));

  // Every transaction whole, and no row of a document after a row of a later one.
  const broken = await dbAll(driver, 'SELECT doc, tx, count(*) AS n FROM reload_probe GROUP BY doc, tx HAVING n <> 3');
  assert.deepEqual(broken, []);
  const backwards = await dbAll(
    driver,
    'SELECT a.doc AS later, b.doc AS earlier FROM reload_probe a JOIN reload_probe b ON b.rowid > a.rowid AND b.doc < a.doc LIMIT 3',
  );
  assert.deepEqual(backwards, []);
  counts.push({ what: 'chained transactions', ...assertNoLateCall(trace, 'chained transactions') });
});

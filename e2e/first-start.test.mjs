// The first start cut short: the page reloaded, or the host killed, while the first start's
// migrations run. Every call of the page is held a little (TOLVAR_TEST_SQL_DELAY_MS), so the
// cuts fall between the calls of a step (its BEGIN, its version read, its one batch, its COMMIT),
// with the cut page's last call still on its way. The next start must open on a whole schema, the same as an uncut first start's.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { invoke, openWindow, released, startFailure, startOutcome, started, tempUser } from './host.mjs';

const schemaSql = "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name";

// The page's database as it stands, seen through its own connection (inside a step's open
// transaction too); null while this page has not opened it yet.
async function progress(driver) {
  const version = await invoke(driver, 'db_all', { sql: 'PRAGMA user_version', params: [] });
  const count = await invoke(driver, 'db_all', { sql: 'SELECT count(*) AS n FROM sqlite_master', params: [] });
  if (!('ok' in version) || !('ok' in count)) return null;
  return { version: version.ok[0].user_version, items: count.ok[0].n };
}

// Waits until the migration has got as far as `reached` says; a start that fails or stands
// still for two minutes fails the test with what it last showed.
async function waitFor(driver, what, reached) {
  const deadline = Date.now() + 120000;
  let seen = null;
  for (;;) {
    seen = await progress(driver).catch(() => null);
    if (seen !== null && reached(seen)) return seen;
    assert.equal(await startFailure(driver), null, `the start failed while waiting for ${what}`);
    if (Date.now() > deadline) {
      const shown = await driver.executeScript('return document.body.innerText.slice(0, 300)');
      assert.fail(`timed out waiting for ${what}; last seen ${JSON.stringify(seen)}; the page shows: ${shown}`);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Holds for good the page's statement that would end migration step `step`, its PRAGMA
// user_version: the step stays open for as long as the host lives, however slow the machine.
// Every call of the page's bridge goes through the web view's message channel, wrapped here.
function holdStep(driver, step) {
  return driver.executeScript(
    `const channel = window.webkit.messageHandlers.tolvar;
     const send = channel.postMessage.bind(channel);
     channel.postMessage = (text) => (String(text).includes(arguments[0]) ? new Promise(() => {}) : send(text));`,
    `PRAGMA user_version = ${step}`,
  );
}

// The cut moments: a few statements into the first step, then just after some steps.
const moments = [
  ['as the first step begins', (seen) => seen.version === 0],
  ['after the first step', (seen) => seen.version >= 1],
  ['after the fourth step', (seen) => seen.version >= 4],
  ['after the seventh step', (seen) => seen.version >= 7],
  ['after the ninth step', (seen) => seen.version >= 9],
];

function sqlite(file, sql) {
  return execFileSync('sqlite3', ['-readonly', file, sql], { encoding: 'utf8' }).trim();
}

async function schemaOf(driver) {
  const rows = await invoke(driver, 'db_all', { sql: schemaSql, params: [] });
  const version = await invoke(driver, 'db_all', { sql: 'PRAGMA user_version', params: [] });
  return { version: version.ok[0].user_version, rows: rows.ok };
}

// An uncut first start, to compare with.
async function wholeSchema(t) {
  const { driver, stop } = await openWindow(t);
  const schema = await schemaOf(driver);
  await stop();
  return schema;
}

// Starts again without the delay: it must open, on the whole schema, with a sound file.
async function expectWholeStart(t, user, whole) {
  const { driver, stop } = await openWindow(t, { user, env: { TOLVAR_TEST_SQL_DELAY_MS: undefined } });
  assert.deepEqual(await schemaOf(driver), whole);
  const check = await invoke(driver, 'db_all', { sql: 'PRAGMA integrity_check', params: [] });
  assert.deepEqual(check, { ok: [{ integrity_check: 'ok' }] });
  await stop();
  const file = join(user.home, '.local/share/app.tolvar.desktop/tolvar.db');
  assert.equal(sqlite(file, 'PRAGMA integrity_check'), 'ok');
}

test('a page reloaded at several moments of the first start still opens on the whole schema', { timeout: 600000 }, async (t) => {
  const whole = await wholeSchema(t);
  const { driver, user, stop } = await openWindow(t, { env: { TOLVAR_TEST_SQL_DELAY_MS: '40' }, started: false });
  for (const [what, reached] of moments) {
    await waitFor(driver, what, reached);
    await driver.navigate().refresh();
  }
  // The last reloaded page finishes the start by itself.
  await started(driver);
  await stop();
  await expectWholeStart(t, user, whole);
});

test('a host killed at several moments of the first start still opens on the whole schema', { timeout: 600000 }, async (t) => {
  const whole = await wholeSchema(t);
  const user = tempUser();
  for (const [what, reached] of moments) {
    const { driver, kill } = await openWindow(t, { user, env: { TOLVAR_TEST_SQL_DELAY_MS: '40' }, started: false });
    await waitFor(driver, what, reached);
    await kill();
  }
  await expectWholeStart(t, user, whole);
});

// The page reloaded while a statement of the last step is held: the old page's statements after
// the reload (its COMMIT among them) must not land in the new page's own run of the step.
// Each run takes half a minute on two cores: `make test` tries five, TOLVAR_RELOAD_RUNS=20 the
// twenty that showed the fault on the old bridge (16 of them failed there).
const reloadRuns = Number(process.env.TOLVAR_RELOAD_RUNS ?? 5);
test(`a page reloaded half a statement into the last migration step starts whole, ${reloadRuns} runs of ${reloadRuns}`, { timeout: 900000 }, async (t) => {
  const whole = await wholeSchema(t);
  const last = whole.version - 1;
  // A database one step short of the end, made by a first start cut there.
  const cut = await openWindow(t, { env: { TOLVAR_TEST_SQL_DELAY_MS: '120' }, started: false });
  await holdStep(cut.driver, whole.version);
  await waitFor(cut.driver, `step ${last}`, (seen) => seen.version >= last);
  await cut.kill();
  const file = join(cut.user.home, '.local/share/app.tolvar.desktop/tolvar.db');
  await released(file);
  execFileSync('sqlite3', [file, 'PRAGMA wal_checkpoint(TRUNCATE)']);
  assert.equal(sqlite(file, 'PRAGMA user_version'), String(last), 'the hold on the last step came after the step had ended');
  const bytes = readFileSync(file);
  const items = Number(sqlite(file, 'SELECT count(*) FROM sqlite_master'));

  const outcomes = [];
  for (let run = 1; run <= reloadRuns; run++) {
    const user = tempUser();
    const dir = join(user.home, '.local/share/app.tolvar.desktop');
    mkdirSync(dir, { recursive: true, mode: 0o700 });
    writeFileSync(join(dir, 'tolvar.db'), bytes, { mode: 0o600 });
    // Held longer than the new page takes to open the database, so the reloaded page's next
    // statements arrive once the new page's connection is open, as on a slow disk.
    const { driver, stop } = await openWindow(t, { user, env: { TOLVAR_TEST_SQL_DELAY_MS: '600' }, started: false });
    // Inside the last step's transaction, its batch in: its COMMIT is held.
    await waitFor(driver, 'the last step under way', (seen) => seen.version === last + 1 && seen.items > items);
    await driver.navigate().refresh();
    const outcome = await startOutcome(driver);
    outcomes.push(outcome.started ? 'started' : outcome.failed);
    if (outcome.started) assert.deepEqual(await schemaOf(driver), whole, `run ${run}`);
    await stop();
  }
  assert.deepEqual(outcomes, Array(reloadRuns).fill('started'));
});

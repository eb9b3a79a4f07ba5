// A large answer in the real window: past the size the host keeps for the page to fetch from the
// app origin (shell/answers.h), the rows arrive whole and in order, with the same failures as a
// small answer's, and a page loaded again still gets its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openWindow, started, tempUser } from './host.mjs';

// In the page, so that the megabytes never cross to the driver: the rows' count, whether they
// stand in order, and the last row, or the failure as the page got it.
const readScript = `const done = arguments[arguments.length - 1];
  window.__TOLVAR_IPC__.invoke('db_all', { sql: arguments[0], params: [] }).then(
    (rows) => done({ count: rows.length, inOrder: rows.every((r, i) => r.zeta === i + 1), last: rows.at(-1) ?? null }),
    (err) => done({ err, type: typeof err }));`;
const rowsSql = (n) =>
  `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${n}) ` +
  `SELECT i AS zeta, printf('%0200d', i) AS alpha, 'é…' || i AS mid FROM n`;

test('a large answer arrives whole and in order, small ones and failures as before, after a reload too', async (t) => {
  const user = tempUser();
  // The host's call trace says each answer fetched and its size.
  user.env.TOLVAR_CALL_TRACE = '1';
  const fetched = [];
  let rest = '';
  user.onOutput = (text) => {
    rest += text;
    for (let nl = rest.indexOf('\n'); nl >= 0; nl = rest.indexOf('\n')) {
      const m = /^fetched \S+ page \d+ (\d+) bytes/.exec(rest.slice(0, nl));
      if (m) fetched.push(Number(m[1]));
      rest = rest.slice(nl + 1);
    }
  };
  const { driver } = await openWindow(t, { user });
  const cases = [
    { rows: 3, bytes: 'small', fetched: false },
    { rows: 40000, bytes: 'about 10 MB', fetched: true },
  ];
  for (let round = 0; round < 2; round += 1) {
    for (const c of cases) {
      const before = fetched.length;
      const got = await driver.executeAsyncScript(readScript, rowsSql(c.rows));
      // Only the large answer was fetched from the app origin, and whole.
      assert.equal(fetched.length - before, c.fetched ? 1 : 0, `${c.bytes}: fetched`);
      if (c.fetched) assert.ok(fetched.at(-1) > 8 * 1024 * 1024, `bytes fetched: ${fetched.at(-1)}`);
      assert.deepEqual(got, { count: c.rows, inOrder: true, last: { zeta: c.rows, alpha: String(c.rows).padStart(200, '0'), mid: `é…${c.rows}` } }, `${c.bytes}, round ${round}`);
    }
    const failed = await driver.executeAsyncScript(readScript, 'SELECT * FROM no_such_table');
    assert.equal(failed.type, 'string');
    assert.match(failed.err, /no_such_table/);
    await driver.navigate().refresh();
    await started(driver);
  }
});

// The Reports page over a seeded year in the real window, against the bare SQL its load sends.
// The book of web/bench/reports-bench.mjs (100,000 entries of a ten-person team) becomes the
// window's database file; the page opens Reports, and each run chooses "This year" and times,
// with performance marks read over WebDriver, until the year's table and weekly chart are drawn.
// The statements that load sends (recorded by web/bench/reports-bench.mjs running the page's
// loader over the same book) run through the sqlite3 library (Python's module) on the same file,
// every row read. Median of RUNS runs;
// goal: at most 2 × the bare SQL. Run by scripts/bench-reports.sh under a private display.
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startHost, tempUser, invoke } from '../e2e/host.mjs';

const runs = Number(process.env.RUNS ?? 5);
const settle = Number(process.env.SETTLE_SECONDS ?? 10);
const goal = 2;
const work = mkdtempSync(join(tmpdir(), 'tolvar-reports-window-'));
const book = join(work, 'book.db');
// Runs the noted statements on the file in order, reading every row, and prints the seconds.
const replay = `
import json, sqlite3, sys, time
db = sqlite3.connect(sys.argv[1])
sent = json.load(open(sys.argv[2]))
start = time.perf_counter()
for sql, params in sent:
    db.execute(sql, params).fetchall()
print(time.perf_counter() - start)
`;
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

execFileSync('node', ['bench/reports-bench.mjs'], { cwd: 'web', env: { ...process.env, TOLVAR_BOOK_OUT: book }, stdio: 'inherit' });

const user = tempUser();
let host = null;
const started = async () => {
  host = await startHost(user);
  await host.driver.wait(() => host.driver.executeScript("return !!document.querySelector('#app main')"), 60000);
  return host.driver;
};

try {
  // A first start makes the database file; the book then takes its place while the window is closed.
  let driver = await started();
  const { ok: dbPath } = await invoke(driver, 'db_path', {});
  await host.stop();
  for (const end of ['-wal', '-shm']) rmSync(dbPath + end, { force: true });
  copyFileSync(book, dbPath);

  driver = await started();
  await driver.executeScript("document.querySelector('.nav[title=\"Reports\"]').click()");
  await driver.wait(() => driver.executeScript("return !!document.querySelector('.print-head .note')"), 60000);
  // The start-up jobs (the day's first backup of the new file among them) hold the database for a while.
  await new Promise((ok) => setTimeout(ok, settle * 1000));

  const sentFile = `${book}.sent.json`;
  const statements = JSON.parse(readFileSync(sentFile, 'utf8')).length;
  const timed = [];
  const bare = [];
  // The first run warms the window up and is not counted.
  for (let run = 0; run <= runs; run++) {
    // From this week to this year, so that each run loads and draws the year anew.
    await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const select = document.querySelector('select[aria-label="Dates"]');
      select.value = 'this_week';
      select.dispatchEvent(new Event('change', { bubbles: true }));
      const wait = () => (document.querySelector('.chart h3')?.textContent === 'Hours per day' ? done() : requestAnimationFrame(wait));
      wait();
    `);
    const result = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const note = document.querySelector('.print-head .note');
      const before = note.textContent;
      performance.mark('reports-start');
      const select = document.querySelector('select[aria-label="Dates"]');
      select.value = 'this_year';
      select.dispatchEvent(new Event('change', { bubbles: true }));
      const drawn = () =>
        document.querySelector('.print-head .note').textContent !== before &&
        document.querySelector('.chart h3')?.textContent === 'Hours per week' &&
        document.querySelectorAll('.tbl tbody tr').length > 0;
      const wait = () => {
        if (!drawn()) return requestAnimationFrame(wait);
        performance.mark('reports-drawn');
        const ms = performance.measure('reports', 'reports-start', 'reports-drawn').duration;
        done({ ms });
      };
      wait();
    `);
    if (run === 0) continue;
    timed.push(result.ms);
    const seconds = execFileSync('python3', ['-c', replay, dbPath, sentFile], { encoding: 'utf8' });
    bare.push(Number(seconds) * 1000);
  }
  const a = median(timed);
  const b = median(bare);
  const ratio = a / b;
  console.log(
    `reports page, This year, in the window ${a.toFixed(1)} ms   bare SQL ${b.toFixed(1)} ms (${statements} statements)   ` +
      `ratio ${ratio.toFixed(2)} (goal ≤ ${goal})${ratio > goal ? '   OVER' : ''}; median of ${runs} runs`,
  );
} finally {
  await host?.stop();
  user.remove();
  rmSync(work, { recursive: true, force: true });
}

// The Timesheet's reads for one shown day, over a year of a ten-person team, against the bare SQL
// they send. A seeded book (100,000 time entries of ten people over 2026, 60 projects, a running
// timer, submitted weeks, time off) is built on sql.js; the page's loader runs through the page's
// database helper as the day view and the week view call it (each with the time off it shows), for
// the user's own timesheet and for an admin looking at a member's. The statements it sent, recorded
// by a wrapping handle, are replayed on the same engine reading every row. Median of several runs;
// goal: at most 2 × the bare SQL.
//
//   node bench/timesheet-bench.mjs        (from web/; `make bench` runs it)

import { performance } from 'node:perf_hooks';
import { measureAgainstBareSql } from './lib/bare-sql.mjs';
import { bundlePageModules, openMigratedDb, seededRandom } from './lib/page-modules.mjs';

const goal = 2;
const runs = Number(process.env.RUNS ?? 15);
const shownDay = '2026-06-17';

// The page's own modules, bundled once for Node.
const { timesheet, timeoff, days, db: dbModule, sqljs, migrations } = await bundlePageModules({
  timesheet: 'src/screens/tracking/timesheetData.ts',
  timeoff: 'src/tracking/timeoff.ts',
  days: 'src/lib/days.ts',
  db: 'src/seed/db.ts',
  sqljs: 'src/seed/sqljs.ts',
  migrations: 'src/seed/migrations.ts',
});
const { engine, db, rawAll } = await openMigratedDb({ db: dbModule, sqljs, migrations });

// Seeded, so that every run measures the same book.
const random = seededRandom(0x2917);
const between = (low, high) => low + Math.floor(random() * (high - low + 1));
const dayOfYear = (n) => new Date(Date.UTC(2026, 0, 1 + n, 12)).toISOString().slice(0, 10);

function insertAll(sql, rows) {
  const statement = engine.prepare(sql);
  try {
    for (const row of rows) statement.run(row);
  } finally {
    statement.free();
  }
}

async function seedBook() {
  const started = performance.now();
  engine.run('BEGIN');
  insertAll('insert into people(id, email, name, role) values (?, ?, ?, ?)',
    Array.from({ length: 10 }, (_, i) => [i + 1, `person${i + 1}@example.com`, `Person ${i + 1}`, i === 0 ? 'admin' : 'member']));
  insertAll('insert into clients(id, name) values (?, ?)', Array.from({ length: 20 }, (_, i) => [i + 1, `Client ${i + 1}`]));
  insertAll('insert into tasks(id, name) values (?, ?)', Array.from({ length: 8 }, (_, i) => [i + 1, `Task ${i + 1}`]));
  insertAll('insert into projects(id, client_id, name, rate_cents, archived) values (?, ?, ?, ?, ?)',
    Array.from({ length: 60 }, (_, i) => [i + 1, (i % 20) + 1, `Project ${i + 1}`, 12_000, i % 17 === 16 ? 1 : 0]));
  insertAll('insert into project_tasks(project_id, task_id) values (?, ?)',
    Array.from({ length: 60 }, (_, p) => [1, 2, 3, 4].map((t) => [p + 1, t])).flat());
  const rows = [];
  for (let i = 0; i < 100_000; i += 1) {
    const at = 1_767_225_600_000 + i * 300_000;
    rows.push([between(1, 60), between(1, 4), dayOfYear(between(0, 364)), between(60, 14_400), `Note ${i % 97}`, (i % 10) + 1, at, at]);
  }
  insertAll('insert into time_entries(project_id, task_id, spent_date, seconds, notes, person_id, created_at, updated_at) values (?, ?, ?, ?, ?, ?, ?, ?)', rows);
  engine.run(`insert into time_entries(project_id, task_id, spent_date, seconds, timer_started_at, person_id, created_at, updated_at)
    values (1, 1, '${shownDay}', 600, 1781690000000, 1, 1, 1)`);
  insertAll("insert into timesheet_weeks(person_id, week_start, status, submitted_at, updated_at) values (?, ?, 'submitted', 1, 1)",
    Array.from({ length: 10 }, (_, p) => Array.from({ length: 20 }, (_, w) => [p + 1, days.addDays('2026-01-05', 7 * w)])).flat());
  engine.run(`insert into settings(key, value) values ('teamRole', '"admin"'), ('myPersonId', '1')`);
  engine.run('COMMIT');
  for (let w = 0; w < 12; w += 1) await timeoff.addTimeOff(db, { from: days.addDays('2026-02-02', 28 * w), to: days.addDays('2026-02-02', 28 * w + 1), kind: 'vacation', hours: 8 });
  return performance.now() - started;
}

const measure = (name, reads) =>
  measureAgainstBareSql({ db, rawAll, runs, goal, width: 34, digits: 2 }, name, reads);

const seeded = await seedBook();
const count = engine.exec('select count(*) from time_entries')[0].values[0][0];
console.log(`timesheet over one year of ten people: ${count} entries (seeded in ${(seeded / 1000).toFixed(1)} s); median of ${runs} runs`);

const ws = days.startOfWeek(shownDay, 1);
const dayView = (person) => async (h) => {
  await timesheet.loadTimesheet({ db: h }, shownDay, person);
  await timeoff.listTimeOff(h, shownDay, shownDay);
};
const weekView = (person) => async (h) => {
  await timesheet.loadTimesheet({ db: h }, shownDay, person);
  await timeoff.listTimeOff(h, ws, days.addDays(ws, 6));
};
await measure('day view, own timesheet', dayView(null));
await measure('week view, own timesheet', weekView(null));
await measure("day view, a member's timesheet", dayView(4));
await measure("week view, a member's timesheet", weekView(4));
engine.close();

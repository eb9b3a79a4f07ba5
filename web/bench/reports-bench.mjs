// The reports over a year of a ten-person team, each against the bare SQL it
// sends. A seeded book (100,000 time entries, 5,000 expenses, 1,000 invoices
// with lines and payments, 20 clients in three currencies, 60 projects of the
// three types with budgets) is built on sql.js; every report runs for "This
// year" through the page's database helper, and the statements it sent,
// recorded by a wrapping handle, are replayed on the same engine reading
// every row. Median of several runs; goal: at most 2 × the bare SQL.
//
//   node bench/reports-bench.mjs        (from web/; `make bench` runs it)
//   TOLVAR_BOOK_OUT=book.db node bench/reports-bench.mjs   (only writes the book and the Reports page's statements)

import { writeFileSync } from 'node:fs';
import { performance } from 'node:perf_hooks';
import { measureAgainstBareSql, recording } from './lib/bare-sql.mjs';
import { bundlePageModules, openMigratedDb, seededRandom } from './lib/page-modules.mjs';

const goal = 2;
const runs = Number(process.env.RUNS ?? 5);
const today = '2026-12-16';

// The page's own modules, bundled once for Node.
const { time, money, ranges, db: dbModule, sqljs, migrations, loaded, choices } = await bundlePageModules({
  time: 'src/reports/time.ts',
  loaded: 'src/screens/reports/loaded.ts',
  choices: 'src/reports/choices.ts',
  money: 'src/reports/money.ts',
  ranges: 'src/reports/ranges.ts',
  db: 'src/seed/db.ts',
  sqljs: 'src/seed/sqljs.ts',
  migrations: 'src/seed/migrations.ts',
});
const { engine, db, rawAll } = await openMigratedDb({ db: dbModule, sqljs, migrations });

// Seeded, so that every run measures the same book.
const random = seededRandom(0x2026);
const pick = (list) => list[Math.floor(random() * list.length)];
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

function seedBook() {
  const started = performance.now();
  engine.run('BEGIN');
  const people = Array.from({ length: 10 }, (_, i) => [i + 1, `person${i + 1}@example.com`, `Person ${i + 1}`]);
  insertAll('insert into people(id, email, name) values (?, ?, ?)', people);
  const currencies = ['USD', 'EUR', 'JPY'];
  const clients = Array.from({ length: 20 }, (_, i) => [i + 1, `Client ${String(i + 1).padStart(2, '0')}`, currencies[i % 3], i % 9 === 8 ? 1 : 0]);
  insertAll('insert into clients(id, name, currency, archived) values (?, ?, ?, ?)', clients);
  const tasks = Array.from({ length: 8 }, (_, i) => [i + 1, `Task ${i + 1}`, i < 6 ? 1 : 0, i % 4 === 3 ? null : 8000 + 1000 * i]);
  insertAll('insert into tasks(id, name, billable_default, rate_cents) values (?, ?, ?, ?)', tasks);
  const types = ['tm', 'fixed', 'nonbillable'];
  const budgets = ['hours', 'task_hours', 'fees', 'none'];
  const projects = Array.from({ length: 60 }, (_, i) => {
    const type = types[i % 3];
    const budget = budgets[i % 4];
    return [
      i + 1,
      (i % 20) + 1,
      `Project ${String(i + 1).padStart(2, '0')}`,
      type,
      type === 'nonbillable' ? 0 : 1,
      type === 'tm' ? 12000 + 500 * (i % 7) : null,
      type === 'fixed' ? 2_000_000 + 100_000 * (i % 5) : null,
      budget,
      budget === 'hours' ? 3_600_000 : null,
      budget === 'fees' ? 5_000_000 : null,
      i % 5 === 0 ? 1 : 0,
      i % 6 === 0 ? null : 75,
      i % 17 === 16 ? 1 : 0,
    ];
  });
  insertAll(
    'insert into projects(id, client_id, name, project_type, billable, rate_cents, fee_cents, budget_by, budget_seconds, budget_cents, ' +
      'budget_monthly, budget_alert_pct, archived) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
    projects,
  );
  const links = projects.flatMap(([id, , , , , , , budget]) =>
    [1, 2, 3, 4].map((task) => [id, task, budget === 'task_hours' ? 360_000 * task : null]),
  );
  insertAll('insert into project_tasks(project_id, task_id, budget_seconds) values (?, ?, ?)', links);
  insertAll(
    'insert into expense_categories(id, name) values (?, ?)',
    ['Travel', 'Meals', 'Software', 'Hardware', 'Mileage'].map((name, i) => [i + 1, name]),
  );

  const invoices = [];
  const lines = [];
  const payments = [];
  for (let i = 1; i <= 1000; i += 1) {
    const project = projects[(i * 7) % 60];
    const client = clients[project[1] - 1];
    const issued = between(0, 349);
    const state = pick(['draft', 'open', 'open', 'paid', 'paid', 'paid', 'closed']);
    invoices.push([i, client[0], `INV-${String(i).padStart(4, '0')}`, dayOfYear(issued), dayOfYear(issued + 30), client[2], state]);
    const count = between(2, 4);
    let total = 0;
    for (let l = 0; l < count; l += 1) {
      const amount = between(10_000, 400_000);
      total += amount;
      const kind = project[3] === 'fixed' && l === 0 ? 'Fixed fee' : l === 3 ? 'Product' : 'Service';
      lines.push([i, kind, `Line ${l + 1}`, amount, amount, project[0], l]);
    }
    if (state === 'paid') payments.push([i, total, dayOfYear(Math.min(364, issued + between(5, 40))), null]);
    else if (state === 'open' && random() < 0.4) payments.push([i, Math.floor(total / 2), dayOfYear(Math.min(364, issued + 10)), null]);
  }
  insertAll('insert into invoices(id, client_id, number, issue_date, due_date, currency, state) values (?, ?, ?, ?, ?, ?, ?)', invoices);
  insertAll(
    'insert into invoice_lines(invoice_id, kind, description, quantity, unit_cents, amount_cents, project_id, sort) values (?, ?, ?, 1, ?, ?, ?, ?)',
    lines,
  );
  // A few retainers, each drawn on for later invoices of its client.
  insertAll("insert into retainers(id, client_id, name, currency) values (?, ?, 'Retainer', ?)", clients.slice(0, 5).map((c) => [c[0], c[0], c[2]]));
  for (let i = 0; i < 50; i += 1) payments.push([between(1, 1000), 5_000, dayOfYear(between(0, 349)), between(1, 5)]);
  insertAll("insert into payments(invoice_id, amount_cents, paid_date, method, retainer_id) values (?, ?, ?, 'Bank', ?)", payments);

  const entries = [];
  for (let i = 0; i < 100_000; i += 1) {
    const project = projects[between(0, 59)];
    const task = between(1, 8);
    const billable = project[3] === 'nonbillable' || task > 6 ? 0 : 1;
    const invoiced = random() < 0.35 ? between(1, 1000) : null;
    entries.push([
      project[0],
      task,
      dayOfYear(between(0, 364)),
      between(60, 14_400),
      billable,
      billable ? (project[5] ?? tasks[task - 1][3]) : null,
      random() < 0.9 ? 4000 + 500 * (i % 5) : null,
      invoiced,
      !invoiced && random() < 0.02 ? 1 : 0,
      i % 20_000 === 0 ? 1_700_000_000_000 : null,
      between(1, 10),
    ]);
  }
  insertAll(
    'insert into time_entries(project_id, task_id, spent_date, seconds, billable, rate_cents, cost_cents, invoice_id, billed_elsewhere, ' +
      'timer_started_at, person_id) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
    entries,
  );
  const expenses = Array.from({ length: 5000 }, () => {
    const project = projects[between(0, 59)];
    return [project[0], between(1, 5), dayOfYear(between(0, 364)), between(500, 50_000), random() < 0.6 ? 1 : 0, random() < 0.3 ? between(1, 1000) : null, between(1, 10)];
  });
  insertAll(
    'insert into expenses(project_id, category_id, spent_date, amount_cents, billable, invoice_id, person_id) values (?, ?, ?, ?, ?, ?, ?)',
    expenses,
  );
  engine.run("insert into settings(key, value) values ('prefs', '{\"roundTo\":15}')");
  engine.run('COMMIT');
  return performance.now() - started;
}

const measure = (name, report) =>
  measureAgainstBareSql({ db, rawAll, runs, goal, width: 28, digits: 1 }, name, report);

const seeded = seedBook();
const counts = engine.exec(
  'select (select count(*) from time_entries), (select count(*) from expenses), (select count(*) from invoices), ' +
    '(select count(*) from invoice_lines), (select count(*) from payments), (select count(*) from projects)',
)[0].values[0];
console.log(
  `reports over one year: ${counts[0]} entries, ${counts[1]} expenses, ${counts[2]} invoices with ${counts[3]} lines and ${counts[4]} payments, ` +
    `${counts[5]} projects (seeded in ${(seeded / 1000).toFixed(1)} s); median of ${runs} runs`,
);

const year = ranges.dateRanges(today, 1).find((p) => p.key === 'this_year');

// The window's benchmark of the Reports page opens the same book as its database file, beside
// the statements the page's load of "This year" on the time tab sends.
if (process.env.TOLVAR_BOOK_OUT) {
  const sent = [];
  const params = { ...choices.defaultParams(today), preset: 'this_year' };
  await loaded.loadReports(recording(db, sent), params, today, year);
  writeFileSync(process.env.TOLVAR_BOOK_OUT, engine.export());
  writeFileSync(`${process.env.TOLVAR_BOOK_OUT}.sent.json`, JSON.stringify(sent));
  process.exit(0);
}
const cases = [
  ['time report by client', (h) => time.timeReport(h, year, 'client')],
  ['time report by project', (h) => time.timeReport(h, year, 'project')],
  ['time report by task', (h) => time.timeReport(h, year, 'task')],
  ['detailed time report', (h) => time.detailedTimeReport(h, year)],
  ['uninvoiced report', (h) => time.uninvoicedReport(h, year)],
  ['expenses by client', (h) => money.expensesReport(h, year, 'client')],
  ['expenses by project', (h) => money.expensesReport(h, year, 'project')],
  ['expenses by category', (h) => money.expensesReport(h, year, 'category')],
  ['receivables aging', (h) => money.receivablesAging(h, today)],
  ['budget report', (h) => money.budgetReport(h, today)],
  ['profitability by client', (h) => money.profitabilityReport(h, year, 'client')],
  ['profitability by project', (h) => money.profitabilityReport(h, year, 'project')],
  ['payments report', (h) => money.paymentsReport(h, year)],
];
for (const [name, report] of cases) await measure(name, report);
engine.close();

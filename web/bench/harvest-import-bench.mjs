// A full Harvest import against the plain inserts of the same rows. The Harvest double holds
// one user, 20 clients, 100 projects, 10 tasks assigned to every project and 50,000 time
// entries, in pages of 2,000; each run imports it into a fresh sql.js database through the
// page's database helper, with Node's fetch to the double, and sums the time spent inside
// fetch and body reads apart. The floor writes the rows that import made (every table,
// column and value) into another fresh database through the same helper, as plain INSERTs,
// one transaction per 2,000 rows. Median of several runs; goal: total at most 3 × the floor.
//
//   node bench/harvest-import-bench.mjs        (from web/; `make bench` runs it)

import { performance } from 'node:perf_hooks';
import { bundlePageModules, openMigratedDb } from './lib/page-modules.mjs';
import { harvestRouting, startHarvestDouble } from '../../e2e/harvest-double.mjs';

const goal = 3;
const runs = Number(process.env.RUNS ?? 5);
const pageRows = 2000;

const { run, client, db: dbModule, sqljs, migrations } = await bundlePageModules(
  {
    run: 'src/settings/harvest/run.ts',
    client: 'src/settings/harvest/client.ts',
    db: 'src/seed/db.ts',
    sqljs: 'src/seed/sqljs.ts',
    migrations: 'src/seed/migrations.ts',
  },
  // What Vite fills in for a page build.
  { define: { 'import.meta.env': '{}' } },
);
const freshDb = () => openMigratedDb({ db: dbModule, sqljs, migrations });

// ---- the account --------------------------------------------------------------------------

const user = { id: 1, first_name: 'Ada', cost_rate: 40 };
const clients = Array.from({ length: 20 }, (_, i) => ({ id: 1000 + i, name: `Client ${i}`, currency: 'USD', is_active: i % 5 !== 0 }));
const projects = Array.from({ length: 100 }, (_, i) => ({
  id: 2000 + i, client: { id: 1000 + (i % 20) }, name: `Project ${i}`, code: `P${i}`, is_billable: true, bill_by: 'Project',
  hourly_rate: 90 + (i % 7), budget_by: 'project', budget: 100 + i, is_active: true,
}));
const tasks = Array.from({ length: 10 }, (_, i) => ({ id: 3000 + i, name: `Task ${i}`, billable_by_default: true, default_hourly_rate: 80, is_active: true }));
const assignments = projects.flatMap((p, pi) =>
  tasks.map((t, ti) => ({ id: 4000 + pi * 10 + ti, project: { id: p.id }, task: { id: t.id }, billable: true, hourly_rate: 90, is_active: true })),
);
const day = (n) => new Date(Date.UTC(2024, 0, 1 + (n % 700), 12)).toISOString().slice(0, 10);
const entries = Array.from({ length: 50_000 }, (_, i) => ({
  id: 100_000 + i, user: { id: 1 }, project: { id: 2000 + (i % 100) }, task: { id: 3000 + (i % 10) }, spent_date: day(i),
  hours: ((i % 16) + 1) / 4, notes: `Work item ${i}`, billable: i % 3 !== 0, billable_rate: 95, is_billed: false,
}));

const harvest = await startHarvestDouble();
harvest.pageSize = pageRows;
harvest.seed({
  token: 'bench',
  user,
  company: { name: 'Studio', time_format: 'decimal', week_start_day: 'Monday' },
  lists: {
    users: [user], clients, contacts: [], projects, tasks, task_assignments: assignments, invoices: [], estimates: [],
    time_entries: entries, expense_categories: [], expenses: [], 'reports/uninvoiced': [],
  },
});

// Node's fetch to the double, with the time inside fetch and body reads summed apart.
let networkMs = 0;
const routed = harvestRouting(harvest, globalThis.fetch);
async function timedFetch(url, options) {
  const t = performance.now();
  const answer = await routed(url, options);
  networkMs += performance.now() - t;
  return {
    ok: answer.ok,
    status: answer.status,
    headers: answer.headers,
    text: async () => {
      const s = performance.now();
      try {
        return await answer.text();
      } finally {
        networkMs += performance.now() - s;
      }
    },
  };
}
const harvestClient = client.harvestClient({ token: 'bench', accountId: '1', fetch: timedFetch });
const clock = { now: () => Date.UTC(2026, 0, 10, 12), today: () => '2026-01-10' };

// ---- the floor ----------------------------------------------------------------------------

const writtenTables = ['clients', 'contacts', 'projects', 'tasks', 'project_tasks', 'time_entries'];

/** The rows the import wrote, as plain INSERTs of every column. */
async function writtenRows(db) {
  const statements = [];
  for (const table of writtenTables) {
    for (const row of await db.all(`SELECT * FROM ${table} WHERE harvest_id IS NOT NULL ORDER BY id`)) {
      const columns = Object.keys(row);
      statements.push([`INSERT INTO ${table} (${columns.join(', ')}) VALUES (${columns.map(() => '?').join(', ')})`, columns.map((c) => row[c])]);
    }
  }
  return statements;
}

async function floor(statements) {
  const { engine, db } = await freshDb();
  const t = performance.now();
  for (let at = 0; at < statements.length; at += pageRows) {
    const slice = statements.slice(at, at + pageRows);
    await db.tx((tx) => tx.runMany(slice));
  }
  const ms = performance.now() - t;
  engine.close();
  return ms;
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

const totals = [];
const networks = [];
const floors = [];
const seconds = [];
let rowCount = 0;
for (let i = 0; i < runs; i += 1) {
  const { engine, db } = await freshDb();
  networkMs = 0;
  let t = performance.now();
  const stats = await run.runHarvestImport({ db, clock, client: harvestClient });
  totals.push(performance.now() - t);
  networks.push(networkMs);
  if (stats.timeEntries !== entries.length) throw new Error(`imported ${stats.timeEntries} time entries`);
  const statements = await writtenRows(db);
  rowCount = statements.length;
  floors.push(await floor(statements));
  t = performance.now();
  await run.runHarvestImport({ db, clock, client: harvestClient });
  seconds.push(performance.now() - t);
  engine.close();
}
await harvest.close();

const total = median(totals);
const network = median(networks);
const floorMs = median(floors);
const ratio = total / floorMs;
console.log(
  `harvest import (${rowCount} rows)   total ${total.toFixed(0)} ms   network ${network.toFixed(0)} ms   rest ${(total - network).toFixed(0)} ms   ` +
    `floor ${floorMs.toFixed(0)} ms   ratio ${ratio.toFixed(2)} (goal ≤ ${goal})${ratio > goal ? '   OVER' : ''}   second import ${median(seconds).toFixed(0)} ms`,
);

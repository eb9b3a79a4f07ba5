// Reading a 10 MB spreadsheet file of time (about 100,000 rows, quoted notes with commas, doubled
// quotes and line breaks, CR LF ends) with the import's CSV reader, against the bare split of the
// same text into lines and cells that ignores quotes: the least any reader does. Median of several
// runs; goal: at most 2 × the bare split.
//
// Then the whole import of a 100,000-row file into a migrated database (one transaction, every row
// in). Median of IMPORT_RUNS runs (3); goal: within 60 s, printed as the ratio to it, beside the
// bare inserts of the same rows straight through the engine for scale.
//
//   node bench/csv-import-bench.mjs        (from web/; `make bench` runs it)

import { performance } from 'node:perf_hooks';
import { median } from './lib/bare-sql.mjs';
import { bundlePageModules, openMigratedDb } from './lib/page-modules.mjs';

const goal = 2;
const runs = Number(process.env.RUNS ?? 9);

const modules = await bundlePageModules({
  reader: 'src/reports/csv-import.ts',
  db: 'src/seed/db.ts',
  sqljs: 'src/seed/sqljs.ts',
  migrations: 'src/seed/migrations.ts',
});
const { reader } = modules;
const { parseCsv } = reader;

const lines = ['\uFEFFDate,Client,Project,Task,Notes,Hours,Billable?,First name,Last name'];
let size = lines[0].length;
for (let i = 0; size < 10_000_000; i += 1) {
  const notes = i % 10 === 0 ? `"Call with ""Acme"", then notes,\r\nsecond line ${i}"` : `Design review number ${i} for the site`;
  const line = `2026-${String((i % 12) + 1).padStart(2, '0')}-${String((i % 28) + 1).padStart(2, '0')},Client ${i % 20},Project ${i % 60},Task ${i % 8},${notes},1.25,yes,Ann,Lee`;
  lines.push(line);
  size += line.length + 2;
}
const text = lines.join('\r\n');

function bareSplit(t) {
  const out = [];
  for (const line of t.split(/\r\n|\n|\r/)) if (line !== '') out.push(line.split(','));
  return out;
}


let rows = 0;
const mine = [];
const bare = [];
for (let i = 0; i < runs; i += 1) {
  let t = performance.now();
  rows = parseCsv(text).length;
  mine.push(performance.now() - t);
  t = performance.now();
  bareSplit(text);
  bare.push(performance.now() - t);
}
const a = median(mine);
const b = median(bare);
const ratio = a / b;
console.log(`csv reader over ${(text.length / 1e6).toFixed(1)} MB (${rows} rows); median of ${runs} runs`);
console.log(
  `${'parse a 10 MB file'.padEnd(34)} ${a.toFixed(2).padStart(8)} ms   bare split ${b.toFixed(2).padStart(8)} ms   ` +
    `ratio ${ratio.toFixed(2)} (goal ≤ ${goal})${ratio > goal ? '   OVER' : ''}`,
);

// The whole import: 100,000 rows of time in one file, brought in within one transaction.
const importGoalMs = 60_000;
const importRuns = Number(process.env.IMPORT_RUNS ?? 3);
const importRows = 100_000;
const clock = { now: () => Date.UTC(2026, 3, 1, 12), today: () => '2026-04-01' };
const head = 'Date,Client,Project,Task,Notes,Hours,First name,Last name';
const rowLines = [head];
for (let i = 0; i < importRows; i += 1) {
  rowLines.push(`2026-03-${String((i % 28) + 1).padStart(2, '0')},Client ${i % 7},Project ${i % 13},Task ${i % 5},"note, ""${i}"" about the work done on that day",1.25,Ann,Lee`);
}
const importText = rowLines.join('\r\n');
const insertSql =
  'insert into time_entries (project_id, task_id, spent_date, seconds, notes, billable, rate_cents, cost_cents, ' +
  'billed_elsewhere, csv_import_id, created_at, updated_at) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)';

const imports = [];
const inserts = [];
for (let i = 0; i < importRuns; i += 1) {
  const { engine, db } = await openMigratedDb(modules);
  let transactions = 0;
  const counting = { ...db, tx: (work) => ((transactions += 1), db.tx(work)) };
  let t = performance.now();
  const answer = await reader.importCsv(counting, clock, 'time', importText, 'big.csv');
  imports.push(performance.now() - t);
  const [{ n }] = await db.all('select count(*) as n from time_entries');
  if (answer.added !== importRows || n !== importRows || transactions !== 1) {
    throw new Error(`imported ${answer.added} rows (${n} stored) in ${transactions} transactions`);
  }
  // The floor: the same rows as the import stored them, inserted again in one transaction.
  const stored = await db.all(
    'select project_id, task_id, spent_date, seconds, notes, billable, rate_cents, cost_cents, billed_elsewhere, csv_import_id, created_at, updated_at from time_entries order by id',
  );
  engine.run('delete from time_entries');
  t = performance.now();
  engine.run('BEGIN');
  const insert = engine.prepare(insertSql);
  for (const row of stored) insert.run(Object.values(row));
  insert.free();
  engine.run('COMMIT');
  inserts.push(performance.now() - t);
  engine.close();
}
const whole = median(imports);
const floor = median(inserts);
const importRatio = whole / importGoalMs;
console.log(
  `${`import ${importRows.toLocaleString('en-US')} rows`.padEnd(34)} ${whole.toFixed(0).padStart(8)} ms   goal ${importGoalMs} ms   ` +
    `ratio ${importRatio.toFixed(2)} (goal ≤ 1)${importRatio > 1 ? '   OVER' : ''}   bare inserts ${floor.toFixed(0)} ms (× ${(whole / floor).toFixed(1)})`,
);

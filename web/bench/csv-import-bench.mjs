// Reading a 10 MB spreadsheet file of time (about 100,000 rows, quoted notes with commas, doubled
// quotes and line breaks, CR LF ends) with the import's CSV reader, against the bare split of the
// same text into lines and cells that ignores quotes: the least any reader does. Median of several
// runs; goal: at most 2 × the bare split.
//
//   node bench/csv-import-bench.mjs        (from web/; `make bench` runs it)

import { performance } from 'node:perf_hooks';
import { median } from './lib/bare-sql.mjs';
import { bundlePageModules } from './lib/page-modules.mjs';

const goal = 2;
const runs = Number(process.env.RUNS ?? 9);

const { reader } = await bundlePageModules({ reader: 'src/reports/csv-import.ts' });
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

// One sync of N changed rows between two computers, against the same work
// without the sync logic. Computer A has N new clients; its pass captures,
// seals and writes them, and B's pass reads and merges them. The floor does what
// any exchange of those rows must: read them with plain SQL, gzip them in bodies
// of 5000, seal, write and read back the same files, open and gunzip them, and
// insert the rows on B with plain SQL in one transaction. Both run on sql.js
// over a temporary folder through the page's database helper. Goal for 10,000
// rows: at most 2 × the floor; the time per row should stay flat from 1,000 to
// 100,000 rows. After each sync the two computers must hold the same clients
// and the same sync states.
//
// DETAIL=1 adds two figures that put the floor in context (they do not change
// the goal): the floor with B's inserts as multi-row statements, as the sync
// pass writes them, and the bookkeeping the pass must do besides, in plain
// multi-row SQL: reading and clearing the change marks, keeping a state row per
// record on both computers, and queuing the change bodies in the database
// until their files are written.
//
//   node bench/sync-bench.mjs            (from web/; `make bench` runs it)
//   SIZES=1000,10000 node bench/sync-bench.mjs
//   DETAIL=1 SIZES=10000 node bench/sync-bench.mjs

import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { bundlePageModules, openMigratedDb } from './lib/page-modules.mjs';
import { gunzip, gzip, memoryStore, nodeFiles } from './lib/sync-folder.mjs';

const goal = 2;
const sizes = (process.env.SIZES ?? '1000,10000,100000').split(',').map(Number);
const detail = process.env.DETAIL === '1';

// The page's own modules, bundled once for Node.
const { cycle, folder, seal, base64, db: dbModule, sqljs, migrations, model } = await bundlePageModules({
  cycle: 'src/sync/cycle.ts',
  folder: 'src/sync/folder.ts',
  seal: 'src/sync/seal.ts',
  base64: 'src/lib/base64.ts',
  db: 'src/seed/db.ts',
  sqljs: 'src/seed/sqljs.ts',
  migrations: 'src/seed/migrations.ts',
  model: 'src/sync/model.ts',
});
const openDb = () => openMigratedDb({ db: dbModule, sqljs, migrations });

const clock = { now: () => Date.now(), today: () => new Date().toISOString().slice(0, 10) };

const insertClients = (n) =>
  "with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
  n +
  ") insert into clients(name, address, currency, created_at, updated_at) select 'Client ' || i, i || ' Harbour Street', 'EUR', 1700000000000 + i, 1700000000000 + i from n";

/** Two computers in one new vault, without data; A then gets n new clients. */
async function syncPair(base, n) {
  const syncFolder = join(base, 'sync');
  const master = seal.newMasterKey();
  const vault = seal.randomId();
  const wrapped = await seal.wrapMasterKey(master, seal.newRecoveryKey());
  const computers = [];
  for (const name of ['a', 'b']) {
    const { engine, db } = await openDb();
    const device = await folder.newDeviceId(vault);
    await db.run('update sync_state set capture = 1, vault = ?, device = ?', [vault, device]);
    const record = { folder: syncFolder, vault, master: base64.bytesToBase64(master) };
    if (name === 'a') record.pending = { start: wrapped };
    const files = nodeFiles(join(base, `data-${name}`));
    const context = { db, files, clock, store: memoryStore(record), backup: async () => '' };
    computers.push({ engine, db, context });
  }
  const [a, b] = computers;
  await cycle.runFolderSync(a.context);
  await cycle.runFolderSync(b.context);
  await a.db.run(insertClients(n));
  return { a, b };
}

async function syncRun(n) {
  const base = mkdtempSync(join(tmpdir(), 'tolvar-sync-bench-'));
  try {
    const { a, b } = await syncPair(base, n);
    const started = performance.now();
    await cycle.runFolderSync(a.context);
    const result = await cycle.runFolderSync(b.context);
    const ms = performance.now() - started;
    const got = (await b.db.all('select count(*) as n from clients'))[0].n;
    if (result.changed !== n || got !== n) throw new Error(`B merged ${result.changed} rows and holds ${got}, not ${n}.`);
    await sameOnBoth(a.db, b.db);
    a.engine.close();
    b.engine.close();
    return ms;
  } finally {
    rmSync(base, { recursive: true, force: true });
  }
}

/** The clients (all but the local id) and the sync states of both computers must be equal. */
async function sameOnBoth(a, b) {
  const columns = (await a.all("select name from pragma_table_info('clients') where name != 'id'")).map((row) => row.name);
  const queries = [
    `select ${columns.join(', ')} from clients order by created_at, name`,
    'select uid, tbl, data, ts, del from sync_rows order by uid',
  ];
  for (const sql of queries) {
    const [onA, onB] = [JSON.stringify(await a.all(sql)), JSON.stringify(await b.all(sql))];
    if (onA !== onB) throw new Error(`The two computers differ after the sync: ${sql}`);
  }
}


async function floorRun(n, multiRow = false) {
  const base = mkdtempSync(join(tmpdir(), 'tolvar-sync-floor-'));
  try {
    const a = await openDb();
    const b = await openDb();
    await a.db.run(insertClients(n));
    const keys = await seal.deriveSyncKeys(seal.newMasterKey());
    const files = nodeFiles(base);
    const encoder = new TextEncoder();
    const started = performance.now();
    const rows = await a.db.all('select * from clients order by id');
    const names = [];
    for (let i = 0; i < rows.length; i += 5000) {
      const name = `body-${names.length}.tol`;
      const sealed = await seal.sealBlob(keys.changes, name, await gzip(encoder.encode(JSON.stringify(rows.slice(i, i + 5000)))));
      await files.writeWhole(join(base, name), sealed);
      names.push(name);
    }
    const back = [];
    for (const name of names) {
      const plain = await gunzip(await seal.openBlob(keys.changes, name, await files.readBytes(join(base, name))));
      back.push(...JSON.parse(new TextDecoder().decode(plain)));
    }
    const columns = Object.keys(back[0]).filter((column) => column !== 'id');
    const sql = `insert into clients(${columns.join(', ')}) values (${columns.map(() => '?').join(', ')})`;
    const values = back.map((row) => columns.map((column) => row[column]));
    const statements = multiRow
      ? model.valuesStatements(`insert into clients(${columns.join(', ')}) `, values)
      : values.map((params) => [sql, params]);
    await b.db.tx((tx) => tx.runMany(statements));
    const ms = performance.now() - started;
    if ((await b.db.all('select count(*) as n from clients'))[0].n !== n) throw new Error('The floor lost rows.');
    a.engine.close();
    b.engine.close();
    return ms;
  } finally {
    rmSync(base, { recursive: true, force: true });
  }
}

/**
 * What the pass must keep besides the floor's work, in plain multi-row SQL: A
 * reads and clears its change marks, keeps a state row per record and queues
 * the change bodies, then reads and drops them once written; B keeps a state
 * row per record.
 */
async function bookkeepingRun(n) {
  const a = await openDb();
  const b = await openDb();
  await a.db.run('update sync_state set capture = 1');
  await a.db.run(insertClients(n));
  const rows = await a.db.all('select * from clients order by id');
  const stamps = JSON.stringify({ '*': model.makeStamp(Date.now(), 'device') });
  // A state keeps the fields that hold a value; the pass also leaves out defaults, so this is a little larger.
  const fields = (row) => Object.fromEntries(Object.entries(row).filter(([name, value]) => name !== 'id' && value !== null));
  const states = rows.map((row) => [seal.randomId(), 'clients', row.id, JSON.stringify(fields(row)), stamps, null]);
  const bodies = [];
  for (let i = 0; i < rows.length; i += 5000) bodies.push(JSON.stringify({ f: 0, o: rows.slice(i, i + 5000) }));
  const keep = (tx, list) => tx.runMany(model.valuesStatements('insert into sync_rows(uid, tbl, row_id, data, ts, del) ', list));
  const started = performance.now();
  await a.db.tx(async (tx) => {
    await tx.all('select tbl, row_id, at from sync_dirty');
    await keep(tx, states);
    await tx.runMany([
      ['delete from sync_dirty', []],
      ...bodies.map((body, i) => ['insert into sync_outbox(seq, body) values (?, ?)', [i + 1, body]]),
    ]);
  });
  for (let i = 1; i <= bodies.length; i++) {
    await a.db.all('select body from sync_outbox where seq = ?', [i]);
    await a.db.run('delete from sync_outbox where seq = ?', [i]);
  }
  await b.db.tx((tx) => keep(tx, states.map(([uid, tbl, , data, ts, del], i) => [uid, tbl, i + 1, data, ts, del])));
  const ms = performance.now() - started;
  a.engine.close();
  b.engine.close();
  return ms;
}

const median = (list) => [...list].sort((x, y) => x - y)[Math.floor(list.length / 2)];

console.log('sync of N changed rows: A captures, seals and writes; B reads and merges (median ms)');
const perRow = [];
let failed = false;
for (const n of sizes) {
  const runs = n >= 100_000 ? 1 : 3;
  await syncRun(Math.min(n, 1000)); // warm up
  const syncMs = [];
  const floorMs = [];
  const multiRowMs = [];
  const keptMs = [];
  for (let i = 0; i < runs; i++) {
    syncMs.push(await syncRun(n));
    floorMs.push(await floorRun(n));
    if (detail) {
      multiRowMs.push(await floorRun(n, true));
      keptMs.push(await bookkeepingRun(n));
    }
  }
  const s = median(syncMs);
  const f = median(floorMs);
  const ratio = s / f;
  perRow.push(s / n);
  const judged = n === 10_000;
  if (judged && ratio > goal) failed = true;
  console.log(
    `${String(n).padStart(7)} rows  sync ${s.toFixed(0).padStart(7)} ms  floor ${f.toFixed(0).padStart(6)} ms  ` +
      `ratio ${ratio.toFixed(2)}${judged ? ` (goal ≤ ${goal})` : ''}  ${((s / n) * 1000).toFixed(1)} µs/row`,
  );
  if (detail) {
    const m = median(multiRowMs);
    const k = median(keptMs);
    console.log(
      `${' '.repeat(13)}floor with multi-row inserts ${m.toFixed(0)} ms (ratio ${(s / m).toFixed(2)}); ` +
        `bookkeeping the pass must do ${k.toFixed(0)} ms; floor + bookkeeping ${(f + k).toFixed(0)} ms (ratio ${(s / (f + k)).toFixed(2)})`,
    );
  }
}
if (perRow.length > 1) {
  const growth = perRow.at(-1) / perRow[0];
  console.log(`time per row, ${sizes.at(-1)} against ${sizes[0]} rows: ${growth.toFixed(2)} × (flat is 1)`);
}
if (failed) console.log('sync of 10,000 rows is above its goal');

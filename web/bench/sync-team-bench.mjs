// A team of ten sharing one sync folder for a simulated quarter (a year with FULL=1), through
// the page's own sync pass on sql.js, the folder on disk telling sizes and times as a cloud
// drive does. Each working day every PC syncs four times and between passes adds time entries,
// edits some, now and then an expense or an invoice. Faults on the way: one PC away for a month,
// two PCs editing one entry in the same hour, a delete against an edit, the drive losing one
// PC's newest file. Per month: one pass's median and worst CPU time against its floor (the same
// new rows exchanged with plain SQL, gzip and the seal: read, seal and write this PC's rows,
// read, open and insert the others'), the folder's files and size, each database's size. At the
// end a new teammate's first sync (time, CPU and peak memory, in a process of its own) and the
// ten databases compared table by table.
//
//   node bench/sync-team-bench.mjs           (from web/; `make bench` runs it)
//   FULL=1 node bench/sync-team-bench.mjs    (a year)
//   DAYS=21 PCS=4 node bench/sync-team-bench.mjs

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { bundlePageModules, openMigratedDb, seededRandom } from './lib/page-modules.mjs';
import { gunzip, gzip, memoryStore, nodeFiles } from './lib/sync-folder.mjs';

const goal = 2;
const firstGoal = 1.5;
const memoryGoalMb = 300;
const full = process.env.FULL === '1';
const days = Number(process.env.DAYS ?? (full ? 252 : 63));
const pcCount = Number(process.env.PCS ?? 10);
const passesPerDay = 4;
const daysPerMonth = 21;

const bundleDir = mkdtempSync(join(tmpdir(), 'tolvar-team-bundle-'));
const modules = await bundlePageModules({
  cycle: 'src/sync/cycle.ts',
  setup: 'src/sync/setup.ts',
  folder: 'src/sync/folder.ts',
  seal: 'src/sync/seal.ts',
  base64: 'src/lib/base64.ts',
  model: 'src/sync/model.ts',
  db: 'src/seed/db.ts',
  sqljs: 'src/seed/sqljs.ts',
  migrations: 'src/seed/migrations.ts',
  appContext: 'src/app/context.ts',
}, { keepIn: bundleDir });
const { cycle, setup, folder, seal, base64, model } = modules;
const openDb = () => openMigratedDb(modules);

const cpuMs = () => {
  const { user, system } = process.cpuUsage();
  return (user + system) / 1000;
};
const median = (list) => [...list].sort((x, y) => x - y)[Math.floor(list.length / 2)] ?? 0;
const mb = (bytes) => (bytes / 1e6).toFixed(1);

// ---- the floor: the same new rows exchanged with plain SQL, gzip and the seal ----------------

const floorKeys = await seal.deriveSyncKeys(seal.newMasterKey());
const floorBase = mkdtempSync(join(tmpdir(), 'tolvar-team-floor-'));
const floorFiles = nodeFiles(floorBase);
const floorB = await openDb();
const floorColumns = ['name', 'address', 'currency', 'created_at', 'updated_at'];
const encoder = new TextEncoder();
const decoder = new TextDecoder();
const floorRows = (n, from) =>
  Array.from({ length: n }, (_, i) => ({
    name: `Entry ${from + i}`,
    address: `${from + i} Harbour Street`,
    currency: 'EUR',
    created_at: 1700000000000 + from + i,
    updated_at: 1700000000000 + from + i,
  }));

/** CPU ms of exchanging `out` rows written in one file and `rowsIn` rows read from `filesIn` files. */
async function floorPass(out, filesIn, rowsIn) {
  const per = filesIn > 0 ? Math.ceil(rowsIn / filesIn) : 0;
  // The others' files, written by them.
  for (let f = 0; f < filesIn; f++) {
    const inName = `floor-in-${f}.tol`;
    const sealed = await seal.sealBlob(floorKeys.changes, inName, await gzip(encoder.encode(JSON.stringify(floorRows(per, f * per)))));
    await floorFiles.writeWhole(join(floorBase, inName), sealed);
  }
  const started = cpuMs();
  const own = floorRows(Math.max(1, out), 0);
  const name = 'floor-out.tol';
  await floorFiles.writeWhole(join(floorBase, name), await seal.sealBlob(floorKeys.changes, name, await gzip(encoder.encode(JSON.stringify(own)))));
  const back = [];
  for (let f = 0; f < filesIn; f++) {
    const inName = `floor-in-${f}.tol`;
    const plain = await gunzip(await seal.openBlob(floorKeys.changes, inName, await floorFiles.readBytes(join(floorBase, inName))));
    back.push(...JSON.parse(decoder.decode(plain)));
  }
  await insertRows(back);
  const ms = cpuMs() - started;
  await floorB.db.run('delete from clients');
  return ms;
}

async function insertRows(rows) {
  await floorB.db.tx((tx) =>
    tx.runMany(model.valuesStatements(`insert into clients(${floorColumns.join(', ')}) `, rows.map((row) => floorColumns.map((column) => row[column])))),
  );
}

/** CPU ms of reading every record of a folder once: each change file opened, and a plain row per operation inserted. */
async function joinFloor(dir) {
  const started = cpuMs();
  const names = readdirSync(join(dir, folder.changesFolder));
  for (const name of names) {
    const plain = await gunzip(await seal.openBlob(floorKeysOf.changes, name, await floorFiles.readBytes(join(dir, folder.changesFolder, name))));
    const body = JSON.parse(decoder.decode(plain));
    for (let at = 0; at < body.o.length; at += 20_000) {
      await insertRows(body.o.slice(at, at + 20_000).map((op) => ({ name: op.u, address: JSON.stringify(op.d), currency: op.t, created_at: 0, updated_at: 0 })));
    }
  }
  const ms = cpuMs() - started;
  await floorB.db.run('delete from clients');
  return ms;
}
let floorKeysOf = floorKeys;

/** The floor of a pass with these counts: the median of five runs. */
async function floorFor(out, filesIn, rowsIn) {
  const runs = [];
  for (let i = 0; i < 5; i++) runs.push(await floorPass(out, filesIn, rowsIn));
  return median(runs);
}

// ---- the team --------------------------------------------------------------------------

const base = mkdtempSync(join(tmpdir(), 'tolvar-team-'));
const syncFolder = join(base, 'sync');
const master = seal.newMasterKey();
const vault = seal.randomId();
const startMs = Date.UTC(2026, 0, 5, 8, 0);
let now = startMs;
const clock = { now: () => now, today: () => new Date(now).toISOString().slice(0, 10) };
const random = seededRandom(108);
const pick = (list) => list[Math.floor(random() * list.length)];

/** Counting the change files a pass reads. */
function countingFiles(dataDir) {
  const files = nodeFiles(dataDir, { info: true });
  const counter = { reads: 0 };
  const readBytes = files.readBytes;
  files.readBytes = async (path) => {
    if (path.includes(`/${folder.changesFolder}/`)) counter.reads++;
    return readBytes(path);
  };
  return { files, counter };
}

async function makePc(index) {
  const { engine, db } = await openDb();
  const { files, counter } = countingFiles(join(base, `data-${index}`));
  const record = { folder: syncFolder, vault, master: base64.bytesToBase64(master) };
  const context = { db, files, clock, store: memoryStore(null), backup: async () => '' };
  return { index, engine, db, files, counter, context, record, away: false, edits: 0, lastPassEdit: 0 };
}

const pcs = [];
// The first PC sets up the vault with the team's clients, projects and tasks.
{
  const pc = await makePc(0);
  const stamp = now;
  await pc.db.runMany([
    ...Array.from({ length: 12 }, (_, i) => [
      'insert into clients(name, currency, created_at, updated_at) values (?, ?, ?, ?)',
      [`Client ${i + 1}`, 'EUR', stamp, stamp],
    ]),
    ...Array.from({ length: 40 }, (_, i) => [
      'insert into projects(client_id, name, billable, rate_cents, created_at, updated_at) values (?, ?, 1, 9000, ?, ?)',
      [(i % 12) + 1, `Project ${i + 1}`, stamp, stamp],
    ]),
    ...Array.from({ length: 8 }, (_, i) => ['insert into tasks(name, created_at, updated_at) values (?, ?, ?)', [`Task ${i + 1}`, stamp, stamp]]),
    ['insert into expense_categories(name, created_at, updated_at) values (?, ?, ?)', ['Travel', stamp, stamp]],
  ]);
  await pc.db.run('update sync_state set capture = 1, vault = ?, device = ?', [vault, await folder.newDeviceId(vault)]);
  await cycle.markAllDirty(pc.db, now);
  await pc.context.store.save({ ...pc.record, pending: { start: await seal.wrapMasterKey(master, seal.newRecoveryKey()) } });
  await cycle.runFolderSync(pc.context);
  pcs.push(pc);
}
for (let i = 1; i < pcCount; i++) {
  now += 60_000;
  const pc = await makePc(i);
  await setup.connectSyncFolder(pc.context, syncFolder, master);
  pcs.push(pc);
}

// What the team made, to tell at the end that nothing was lost.
const made = new Map(); // note -> 'live' | 'deleted'
let noteCounter = 0;

async function ids(pc, table) {
  return (await pc.db.all(`select id from ${table}`)).map((row) => row.id);
}

/** One PC's work between two passes. */
async function work(pc, day) {
  const projects = await ids(pc, 'projects');
  const tasks = await ids(pc, 'tasks');
  const entries = 2 + (random() < 0.5 ? 1 : 0);
  const statements = [];
  for (let i = 0; i < entries; i++) {
    const note = `e${++noteCounter}`;
    made.set(note, 'live');
    statements.push([
      'insert into time_entries(project_id, task_id, spent_date, seconds, notes, created_at, updated_at) values (?, ?, ?, ?, ?, ?, ?)',
      [pick(projects), pick(tasks), clock.today(), 900 + Math.floor(random() * 12_000), note, now, now],
    ]);
  }
  if (random() < 0.5) {
    const recent = await pc.db.all('select id from time_entries order by id desc limit 40');
    if (recent.length) statements.push(['update time_entries set seconds = seconds + 600, updated_at = ? where id = ?', [now, pick(recent).id]]);
  }
  if (random() < 0.15) {
    const [category] = await ids(pc, 'expense_categories');
    statements.push([
      'insert into expenses(project_id, category_id, spent_date, amount_cents, notes, created_at, updated_at) values (?, ?, ?, ?, ?, ?, ?)',
      [pick(projects), category, clock.today(), 500 + Math.floor(random() * 20_000), `x${++noteCounter}`, now, now],
    ]);
  }
  pc.edits += statements.length;
  await pc.db.runMany(statements);
  if (day % 10 === pc.index % 10 && random() < 0.5) {
    // An invoice of the client's unbilled time, now and then.
    const [client] = await pc.db.all('select id from clients order by random() limit 1');
    const number = `INV-${pc.index}-${day}`;
    await pc.db.tx(async (tx) => {
      const { lastId } = await tx.run(
        "insert into invoices(client_id, number, issue_date, due_date, currency, state, created_at, updated_at) values (?, ?, ?, ?, 'EUR', 'draft', ?, ?)",
        [client.id, number, clock.today(), clock.today(), now, now],
      );
      await tx.run('insert into invoice_lines(invoice_id, kind, description, quantity, unit_cents, amount_cents) values (?, ?, ?, ?, ?, ?)', [
        lastId,
        'service',
        'Consulting',
        3,
        9000,
        27000,
      ]);
    });
    pc.edits += 2;
  }
}

const sizes = (dir) => {
  let count = 0;
  let bytes = 0;
  const walk = (path) => {
    for (const name of readdirSync(path)) {
      const full = join(path, name);
      const stat = statSync(full);
      if (stat.isDirectory()) walk(full);
      else {
        count++;
        bytes += stat.size;
      }
    }
  };
  walk(dir);
  return { count, bytes };
};

async function dbSize(pc) {
  const [{ n }] = await pc.db.all('select page_count * page_size as n from pragma_page_count(), pragma_page_size()');
  return n;
}

// PASS_PROF=<file>: a CPU profile of the last month's passes (and the work between them).
import { Session } from 'node:inspector/promises';
let profiling = null;
async function profilePasses(on) {
  if (!process.env.PASS_PROF) return;
  if (on && !profiling) {
    profiling = new Session();
    profiling.connect();
    await profiling.post('Profiler.enable');
    await profiling.post('Profiler.start');
  } else if (!on && profiling) {
    const { profile } = await profiling.post('Profiler.stop');
    writeFileSync(process.env.PASS_PROF, JSON.stringify(profile));
    profiling.disconnect();
    profiling = null;
  }
}

async function pass(pc, samples) {
  const editsOut = pc.edits - pc.lastPassEdit;
  pc.lastPassEdit = pc.edits;
  const othersSince = pcs.reduce((sum, other) => sum + (other === pc ? 0 : other.edits), 0) - (pc.othersSeen ?? 0);
  pc.othersSeen = pcs.reduce((sum, other) => sum + (other === pc ? 0 : other.edits), 0);
  pc.counter.reads = 0;
  const started = cpuMs();
  await cycle.runFolderSync(pc.context);
  samples.push({ ms: cpuMs() - started, out: editsOut, filesIn: pc.counter.reads, rowsIn: othersSince });
}

// Faults, on their days.
const awayPc = pcs[pcCount - 1];
const lostPc = pcs[Math.min(3, pcCount - 1)];
// Away for a month (a quarter in the year), back before the end.
const faultDays = { away: [Math.floor(days * 0.2), Math.floor(days * 0.2) + Math.min(days >= 252 ? 63 : 21, Math.floor(days * 0.5))], clash: Math.floor(days * 0.3), deleteEdit: Math.floor(days * 0.4), lost: Math.floor(days * 0.5) };

console.log(`sync of a team of ${pcCount} for ${days} working days, ${passesPerDay} passes a day each (CPU ms; load ${process.env.LOAD ?? ''})`);
console.log('month  pass median  worst   floor  median/floor  worst/floor  folder files  folder MB  databases MB');
let failed = false;
let month = [];
for (let day = 1; day <= days; day++) {
  awayPc.away = day >= faultDays.away[0] && day < faultDays.away[1];
  if (day === Math.max(1, days - daysPerMonth + 1)) await profilePasses(true);
  for (let p = 0; p < passesPerDay; p++) {
    now = startMs + (day - 1) * 86_400_000 + p * 2.5 * 3_600_000 + 60_000;
    for (const pc of pcs) {
      now += 20_000;
      if (pc.away) continue;
      await work(pc, day);
      await pass(pc, month);
    }
  }
  if (day === faultDays.clash) {
    // Two PCs edit one entry in the same hour, before either syncs.
    const [a, b] = [pcs[1], pcs[2]];
    const [entry] = await a.db.all("select notes from time_entries where notes like 'e%' order by id limit 1");
    await a.db.run('update time_entries set seconds = 4321, updated_at = ? where notes = ?', [now, entry.notes]);
    await b.db.run('update time_entries set billable = 0, seconds = 1234, updated_at = ? where notes = ?', [now + 1, entry.notes]);
  }
  if (day === faultDays.deleteEdit) {
    // One PC deletes an entry that another edits.
    const [a, b] = [pcs[4 % pcCount], pcs[5 % pcCount]];
    const [entry] = await a.db.all("select notes from time_entries where notes like 'e%' order by id limit 1 offset 5");
    await a.db.run('delete from time_entries where notes = ?', [entry.notes]);
    // Whichever is later wins; either way nothing else may go.
    made.delete(entry.notes);
    await b.db.run('update time_entries set seconds = 999, updated_at = ? where notes = ?', [now + 5, entry.notes]);
    // The later edit brings it back everywhere.
  }
  if (day === faultDays.lost) {
    // The drive loses this PC's newest file.
    const device = (await lostPc.db.all('select device from sync_state'))[0].device;
    const mine = (await folder.listChangeFiles(lostPc.files, syncFolder)).filter((file) => file.device === device);
    const newest = mine.sort((x, y) => y.to - x.to)[0];
    if (newest) rmSync(join(syncFolder, folder.changesFolder, newest.name));
  }
  if (day === days) await profilePasses(false);
  if (day % daysPerMonth === 0 || day === days) {
    const m = Math.ceil(day / daysPerMonth);
    const mid = [...month].sort((x, y) => x.ms - y.ms)[Math.floor(month.length / 2)];
    const worst = month.reduce((w, s) => (s.ms > w.ms ? s : w), month[0]);
    const floor = await floorFor(mid.out, mid.filesIn, mid.rowsIn);
    const worstFloor = await floorFor(worst.out, worst.filesIn, worst.rowsIn);
    const folderNow = sizes(syncFolder);
    const dbs = await Promise.all(pcs.map(dbSize));
    const ratio = mid.ms / floor;
    if (ratio > goal) failed = true;
    console.log(
      `${String(m).padStart(5)}  ${mid.ms.toFixed(1).padStart(11)}  ${worst.ms.toFixed(0).padStart(5)}  ${floor.toFixed(1).padStart(6)}  ` +
        `${ratio.toFixed(2).padStart(12)}  ${(worst.ms / worstFloor).toFixed(1).padStart(11)}  ${String(folderNow.count).padStart(12)}  ` +
        `${mb(folderNow.bytes).padStart(9)}  ${mb(Math.min(...dbs))}-${mb(Math.max(...dbs))}`,
    );
    month = [];
  }
}

// Two more rounds bring every PC level.
for (let round = 0; round < 2; round++) {
  for (const pc of pcs) {
    now += 60_000;
    await cycle.runFolderSync(pc.context);
  }
}

// The ten databases, table by table: rows without their local ids and references, and the sync states.
const tables = ['clients', 'projects', 'tasks', 'project_tasks', 'time_entries', 'expenses', 'expense_categories', 'invoices', 'invoice_lines'];
const differs = [];
for (const table of tables) {
  const columns = (await pcs[0].db.all(`select name from pragma_table_info('${table}')`))
    .map((row) => row.name)
    .filter((name) => name !== 'id' && !/_id$/.test(name));
  const sql = `select ${columns.join(', ')} from ${table} order by ${columns.join(', ')}`;
  const first = JSON.stringify(await pcs[0].db.all(sql));
  for (const pc of pcs.slice(1)) if (JSON.stringify(await pc.db.all(sql)) !== first) differs.push(`${table} on PC ${pc.index + 1}`);
}
// Key order in a state's JSON depends on the order its fields arrived in.
const canonical = (value) =>
  value && typeof value === 'object' && !Array.isArray(value)
    ? Object.fromEntries(Object.keys(value).sort().map((key) => [key, canonical(value[key])]))
    : value;
const statesOf = async (pc) =>
  (await pc.db.all('select uid, tbl, data, ts, del, row_id is null as gone from sync_rows order by uid')).map((row) =>
    JSON.stringify({ ...row, data: canonical(JSON.parse(row.data)), ts: canonical(JSON.parse(row.ts)) }),
  );
const firstStates = await statesOf(pcs[0]);
for (const pc of pcs.slice(1)) {
  const states = await statesOf(pc);
  const at = firstStates.findIndex((row, i) => row !== states[i]);
  if (at >= 0 || states.length !== firstStates.length) differs.push(`sync states on PC ${pc.index + 1} (${firstStates[at]} against ${states[at]})`);
}
const notes = new Set((await pcs[0].db.all('select notes from time_entries')).map((row) => row.notes));
const lost = [...made.keys()].filter((note) => !notes.has(note));
console.log(
  `the ${pcCount} databases ${differs.length === 0 ? 'are identical table by table' : `differ: ${differs.join(', ')}`}; ` +
    `${lost.length === 0 ? 'no entry lost' : `${lost.length} entries lost`}`,
);
if (differs.length || lost.length) failed = true;

// Business rows against the whole database, and what each sync table takes: the same database
// with the sync tables emptied one after another, each time vacuumed.
{
  const pc = pcs[0];
  const copy = new pc.engine.constructor(pc.engine.export());
  copy.run('vacuum');
  const whole = copy.export().length;
  const parts = [];
  let before = whole;
  for (const table of ['sync_refs', 'sync_rows', 'sync_files', 'sync_notes', 'sync_cursors', 'sync_dirty', 'sync_gone', 'sync_outbox']) {
    copy.run(`delete from ${table}`);
    copy.run('vacuum');
    const after = copy.export().length;
    if (before - after > 0) parts.push(`${table} ${mb(before - after)} MB`);
    before = after;
  }
  copy.close();
  const [{ rows, data, ts }] = await pc.db.all('select count(*) as rows, sum(length(data)) as data, sum(length(ts)) as ts from sync_rows');
  const [{ refs }] = await pc.db.all('select count(*) as refs from sync_refs');
  console.log(
    `database ${mb(whole)} MB vacuumed, business rows ${mb(before)} MB (ratio ${(whole / before).toFixed(2)}, goal ≤ 2); ` +
      `bookkeeping ${(100 * (1 - before / whole)).toFixed(0)} %: ${parts.join(', ')}; ` +
      `${rows} sync states (their data ${mb(data)} MB, stamps ${mb(ts)} MB), ${refs} sync_refs rows`,
  );
}

// A new teammate's first sync, in a process of its own so that its peak memory is its own.
async function newTeammate(label, dir, masterKey) {
  const job = join(base, `join-${label.length}.json`);
  writeFileSync(job, JSON.stringify({ syncFolder: dir, master: base64.bytesToBase64(masterKey), dataDir: join(base, `data-new-${label.length}`) }));
  const profile = process.env.JOIN_PROF ? ['--cpu-prof', `--cpu-prof-dir=${process.env.JOIN_PROF}`] : [];
  const out = execFileSync(process.execPath, [...profile, fileURLToPath(new URL('./lib/sync-join.mjs', import.meta.url)), job, bundleDir], {
    encoding: 'utf8',
    maxBuffer: 1 << 20,
  });
  const joined = JSON.parse(out.trim().split('\n').pop());
  floorKeysOf = await seal.deriveSyncKeys(masterKey);
  const floorOfJoin = await joinFloor(dir);
  const joinRatio = joined.cpuMs / floorOfJoin;
  console.log(
    `a new teammate's first sync ${label}: ${joined.rows} records from ${joined.files} files in ${joined.wallMs.toFixed(0)} ms, ` +
      `${joined.cpuMs.toFixed(0)} ms CPU (floor ${floorOfJoin.toFixed(0)} ms, ratio ${joinRatio.toFixed(2)}, goal ≤ ${firstGoal}), ` +
      `peak memory ${joined.peakMb.toFixed(0)} MB (goal < ${memoryGoalMb} MB; after it: database ${joined.dbMb.toFixed(0)} MB, ` +
      `JS heap ${joined.heapMb.toFixed(0)} MB, buffers and engine ${joined.buffersMb.toFixed(0)} MB), progress shown ${joined.progress} times`,
  );
  if (joinRatio > firstGoal || joined.peakMb >= memoryGoalMb) failed = true;
}
await newTeammate(`after ${days} days`, syncFolder, master);

/**
 * A folder of ten years of a team of ten, as compaction leaves it: each PC's one fold of its own
 * records (one stamp per field), and its head. The records: the team's clients, projects and
 * tasks, then time entries and some expenses, 262,755 in all.
 */
async function tenYearFolder(dir, masterKey, total) {
  const keys = await seal.deriveSyncKeys(masterKey);
  const tenVault = seal.randomId();
  const files = nodeFiles(join(base, 'ten-data'));
  await files.ensureDir(join(dir, folder.changesFolder));
  await files.ensureDir(join(dir, folder.headsFolder));
  await folder.writeVault(files, dir, tenVault, await seal.wrapMasterKey(masterKey, seal.newRecoveryKey()));
  const devices = [];
  for (let i = 0; i < 10; i++) devices.push(await folder.newDeviceId(tenVault));
  const day0 = Date.UTC(2016, 0, 4);
  const stamp = (ms, device) => model.makeStamp(ms, device);
  const perField = (d, ts) => Object.fromEntries(Object.keys(d).map((key) => [key, ts]));
  const shared = [];
  const uid = (kind, i) => `${kind}-${String(i).padStart(6, '0')}-ten-years-x`.slice(0, 22);
  for (let i = 0; i < 30; i++) shared.push({ u: uid('client', i), t: 'clients', d: { name: `Client ${i}`, currency: 'EUR', created_at: day0, updated_at: day0 } });
  for (let i = 0; i < 120; i++)
    shared.push({ u: uid('project', i), t: 'projects', d: { client_id: uid('client', i % 30), name: `Project ${i}`, billable: 1, rate_cents: 9000, created_at: day0, updated_at: day0 } });
  for (let i = 0; i < 12; i++) shared.push({ u: uid('task', i), t: 'tasks', d: { name: `Task ${i}`, created_at: day0, updated_at: day0 } });
  shared.push({ u: uid('category', 0), t: 'expense_categories', d: { name: 'Travel', created_at: day0, updated_at: day0 } });
  const rand = seededRandom(2016);
  const per = Math.ceil((total - shared.length) / 10);
  let made = shared.length;
  for (let pc = 0; pc < 10; pc++) {
    const device = devices[pc];
    const ops = pc === 0 ? shared.map((op) => ({ ...op, ts: perField(op.d, stamp(day0, device)) })) : [];
    for (let n = 0; n < per && made < total; n++, made++) {
      const at = day0 + Math.floor((n / per) * 3650) * 86_400_000 + pc * 60_000;
      const spent = new Date(at).toISOString().slice(0, 10);
      const expense = n % 12 === 11;
      const d = expense
        ? { project_id: uid('project', n % 120), category_id: uid('category', 0), spent_date: spent, amount_cents: 500 + Math.floor(rand() * 20_000), notes: `Expense ${pc}-${n}`, created_at: at, updated_at: at }
        : { project_id: uid('project', n % 120), task_id: uid('task', n % 12), spent_date: spent, seconds: 900 + Math.floor(rand() * 12_000), notes: `Work ${pc}-${n}`, created_at: at, updated_at: at };
      const ts = perField(d, stamp(at, device));
      // About one record in five was edited later.
      if (n % 5 === 0) ts[expense ? 'amount_cents' : 'seconds'] = stamp(at + 3_600_000, device);
      ops.push({ u: `${device}${String(n).padStart(12, '0')}`, t: expense ? 'expenses' : 'time_entries', d, ts });
    }
    const to = 4 * 252 * 10;
    const k = Object.fromEntries(devices.filter((other) => other !== device).map((other) => [other, to]));
    await folder.writeChangeFile(files, dir, keys, folder.changeFileName(device, 1, to), JSON.stringify({ f: 0, o: ops }));
    const head = JSON.stringify({ f: 0, to, k: Object.fromEntries(Object.entries(k).sort()) });
    await files.writeWhole(join(dir, folder.headsFolder, `${device}.tol`), await seal.sealBlob(keys.changes, folder.headName(device), encoder.encode(head)));
  }
}
if (process.env.TEN !== '0') {
  const tenDir = join(base, 'ten-years');
  const tenMaster = seal.newMasterKey();
  await tenYearFolder(tenDir, tenMaster, Number(process.env.TEN_RECORDS ?? 262_755));
  await newTeammate('after ten years', tenDir, tenMaster);
}

for (const pc of pcs) pc.engine.close();
rmSync(base, { recursive: true, force: true });
rmSync(floorBase, { recursive: true, force: true });
rmSync(bundleDir, { recursive: true, force: true });
if (failed) console.log('the team bench is above its goal');

// A team of ten sharing one sync folder for a simulated quarter (a year with FULL=1), through
// the page's own sync pass on sql.js, the folder on disk telling sizes and times as a cloud
// drive does. Each working day every PC syncs four times and between passes adds time entries,
// edits or deletes some, now and then an expense or an invoice numbered as a person would (one
// above the highest number the PC knows, so two PCs invoicing between their passes clash).
// Faults on the way: one PC away for a month, two PCs editing one entry in the same hour, a
// delete against an edit, the drive losing one PC's newest file. Per month: one pass's median
// and worst CPU time against its floor (the same operations sealed, gzipped and written for this
// PC's changes, and read, opened, gunzipped and upserted by uid for the operations it merged),
// the folder's files and size, each database's size. At the end the ten databases compared in
// every synced table, setting and state, and against a ledger of what the run made; a new
// teammate's first sync (time, CPU and peak memory, in a process of its own).
//
//   node bench/sync-team-bench.mjs           (from web/; `make bench` runs it)
//   FULL=1 node bench/sync-team-bench.mjs    (a year)
//   DAYS=21 PCS=4 node bench/sync-team-bench.mjs
//   FAULT=wrong-task ...                     (a merge that puts every entry on one task: must fail)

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
// NUMBER_SYNC=0: numbers given from what the PC knows, without bringing the folder in first.
const numberSync = process.env.NUMBER_SYNC !== '0';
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
  numbers: 'src/invoicing/numbers.ts',
  scheduler: 'src/sync/scheduler.ts',
}, { keepIn: bundleDir, define: { 'import.meta.env': '{}' } });
const { cycle, setup, folder, seal, base64, model, numbers, scheduler, appContext } = modules;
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
const encoder = new TextEncoder();
const decoder = new TextDecoder();
await floorB.db.run('create table floor_ops(uid text primary key, tbl text not null, data text not null, ts text not null)');
const floorDevice = 'floor-dev-0123456789ab';
// Operations as a pass carries them: a time entry with every column it has, one stamp per field.
const floorOps = (n, from) =>
  Array.from({ length: n }, (_, i) => {
    const at = 1700000000000 + (from + i) * 1000;
    const d = {
      project_id: `project-${String((from + i) % 40).padStart(16, '0')}`,
      task_id: `task-${String((from + i) % 8).padStart(19, '0')}`,
      person_id: null,
      spent_date: '2026-03-02',
      seconds: 900 + ((from + i) % 12_000),
      notes: `e${from + i}`,
      billable: 1,
      billable_rate_cents: null,
      invoice_id: null,
      timer_started_at: null,
      created_at: at,
      updated_at: at,
    };
    const stamp = model.makeStamp(at, floorDevice);
    return { u: `${floorDevice}${String(from + i).padStart(12, '0')}`, t: 'time_entries', d, ts: { '*': stamp } };
  });

/** CPU ms of exchanging `out` operations written in one file and `opsIn` operations read from `filesIn` files. */
async function floorPass(out, filesIn, opsIn) {
  const per = filesIn > 0 ? Math.ceil(opsIn / filesIn) : 0;
  // The others' files, written by them.
  for (let f = 0; f < filesIn; f++) {
    const inName = `floor-in-${f}.tol`;
    const body = JSON.stringify({ f: 0, o: floorOps(per, f * per) });
    await floorFiles.writeWhole(join(floorBase, inName), await seal.sealBlob(floorKeys.changes, inName, await gzip(encoder.encode(body))));
  }
  const started = cpuMs();
  const own = floorOps(Math.max(1, out), 1_000_000);
  const name = 'floor-out.tol';
  const body = JSON.stringify({ f: 0, o: own });
  await floorFiles.writeWhole(join(floorBase, name), await seal.sealBlob(floorKeys.changes, name, await gzip(encoder.encode(body))));
  for (let f = 0; f < filesIn; f++) {
    const inName = `floor-in-${f}.tol`;
    const plain = await gunzip(await seal.openBlob(floorKeys.changes, inName, await floorFiles.readBytes(join(floorBase, inName))));
    await upsertOps(JSON.parse(decoder.decode(plain)).o);
  }
  const ms = cpuMs() - started;
  await floorB.db.run('delete from floor_ops');
  return ms;
}

/** Each operation kept by its uid, as the merge keeps a state. */
async function upsertOps(ops) {
  await floorB.db.tx((tx) =>
    tx.runMany(
      model.valuesStatements(
        'insert into floor_ops(uid, tbl, data, ts) ',
        ops.map((op) => [op.u, op.t, JSON.stringify(op.d), JSON.stringify(op.ts)]),
        ' on conflict(uid) do update set data = excluded.data, ts = excluded.ts',
      ),
    ),
  );
}

/** CPU ms of reading every record of a folder once: each change file opened, and each operation upserted by uid. */
async function joinFloor(dir) {
  const started = cpuMs();
  const names = readdirSync(join(dir, folder.changesFolder));
  for (const name of names) {
    const plain = await gunzip(await seal.openBlob(floorKeysOf.changes, name, await floorFiles.readBytes(join(dir, folder.changesFolder, name))));
    const body = JSON.parse(decoder.decode(plain));
    for (let at = 0; at < body.o.length; at += 20_000) await upsertOps(body.o.slice(at, at + 20_000));
  }
  const ms = cpuMs() - started;
  await floorB.db.run('delete from floor_ops');
  return ms;
}
let floorKeysOf = floorKeys;

/** The floor of a pass with these counts: the median of five runs. */
async function floorFor(out, filesIn, opsIn) {
  const runs = [];
  for (let i = 0; i < 5; i++) runs.push(await floorPass(out, filesIn, opsIn));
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
  // The page's platform, for the scheduler's pass before a number is given.
  const platform = { kind: 'hosted', db, files, clock, syncStore: context.store };
  return { index, engine, db, files, counter, context, platform, record, away: false };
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

// FAULT=wrong-task: a merge that writes every merged entry onto the first local task, on every PC,
// so that they agree with each other and are all wrong; the check at the end must say so.
if (process.env.FAULT === 'wrong-task') {
  for (const pc of pcs) {
    await pc.db.run(
      'create trigger bench_wrong_task after insert on time_entries when (select capture from sync_state where id = 1) = 0 ' +
        'begin update time_entries set task_id = (select min(id) from tasks) where id = new.id; end',
    );
  }
}

// What the team made, in the order it happened, to tell at the end what a user would find: each
// entry's project, task, day and last edit (deleted ones gone, edited-after-delete ones back),
// each expense, each invoice's client, lines, state and entries.
const ledger = { entries: new Map(), expenses: new Map(), invoices: new Map(), deleted: new Map(), either: new Map() };
let noteCounter = 0;
let numberPasses = 0;
/** Number -> how many invoices were given it, as each PC gave it. */
const given = new Map();

async function named(pc, table) {
  return pc.db.all(`select id, name from ${table} order by id`);
}

/** An edit of an entry, put in the ledger as its last. */
function ledgerEdit(note, fields) {
  for (const entry of [ledger.entries.get(note), ledger.either.get(note)]) if (entry) Object.assign(entry, fields);
}

/** One PC's work between two passes. */
async function work(pc, day) {
  const projects = await named(pc, 'projects');
  const tasks = await named(pc, 'tasks');
  const entries = 2 + (random() < 0.5 ? 1 : 0);
  const statements = [];
  for (let i = 0; i < entries; i++) {
    const note = `e${pc.index}-${++noteCounter}`;
    const [project, task, seconds] = [pick(projects), pick(tasks), 900 + Math.floor(random() * 12_000)];
    ledger.entries.set(note, { project: project.name, task: task.name, day: clock.today(), seconds, billable: 1, invoice: null });
    statements.push([
      'insert into time_entries(project_id, task_id, spent_date, seconds, notes, created_at, updated_at) values (?, ?, ?, ?, ?, ?, ?)',
      [project.id, task.id, clock.today(), seconds, note, now, now],
    ]);
  }
  if (random() < 0.5) {
    const recent = await pc.db.all('select id, notes, seconds from time_entries order by id desc limit 40');
    if (recent.length) {
      const entry = pick(recent);
      statements.push(['update time_entries set seconds = ?, updated_at = ? where id = ?', [entry.seconds + 600, now, entry.id]]);
      // An edit after a delete elsewhere brings the entry back with all it held.
      if (!ledger.entries.has(entry.notes) && ledger.deleted.has(entry.notes)) ledger.entries.set(entry.notes, ledger.deleted.get(entry.notes));
      ledgerEdit(entry.notes, { seconds: entry.seconds + 600 });
    }
  }
  if (random() < 0.05) {
    // Now and then one of its own unbilled entries goes.
    const [gone] = await pc.db.all("select id, notes from time_entries where invoice_id is null and notes like ? order by id desc limit 1 offset 3", [`e${pc.index}-%`]);
    if (gone) {
      statements.push(['delete from time_entries where id = ?', [gone.id]]);
      forget(gone.notes);
    }
  }
  if (random() < 0.15) {
    const [category] = await named(pc, 'expense_categories');
    const note = `x${pc.index}-${++noteCounter}`;
    const [project, amount] = [pick(projects), 500 + Math.floor(random() * 20_000)];
    ledger.expenses.set(note, { project: project.name, day: clock.today(), amount });
    statements.push([
      'insert into expenses(project_id, category_id, spent_date, amount_cents, notes, created_at, updated_at) values (?, ?, ?, ?, ?, ?, ?)',
      [project.id, category.id, clock.today(), amount, note, now, now],
    ]);
  }
  await pc.db.runMany(statements);
  // Each PC invoices when it needs to, numbering as a person would: one above the highest it
  // knows. Two PCs invoicing between their passes give one number twice.
  if (random() < invoiceChance) await invoice(pc);
}

/**
 * An entry of a's that b holds too, the offset-th by a's ids. b may be away and lack a's newest
 * entries, and an edit of a row b lacks changes nothing.
 */
async function heldByBoth(a, b, offset) {
  const held = new Set((await b.db.all("select notes from time_entries where notes like 'e%'")).map((row) => row.notes));
  return (await a.db.all("select notes from time_entries where notes like 'e%' order by id")).filter((row) => held.has(row.notes))[offset];
}

/** Deletes an entry from the ledger, keeping what it held should a later edit elsewhere bring it back. */
function forget(note) {
  if (ledger.entries.has(note)) ledger.deleted.set(note, ledger.entries.get(note));
  ledger.entries.delete(note);
}

// About two invoices a team's working day.
const invoiceChance = 2 / (passesPerDay * pcCount);

/** An invoice of one client's time that this PC tracked and has not billed, sent half the time. */
async function invoice(pc) {
  if (numberSync) {
    // As the page does before giving a number: the folder comes in first, through the scheduler.
    // This PC's own passes run beside the scheduler, so its status is set as its last pass left it.
    appContext.syncStatus.value = { ...appContext.syncStatusIdle, on: true };
    await scheduler.syncBeforeNumber(pc.platform);
    numberPasses++;
  }
  // Seeded, so that a run can be repeated.
  const client = pick(await named(pc, 'clients'));
  const tag = `i${pc.index}-${++noteCounter}`;
  const sent = random() < 0.5;
  let amount = 0;
  await pc.db.tx(async (tx) => {
    const unbilled = await tx.all(
      'select e.id, e.notes, e.seconds from time_entries e join projects p on p.id = e.project_id ' +
        'where e.invoice_id is null and p.client_id = ? and e.notes like ? order by e.id limit 30',
      [client.id, `e${pc.index}-%`],
    );
    amount = Math.round((unbilled.reduce((sum, e) => sum + e.seconds, 0) / 3600) * 9000);
    const number = await numbers.nextInvoiceNumber(tx);
    const { lastId } = await tx.run(
      'insert into invoices(client_id, number, subject, issue_date, due_date, currency, state, sent_at, created_at, updated_at) ' +
        "values (?, ?, ?, ?, ?, 'EUR', ?, ?, ?, ?)",
      [client.id, number, tag, clock.today(), clock.today(), sent ? 'open' : 'draft', sent ? now : null, now, now],
    );
    await numbers.bumpNextInvoiceNumber(tx, number);
    given.set(number, (given.get(number) ?? 0) + 1);
    await tx.run('insert into invoice_lines(invoice_id, kind, description, quantity, unit_cents, amount_cents) values (?, ?, ?, ?, ?, ?)', [
      lastId,
      'service',
      'Consulting',
      1,
      amount,
      amount,
    ]);
    await tx.runMany(unbilled.map((entry) => ['update time_entries set invoice_id = ? where id = ?', [lastId, entry.id]]));
    for (const entry of unbilled) ledgerEdit(entry.notes, { invoice: tag });
  });
  ledger.invoices.set(tag, { client: client.name, state: sent ? 'open' : 'draft', lines: [['Consulting', amount]] });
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
  // What this pass sends and what it merges, as operations.
  const [{ out }] = await pc.db.all('select count(*) as out from sync_dirty');
  pc.counter.reads = 0;
  const started = cpuMs();
  const result = await cycle.runFolderSync(pc.context);
  samples.push({ ms: cpuMs() - started, out, filesIn: pc.counter.reads, opsIn: result.changed });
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
    // Two PCs edit one entry in the same hour, before either syncs: each side's field stays.
    const [a, b] = [pcs[1], pcs[2]];
    const entry = await heldByBoth(a, b, 0);
    if (entry) {
      await a.db.run('update time_entries set seconds = 4321, updated_at = ? where notes = ?', [now, entry.notes]);
      await b.db.run('update time_entries set billable = 0, updated_at = ? where notes = ?', [now + 1, entry.notes]);
      ledgerEdit(entry.notes, { seconds: 4321, billable: 0 });
    } else console.log('the same-hour clash is left out: PC 2 and PC 3 hold no entry in common yet');
  }
  if (day === faultDays.deleteEdit) {
    // One PC deletes an entry that another edits later. Which wins depends on which pass meets
    // which first; either way the PCs agree and nothing else may go.
    const [a, b] = [pcs[4 % pcCount], pcs[5 % pcCount]];
    const entry = await heldByBoth(a, b, 5);
    if (entry) {
      await a.db.run('delete from time_entries where notes = ?', [entry.notes]);
      forget(entry.notes);
      await b.db.run('update time_entries set seconds = 999, updated_at = ? where notes = ?', [now + 5, entry.notes]);
      ledger.either.set(entry.notes, { ...ledger.deleted.get(entry.notes), seconds: 999 });
    } else console.log(`the delete against an edit is left out: PC ${a.index + 1} and PC ${b.index + 1} hold no entry in common yet`);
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
    const floor = await floorFor(mid.out, mid.filesIn, mid.opsIn);
    const worstFloor = await floorFor(worst.out, worst.filesIn, worst.opsIn);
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

// The ten databases against each other: every synced table and column with each reference as the
// uid it points to, the synced settings, the sync states by each field's effective stamp; each
// against its foreign keys; and the first against the ledger of what the run made.
const canonical = (value) =>
  value && typeof value === 'object' && !Array.isArray(value)
    ? Object.fromEntries(Object.keys(value).sort().map((key) => [key, canonical(value[key])]))
    : value;

/** Table name -> its rows as text, sorted: local ids out, references as uids, file paths (local to each PC) out. */
async function syncedContent(pc) {
  // Local row -> uid, read once: the states have no index by row.
  const uids = new Map((await pc.db.all('select tbl, row_id, uid from sync_rows where row_id is not null')).map((row) => [`${row.tbl}:${row.row_id}`, row.uid]));
  const content = {};
  const read = async (table, refs, own, skip) => {
    const rows = await pc.db.all(`select * from ${table}`);
    content[table] = rows
      .map((row) => {
        const out = own ? { uid: uids.get(`${table}:${row.id}`) ?? null } : {};
        for (const [name, value] of Object.entries(row)) {
          if (name === 'id' || skip.has(name)) continue;
          out[name] = refs[name] && value !== null ? (uids.get(`${refs[name]}:${value}`) ?? `unknown ${value}`) : value;
        }
        return JSON.stringify(out);
      })
      .sort();
  };
  for (const table of model.syncedTables) {
    await read(table.name, table.refs, true, new Set(table.files ?? []));
    if (table.lines) await read(table.lines.table, { ...table.lines.refs, [table.lines.fk]: table.name }, false, new Set());
  }
  const keys = model.syncedSettingKeys.map((key) => `'${key}'`).join(', ');
  content.settings = (await pc.db.all(`select key, value from settings where key in (${keys}) order by key`)).map((row) =>
    JSON.stringify([row.key, canonical(JSON.parse(row.value))]),
  );
  // Packed stamps differ with the order fields arrived in; what counts is each field's own.
  content.states = (await pc.db.all('select uid, tbl, data, ts, del, row_id is null as gone from sync_rows order by uid')).map((row) => {
    const state = { data: JSON.parse(row.data), ts: JSON.parse(row.ts), del: row.del };
    const link = state.ts[model.invoiceLinkStampKey];
    return JSON.stringify([row.uid, row.tbl, canonical(state.data), canonical(model.fieldStamps(state)), link ?? null, row.del, row.gone]);
  });
  return content;
}

/** What a user of this PC finds, in the ledger's terms. */
async function asLedger(db) {
  const entries = await db.all(
    'select e.notes, p.name as project, t.name as task, e.spent_date as day, e.seconds, e.billable, i.subject as invoice from time_entries e ' +
      'join projects p on p.id = e.project_id join tasks t on t.id = e.task_id left join invoices i on i.id = e.invoice_id',
  );
  const expenses = await db.all('select x.notes, p.name as project, x.spent_date as day, x.amount_cents as amount from expenses x join projects p on p.id = x.project_id');
  const invoices = await db.all(
    "select i.subject, c.name as client, i.state, json_group_array(json_array(l.description, l.amount_cents)) as lines from invoices i " +
      'join clients c on c.id = i.client_id left join invoice_lines l on l.invoice_id = i.id group by i.id',
  );
  return {
    entries: new Map(entries.map(({ notes, ...rest }) => [notes, rest])),
    expenses: new Map(expenses.map(({ notes, ...rest }) => [notes, rest])),
    invoices: new Map(invoices.map(({ subject, lines, ...rest }) => [subject, { ...rest, lines: JSON.parse(lines) }])),
  };
}

/** The ledger's records missing, wrong or unexpected in what a user finds: at most a few named per kind. */
function againstLedger(found) {
  const faults = [];
  for (const kind of ['entries', 'expenses', 'invoices']) {
    const wrong = [];
    for (const [key, want] of ledger[kind]) {
      const got = found[kind].get(key);
      if (JSON.stringify(canonical(got)) !== JSON.stringify(canonical(want))) wrong.push(`${key} ${got ? JSON.stringify(got) : 'lost'} against ${JSON.stringify(want)}`);
    }
    for (const [key, got] of found[kind]) {
      if (ledger[kind].has(key)) continue;
      const either = kind === 'entries' ? ledger.either.get(key) : undefined;
      if (either === undefined || JSON.stringify(canonical(got)) !== JSON.stringify(canonical(either))) wrong.push(`${key} should be gone`);
    }
    if (wrong.length) faults.push(`${wrong.length} ${kind} (${wrong.slice(0, 3).join('; ')})`);
  }
  return faults;
}

const differs = [];
const firstContent = await syncedContent(pcs[0]);
for (const pc of pcs) {
  const broken = await pc.db.all('pragma foreign_key_check');
  if (broken.length) differs.push(`${broken.length} broken references on PC ${pc.index + 1} (${JSON.stringify(broken[0])})`);
  if (pc === pcs[0]) continue;
  const content = await syncedContent(pc);
  for (const [part, rows] of Object.entries(firstContent)) {
    const other = content[part];
    const at = rows.findIndex((row, i) => row !== other[i]);
    if (at >= 0 || rows.length !== other.length) differs.push(`${part} on PC ${pc.index + 1} (${(rows[at] ?? 'nothing').slice(0, 300)} against ${(other[at] ?? 'nothing').slice(0, 300)})`);
  }
}
const lost = againstLedger(await asLedger(pcs[0].db));
const twice = await pcs[0].db.all(
  "select count(*) as numbers, coalesce(sum(n), 0) as invoices from (select count(*) as n from invoices where not (state = 'draft' and sent_at is null) group by number having count(*) > 1)",
);
console.log(
  `the ${pcCount} databases ${differs.length === 0 ? 'are identical in every synced table, setting and state' : `differ: ${differs.join(', ')}`}; ` +
    `${lost.length === 0 ? `nothing lost of ${ledger.entries.size} entries, ${ledger.expenses.size} expenses and ${ledger.invoices.size} invoices` : `against what was made: ${lost.join(', ')}`}; ` +
    `${twice[0].numbers} numbers held by ${twice[0].invoices} sent invoices`,
);
const givenTwice = [...given.values()].filter((n) => n > 1);
console.log(
  `numbers given: ${given.size}, ${givenTwice.length} of them to more than one invoice (${givenTwice.reduce((sum, n) => sum + n, 0)} invoices); ` +
    `${numberSync ? `the folder brought in before each number (${numberPasses} passes)` : 'numbers from what each PC knew (NUMBER_SYNC=0)'}`,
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

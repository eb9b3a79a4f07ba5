// One sync pass that takes a third PC's new file, on a computer that has seen a hundred rounds
// of that PC's damaged files, against the same pass on a computer that has seen none. Each
// round the third PC leaves one more damaged file as large as its good one, claiming more
// than any before it (cut short, a body that is not JSON, a body of the wrong shape, as a
// faulty copy or a faulty writer leaves them), the clock moves on 20 minutes and the computer
// syncs. Then the third PC's one good file of N operations arrives behind them. Goal: the pass
// after the rounds takes at most 1.5 × the fresh one, in a folder that tells file sizes and
// times (a cloud drive) and in one that does not (the team's relay): the rounds are history,
// and a pass should cost what is new. Both run on sql.js over a temporary folder through the
// page's own sync pass.
//
//   node bench/sync-history-bench.mjs       (from web/; `make bench` runs it)
//   OPS=50000 ROUNDS=100 RUNS=3 node bench/sync-history-bench.mjs

import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { bundlePageModules, openMigratedDb, seededRandom } from './lib/page-modules.mjs';
import { gzip, memoryStore, nodeFiles } from './lib/sync-folder.mjs';

const goal = 1.5;
const opsCount = Number(process.env.OPS ?? 10_000);
const rounds = Number(process.env.ROUNDS ?? 100);
const runs = Number(process.env.RUNS ?? 3);

const { cycle, folder, seal, base64, model, db: dbModule, sqljs, migrations } = await bundlePageModules({
  cycle: 'src/sync/cycle.ts',
  folder: 'src/sync/folder.ts',
  seal: 'src/sync/seal.ts',
  base64: 'src/lib/base64.ts',
  model: 'src/sync/model.ts',
  db: 'src/seed/db.ts',
  sqljs: 'src/seed/sqljs.ts',
  migrations: 'src/seed/migrations.ts',
});

const start = Date.UTC(2026, 2, 16, 9, 30);
const encoder = new TextEncoder();

/** One computer that has just set up a new vault in `base`'s sync folder, with a clock of its own. */
async function computer(base, described) {
  const syncFolder = join(base, 'sync');
  const master = seal.newMasterKey();
  const vault = seal.randomId();
  let now = start;
  const clock = { now: () => now, today: () => new Date(now).toISOString().slice(0, 10), advance: (ms) => void (now += ms) };
  const { engine, db } = await openMigratedDb({ db: dbModule, sqljs, migrations });
  await db.run('update sync_state set capture = 1, vault = ?, device = ?', [vault, await folder.newDeviceId(vault)]);
  const record = { folder: syncFolder, vault, master: base64.bytesToBase64(master), pending: { start: await seal.wrapMasterKey(master, seal.newRecoveryKey()) } };
  const files = nodeFiles(join(base, 'data'), { info: described });
  const context = { db, files, clock, store: memoryStore(record), backup: async () => '' };
  await cycle.runFolderSync(context);
  const third = (await folder.vaultTag(vault)) + 'thirdp';
  return { engine, db, clock, context, files, syncFolder, third, keys: await seal.deriveSyncKeys(master) };
}

/** The third PC's operations: n new clients. */
function clientOps(n, device, at) {
  const ops = [];
  for (let i = 1; i <= n; i++) {
    ops.push({ u: `${device}-c${i}`, t: 'clients', d: { name: `Client ${i}`, address: `${i} Harbour Street`, currency: 'EUR' }, ts: { '*': model.makeStamp(at, device) } });
  }
  return ops;
}

/** The text of a body as large as the good file, whose damaged copies the rounds leave. */
function damagedSource(pc) {
  const text = JSON.stringify({ f: 0, o: clientOps(opsCount, pc.third, start) });
  return { text, gzipped: gzip(encoder.encode(text)), wrongShape: gzip(encoder.encode(JSON.stringify({ f: 0, o: text.slice(0, 1000) }))) };
}

/** Round r's damaged file, numbered 1..(1000 + r) so that it reaches further than every file before it. */
async function writeDamaged(pc, source, r, random) {
  const name = folder.changeFileName(pc.third, 1, 1000 + r);
  const path = join(pc.syncFolder, folder.changesFolder, name);
  const kind = r % 3;
  if (kind === 0) {
    const sealed = await seal.sealBlob(pc.keys.changes, name, await source.gzipped);
    writeFileSync(path, sealed.slice(0, Math.floor(sealed.length * (0.2 + 0.7 * random()))));
  } else {
    const inner = kind === 1 ? await gzip(encoder.encode(source.text.slice(0, Math.floor(source.text.length * (0.2 + 0.7 * random()))))) : await source.wrongShape;
    writeFileSync(path, await seal.sealBlob(pc.keys.changes, name, inner));
  }
}

/** The time of the pass that takes the third PC's good file, after `history` rounds of damaged files. */
async function passAfter(history, described) {
  const base = mkdtempSync(join(tmpdir(), 'tolvar-sync-history-'));
  try {
    const pc = await computer(base, described);
    await pc.files.ensureDir(join(pc.syncFolder, folder.changesFolder));
    const random = seededRandom(20261217);
    const source = damagedSource(pc);
    for (let r = 0; r < history; r++) {
      await writeDamaged(pc, source, r, random);
      pc.clock.advance(20 * 60_000);
      await cycle.runFolderSync(pc.context);
    }
    pc.clock.advance(20 * 60_000);
    const ops = clientOps(opsCount, pc.third, pc.clock.now());
    await folder.writeChangeFile(pc.files, pc.syncFolder, pc.keys, folder.changeFileName(pc.third, 1, 1), JSON.stringify({ f: 0, o: ops }));
    const started = performance.now();
    const result = await cycle.runFolderSync(pc.context);
    const ms = performance.now() - started;
    const got = (await pc.db.all('select count(*) as n from clients'))[0].n;
    if (result.changed !== opsCount || got !== opsCount) throw new Error(`The pass merged ${result.changed} rows and holds ${got}, not ${opsCount}.`);
    pc.engine.close();
    return ms;
  } finally {
    rmSync(base, { recursive: true, force: true });
  }
}

const median = (list) => [...list].sort((x, y) => x - y)[Math.floor(list.length / 2)];

console.log(`sync pass taking one file of ${opsCount} operations, after ${rounds} rounds of damaged files against none (median ms)`);
let failed = false;
for (const [described, label] of [
  [true, 'a folder that tells file sizes and times (a cloud drive)'],
  [false, "a folder that does not (the team's relay)"],
]) {
  await passAfter(0, described); // warm up
  const fresh = [];
  const after = [];
  // Alternating, so that a busy machine weighs on both alike.
  for (let i = 0; i < runs; i++) {
    fresh.push(await passAfter(0, described));
    after.push(await passAfter(rounds, described));
  }
  const ratio = median(after) / median(fresh);
  if (ratio > goal) failed = true;
  console.log(
    `fresh ${median(fresh).toFixed(0).padStart(6)} ms  after ${rounds} rounds ${median(after).toFixed(0).padStart(6)} ms  ` +
      `ratio ${ratio.toFixed(2)} (goal ≤ ${goal})  ${label}`,
  );
}
if (failed) console.log('a pass after the rounds is above its goal');

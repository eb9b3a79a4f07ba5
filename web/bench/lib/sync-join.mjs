// A new teammate's first sync, run by sync-team-bench.mjs in a process of its own so that the
// peak memory it tells is this sync's alone. Prints one JSON line.
import { readFileSync } from 'node:fs';
import { performance } from 'node:perf_hooks';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { openMigratedDb } from './page-modules.mjs';
import { memoryStore, nodeFiles } from './sync-folder.mjs';

const { syncFolder, master, dataDir } = JSON.parse(readFileSync(process.argv[2], 'utf8'));
// The modules the bench bundled.
const load = (name) => import(pathToFileURL(join(process.argv[3], `${name}.mjs`)).href);
const modules = Object.fromEntries(await Promise.all(['setup', 'base64', 'db', 'sqljs', 'migrations', 'appContext'].map(async (name) => [name, await load(name)])));
const { db } = await openMigratedDb(modules);
const files = nodeFiles(dataDir, { info: true });
let reads = 0;
const readBytes = files.readBytes;
files.readBytes = async (path) => {
  if (path.includes('/changes/')) reads++;
  return readBytes(path);
};
const clock = { now: () => Date.now(), today: () => new Date().toISOString().slice(0, 10) };
const context = { db, files, clock, store: memoryStore(null), backup: async () => '' };
const progress = [];
modules.appContext.firstSyncShare?.subscribe((share) => share !== null && progress.push(share));
const cpu = process.cpuUsage();
const started = performance.now();
await modules.setup.connectSyncFolder(context, syncFolder, modules.base64.base64ToBytes(master));
const wallMs = performance.now() - started;
const used = process.cpuUsage(cpu);
const [{ n }] = await db.all('select count(*) as n from sync_rows');
const [{ bytes }] = await db.all('select page_count * page_size as bytes from pragma_page_count(), pragma_page_size()');
const memory = process.memoryUsage();
console.log(
  JSON.stringify({
    rows: n,
    files: reads,
    wallMs,
    cpuMs: (used.user + used.system) / 1000,
    peakMb: process.resourceUsage().maxRSS / 1024,
    progress: progress.length,
    dbMb: bytes / 1e6,
    heapMb: memory.heapUsed / 1e6,
    buffersMb: memory.arrayBuffers / 1e6,
    lastShare: progress.at(-1) ?? null,
  }),
);

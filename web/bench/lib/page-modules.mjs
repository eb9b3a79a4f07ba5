// How the page benchmarks reach the page's own code from Node: its modules bundled once, a
// migrated database over sql.js, and a seeded generator so that every run measures the same data.
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const webDir = fileURLToPath(new URL('../../', import.meta.url));
export const require = createRequire(join(webDir, 'package.json'));

/**
 * Bundles the page's modules for Node and loads them: `entries` maps a name to a path below
 * web/, the answer maps the same names to the loaded modules. `define` replaces expressions as
 * the page build does. With `keepIn`, the bundle stays in that folder, for a child process to load
 * without bundling again.
 */
export async function bundlePageModules(entries, { define, keepIn } = {}) {
  const outDir = keepIn ?? mkdtempSync(join(tmpdir(), 'tolvar-bench-'));
  try {
    const { rolldown } = await import(pathToFileURL(require.resolve('rolldown')).href);
    const bundle = await rolldown({
      cwd: webDir,
      platform: 'node',
      input: Object.fromEntries(Object.entries(entries).map(([name, path]) => [name, join(webDir, path)])),
      ...(define ? { transform: { define } } : {}),
      logLevel: 'silent',
    });
    await bundle.write({ dir: outDir, format: 'esm', entryFileNames: '[name].mjs', chunkFileNames: '[name]-[hash].mjs' });
    return Object.fromEntries(
      await Promise.all(Object.keys(entries).map(async (name) => [name, await import(pathToFileURL(join(outDir, `${name}.mjs`)).href)])),
    );
  } finally {
    if (!keepIn) rmSync(outDir, { recursive: true, force: true });
  }
}

let engineModule = null;

/**
 * A new in-memory database with the page's schema, reached through the page's own helper.
 * `modules` holds the bundled `db`, `sqljs` and `migrations` modules.
 */
export async function openMigratedDb({ db: dbModule, sqljs, migrations }) {
  engineModule ??= require('sql.js')({ locateFile: (file) => require.resolve(`sql.js/dist/${file}`) });
  const SQL = await engineModule;
  const engine = new SQL.Database();
  engine.run('PRAGMA foreign_keys = ON');
  const { rawRun, rawAll } = sqljs.rawFunctions(engine);
  const db = dbModule.wrapDatabase(rawRun, rawAll);
  await migrations.migrate(db);
  return { engine, db, rawRun, rawAll };
}

/** A small seeded generator of numbers in [0, 1). */
export function seededRandom(seed) {
  let state = seed;
  return () => {
    state = (state + 0x6d2b79f5) | 0;
    let t = Math.imul(state ^ (state >>> 15), 1 | state);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Serving the built page for the timesheet tests and filling its in-page database
// through a second platform on the same storage, as a user's earlier sessions would have.
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, readdirSync, rmSync, existsSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, extname, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from './chromium.mjs';

const webDir = fileURLToPath(new URL('../web/', import.meta.url));
const dist = normalize(process.env.TOLVAR_WEB_DIST ?? join(webDir, 'dist'));
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm',
  '.ttf': 'font/ttf', '.woff2': 'font/woff2', '.svg': 'image/svg+xml', '.png': 'image/png' };

export async function serveBuiltPage() {
  const adapters = readdirSync(join(dist, 'assets')).filter((f) => /^browser-[A-Za-z0-9_-]{8}\.js$/.test(f));
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    let file = normalize(join(dist, path));
    if (!file.startsWith(dist + sep) || !existsSync(file) || statSync(file).isDirectory()) file = join(dist, 'index.html');
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const profiles = [];
  return {
    origin,
    adapterUrl: `/assets/${adapters[0]}`,
    /** `options` are Playwright's, such as the `locale` the page reads as the system's. */
    async browser(options = {}) {
      const profile = mkdtempSync(join(tmpdir(), 'tolvar-ts-'));
      profiles.push(profile);
      return launchChromium(profile, { viewport: { width: 1280, height: 900 }, ...options });
    },
    async close() {
      await new Promise((ok) => server.close(ok));
      for (const p of profiles) rmSync(p, { recursive: true, force: true });
    },
  };
}

/** Runs SQL statements in the page's stored database, then reloads the page. */
export async function seed(page, adapterUrl, statements) {
  await page.evaluate(async ([url, list]) => {
    const storedImage = () => new Promise((done) => {
      const open = indexedDB.open('tolvar-dev', 1);
      open.onerror = () => done(undefined);
      open.onsuccess = () => {
        let get;
        try {
          get = open.result.transaction('kv', 'readonly').objectStore('kv').get('db');
        } catch {
          open.result.close();
          return done(undefined);
        }
        get.onsuccess = get.onerror = () => {
          open.result.close();
          done(get.result);
        };
      };
    });
    // The page stores its migrated database a little after it first draws; a second platform
    // opened before that would start from an empty one.
    while (!(await storedImage())) await new Promise((ok) => setTimeout(ok, 50));
    const { createBrowserPlatform } = await import(url);
    const p = await createBrowserPlatform();
    for (const [sql, params] of list) await p.db.run(sql, params ?? []);
    const want = p.db.exportBytes();
    p.afterChange();
    // The platform writes its image a little later; a reload before that would lose the rows.
    const same = (a) => a instanceof Uint8Array && a.length === want.length && a.every((b, i) => b === want[i]);
    while (!same(await storedImage())) await new Promise((ok) => setTimeout(ok, 50));
  }, [adapterUrl, statements]);
  await page.reload();
  await page.waitForSelector('#app > *');
}

/** Waits until the page's stored database answers `sql` with a row, as the next load would see it. */
export async function waitForStored(page, adapterUrl, sql, params = [], ms = 15_000) {
  const end = Date.now() + ms;
  for (;;) {
    const found = await page.evaluate(async ([url, q, values]) => {
      const { createBrowserPlatform } = await import(url);
      const p = await createBrowserPlatform();
      return (await p.db.all(q, values)).length > 0;
    }, [adapterUrl, sql, params]);
    if (found) return;
    if (Date.now() > end) throw new Error(`not stored in time: ${sql}`);
    await new Promise((ok) => setTimeout(ok, 100));
  }
}

/** Client Acme with project Website (tasks Design and Admin). */
export const basics = [
  ["INSERT INTO clients (id, name, color) VALUES (1, 'Acme', '#2E6FD8')"],
  ["INSERT INTO projects (id, client_id, name, rate_cents) VALUES (1, 1, 'Website', 10000)"],
  ["INSERT INTO tasks (id, name) VALUES (101, 'Design'), (102, 'Admin')"],
  ['INSERT INTO project_tasks (project_id, task_id) VALUES (1, 101), (1, 102)'],
];

export function entry(day, seconds, notes = '', created = 1, task = 101) {
  return ['INSERT INTO time_entries (project_id, task_id, spent_date, seconds, notes, created_at, updated_at) VALUES (1, ?, ?, ?, ?, ?, ?)',
    [task, day, seconds, notes, created, created]];
}

/**
 * The built page on a new profile with the page's clock held at `now` and `statements` in its
 * database. Resolves to { site, context, page, problems, close }; `problems` collects page errors.
 */
export async function openSeededPage(now, statements, { reducedMotion = 'no-preference' } = {}) {
  const site = await serveBuiltPage();
  const context = await site.browser();
  const page = context.pages()[0] ?? (await context.newPage());
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await page.clock.setFixedTime(now);
  await page.emulateMedia({ reducedMotion, colorScheme: 'light' });
  await page.goto(`${site.origin}/`);
  await page.waitForSelector('#app > *');
  await seed(page, site.adapterUrl, statements);
  return {
    site,
    context,
    page,
    problems,
    close: async () => {
      await context.close();
      await site.close();
    },
  };
}

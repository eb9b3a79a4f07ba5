// Fixture pages of the web code for headless Chromium: a folder served on 127.0.0.1 with pages
// of its own under a style policy, one entry module bundled with Vite's JS API into a temporary
// folder and served that way, and the browser that opens them.
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, readdirSync, rmSync, existsSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, extname, normalize, relative } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { createRequire } from 'node:module';
import assert from 'node:assert/strict';
import { launchChromium } from './chromium.mjs';

const webDir = fileURLToPath(new URL('../web/', import.meta.url));
const require = createRequire(join(webDir, 'package.json'));

/** The real page's policy: style attributes refused in markup, wasm allowed for sql.js. */
export const fixturePolicy =
  "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-fixture'; font-src 'self' data:; " +
  "img-src 'self' data: blob:; script-src 'self' 'wasm-unsafe-eval'";

const types = {
  '.css': 'text/css',
  '.js': 'text/javascript',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.ttf': 'font/ttf',
  '.wasm': 'application/wasm',
};

function filesUnder(dir) {
  return readdirSync(dir).flatMap((f) => (statSync(join(dir, f)).isDirectory() ? filesUnder(join(dir, f)) : [join(dir, f)]));
}

// Builds `entry` (a path under web/) as /<name>.js and serves it from /<name>.html (also "/") under
// `csp`. Resolves to { origin, url, close }.
export async function serveFixturePage({ entry, name, title = `${name} fixture`, csp = fixturePolicy }) {
  const { build } = await import(pathToFileURL(require.resolve('vite')).href);
  const presetModule = await import(pathToFileURL(require.resolve('@preact/preset-vite')).href);
  // Resolved through require, the preset is its CommonJS build: the function sits one level down.
  const preact = presetModule.default?.default ?? presetModule.default;
  const outDir = mkdtempSync(join(tmpdir(), `tolvar-${name}-`));
  await build({
    configFile: false,
    root: webDir,
    logLevel: 'warn',
    plugins: [preact()],
    build: {
      outDir,
      emptyOutDir: true,
      target: 'es2022',
      modulePreload: false,
      rolldownOptions: {
        input: join(webDir, entry),
        output: { entryFileNames: `${name}.js`, assetFileNames: 'assets/[name]-[hash][extname]' },
      },
    },
  });
  const sheets = filesUnder(outDir).filter((f) => f.endsWith('.css')).map((f) => '/' + relative(outDir, f));
  const html = `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>${title}</title>
${sheets.map((s) => `<link rel="stylesheet" href="${s}">`).join('\n')}
<script type="module" src="/${name}.js"></script>
</head>
<body><div id="app"></div></body>
</html>`;

  const served = await serveFolder({ dir: outDir, pages: { '/': html, [`/${name}.html`]: html }, csp });
  return {
    origin: served.origin,
    url: `${served.origin}/${name}.html`,
    close: async () => {
      await served.close();
      rmSync(outDir, { recursive: true, force: true });
    },
  };
}

// Serves the files of `dir`, and `pages` (path to HTML text) under `csp`. Resolves to { origin, close }.
export async function serveFolder({ dir, pages, csp }) {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (path === '/favicon.ico') {
      res.writeHead(204);
      res.end();
      return;
    }
    if (Object.hasOwn(pages, path)) {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'content-security-policy': csp });
      res.end(pages[path]);
      return;
    }
    const file = normalize(join(dir, path));
    if (!file.startsWith(dir) || !existsSync(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((ok) => server.close(ok)),
  };
}

// Chromium on a new profile with one page, collecting console errors and page errors into
// `errors` (clear it with `errors.length = 0`). `holdClock(time)` puts the page's clock at `time`,
// installing it the first time. Resolves to { context, page, profile, errors, holdClock, close }.
export async function openFixtureBrowser(name, options = {}) {
  const profile = mkdtempSync(join(tmpdir(), `tolvar-${name}-profile-`));
  const context = await launchChromium(profile, options);
  // Opening a page is slow in this Chromium, so one page is reused and reloaded per test.
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  page.on('pageerror', (e) => errors.push(String(e)));
  let clockInstalled = false;
  return {
    context,
    page,
    profile,
    errors,
    holdClock: async (time) => {
      if (clockInstalled) {
        await page.clock.setSystemTime(time);
      } else {
        await page.clock.install({ time });
        clockInstalled = true;
      }
    },
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * The toast whose title is `title`, whole, or matches it when it is a RegExp. A title that only
 * begins the same is another toast: the draft's "Estimate saved as a draft" of a moment ago is not
 * the "Estimate saved" of the next save.
 */
export const toastTitled = (page, title) => page.locator('.toast', { has: page.locator('b').getByText(title, { exact: true }) }).first();

/**
 * Checks the head of a document editor's live preview: "Live preview" starts at the paper's left
 * edge and the document's number ends at its right edge, on one line with space between them.
 */
export async function assertPreviewLabel(page, number) {
  const places = await page.locator('.b-right').evaluate((column) => {
    const spans = [...column.querySelectorAll('.preview-label > span')];
    const [what, shown] = spans.map((span) => span.getBoundingClientRect());
    const paper = column.querySelector('.paper').getBoundingClientRect();
    return {
      texts: spans.map((span) => span.textContent),
      left: what.left - paper.left,
      right: paper.right - shown.right,
      between: shown.left - what.right,
      sameLine: Math.abs(what.top - shown.top) < 1,
    };
  });
  assert.deepEqual(places.texts, ['Live preview', number]);
  assert.ok(Math.abs(places.left) < 1 && Math.abs(places.right) < 1, `label against the paper's edges: ${JSON.stringify(places)}`);
  assert.ok(places.between > 0 && places.sameLine, `label texts apart on one line: ${JSON.stringify(places)}`);
}

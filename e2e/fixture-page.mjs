// One page module of web/src bundled with Vite's JS API and served on 127.0.0.1 under a given
// content-security policy, for tests that drive page code in headless Chromium.
//
//   const fixture = await serveFixturePage({ entry: 'src/kit/fixture/kit-fixture.tsx', name: 'kit', csp });
//   await page.goto(`${fixture.origin}/kit.html`);
//   ...
//   await fixture.close();
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, readdirSync, rmSync, existsSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, extname, normalize, relative } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { createRequire } from 'node:module';

const webDir = fileURLToPath(new URL('../web/', import.meta.url));
const require = createRequire(join(webDir, 'package.json'));

function filesUnder(dir) {
  return readdirSync(dir).flatMap((f) => (statSync(join(dir, f)).isDirectory() ? filesUnder(join(dir, f)) : [join(dir, f)]));
}

/**
 * Builds `entry` (relative to web/) into a fresh folder and serves it: "/" and "/{name}.html" give
 * the page, which loads "/{name}.js" and the built style sheets, with `csp` as its policy.
 */
export async function serveFixturePage({ entry, name, csp, title = `${name} fixture` }) {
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

  const types = { '.css': 'text/css', '.js': 'text/javascript', '.woff': 'font/woff', '.woff2': 'font/woff2', '.wasm': 'application/wasm' };
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (path === '/favicon.ico') {
      res.writeHead(204);
      res.end();
      return;
    }
    if (path === '/' || path === `/${name}.html`) {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'content-security-policy': csp });
      res.end(html);
      return;
    }
    const file = normalize(join(outDir, path));
    if (!file.startsWith(outDir) || !existsSync(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    url: `${origin}/${name}.html`,
    close: async () => {
      await new Promise((ok) => server.close(ok));
      rmSync(outDir, { recursive: true, force: true });
    },
  };
}

// The name the approval tests were written against.
export const serveFixture = serveFixturePage;

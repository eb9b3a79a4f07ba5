// A fixture page of the web code for headless Chromium: one entry module bundled with Vite's JS
// API into a temporary folder and served on 127.0.0.1 with the page's own style policy.
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, readdirSync, rmSync, existsSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, extname, normalize, relative } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { createRequire } from 'node:module';

const webDir = fileURLToPath(new URL('../web/', import.meta.url));
const require = createRequire(join(webDir, 'package.json'));

const types = {
  '.css': 'text/css',
  '.js': 'text/javascript',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.wasm': 'application/wasm',
};

function filesUnder(dir) {
  return readdirSync(dir).flatMap((f) => (statSync(join(dir, f)).isDirectory() ? filesUnder(join(dir, f)) : [join(dir, f)]));
}

// Builds `entry` (a path under web/) as /<name>.js and serves it from /<name>.html under `csp`.
// Resolves to { origin, url, close }.
export async function serveFixture({ entry, name, title, csp }) {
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

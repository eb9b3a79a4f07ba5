// The built page (web/dist) served on 127.0.0.1 under the style policy with a nonce, as the
// desktop program serves it, so a style attribute written as markup is refused and reported;
// and the browser adapter's stored database image, read and written from a test.
//
//   const built = await serveBuiltPage();
//   await page.goto(built.origin + '/');
//   ...
//   await built.close();
import { createServer } from 'node:http';
import { readFileSync, existsSync, statSync } from 'node:fs';
import { join, extname, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

const webDir = fileURLToPath(new URL('../web/', import.meta.url));

export const dist = process.env.TOLVAR_WEB_DIST ?? join(webDir, 'dist');
export const NONCE = '__TOLVAR_STYLE_NONCE__';
export const CSP = [
  "default-src 'self'",
  "script-src 'self' 'wasm-unsafe-eval'",
  `style-src 'self' 'unsafe-inline' 'nonce-${NONCE}'`,
  "font-src 'self' data:",
  "img-src 'self' data: blob:",
  "connect-src 'self'",
].join('; ');

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.ttf': 'font/ttf',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

/**
 * Serves `dist`; unknown paths get the page. Fails when the page was not built.
 * `csp` replaces the page's policy, for a test that lets the page reach a double.
 */
export async function serveBuiltPage({ csp = CSP } = {}) {
  if (!existsSync(join(dist, 'index.html'))) throw new Error(`${dist} is missing: build the page first (cd web && npm run build)`);
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    let file = join(dist, path);
    if (!file.startsWith(dist) || !existsSync(file) || statSync(file).isDirectory()) file = join(dist, 'index.html');
    res.writeHead(200, {
      'Content-Type': types[extname(file)] ?? 'application/octet-stream',
      'Content-Security-Policy': csp,
    });
    res.end(readFileSync(file));
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((done) => server.close(done)),
  };
}

/** Puts a database image (a list of byte values) where the browser adapter keeps it. */
export async function writeImage(page, bytes) {
  await page.evaluate(async (list) => {
    const db = await new Promise((ok, fail) => {
      const request = indexedDB.open('tolvar-dev', 1);
      request.onupgradeneeded = () => request.result.createObjectStore('kv');
      request.onsuccess = () => ok(request.result);
      request.onerror = () => fail(request.error);
    });
    await new Promise((ok, fail) => {
      const tx = db.transaction('kv', 'readwrite');
      tx.objectStore('kv').put(new Uint8Array(list), 'db');
      tx.oncomplete = ok;
      tx.onerror = () => fail(tx.error);
    });
    db.close();
  }, bytes);
}

/** The stored image as a list of byte values, or null when there is none yet. */
export async function readImage(page) {
  return page.evaluate(async () => {
    const db = await new Promise((ok, fail) => {
      const request = indexedDB.open('tolvar-dev', 1);
      request.onupgradeneeded = () => request.result.createObjectStore('kv');
      request.onsuccess = () => ok(request.result);
      request.onerror = () => fail(request.error);
    });
    const value = await new Promise((ok, fail) => {
      const request = db.transaction('kv', 'readonly').objectStore('kv').get('db');
      request.onsuccess = () => ok(request.result);
      request.onerror = () => fail(request.error);
    });
    db.close();
    return value === undefined ? null : Array.from(new Uint8Array(value));
  });
}

/**
 * Leaves the app for an empty page of the same origin, where the stored image can still be read
 * and written: nothing the app still held (a save waiting out its 300 ms) can change it after.
 */
export async function leaveApp(page, origin) {
  const url = `${origin}/leaving-the-app`;
  await page.route(url, (r) => r.fulfill({ contentType: 'text/html', body: '<!doctype html><title>Away</title>' }));
  await page.goto(url);
  await page.unroute(url);
}

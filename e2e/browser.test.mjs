// The built page in a plain browser (headless Chromium): the in-page database and its image in
// IndexedDB, the in-memory files, downloads and links. The page hands tests no handle of its own,
// so a test loads the built adapter module into the page and builds a second platform on the same
// storage; the image itself is read from IndexedDB and opened with sql.js here in node.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, readdirSync, rmSync, existsSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, extname, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { launchChromium } from './chromium.mjs';
import { until } from './wait.mjs';
import { leaveApp } from './built-page.mjs';

const webDir = fileURLToPath(new URL('../web/', import.meta.url));
const require = createRequire(join(webDir, 'package.json'));
const initSqlJs = require('sql.js');

const dist = normalize(process.env.TOLVAR_WEB_DIST ?? join(webDir, 'dist'));
const assetsDir = join(dist, 'assets');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.wasm': 'application/wasm',
  '.ttf': 'font/ttf',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};


let server;
let origin;
let adapterUrl;
let SQL;
const profiles = [];

before(async () => {
  assert.ok(existsSync(assetsDir), `${assetsDir} is missing: build the page first (cd web && npm run build)`);
  const adapters = readdirSync(assetsDir).filter((f) => /^browser-[A-Za-z0-9_-]{8}\.js$/.test(f));
  assert.equal(adapters.length, 1, `the build should have one browser adapter module, found: ${adapters.join(', ') || 'none'}`);
  adapterUrl = `/assets/${adapters[0]}`;

  server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    let file = normalize(join(dist, path));
    // Unknown paths get the page, as a development server for a single-page app does.
    if (!file.startsWith(dist + sep) || !existsSync(file) || statSync(file).isDirectory()) file = join(dist, 'index.html');
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  origin = `http://127.0.0.1:${server.address().port}`;
  SQL = await initSqlJs();
});

after(async () => {
  await new Promise((ok) => (server ? server.close(ok) : ok()));
  for (const p of profiles) rmSync(p, { recursive: true, force: true });
});

/** A browser with a new, empty profile, so its storage starts empty. */
async function freshBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'tolvar-browser-'));
  profiles.push(profile);
  const context = await launchChromium(profile, {
    acceptDownloads: true,
  });
  return context;
}

/** Opens the page and waits until start-up has rendered something: the app or its failure screen. */
async function openPage(context, page) {
  page ??= context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${origin}/`);
  await page.waitForSelector('#app > *');
  return { page, errors, appText: () => page.textContent('#app') };
}

// In the page: the keys of the "kv" store of "tolvar-dev", or null when that database does not exist.
const storedKeys = (page) => page.evaluate(async () => {
  const names = (await indexedDB.databases()).map((d) => d.name);
  if (!names.includes('tolvar-dev')) return null;
  const db = await new Promise((ok, fail) => {
    const r = indexedDB.open('tolvar-dev');
    r.onsuccess = () => ok(r.result);
    r.onerror = () => fail(r.error);
  });
  try {
    const stores = [...db.objectStoreNames];
    if (!stores.includes('kv')) return { stores, keys: [] };
    const keys = await new Promise((ok, fail) => {
      const r = db.transaction('kv').objectStore('kv').getAllKeys();
      r.onsuccess = () => ok(r.result);
      r.onerror = () => fail(r.error);
    });
    return { stores, version: db.version, keys };
  } finally {
    db.close();
  }
});

/** Waits until the page has stored the image `want` (a list of byte values), and answers it. */
async function storedOnce(page, want) {
  const bytes = Uint8Array.from(want);
  return until('the page to store its image', async () => {
    const image = await storedImage(page);
    return image !== null && Buffer.compare(image, bytes) === 0 ? image : null;
  });
}

// The stored image as bytes in node, or null when there is none.
async function storedImage(page) {
  const data = await page.evaluate(async () => {
    const db = await new Promise((ok, fail) => {
      const r = indexedDB.open('tolvar-dev');
      r.onsuccess = () => ok(r.result);
      r.onerror = () => fail(r.error);
    });
    try {
      const value = await new Promise((ok, fail) => {
        const r = db.transaction('kv').objectStore('kv').get('db');
        r.onsuccess = () => ok(r.result);
        r.onerror = () => fail(r.error);
      });
      return value === undefined ? null : { isBytes: value instanceof Uint8Array, bytes: Array.from(value) };
    } finally {
      db.close();
    }
  });
  if (data === null) return null;
  assert.equal(data.isBytes, true, 'the image is stored as bytes');
  return Uint8Array.from(data.bytes);
}

test('the page starts on an empty store; a change is stored 300 ms later and survives a reload', async () => {
  const context = await freshBrowser();
  try {
    const { page, errors, appText } = await openPage(context);
    assert.doesNotMatch(await appText(), /couldn't start/);
    // The page's own first-run writes are saved like any change. Once its first image is stored
    // the app is left, so that the change below is the only one in flight.
    await until('the page to store its first image', () => storedImage(page));
    await leaveApp(page, origin);
    const keysBefore = (await storedKeys(page)).keys;
    assert.ok(keysBefore.every((k) => k === 'db'), `only the image is stored: ${keysBefore}`);

    // A second platform on the same storage makes a change and reports it.
    const timing = await page.evaluate(async (url) => {
      const { createBrowserPlatform } = await import(url);
      const p = await createBrowserPlatform();
      await p.db.run('create table probe(id integer primary key, note text, at integer)');
      const { lastId } = await p.db.run('insert into probe(note, at) values (?, ?)', ['kept across reloads', 1773653400000]);
      const stored = async () => {
        const db = await new Promise((ok) => { const r = indexedDB.open('tolvar-dev'); r.onsuccess = () => ok(r.result); });
        const v = await new Promise((ok) => { const r = db.transaction('kv').objectStore('kv').get('db'); r.onsuccess = () => ok(r.result); });
        db.close();
        return v ? new Uint8Array(v) : null;
      };
      const same = (a, b) => (a === null || b === null ? a === b : a.length === b.length && a.every((x, i) => x === b[i]));
      const before = await stored();
      const start = performance.now();
      p.afterChange();
      p.afterChange();
      const early = same(await stored(), before);
      for (;;) {
        if (!same(await stored(), before)) break;
        await new Promise((ok) => setTimeout(ok, 20));
      }
      return { lastId, early, elapsed: performance.now() - start };
    }, adapterUrl);
    assert.equal(timing.lastId, 1);
    assert.ok(timing.early, 'nothing is stored at once');
    assert.ok(timing.elapsed >= 300, `stored after ${timing.elapsed} ms`);

    const image = await storedImage(page);
    const copy = new SQL.Database(image);
    assert.deepEqual(copy.exec('select note, at, typeof(at) from probe')[0].values, [['kept across reloads', 1773653400000, 'integer']]);
    copy.close();

    await page.goto(`${origin}/`);
    await page.waitForSelector('#app > *');
    assert.doesNotMatch(await appText(), /couldn't start/);
    // Start-up read the image and changed nothing in storage.
    assert.deepEqual(await storedImage(page), image);
    const after = await page.evaluate(async (url) => {
      const { createBrowserPlatform } = await import(url);
      const p = await createBrowserPlatform();
      return p.db.all('select note from probe');
    }, adapterUrl);
    assert.deepEqual(after, [{ note: 'kept across reloads' }]);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('the page opens the stored image itself: one from a newer version stops start-up and is kept', async () => {
  const context = await freshBrowser();
  try {
    const { page } = await openPage(context);
    const want = await page.evaluate(async (url) => {
      const { createBrowserPlatform } = await import(url);
      const p = await createBrowserPlatform();
      await p.db.run('PRAGMA user_version = 999');
      p.afterChange();
      return Array.from(p.db.exportBytes());
    }, adapterUrl);
    const image = await storedOnce(page, want);
    assert.ok(image);

    await page.reload();
    await page.waitForSelector('#app > *');
    const text = await page.textContent('#app');
    assert.match(text, /Tolvar couldn't start/);
    assert.match(text, /This data was saved by a newer version of Tolvar\. Install the latest Tolvar to open it\./);
    assert.deepEqual(await storedImage(page), image);
  } finally {
    await context.close();
  }
});

test('a stored image that cannot be read stops start-up rather than being replaced', async () => {
  const context = await freshBrowser();
  try {
    const { page } = await openPage(context);
    const want = await page.evaluate(async (url) => {
      const { createBrowserPlatform } = await import(url);
      const p = await createBrowserPlatform();
      await p.db.run('create table probe(note text)');
      await p.db.run("insert into probe values ('precious')");
      p.afterChange();
      return Array.from(p.db.exportBytes());
    }, adapterUrl);
    const image = await storedOnce(page, want);

    // A page whose storage reads fail.
    const broken = await context.newPage();
    await broken.addInitScript(() => {
      IDBObjectStore.prototype.get = function () {
        throw new DOMException('The disk could not be read.', 'UnknownError');
      };
    });
    await broken.goto(`${origin}/`);
    await broken.waitForSelector('#app > *');
    const text = await broken.textContent('#app');
    assert.match(text, /Tolvar couldn't start/);
    assert.match(text, /The disk could not be read\./);
    await broken.close();

    assert.deepEqual(await storedImage(page), image);
    await page.reload();
    await page.waitForSelector('#app > *');
    assert.doesNotMatch(await page.textContent('#app'), /couldn't start/);
  } finally {
    await context.close();
  }
});

test('the browser platform: its kind, its members, files, downloads, file choice and links', async () => {
  const context = await freshBrowser();
  try {
    const { page, errors } = await openPage(context);
    // Links opened in a new browsing context never reach the network.
    await context.route('https://tolvar.test/**', (route) => route.fulfill({ status: 200, contentType: 'text/html', body: '<p>help</p>' }));
    // Held by the test as a handle, so nothing is added to the page's globals.
    const platform = await page.evaluateHandle(async (url) => (await import(url)).createBrowserPlatform(), adapterUrl);

    const facts = await platform.evaluate(async (p) => {
      return {
        members: Object.keys(p).sort(),
        kind: p.kind,
        dbPath: p.dbPath,
        locale: p.locale === navigator.language,
        dataDir: p.files.dataDir(),
        folder: await p.pickFolder('Choose where exports go'),
        sameClock: Math.abs(p.clock.now() - Date.now()) < 5000,
      };
    });
    assert.deepEqual(facts.members, [
      'accountStore', 'afterChange', 'clock', 'db', 'dbPath', 'extraFont', 'files', 'fonts', 'harvestFetch', 'kind', 'locale',
      'mail', 'openPath', 'openUrl', 'pickFile', 'pickFolder', 'saveAs',
    ]);
    assert.equal(facts.kind, 'browser');
    assert.equal(facts.dbPath, 'Browser storage (development mode)');
    assert.equal(facts.locale, true);
    assert.equal(facts.dataDir, 'Documents/Tolvar');
    assert.equal(facts.folder, 'Documents/Tolvar/Export');
    assert.equal(facts.sameClock, true);

    // The document fonts come from the build's own assets, fetched once.
    const fonts = await platform.evaluate(async (p) => {
      const [pair, again, hebrew] = await Promise.all([p.fonts(), p.fonts(), p.extraFont('NotoSansHebrew')]);
      const head = (b) => [...b.slice(0, 4)];
      return { same: pair === again, regular: head(pair.regular), semibold: head(pair.semibold), hebrew: head(hebrew) };
    });
    assert.deepEqual(fonts, { same: true, regular: [0, 1, 0, 0], semibold: [0, 1, 0, 0], hebrew: [0, 1, 0, 0] });

    // A download is offered under its name and type; the type is read from its blob before it is released.
    const cases = [
      ['text', 'Hours March 2026.csv', 'Date,Hours\r\n2026-03-16,1.50\r\n', 'text/csv;charset=utf-8'],
      ['bytes', 'Invoice 7.pdf', [37, 80, 68, 70], 'application/octet-stream'],
    ];
    for (const [kind, name, data, type] of cases) {
      const [download, answer] = await Promise.all([
        page.waitForEvent('download'),
        platform.evaluate((p, [name, data]) => p.saveAs(name, typeof data === 'string' ? data : new Uint8Array(data)), [name, data]),
      ]);
      assert.equal(answer, name, `${kind}: saveAs answers the name`);
      assert.equal(download.suggestedFilename(), name, kind);
      const blobType = await page.evaluate(async (u) => (await fetch(u)).headers.get('content-type'), download.url());
      assert.equal(blobType, type, kind);
      const saved = readFileSync(await download.path());
      assert.deepEqual([...saved], [...(typeof data === 'string' ? Buffer.from(data) : data)], `${kind}: content`);
    }

    // Revealing a stored file downloads it under its own name.
    const [revealed] = await Promise.all([
      page.waitForEvent('download'),
      platform.evaluate(async (p) => {
        await p.files.writeText('Documents/Tolvar/exports/time-2026-03.csv', 'a,b\r\n');
        await p.files.reveal('Documents/Tolvar/exports/time-2026-03.csv');
      }),
    ]);
    assert.equal(revealed.suggestedFilename(), 'time-2026-03.csv');

    // A chosen file is kept under "upload/" and its name.
    const chooserShown = page.waitForEvent('filechooser');
    const picking = platform.evaluate((p) => p.pickFile({ title: 'Attach a receipt', extensions: ['png', 'jpg', 'pdf'] }));
    const chooser = await chooserShown;
    await chooser.setFiles({ name: 'receipt 1.png', mimeType: 'image/png', buffer: Buffer.from([137, 80, 78, 71]) });
    const picked = await picking;
    assert.equal(await chooser.element().getAttribute('accept'), '.png,.jpg,.pdf');
    assert.equal(picked, 'upload/receipt 1.png');
    assert.deepEqual(await platform.evaluate(async (p) => [...(await p.files.readBytes('upload/receipt 1.png'))]), [137, 80, 78, 71]);

    // A web link opens in a new browsing context with no way back to the page.
    const [opened] = await Promise.all([
      context.waitForEvent('page'),
      platform.evaluate((p) => p.openUrl('https://tolvar.test/help')),
    ]);
    await opened.waitForLoadState();
    assert.equal(opened.url(), 'https://tolvar.test/help');
    assert.equal(await opened.evaluate(() => window.opener), null);
    await opened.close();

    // Only the links the desktop program opens: anything else could run in the page's own origin.
    const pagesBeforeLinks = context.pages().length;
    for (const link of ['javascript:void 0', 'data:text/html,<p>x</p>', 'http://tolvar.test/help', 'HTTPS://tolvar.test/help']) {
      const refused = await platform.evaluate((p, link) => p.openUrl(link).then(() => 'opened', (e) => e.message), link);
      assert.equal(refused, 'Only https and mailto links can be opened.', link);
    }
    assert.equal(context.pages().length, pagesBeforeLinks);
    // A draft becomes its mailto link (headless Chromium shows no page for it); attachments are ignored.
    const mailed = await platform.evaluate((p) => p.mail.openDraft({
      to: ['ana@example.com'], subject: 'Invoice 7', body: 'Hello', attachmentPath: 'Documents/Tolvar/exports/Invoice 7.pdf',
    }));
    assert.equal(mailed, 'mailto');

    // A stored PDF opens as a PDF in a new browsing context; a missing path does nothing.
    await platform.evaluate((p) => p.files.writeBytes('Documents/Tolvar/exports/Invoice 7.pdf', new Uint8Array([37, 80, 68, 70])));
    const [pdf] = await Promise.all([
      context.waitForEvent('page'),
      platform.evaluate((p) => p.openPath('Documents/Tolvar/exports/Invoice 7.pdf')),
    ]);
    assert.match(pdf.url(), /^blob:/);
    assert.equal(await page.evaluate(async (u) => (await fetch(u)).headers.get('content-type'), pdf.url()), 'application/pdf');
    await pdf.close();
    const pagesBefore = context.pages().length;
    await platform.evaluate((p) => p.openPath('Documents/Tolvar/exports/gone.pdf'));
    assert.equal(context.pages().length, pagesBefore);

    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

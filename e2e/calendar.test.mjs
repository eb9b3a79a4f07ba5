// Calendar feeds from the real window: the host's fetch reaches a feed served on 127.0.0.1 through
// the test switch, and the web engines of both platforms know every zone name the calendar
// tables use.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:https';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { invoke, freePort, openWindow } from './host.mjs';
import { makeCertificates } from './test-pki.mjs';
import { launchChromium } from './chromium.mjs';

// The zone names of the calendar's tables, read from its source.
const zonesSource = readFileSync(new URL('../web/src/tracking/calendar/zones.ts', import.meta.url), 'utf8');
const zoneNames = [...new Set([...zonesSource.matchAll(/'((?:[A-Z][A-Za-z]+\/[A-Za-z_+\-0-9]+)|UTC)'/g)].map((m) => m[1]))];

// Asks the engine whether it knows each zone; answers the names it refused.
const unknownZones = `
  const names = arguments[0];
  return names.filter((timeZone) => {
    try { new Intl.DateTimeFormat('en-US', { timeZone }); return false; } catch { return true; }
  });`;

const feed = ['BEGIN:VCALENDAR', 'X-WR-CALNAME:Local', 'BEGIN:VEVENT', 'UID:a', 'SUMMARY:Planning',
  'DTSTART:20260316T100000Z', 'END:VEVENT', 'END:VCALENDAR', ''].join('\r\n');

test('the window fetches a feed from a local server through the test switch', async (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'tolvar-feed-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const pki = makeCertificates(dir);
  const seen = [];
  const server = createServer({ key: pki.key, cert: pki.cert }, (req, res) => {
    seen.push({ path: req.url, accept: req.headers.accept });
    res.writeHead(200, { 'content-type': 'text/calendar' });
    res.end(feed);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  t.after(() => new Promise((ok) => server.close(ok)));
  const origin = `https://127.0.0.1:${server.address().port}`;

  const { driver } = await openWindow(t, { env: { TOLVAR_TEST_FETCH_ORIGIN: origin, TOLVAR_TEST_FETCH_CA: pki.ca }, started: false });
  await driver.wait(async () => (await driver.getCurrentUrl()).startsWith('tolvar://localhost/'), 20000);

  const rid = await invoke(driver, 'plugin:http|fetch', {
    url: `${origin}/private/feed.ics?token=x`,
    method: 'GET',
    headers: [['Accept', 'text/calendar, text/plain, */*']],
    body: null,
  });
  assert.equal(typeof rid.ok, 'number', JSON.stringify(rid));
  const head = await invoke(driver, 'plugin:http|fetch_send', { rid: rid.ok });
  assert.equal(head.ok?.status, 200, JSON.stringify(head));
  let body = '';
  for (;;) {
    const chunk = await invoke(driver, 'plugin:http|fetch_read_body', { rid: rid.ok });
    assert.ok(chunk.ok, JSON.stringify(chunk));
    if (chunk.ok.done) break;
    body += Buffer.from(chunk.ok.data, 'base64').toString('utf8');
  }
  assert.equal(body, feed);
  assert.deepEqual(seen, [{ path: '/private/feed.ics?token=x', accept: 'text/calendar, text/plain, */*' }]);

  // Only that one origin was added: another port on the same address stays outside.
  const otherPort = await freePort();
  const refused = await invoke(driver, 'plugin:http|fetch', {
    url: `https://127.0.0.1:${otherPort}/feed.ics`, method: 'GET', headers: [], body: null,
  });
  assert.equal(refused.err, `Tolvar may not connect to https://127.0.0.1:${otherPort}: it is not one of the addresses it may reach.`);

  // WebKitGTK knows the legacy zone names of the calendar's tables.
  assert.ok(zoneNames.includes('Asia/Calcutta') && zoneNames.includes('Etc/GMT+12'));
  assert.deepEqual(await driver.executeScript(unknownZones, zoneNames), []);
});

test('Chromium knows every zone name of the calendar tables', async (t) => {
  const profile = mkdtempSync(join(tmpdir(), 'tolvar-zones-'));
  const context = await launchChromium(profile);
  t.after(async () => {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  });
  const page = await context.newPage();
  const refused = await page.evaluate((names) => names.filter((timeZone) => {
    try {
      new Intl.DateTimeFormat('en-US', { timeZone });
      return false;
    } catch {
      return true;
    }
  }), zoneNames);
  assert.ok(zoneNames.length > 50);
  assert.deepEqual(refused, []);
});

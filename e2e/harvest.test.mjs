// The Harvest client in headless Chromium against the Harvest double on another origin: the
// page's policy admits the double, the double answers the preflight, and a rate-limited answer's
// Retry-After is readable across origins.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium } from './chromium.mjs';
import { serveFixturePage } from './fixture-page.mjs';
import { startHarvestDouble } from './harvest-double.mjs';

let harvest;
let fixture;
let context;
let profile;
let page;

before(async () => {
  harvest = await startHarvestDouble();
  const csp = `default-src 'self'; script-src 'self'; connect-src 'self' ${harvest.origin}`;
  fixture = await serveFixturePage({ entry: 'src/fixtures/settings/harvest/harvest-fixture.ts', name: 'harvest', csp });
  profile = mkdtempSync(join(tmpdir(), 'tolvar-harvest-profile-'));
  context = await launchChromium(profile);
  page = context.pages()[0] ?? (await context.newPage());
  await page.goto(`${fixture.origin}/harvest.html`);
  await page.waitForFunction(() => document.getElementById('app')?.textContent === 'ready');
});

after(async () => {
  await context?.close();
  await fixture?.close();
  await harvest?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

test('a two-page list, after a rate-limited answer whose wait is read across origins', async () => {
  harvest.seed({ token: 'tok', accounts: [{ id: 7, product: 'harvest' }], lists: { clients: [{ id: 1 }, { id: 2 }, { id: 3 }] } });
  harvest.pageSize = 2;
  harvest.fault('clients', { status: 429, retryAfter: '1' });
  const result = await page.evaluate(
    ([origin]) => window.harvestFixture.readList(origin, 'tok', 'clients'),
    [harvest.origin],
  );
  assert.deepEqual(result, { pages: [[{ id: 1 }, { id: 2 }], [{ id: 3 }]], waits: [1000] });
  const gets = harvest.requestsTo('clients', 'GET');
  assert.equal(gets.length, 3);
  for (const r of gets) {
    assert.equal(r.headers.authorization, 'Bearer tok');
    assert.equal(r.headers['harvest-account-id'], '7');
    assert.equal(r.headers.origin, fixture.origin);
  }
  assert.ok(harvest.requestsTo('clients', 'OPTIONS').length >= 1, 'the page asked before sending its headers');
});

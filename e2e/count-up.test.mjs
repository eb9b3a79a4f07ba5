// Figures counting up in headless Chromium: their shape, a figure the page changes mid-way,
// reduced motion and a window without compositing, waiting for figures to appear (once a page),
// and the import summary's greeting. The count-up is judged by the values it shows, never by how
// many frames the machine had time to paint.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium } from './chromium.mjs';
import { serveFixturePage } from './fixture-page.mjs';

let fixture;
let context;
let profile;
let page;

before(async () => {
  fixture = await serveFixturePage({ entry: 'src/fixtures/settings/harvest/count-up-fixture.tsx', name: 'count-up' });
  profile = mkdtempSync(join(tmpdir(), 'tolvar-count-up-profile-'));
  context = await launchChromium(profile);
  page = context.pages()[0] ?? (await context.newPage());
});

after(async () => {
  await context?.close();
  await fixture?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

async function fresh(reducedMotion = 'no-preference') {
  await page.emulateMedia({ reducedMotion });
  await page.goto(`${fixture.origin}/count-up.html`);
  await page.waitForFunction(() => window.countFixture !== undefined);
}

const column = (samples, i) => samples.map((s) => s[i]);

/** The numbers of a figure's text, in order. */
const numbersOf = (text) => (text.match(/\d(?:,?\d)*(?:\.\d+)?/g) ?? []).map((n) => Number(n.replaceAll(',', '')));

/**
 * A count-up's shape from the values one figure showed, frame by frame: its first painted frame
 * at the start figure, then every number of the text only rising, never past its final value.
 */
function assertRunsUp(values, start, final) {
  const seen = values.join(' ');
  assert.equal(values[0], start, `the first frame shows the start figure: ${seen}`);
  const top = numbersOf(final);
  for (let i = 1; i < values.length; i++) {
    const before = numbersOf(values[i - 1]);
    const now = numbersOf(values[i]);
    assert.equal(now.length, top.length, seen);
    now.forEach((n, k) => assert.ok(n >= before[k] && n <= top[k], `rises to ${final}: ${seen}`));
  }
}

/** Waits for the figures to settle on these texts, however slow the frames are. */
function settlesOn(texts) {
  return page.waitForFunction((want) => JSON.stringify(window.countFixture.texts()) === JSON.stringify(want), texts);
}

test('figures run up from their start, keeping their shape; others stay still', async () => {
  await fresh();
  const still = ['1 234', '3,5', 'Mar 5, 2024'];
  await page.evaluate((list) => window.countFixture.show(list), ['1,234.50', '12:05', ...still]);
  await page.evaluate(() => window.countFixture.start(400, 700));
  const samples = await page.evaluate(() => window.countFixture.samples);
  const money = column(samples, 0);
  for (const v of money) assert.match(v, /^\d{1,3}(,\d{3})*\.\d\d$/);
  assertRunsUp(money, '0.00', '1,234.50');
  const clock = column(samples, 1);
  for (const v of clock) assert.match(v, /^\d{1,2}:\d\d$/);
  assertRunsUp(clock, '0:00', '12:05');
  for (let i = 0; i < still.length; i++) assert.deepEqual(new Set(column(samples, i + 2)), new Set([still[i]]));
  await settlesOn(['1,234.50', '12:05', ...still]);
});

test('a figure the page changes during the count-up keeps the page text', async () => {
  await fresh();
  await page.evaluate(() => window.countFixture.show(['1,000', '2,000']));
  const running = page.evaluate(() => window.countFixture.start(600, 900));
  await page.waitForFunction(() => window.countFixture.samples.length > 3);
  await page.evaluate(() => window.countFixture.set(0, '55'));
  await running;
  const samples = await page.evaluate(() => window.countFixture.samples);
  const changedAt = samples.findIndex((s) => s[0] === '55');
  assert.ok(changedAt > 0);
  assert.deepEqual(new Set(column(samples.slice(changedAt), 0)), new Set(['55']));
  await settlesOn(['55', '2,000']);
  // The page's renderer still owns the node: a later change shows.
  await page.evaluate(() => window.countFixture.set(0, '56'));
  assert.deepEqual(await page.evaluate(() => window.countFixture.texts()), ['56', '2,000']);
});

test('waiting for figures to appear, once a page, and being cancelled before they do', async () => {
  await fresh();
  await page.evaluate(() => window.countFixture.whenReady(['900'], 5, 900, 'reports'));
  const waited = column(await page.evaluate(() => window.countFixture.samples), 0).filter((v) => v !== undefined);
  assertRunsUp(waited, '0', '900');
  await settlesOn(['900']);

  // The same page again shows its figures at once; another page counts up on its first visit.
  await page.evaluate(() => window.countFixture.whenReady(['900'], 5, 600, 'reports'));
  const again = column(await page.evaluate(() => window.countFixture.samples), 0).filter((v) => v !== undefined);
  assert.deepEqual(new Set(again), new Set(['900']));
  await page.evaluate(() => window.countFixture.whenReady(['900'], 5, 600, 'clients'));
  const other = column(await page.evaluate(() => window.countFixture.samples), 0).filter((v) => v !== undefined);
  assertRunsUp(other, '0', '900');
  await settlesOn(['900']);

  await fresh();
  await page.evaluate(() => {
    const sampling = window.countFixture.whenReady(['900'], 5, 600);
    window.countFixture.cancel();
    return sampling;
  });
  const cancelled = column(await page.evaluate(() => window.countFixture.samples), 0).filter((v) => v !== undefined);
  assert.deepEqual(new Set(cancelled), new Set(['900']));
});

const stats = {
  clients: 3, activeClients: 2, archivedClients: 1, projects: 4, timeEntries: 1234, seconds: 412 * 3600, invoices: 56,
  estimates: 2, expenses: 0, firstDate: '2025-01-03',
  hoursByMonth: [{ month: '2025-01', seconds: 30 * 3600 }, { month: '2025-02', seconds: 43 * 3600 }, { month: '2025-03', seconds: 12 * 3600 }],
  skippedOthers: true, skipped: ['Estimates'], goneKept: [], updated: 0, keptLocal: 0,
  totalsCheck: { matches: false, harvest: { USD: 100000 }, tolvar: {} },
  cantImport: { recurringSchedules: 2, retainers: 1, invoicePdfs: 40 },
};
const finalTiles = ['1,234', '412', '56', '4'];

test('the summary greets on the desktop: confetti at the heading and tiles from zero', async () => {
  await fresh();
  await page.setViewportSize({ width: 1000, height: 1100 });
  await page.evaluate((s) => window.countFixture.summary(s, 'hosted', 1400), stats);
  const samples = await page.evaluate(() => window.countFixture.samples);
  assert.deepEqual(await page.evaluate(() => window.countFixture.confetti), ['H1']);
  finalTiles.forEach((tile, i) => assertRunsUp(column(samples, i), '0', tile));
  await settlesOn(finalTiles);
  assert.equal(await page.locator('.summary h1').textContent(), 'Imported 3 clients, 3 months of hours');
  await page.screenshot({ path: join(tmpdir(), 'tolvar-import-summary.png'), fullPage: true });
});

test("the note that the totals differ starts each of its lines after its icon", async () => {
  await fresh('reduce');
  await page.evaluate((s) => window.countFixture.summary(s, 'browser', 0), stats);
  for (const width of [1000, 1600]) {
    await page.setViewportSize({ width, height: 1100 });
    const note = await page.$eval('.summary .totals-check', (el) => {
      const icon = el.querySelector('svg').getBoundingClientRect();
      const range = document.createRange();
      range.setStartAfter(el.querySelector('svg'));
      range.setEnd(el, el.childNodes.length);
      const lines = [...range.getClientRects()].filter((r) => r.width > 0);
      return { lines: new Set(lines.map((r) => Math.round(r.top))).size, under: lines.filter((r) => r.left < icon.right).length };
    });
    assert.equal(note.under, 0, `at ${width} px`);
    if (width === 1000) assert.ok(note.lines > 1, 'the note wraps at 1000 px');
  }
});

test('in the browser platform, under reduced motion or without compositing, the figures show at once', async () => {
  for (const [kind, motion, composited] of [['browser', 'no-preference', true], ['hosted', 'no-preference', false], ['hosted', 'reduce', true]]) {
    await fresh(motion);
    if (!composited) await page.evaluate(() => window.countFixture.noCompositing());
    await page.evaluate(([s, k]) => window.countFixture.summary(s, k, 700), [stats, kind]);
    const samples = await page.evaluate(() => window.countFixture.samples);
    for (const s of samples) assert.deepEqual(s, finalTiles, `${kind} ${motion} ${composited ? '' : 'without compositing'}`);
    // The greeting's confetti is left to the motion setting alone.
    assert.deepEqual(await page.evaluate(() => window.countFixture.confetti), composited ? [] : ['H1']);
  }
  await page.evaluate(() => window.countFixture.show(['1,000']));
  await page.evaluate(() => window.countFixture.start(300, 500));
  assert.deepEqual(new Set(column(await page.evaluate(() => window.countFixture.samples), 0)), new Set(['1,000']));
});

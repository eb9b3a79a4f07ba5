// A running timer on the built page, its clock held by Playwright: what a tick of the second
// changes. Tabular digits keep each running time's box the same width from second to second,
// and a tick rewrites text and nothing else (the logo's breathe aside), so nothing around the
// times is laid out again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveBuiltPage, seed, basics } from './timesheet-page.mjs';

let site;
before(async () => {
  site = await serveBuiltPage();
});
after(async () => {
  await site?.close();
});

const start = new Date(2026, 2, 18, 10, 30).getTime();

async function openRunning({ width, collapsed }) {
  const context = await site.browser();
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.setViewportSize({ width, height: 800 });
  // No entrance animations: the boxes are measured as laid out, not while a row scales in.
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.clock.install({ time: start });
  await page.goto(`${site.origin}/`);
  await page.waitForSelector('#app > *');
  await page.clock.runFor(1500);
  await seed(page, site.adapterUrl, [
    ...basics,
    ['INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?), (?, ?)', ['welcomeDone', 'true', 'sideCollapsed', String(collapsed)]],
    // Started three seconds before the page's clock: ten ticks then pass 1, 7 and 0 in the
    // seconds, digits of quite different widths in the face's own figures.
    ['INSERT INTO time_entries (project_id, task_id, spent_date, seconds, notes, timer_started_at, created_at, updated_at) VALUES (1, 101, ?, 0, ?, ?, 1, 1)',
      ['2026-03-18', 'Homepage', start - 3000]],
    ['INSERT INTO time_entries (project_id, task_id, spent_date, seconds, notes, created_at, updated_at) VALUES (1, 102, ?, 5400, ?, 1, 1)',
      ['2026-03-18', 'Calls']],
  ]);
  await page.clock.runFor(1500);
  await page.locator('.entry.running .dur').waitFor();
  await page.evaluate(() => document.fonts.ready);
  // From here the clock moves only when the test moves it, with each second's tick half-way
  // through the step: the tick and the sidebar's two frames after it all fall inside one step.
  // (Left flowing, the clock drifts by the test's own time at every step, until a tick falls
  // between two steps and the sidebar is read before its frames have run.)
  const now = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(Math.ceil((now + 1) / 1000) * 1000 + 500);
  await page.clock.runFor(1000);
  return { context, page, errors };
}

// The running row's time, and the sidebar's (its label, or its hidden name on the rail).
const boxes = () => {
  const box = (sel) => {
    const el = document.querySelector(sel);
    // The row's button names itself "Edit time … of Project · Task" in hidden text; the time is what it shows.
    return el && { text: el.textContent.replace(/^Edit time /, '').replace(/ of .*$/, ''), width: el.getBoundingClientRect().width };
  };
  return { row: box('.entry.running .dur'), side: box('.side-timer .lbl'), name: box('.side-timer .sr-only') };
};

for (const view of [
  { width: 1280, collapsed: false },
  { width: 1000, collapsed: true },
]) {
  test(`a running time keeps its width and a tick changes text alone (${view.width} px, ${view.collapsed ? 'rail' : 'sidebar'})`, async () => {
    const { context, page, errors } = await openRunning(view);
    try {
      await page.evaluate(() => {
        window.tickChanges = [];
        new MutationObserver((records) => {
          for (const r of records) {
            const el = r.target.nodeType === Node.ELEMENT_NODE ? r.target : r.target.parentElement;
            window.tickChanges.push({ type: r.type, attribute: r.attributeName, where: el?.className?.baseVal ?? el?.className ?? '' });
          }
        }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
      });
      const seen = [await page.evaluate(boxes)];
      for (let i = 0; i < 10; i++) {
        // The tick half-way, then the sidebar's frames after it (it follows the page a frame later).
        await page.clock.runFor(1000);
        seen.push(await page.evaluate(boxes));
      }
      const texts = seen.map((s) => s.row.text);
      assert.equal(new Set(texts).size, 11, `the row's time moved every second: ${texts.join(' ')}`);
      for (const part of view.collapsed ? ['row'] : ['row', 'side']) {
        const widths = seen.map((s) => s[part].width);
        assert.equal(new Set(widths).size, 1, `${part} widths over ten ticks: ${widths.join(', ')}`);
        assert.equal(seen.at(-1)[part].text, texts.at(-1));
      }
      assert.equal(seen.at(-1).name.text, `Stop the timer, ${texts.at(-1)} on Website`);
      const changes = await page.evaluate(() => window.tickChanges);
      const other = changes.filter((c) => c.type !== 'characterData' && !(c.where === 'logo-bar' && c.attribute === 'style'));
      assert.deepEqual(other, []);
      assert.ok(changes.some((c) => c.type === 'characterData'));
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
}

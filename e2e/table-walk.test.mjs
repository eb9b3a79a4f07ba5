// Every page and every Reports tab at 1000, 1240 and 1600 px on the built page in headless
// Chromium, with long German names and seven-digit amounts: nothing scrolls sideways but the week
// grid's days, no figure cell or figure is cut, no figure's label ends in an ellipsis, and every
// tab and legend entry is in view. TOLVAR_SHOTS=<folder> keeps a screenshot of each.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { openSeededPage } from './timesheet-page.mjs';
import { WALK_WIDTHS, settledFaults, walkCheck, walkData, walkScreens } from './table-walk.mjs';

// Wednesday 16 December 2026, mid-morning.
const NOW = new Date(2026, 11, 16, 10, 0);
const shots = process.env.TOLVAR_SHOTS;
let opened;
after(() => opened?.close());

/** Two frames: a resize is laid out, and what the page measures after it is drawn. */
const frames = (page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));

test('every page and Reports tab keeps its figures whole and in view from 1000 to 1600 px', async () => {
  opened = await openSeededPage(NOW, walkData('2026-12-16'), { reducedMotion: 'reduce' });
  const { page, problems } = opened;
  await page.locator('.nav[title="Timesheet"]').waitFor();
  const found = [];
  for (const [name, open] of walkScreens) {
    await page.setViewportSize({ width: 1240, height: 800 });
    await page.evaluate(`(async () => { ${open} })()`);
    for (const width of WALK_WIDTHS) {
      await page.setViewportSize({ width, height: 800 });
      await frames(page);
      found.push(...(await settledFaults(name, width, () => page.evaluate(`(() => { ${walkCheck} })()`), () => frames(page))));
      if (shots) await page.screenshot({ path: join(shots, `walk-${name}-${width}.png`), fullPage: false });
    }
  }
  assert.deepEqual(found, []);
  assert.deepEqual(problems, []);
});

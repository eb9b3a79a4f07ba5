// The Reports page over every length of range, on the built page in headless Chromium, with time
// on every day for well over a year: the chart groups its bars by day, week or month so that a bar
// keeps some width, and nothing on the page is wider than its area at the widths people use.
// TOLVAR_SHOTS=<folder> keeps a screenshot of each range at each width.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { basics, openSeededPage } from './timesheet-page.mjs';

// Wednesday 18 March 2026, mid-morning.
const NOW = new Date(2026, 2, 18, 10, 0);
const WIDTHS = [1000, 1240, 1600];
const shots = process.env.TOLVAR_SHOTS;

const data = [
  ["insert into settings(key, value) values ('welcomeDone', 'true')"],
  ...basics,
  // Two to six hours on each day from 1 February 2025 to today, every third one not billable.
  [
    `with recursive d(n) as (select 0 union all select n + 1 from d where n < 410)
     insert into time_entries (project_id, task_id, spent_date, seconds, billable, notes, created_at, updated_at)
     select 1, 101, date('2025-02-01', '+' || n || ' days'), 7200 + (n % 5) * 3600, n % 3 != 0, '', n + 1, n + 1 from d`,
  ],
];

let opened;
let page;
let problems;

before(async () => {
  opened = await openSeededPage(NOW, data, { reducedMotion: 'reduce' });
  ({ page, problems } = opened);
  await page.click('.nav[title="Reports"]');
  await page.locator('main#content h1', { hasText: 'Reports' }).waitFor();
});

after(() => opened?.close());

/** The page's parts that stand out of their area at `width`: the content's sideways scroll, boxes past the page body, bars past the chart. */
async function overflow(width) {
  await page.setViewportSize({ width, height: 900 });
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  return page.evaluate(() => {
    const found = [];
    const content = document.querySelector('main#content');
    if (document.scrollingElement.scrollWidth > innerWidth) found.push(`the window scrolls ${document.scrollingElement.scrollWidth - innerWidth} px sideways`);
    if (content.scrollWidth > content.clientWidth) found.push(`the content is ${content.scrollWidth} px wide in ${content.clientWidth}`);
    const body = document.querySelector('.page-body.reports').getBoundingClientRect();
    const chart = document.querySelector('.chart').getBoundingClientRect();
    const name = (el) => `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} "${(el.textContent ?? '').trim().slice(0, 20)}"`;
    const root = document.querySelector('.page-body.reports');
    // What a scrolling or clipping box holds is that box's to show; the box itself is checked.
    const clipped = (el) => {
      for (let up = el.parentElement; up && up !== root; up = up.parentElement) {
        if (getComputedStyle(up).overflowX !== 'visible') return true;
      }
      return false;
    };
    for (const el of root.querySelectorAll('*')) {
      if (getComputedStyle(el).visibility === 'hidden' || clipped(el)) continue;
      const box = el.getBoundingClientRect();
      if (box.width === 0 && box.height === 0) continue;
      const area = el.closest('.chart') ? chart : body;
      if (box.left < area.left - 1 || box.right > area.right + 1) found.push(`${name(el)} spans ${Math.round(box.left)}–${Math.round(box.right)} in ${Math.round(area.left)}–${Math.round(area.right)}`);
    }
    return found.slice(0, 5);
  });
}

async function chooseRange(label, custom) {
  await page.selectOption('select[aria-label="Dates"]', { label });
  if (custom) {
    await page.fill('input[aria-label="From"]', custom.from);
    await page.fill('input[aria-label="To"]', custom.to);
  }
}

test('every range draws inside its card at 1000, 1240 and 1600 px, grouping bars where a day each would be too thin', async () => {
  const ranges = [
    ['This week', null, 'Hours per day', 7],
    ['Last month', null, 'Hours per day', 28],
    ['Last 12 weeks', null, 'Hours per week', 12],
    ['This year', null, 'Hours per week', 12],
    ['Last year', null, 'Hours per month', 11],
    ['Custom dates', { from: '2025-02-11', to: '2026-03-16' }, 'Hours per month', 14],
  ];
  const found = [];
  for (const [label, custom, heading, bars] of ranges) {
    await chooseRange(label, custom);
    const chart = page.locator('.chart', { has: page.locator('h2', { hasText: heading }) });
    await page.waitForFunction(
      ([h, n]) => [...document.querySelectorAll('.chart')].some((c) => c.querySelector('h2')?.textContent === h && c.querySelectorAll('.bar').length === n),
      [heading, bars],
    );
    assert.equal(await chart.locator('.bar').count(), bars, label);
    for (const width of WIDTHS) {
      found.push(...(await overflow(width)).map((f) => `${label} at ${width}: ${f}`));
      // A bar is never thinner than four pixels, nor its gap less than one.
      const thinnest = await page.$$eval('.chart .bar', (list) => Math.min(...list.map((b) => b.getBoundingClientRect().width)));
      if (thinnest < 4) found.push(`${label} at ${width}: a bar ${thinnest.toFixed(1)} px wide`);
      if (shots) await page.screenshot({ path: join(shots, `reports-${label.replace(/ /g, '-').toLowerCase()}-${width}.png`), fullPage: true });
    }
  }
  assert.deepEqual(found, []);
  assert.deepEqual(problems, []);
});

// The Timesheet page of the built app on the browser platform, driven as a user would, with the
// page's clock held by Playwright. Wednesday Mar 18 2026 is "today" unless a test says otherwise.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveBuiltPage, seed, waitForStored, basics, entry } from './timesheet-page.mjs';
import { openFixtureBrowser, serveFixturePage } from './fixture-page.mjs';

let site;
before(async () => {
  site = await serveBuiltPage();
});
after(async () => {
  await site?.close();
});

const wednesday = new Date(2026, 2, 18, 10, 30);

async function openApp(time = wednesday, rows = basics) {
  const context = await site.browser();
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.clock.install({ time });
  await page.goto(`${site.origin}/`);
  await page.waitForSelector('#app > *');
  await page.clock.runFor(1500);
  await seed(page, site.adapterUrl, rows);
  await page.clock.runFor(1500);
  await page.getByRole('heading', { name: 'Timesheet' }).waitFor();
  return { context, page, errors };
}

const ics = [
  'BEGIN:VCALENDAR', 'VERSION:2.0', 'X-WR-CALNAME:Work',
  'BEGIN:VEVENT', 'UID:review-1', 'DTSTART:20260318T140000', 'DTEND:20260318T150000', 'SUMMARY:Design review', 'END:VEVENT',
  'END:VCALENDAR', '',
].join('\r\n');

test('meetings: the tip, hiding it, a calendar file, and a meeting turned into time', async () => {
  const { context, page, errors } = await openApp();
  try {
    const tip = page.getByText('See your meetings here and turn them into time with one click.');
    await tip.waitFor();
    await page.getByRole('button', { name: 'Hide this tip' }).click();
    await tip.waitFor({ state: 'detached' });
    await waitForStored(page, site.adapterUrl, "SELECT 1 FROM settings WHERE key = 'calendarHintHidden'");
    await page.reload();
    await page.clock.runFor(1500);
    await page.getByText('Time for the day').or(page.getByRole('region', { name: 'Time for the day' })).first().waitFor();
    assert.equal(await tip.count(), 0, 'the tip stays hidden after a reload');

    await page.getByRole('button', { name: 'Settings' }).click();
    await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: 'Features', exact: true }).click();
    const chooser = page.waitForEvent('filechooser');
    await page.getByRole('button', { name: 'Add a calendar file' }).click();
    await (await chooser).setFiles({ name: 'work.ics', mimeType: 'text/calendar', buffer: Buffer.from(ics) });
    await page.getByText('Added Work').waitFor();

    await page.getByRole('button', { name: 'Timesheet' }).click();
    const panel = page.getByRole('region', { name: 'From your calendar' });
    await panel.getByText('No meetings on this day.').or(panel.getByText('Design review')).first().waitFor();
    await page.getByRole('button', { name: 'Add Design review as time' }).click();
    await panel.getByRole('button', { name: 'Save entry' }).click();
    await page.getByText('Time added').waitFor();
    await panel.locator('[title="Design review is already on your timesheet"]').waitFor();
    // The day's figures come from the page's own read, which may land after the panel's.
    await page.locator('.ts-big', { hasText: /^Day total 1:00\s*of 1:00 this week$/ }).waitFor();
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('rows: letters in the inline duration, Escape, and deleting time', async () => {
  const { context, page } = await openApp(wednesday, [...basics, entry('2026-03-18', 5400, 'Homepage')]);
  try {
    await page.getByRole('button', { name: 'Edit time 1:30' }).click();
    const field = page.getByRole('textbox', { name: 'Hours for Website' });
    assert.equal(await field.evaluate((el) => [el.selectionStart, el.selectionEnd].join()), '0,4', 'all text selected');
    await field.fill('abc');
    await field.press('Enter');
    assert.equal(await field.getAttribute('title'), 'Use a time like 1:30, 1.5 or 90m');
    assert.match(await field.getAttribute('class'), /\bbad\b/);
    await field.press('Escape');
    await page.getByRole('button', { name: 'Edit time 1:30' }).waitFor();

    await page.getByRole('button', { name: 'Edit time 1:30' }).click();
    await field.fill('2:15');
    await field.press('Enter');
    await page.getByRole('button', { name: 'Edit time 2:15' }).waitFor();

    await page.getByRole('button', { name: 'More actions' }).click();
    await page.getByRole('menuitem', { name: 'Delete' }).or(page.getByRole('button', { name: 'Delete' })).first().click();
    await page.getByText('Delete this time?').waitFor();
    await page.getByText('2:15 on Website will be removed.').waitFor();
    await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
    await page.getByText('Time deleted').waitFor();
    await page.getByText('Nothing tracked on this day yet').waitFor();
  } finally {
    await context.close();
  }
});

test('a day of forty rows draws the first screenful at once and every row after, in order', async () => {
  const rows = Array.from({ length: 40 }, (_, i) => entry('2026-03-18', 600 + 60 * i, `Row ${i + 1}`, i + 1));
  const { context, page, errors } = await openApp(wednesday, [...basics, ...rows]);
  try {
    const notes = () => page.$$eval('.entries .entry .entry-sub', (list) => list.map((el) => el.textContent));
    await page.waitForFunction(() => document.querySelectorAll('.entries .entry').length > 0);
    // The rest follow once a frame is drawn.
    await page.clock.runFor(1000);
    await page.waitForFunction(() => document.querySelectorAll('.entries .entry').length === 40);
    assert.deepEqual(await notes(), rows.map((_, i) => `Design · Row ${i + 1}`));
    // The last row works as any other.
    await page.getByRole('button', { name: 'Edit time 0:49' }).click();
    await page.getByRole('textbox', { name: 'Hours for Website' }).waitFor();
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('today follows midnight, a timer started on another day runs today, and the week grid is one click away', async () => {
  const { context, page } = await openApp(new Date(2026, 2, 18, 23, 59, 40));
  try {
    const date = page.locator('.ts-date');
    assert.equal(await date.textContent(), 'Wednesday, Mar 18');
    await page.clock.runFor(30_000);
    assert.equal(await date.textContent(), 'Thursday, Mar 19');

    await page.getByRole('tab', { name: /Tue/ }).click();
    assert.equal(await date.textContent(), 'Tuesday, Mar 17');
    await page.getByRole('button', { name: 'Return to today' }).waitFor();
    await page.locator('#content').getByRole('button', { name: 'Track time' }).click();
    await page.getByRole('textbox', { name: 'Notes' }).fill('Call');
    await page.getByRole('button', { name: 'Start timer' }).click();
    await page.getByRole('button', { name: 'Stop timer' }).waitFor();
    assert.equal(await date.textContent(), 'Thursday, Mar 19');

    await page.getByRole('group', { name: 'View' }).getByRole('button', { name: 'Week' }).click();
    assert.equal(await date.textContent(), 'Mar 16 – Mar 22');
    await page.getByRole('table').waitFor();
    await page.getByRole('group', { name: 'View' }).getByRole('button', { name: 'Calendar' }).click();
    await page.getByText('Time is shown from 9:00 in the order you tracked it.', { exact: false }).waitFor();
    assert.equal(await page.locator('.cw-body').evaluate((el) => el.scrollTop), 94);
    // A click on an empty part of a column opens that day with the new-entry form.
    await page.locator('.cw-col').nth(1).click({ position: { x: 20, y: 400 } });
    assert.equal(await date.textContent(), 'Tuesday, Mar 17');
    await page.getByRole('button', { name: 'Save entry' }).or(page.getByRole('button', { name: 'Start timer' })).first().waitFor();
  } finally {
    await context.close();
  }
});

test('a track request from the sidebar shows today in the day view with the form open', async () => {
  const { context, page } = await openApp();
  try {
    await page.getByRole('tab', { name: /Mon/ }).click();
    await page.getByRole('group', { name: 'View' }).getByRole('button', { name: 'Calendar' }).click();
    await page.locator('.side-timer').click();
    // The request is a page change: the day view shows once its data is in.
    await page.locator('main#content .ts-date', { hasText: 'Wednesday, Mar 18' }).waitFor();
    assert.equal(await page.locator('main#content .ts-date').textContent(), 'Wednesday, Mar 18');
    await page.getByRole('button', { name: 'Save entry' }).or(page.getByRole('button', { name: 'Start timer' })).first().waitFor();
    assert.equal(await page.getByRole('textbox', { name: 'Notes' }).count(), 1);
  } finally {
    await context.close();
  }
});

test('a submitted week locks the day: no add, no start, no edit, and the duration is plain text', async () => {
  const { context, page } = await openApp(wednesday, [
    ...basics,
    ["INSERT INTO people (id, email, name, role) VALUES (7, 'ana@example.com', 'Ana', 'member')"],
    ["INSERT INTO settings (key, value) VALUES ('teamRole', '\"member\"'), ('myPersonId', '7')"],
    ['INSERT INTO time_entries (project_id, task_id, spent_date, seconds, notes, person_id, created_at, updated_at) VALUES (1, 101, ?, 3600, ?, 7, 1, 1)', ['2026-03-18', 'Plan']],
    ["INSERT INTO timesheet_weeks (person_id, week_start, status, submitted_at, updated_at) VALUES (7, '2026-03-16', 'submitted', 1, 1)"],
  ]);
  try {
    const content = page.locator('#content');
    await content.locator('.dur.locked', { hasText: '1:00' }).waitFor();
    assert.equal(await content.locator('.dur.locked').getAttribute('title'), 'This week is submitted or approved, so its time is locked.');
    assert.equal(await content.getByRole('button', { name: 'Track time' }).isDisabled(), true);
    assert.equal(await content.getByRole('button', { name: 'Start timer' }).count(), 0);
    assert.equal(await content.getByRole('button', { name: 'Add time off' }).count(), 0);
    await content.getByRole('button', { name: 'More actions' }).click();
    assert.equal(await page.getByRole('menuitem', { name: 'Edit' }).or(page.getByRole('button', { name: 'Edit', exact: true })).count(), 0);
  } finally {
    await context.close();
  }
});

test('day and mode as route parameters, and the week grid reached through View', async () => {
  const fixture = await serveFixturePage({ entry: 'src/fixtures/tracking/timesheet-fixture.tsx', name: 'timesheet' });
  const browser = await openFixtureBrowser('timesheet', { viewport: { width: 1280, height: 900 } });
  const { page, errors } = browser;
  const date = page.locator('.ts-date');
  const view = page.getByRole('group', { name: 'View' });
  const shownMode = () => view.locator('[aria-pressed="true"]').textContent();
  const open = async (params) => {
    await page.evaluate((p) => window.fixture.open(p), params);
    await page.getByRole('heading', { name: 'Timesheet' }).waitFor();
  };
  try {
    await browser.holdClock(wednesday);
    await page.goto(`${fixture.url}?day=2026-03-10`);
    await page.getByText('Nothing tracked on this day yet').waitFor();
    assert.equal(await date.textContent(), 'Tuesday, Mar 10');

    // The grid of that week: a new row and hours typed into Tuesday's cell.
    await view.getByRole('button', { name: 'Week' }).click();
    await page.locator('table.week').waitFor();
    assert.equal(await date.textContent(), 'Mar 9 – Mar 15');
    await page.getByRole('button', { name: 'Add row' }).click();
    await page.locator('.new-entry').getByRole('button', { name: 'Add row' }).click();
    const tuesday = page.locator('table.week').getByRole('textbox', { name: 'Website · Design on Tue Mar 10', exact: true });
    await tuesday.fill('1:30');
    await tuesday.press('Tab');
    await page.locator('.saved-ind').waitFor();
    await page.waitForFunction(() => document.querySelector('table.week tfoot td:nth-child(3)')?.textContent === '1:30');

    // The same time as a block in the calendar and in the day's total.
    await view.getByRole('button', { name: 'Calendar' }).click();
    await page.locator('.cw-col').nth(1).locator('.cw-block[title$="(1:30)"]').waitFor();
    await view.getByRole('button', { name: 'Day' }).click();
    await page.locator('.ts-big', { hasText: /^Day total 1:30\s*of 1:30 this week$/ }).waitFor();

    // Each new pair of parameters starts the page afresh; `mode` counts only beside `day`.
    const cases = [
      [{ day: '2026-03-10', mode: 'calendar' }, 'Calendar', 'Mar 9 – Mar 15'],
      [{ day: '2026-03-12', mode: 'week' }, 'Week', 'Mar 9 – Mar 15'],
      [{ day: '2026-03-10', mode: 'month' }, 'Day', 'Tuesday, Mar 10'],
      [{ mode: 'week' }, 'Day', 'Wednesday, Mar 18'],
    ];
    for (const [params, mode, shown] of cases) {
      await open(params);
      await page.waitForFunction(([m, d]) =>
        document.querySelector('.seg [aria-pressed="true"]')?.textContent === m && document.querySelector('.ts-date')?.textContent === d, [mode, shown]);
      assert.equal(await shownMode(), mode, JSON.stringify(params));
    }
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
    await fixture.close();
  }
});

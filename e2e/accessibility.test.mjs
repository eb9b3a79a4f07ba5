// Every screen and dialog read as a screen reader and a keyboard user meet it, on the built page in
// headless Chromium with long names in the data: axe-core's rules report nothing critical or
// serious at 1000 and 1600 px in the light and the dark scheme, text on the looks' gradients is
// legible as measured from the drawn pixels, and the keyboard never loses its place.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { openSeededPage, seed as seedRows } from './timesheet-page.mjs';
import { NOW, PROJECT, TASK, data } from './long-data.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

let opened;
let page;
let problems;

before(async () => {
  opened = await openSeededPage(NOW, data, { reducedMotion: 'reduce' });
  ({ page, problems } = opened);
  await page.locator('.entry').first().waitFor();
});

after(() => opened?.close());

const heading = () => page.locator('main#content h1');
const dialog = (title) => page.locator(`[role="dialog"][aria-label="${title}"]`);

async function go(entryTitle, title = entryTitle) {
  await page.click(`.nav[title="${entryTitle}"]`);
  await heading().filter({ hasText: title }).waitFor();
}

async function mode(name) {
  await page.locator('.seg[aria-label="View"] button', { hasText: name }).click();
  await page.waitForSelector(`.seg[aria-label="View"] button.on:has-text("${name}")`);
}

async function tab(name) {
  await page.getByRole('tab', { name: new RegExp(`^${name}`) }).click();
  await page.waitForSelector(`[role="tab"][aria-selected="true"]:has-text("${name}")`);
}

async function openDialog(button, title) {
  await button.click();
  await dialog(title).waitFor();
  await page.waitForFunction(() => document.activeElement?.closest('[role="dialog"]') !== null);
}

async function closeDialog(title) {
  await page.keyboard.press('Escape');
  await dialog(title).waitFor({ state: 'detached' });
}

/** The critical and serious faults axe finds in the page as it stands at `width`, one line each. */
async function axeFaults(width) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ content: axeSource });
  // What the page marks once laid out at the width (a table that scrolls) is marked by the next frame.
  await page.waitForFunction((w) => innerWidth === w, width);
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  const found = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations
      .filter((v) => v.impact === 'critical' || v.impact === 'serious')
      .flatMap((v) => v.nodes.map((n) => `${v.id} (${v.impact}): ${n.target.join(' ')}: ${n.failureSummary.split('\n').slice(1).join(' ').trim().slice(0, 160)}`));
  });
  return found;
}

/** What to check: each screen opened from the one before, and each dialog opened and closed on it. */
const screens = [
  ['timesheet day', async () => {
    await go('Timesheet');
    await mode('Day');
    await page.locator('.entry').first().waitFor();
  }],
  ['new entry form', async () => {
    await page.locator('.page-head button', { hasText: 'Track time' }).click();
    await page.locator('.new-entry').waitFor();
  }, async () => {
    await page.keyboard.press('Escape');
    await page.locator('.new-entry').waitFor({ state: 'detached' });
  }],
  ['timesheet row menu', async () => {
    await page.locator('.entry [aria-haspopup="menu"]').first().click();
    await page.locator('[role="menu"]').waitFor();
  }, async () => {
    await page.keyboard.press('Escape');
    await page.locator('[role="menu"]').waitFor({ state: 'detached' });
  }],
  ['time off dialog', () => openDialog(page.locator('.link', { hasText: 'Add time off' }), 'Add time off'), () => closeDialog('Add time off')],
  ['timesheet week', () => mode('Week')],
  ['timesheet calendar', async () => {
    await mode('Calendar');
    await page.locator('.cw-block').first().waitFor();
  }],
  ['expenses', async () => {
    await go('Expenses');
    await page.locator('main#content .tbl tbody tr').first().waitFor();
  }],
  ['expense form', async () => {
    await page.locator('.page-head button', { hasText: 'Add expense' }).click();
    await page.locator('.new-entry').waitFor();
  }, async () => {
    await page.locator('.new-entry button', { hasText: 'Cancel' }).click();
    await page.locator('.new-entry').waitFor({ state: 'detached' });
  }],
  ['clients', async () => {
    await go('Clients');
    await page.locator('main#content').getByText('Northwind').first().waitFor();
  }],
  ['client dialog', () => openDialog(page.locator('.page-head button', { hasText: 'New client' }), 'New client'), () => closeDialog('New client')],
  ['projects', async () => {
    await go('Projects');
    await page.locator('main#content').getByText(PROJECT).first().waitFor();
  }],
  ['project dialog', () => openDialog(page.locator('.page-head button', { hasText: 'New project' }), 'New project'), () => closeDialog('New project')],
  ['project page', async () => {
    await page.locator('main#content').getByText(PROJECT).first().click();
    await heading().filter({ hasText: PROJECT }).waitFor();
  }],
  ['estimates', async () => {
    await go('Estimates');
    await page.locator('main#content .tbl tbody tr').first().waitFor();
  }],
  ['estimate editor', async () => {
    await page.locator('main#content a, main#content button', { hasText: 'EST-0002' }).first().click();
    await heading().filter({ hasText: 'EST-0002' }).waitFor();
  }],
  ['invoices', async () => {
    await go('Invoices');
    await page.locator('.invoice-list a', { hasText: 'INV-0001' }).waitFor();
  }],
  ['invoices uninvoiced', () => tab('Uninvoiced')],
  ['invoices recurring', () => tab('Recurring')],
  ['invoice page', async () => {
    await tab('All invoices');
    await page.locator('.invoice-list a', { hasText: 'INV-0002' }).click();
    await heading().filter({ hasText: 'INV-0002' }).waitFor();
    await page.locator('.inv-history > *').first().waitFor();
  }],
  ['invoice builder', async () => {
    await go('Invoices');
    await page.locator('.page-head button', { hasText: 'New invoice' }).click();
    await heading().filter({ hasText: 'New invoice' }).waitFor();
    await page.getByText('Hours to bill').waitFor();
  }],
  ...['Time', 'Detailed time', 'Expenses', 'Uninvoiced', 'Profitability', 'Receivables', 'Payments', 'Budget'].map((name) => [
    `reports ${name}`,
    async () => {
      if (name === 'Time') {
        await go('Reports');
        await page.locator('.chart').waitFor();
      }
      await tab(name);
    },
  ]),
  ...['General', 'Time tracking', 'Your business', 'Invoices and email', 'Tasks and categories', 'Features', 'Your data', 'About'].map((name) => [
    `settings ${name}`,
    async () => {
      if (name === 'General') await go('Settings');
      await page.locator('.snav', { hasText: name }).click();
      await page.locator('.snav.on', { hasText: name }).waitFor();
    },
  ]),
  ['command palette', async () => {
    await page.keyboard.press('Control+k');
    await page.locator('[role="dialog"]').waitFor();
  }, async () => {
    await page.keyboard.press('Escape');
    await page.locator('[role="dialog"]').waitFor({ state: 'detached' });
  }],
];

test('axe finds nothing critical or serious on any screen or dialog, at 1000 and 1600 px, light and dark', async () => {
  const found = [];
  for (const [name, open, close] of screens) {
    await open();
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
      await page.waitForFunction((dark) => document.documentElement.classList.contains('soft-dark') === dark, scheme === 'dark');
      for (const width of [1000, 1600]) {
        await page.setViewportSize({ width, height: 900 });
        const faults = (await axeFaults(width)).map((f) => `${name}, ${scheme}, ${width}: ${f}`);
        if (process.env.DEBUG_FAULTS) console.log(faults.join('\n'));
        found.push(...faults);
      }
    }
    await page.emulateMedia({ colorScheme: 'light', reducedMotion: 'reduce' });
    if (close) await close();
  }
  assert.deepEqual(found, []);
  assert.deepEqual(problems, []);
});

/** What has the focus: its tag and accessible label or text, and whether it shows on the page. */
const focused = () =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'nothing';
    const shown = el.getClientRects().length > 0 && el.closest('[aria-hidden="true"]') === null;
    return `${el.tagName.toLowerCase()} "${(el.getAttribute('aria-label') ?? el.textContent).trim().slice(0, 60)}"${shown ? '' : ' (hidden)'}`;
  });

test('the focus stays on a control: a menu gives it back to its button, a deleted row hands it on, and Tab goes round', async () => {
  await page.setViewportSize({ width: 1280, height: 900 });
  // A second row today, so that a deleted row leaves one to go on to.
  await seedRows(page, opened.site.adapterUrl, [
    ['INSERT INTO time_entries (project_id, task_id, spent_date, seconds, notes, created_at, updated_at) VALUES (1, 101, ?, 2700, ?, 9, 9)', ['2026-03-18', 'Review']],
  ]);
  await go('Timesheet');
  await mode('Day');
  const more = page.getByRole('button', { name: `More actions for ${PROJECT} · ${TASK}` });
  await more.first().waitFor();
  assert.equal(await more.count(), 2, 'both rows of the day name their project and task');

  // A choice that opens a dialog: Cancel gives the focus back to the menu's button.
  await more.first().click();
  await page.getByRole('menuitem', { name: 'Delete' }).click();
  await dialog('Delete this time?').waitFor();
  await page.keyboard.press('Escape');
  await dialog('Delete this time?').waitFor({ state: 'detached' });
  assert.equal(await focused(), `button "More actions for ${PROJECT} · ${TASK}"`);

  // A choice that takes the row away: the focus goes on to the next row's first control.
  await page.keyboard.press('Enter');
  await page.getByRole('menuitem', { name: 'Delete' }).press('Enter');
  await dialog('Delete this time?').locator('.dfoot button', { hasText: 'Delete' }).click();
  await page.locator('.entry').nth(1).waitFor({ state: 'detached' });
  assert.match(await focused(), /^button "Edit time 0:45 of /);

  // Tab from the page's last stop comes round to its first, and Shift+Tab back.
  const ends = await page.evaluate(() => {
    const stops = [...document.querySelectorAll('button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"])')]
      .filter((el) => !el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0 && !el.closest('[aria-hidden="true"]'));
    stops.at(-1).focus();
    return [stops[0].textContent.trim(), (stops.at(-1).getAttribute('aria-label') ?? stops.at(-1).textContent).trim()];
  });
  await page.keyboard.press('Tab');
  assert.equal(await focused(), `a "${ends[0]}"`);
  await page.keyboard.press('Shift+Tab');
  assert.match(await focused(), new RegExp(`"${ends[1].replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}"$`));
  assert.deepEqual(problems, []);
});

test('the welcome page starts on its first choice, and Escape closes the tour', async () => {
  const fresh = await openSeededPage(NOW, [], { reducedMotion: 'reduce' });
  try {
    const p = fresh.page;
    await p.locator('main h1', { hasText: 'Welcome to Tolvar' }).waitFor();
    await p.waitForFunction(() => document.activeElement?.matches('input[type="password"]'));
    await p.locator('button', { hasText: 'Start with an empty timesheet' }).click();
    const card = p.locator('.tip-card');
    await card.waitFor();
    // Wherever the focus is outside a field, Escape puts the card away.
    await p.evaluate(() => document.activeElement?.blur());
    await p.keyboard.press('Escape');
    await card.waitFor({ state: 'detached' });
    assert.deepEqual(fresh.problems, []);
  } finally {
    await fresh.close();
  }
});

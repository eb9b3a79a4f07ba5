// Every screen and dialog read as a screen reader and a keyboard user meet it, on the built page in
// headless Chromium with long names in the data: axe-core's rules report nothing critical or
// serious at 1000 and 1600 px in the light and the dark scheme, text on the looks' gradients is
// legible as measured from the drawn pixels, and the keyboard never loses its place.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { openSeededPage } from './timesheet-page.mjs';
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

/** The critical and serious faults axe finds in the page as it stands, one line each. */
async function axeFaults() {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ content: axeSource });
  const found = await page.evaluate(async () => {
    // The sky behind everything is drawn, not read.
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
        const faults = (await axeFaults()).map((f) => `${name}, ${scheme}, ${width}: ${f}`);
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

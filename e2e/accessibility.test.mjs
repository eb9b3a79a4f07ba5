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
    // Targets of 24 px (WCAG 2.2 AA), a rule axe leaves off unless asked.
    const result = await window.axe.run(document, { resultTypes: ['violations'], rules: { 'target-size': { enabled: true } } });
    return result.violations
      .filter((v) => v.impact === 'critical' || v.impact === 'serious')
      .flatMap((v) => v.nodes.map((n) => `${v.id} (${v.impact}): ${n.target.join(' ')}: ${n.failureSummary.split('\n').slice(1).join(' ').trim().slice(0, 160)}`));
  });
  return found;
}

/**
 * Asks `check` (which answers a list of faults) again until it answers none, for at most five
 * seconds, and answers its last list: what the page marks after a resize settles a few frames on.
 */
async function settle(check) {
  const end = Date.now() + 5_000;
  for (;;) {
    const faults = await check();
    if (faults.length === 0 || Date.now() > end) return faults;
    await new Promise((ok) => setTimeout(ok, 100));
  }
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
    await page.locator('.entry .rel > button[aria-expanded]').first().click();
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
    await page.locator('main#content .tbl tbody tr:not(.gap)').first().waitFor();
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
    await page.locator('main#content .tbl tbody tr:not(.gap)').first().waitFor();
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

test('axe finds nothing critical or serious on any screen or dialog, at 1000 and 1600 px, in every look', async () => {
  const found = [];
  const walk = async (looks) => {
    for (const [name, open, close] of screens) {
      await open();
      for (const [look, scheme] of looks) {
        if (scheme) {
          await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
          await page.waitForFunction((dark) => document.documentElement.classList.contains('soft-dark') === dark, scheme === 'dark');
        }
        for (const width of [1000, 1600]) {
          await page.setViewportSize({ width, height: 900 });
          const faults = (await settle(() => axeFaults(width))).map((f) => `${name}, ${look}, ${width}: ${f}`);
          found.push(...faults);
        }
      }
      await page.emulateMedia({ colorScheme: 'light', reducedMotion: 'reduce' });
      if (close) await close();
    }
  };
  // Light and Dark follow the system's scheme; Dusk is a theme of its own, chosen in the settings.
  await walk([['Light', 'light'], ['Dark', 'dark']]);
  await seedRows(page, opened.site.adapterUrl, [["insert or replace into settings(key, value) values ('theme', '\"dark\"')"]]);
  await page.waitForFunction(() => document.documentElement.classList.contains('dusk'));
  await walk([['Dusk', null]]);
  await seedRows(page, opened.site.adapterUrl, [["delete from settings where key = 'theme'"]]);
  assert.deepEqual(found, []);
  assert.deepEqual(problems, []);
});

test("the calendar's blocks, the short ones too, are reached by Tab and Shift+Tab in time order", async () => {
  await page.setViewportSize({ width: 1280, height: 900 });
  await go('Timesheet');
  await mode('Calendar');
  await page.locator('.cw-block').first().waitFor();
  const blocks = await page.$$eval('.cw-block', (list) => list.map((b) => ({ title: b.title, short: b.getBoundingClientRect().height < 24 })));
  assert.ok(blocks.some((b) => b.short) && blocks.some((b) => !b.short), `short and tall blocks: ${JSON.stringify(blocks)}`);
  await page.focus('.cw-body');
  const forth = [];
  for (const _ of blocks) {
    await page.keyboard.press('Tab');
    forth.push(await page.evaluate(() => document.activeElement?.getAttribute('title')));
  }
  assert.deepEqual(forth, blocks.map((b) => b.title));
  const back = [];
  for (const _ of blocks) {
    await page.keyboard.press('Shift+Tab');
    back.push(await page.evaluate(() => document.activeElement?.getAttribute('title') ?? document.activeElement?.getAttribute('aria-label')));
  }
  assert.deepEqual(back, [...blocks.map((b) => b.title).reverse().slice(1), 'Hours of the week']);
  assert.deepEqual(problems, []);
});

/** What has the focus: its tag and accessible label or text, and whether it shows on the page. */
const focused = () =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'nothing';
    const shown = el.getClientRects().length > 0 && el.closest('[aria-hidden="true"]') === null;
    return `${el.tagName.toLowerCase()} "${(el.getAttribute('aria-label') ?? el.textContent).trim().slice(0, 200)}"${shown ? '' : ' (hidden)'}`;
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
  // The dialog takes the focus once it has drawn; Escape is its key from then on.
  await page.waitForFunction(() => document.activeElement?.closest('[role="dialog"]') != null);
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

/**
 * The texts of the window below their contrast, measured from the drawn pixels: each line of
 * text's colour laid over the pixels drawn behind it with all text hidden, the line's contrast
 * taken at the 5th percentile of its pixels (so a speck of the sky's noise does not count).
 * Large text (24 px, or 18.66 px bold) needs 3:1, other text 4.5:1; disabled controls need none;
 * what a box cuts off or scrolls away, or a toast or a dialog's scrim covers, is not what shows,
 * so not measured.
 */
async function pixelContrastFaults() {
  const runs = await page.evaluate(() => {
    const list = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let text = walker.nextNode(); text; text = walker.nextNode()) {
      const el = text.parentElement;
      if (!el || !text.textContent.trim() || el.closest(':disabled, [aria-disabled="true"], svg')) continue;
      const style = getComputedStyle(el);
      if (style.visibility !== 'visible') continue;
      let opacity = 1;
      for (let e = el; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
      if (opacity < 0.05) continue;
      const size = parseFloat(style.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
      // What the boxes that clip their overflow leave of the text (a cut line, hours scrolled away).
      let clip = [0, 0, innerWidth, innerHeight];
      for (let e = el; e; e = e.parentElement) {
        const { overflowX, overflowY } = getComputedStyle(e);
        if (overflowX === 'visible' && overflowY === 'visible') continue;
        const c = e.getBoundingClientRect();
        clip = [Math.max(clip[0], c.left), Math.max(clip[1], c.top), Math.min(clip[2], c.right), Math.min(clip[3], c.bottom)];
      }
      const range = document.createRange();
      range.selectNodeContents(text);
      for (const r of range.getClientRects()) {
        const box = [Math.max(clip[0], r.left), Math.max(clip[1], r.top), Math.min(clip[2], r.right), Math.min(clip[3], r.bottom)];
        if (box[2] - box[0] < 2 || box[3] - box[1] < 2) continue;
        // A line under a toast or a dialog's scrim, even in part, is not what shows there.
        const points = [[box[0] + 1, box[1] + 1], [box[2] - 1, box[1] + 1], [(box[0] + box[2]) / 2, (box[1] + box[3]) / 2], [box[0] + 1, box[3] - 1], [box[2] - 1, box[3] - 1]];
        const covered = points.some(([x, y]) => {
          const over = document.elementFromPoint(x, y)?.closest('.toasts, .scrim');
          return over && !over.contains(el);
        });
        if (covered) continue;
        list.push({ text: text.textContent.trim().slice(0, 40), color: style.color, opacity, large, box });
      }
    }
    const hide = document.createElement('style');
    hide.id = 'hide-text';
    hide.textContent = '* { color: transparent !important; -webkit-text-fill-color: transparent !important; text-shadow: none !important; caret-color: transparent !important; }';
    document.head.append(hide);
    return list;
  });
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  const shot = (await page.screenshot({ animations: 'disabled' })).toString('base64');
  return page.evaluate(async ([png, list]) => {
    document.getElementById('hide-text').remove();
    const image = await createImageBitmap(await (await fetch(`data:image/png;base64,${png}`)).blob());
    const canvas = new OffscreenCanvas(image.width, image.height);
    const g = canvas.getContext('2d');
    g.drawImage(image, 0, 0);
    const scale = image.width / innerWidth;
    const lin = (c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
    const lum = ([r, gr, b]) => 0.2126 * lin(r / 255) + 0.7152 * lin(gr / 255) + 0.0722 * lin(b / 255);
    const faults = [];
    const least = { margin: Infinity, line: '' };
    for (const run of list) {
      const m = run.color.match(/rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)/) ?? run.color.match(/color\(srgb ([\d.]+) ([\d.]+) ([\d.]+)(?: \/ ([\d.]+))?\)/);
      if (!m) continue;
      const srgb = run.color.startsWith('color(');
      const fg = [1, 2, 3].map((i) => Number(m[i]) * (srgb ? 255 : 1));
      const alpha = (m[4] === undefined ? 1 : Number(m[4])) * run.opacity;
      const [x0, y0, x1, y1] = run.box.map((v) => Math.round(v * scale));
      if (x1 - x0 < 1 || y1 - y0 < 1) continue;
      const px = g.getImageData(x0, y0, x1 - x0, y1 - y0).data;
      const ratios = [];
      for (let i = 0; i < px.length; i += 4 * 3) {
        const bg = [px[i], px[i + 1], px[i + 2]];
        const drawn = fg.map((c, k) => c * alpha + bg[k] * (1 - alpha));
        const a = lum(drawn);
        const b = lum(bg);
        ratios.push((Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05));
      }
      ratios.sort((p, q) => p - q);
      const ratio = ratios[Math.floor(ratios.length * 0.05)];
      const need = run.large ? 3 : 4.5;
      if (ratio < need) faults.push(`"${run.text}" ${ratio.toFixed(2)}:1`);
      // How far above its need the closest line stands, as a figure to report.
      if (ratio / need < least.margin) Object.assign(least, { margin: ratio / need, line: `"${run.text}" ${ratio.toFixed(2)}:1` });
    }
    return { faults, least };
  }, [shot, runs]);
}

/** Shows the toast of a PDF opened on the invoice page, laid over the middle of the paper. */
async function toastOverPaper() {
  const opened = page.context().waitForEvent('page');
  await page.locator('main#content button', { hasText: 'Open PDF' }).click();
  await (await opened).close();
  await page.locator('.toast', { hasText: 'PDF saved' }).last().waitFor();
  await page.evaluate(() => {
    const paper = document.querySelector('.paper').getBoundingClientRect();
    const box = document.querySelector('.toasts');
    Object.assign(box.style, { left: `${paper.left + 24}px`, top: `${paper.top + 120}px`, bottom: 'auto', transform: 'none' });
  });
  // Drawn whole, its entrance over.
  await page.waitForFunction(() => [...document.querySelectorAll('.toast')].every((t) => t.getAnimations().length === 0));
}

test('on the Light, Dark and Dusk looks every text stands out from the gradient behind it, measured from the pixels', async (t) => {
  const found = [];
  for (const [look, theme, mark] of [['Light', 'soft', 'soft'], ['Dark', 'softdark', 'soft-dark'], ['Dusk', 'dark', 'dusk']]) {
    await seedRows(page, opened.site.adapterUrl, [["insert or replace into settings(key, value) values ('theme', ?)", [JSON.stringify(theme)]]]);
    await page.waitForFunction(([t, m]) => document.documentElement.classList.contains(m) && (t !== 'soft' || !document.documentElement.classList.contains('soft-dark')), [theme, mark]);
    for (const [name, open] of screens.filter(([n]) => ['timesheet day', 'timesheet week', 'timesheet calendar', 'invoices', 'invoice page', 'invoice builder', 'reports Time', 'settings General', 'settings Time tracking', 'expenses', 'clients'].includes(n))) {
      await open();
      for (const width of [1000, 1600]) {
        await page.setViewportSize({ width, height: 900 });
        await page.waitForFunction((w) => innerWidth === w, width);
        // A toast over the white paper of the invoice, which a dark look's toast lies on.
        if (name === 'invoice page') await toastOverPaper();
        const { faults, least } = await pixelContrastFaults();
        found.push(...faults.map((f) => `${look}, ${name}, ${width}: ${f}`));
        t.diagnostic(`closest to its need: ${look}, ${name}, ${width}: ${least.line}`);
        await page.evaluate(() => document.querySelectorAll('.toast .icon-btn').forEach((b) => b.click()));
      }
    }
  }
  await seedRows(page, opened.site.adapterUrl, [["delete from settings where key = 'theme'"]]);
  assert.deepEqual(found, []);
});

// Every screen whole at the window widths people use, on the built page in headless Chromium
// with long names and notes in the data: no page scrolls sideways, no text is cut through (the
// day tabs, the calendar's blocks, the chart's labels), a button under a resting pointer stays
// still, every button and field of the dialogs has the name its visible text or label gives, and
// every stop of the keyboard shows the focus ring in an order that follows what is drawn.
// TOLVAR_SHOTS=<folder> keeps a screenshot of each page at each width.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { openSeededPage, seed } from './timesheet-page.mjs';

// Wednesday 18 March 2026, mid-morning.
const NOW = new Date(2026, 2, 18, 10, 0);
const WIDTHS = [1000, 1240, 1600];
const shots = process.env.TOLVAR_SHOTS;

const CLIENT = 'Northwind Consolidated Holdings International';
const PROJECT = 'Website relaunch and brand refresh for the spring campaign';
const TASK = 'Design and visual direction workshops';
const NOTE = 'Reworked the onboarding screens after the review call, then wrote up the notes for the whole team';

const entry = (day, seconds, notes, created) => [
  'INSERT INTO time_entries (project_id, task_id, spent_date, seconds, notes, created_at, updated_at) VALUES (1, 101, ?, ?, ?, ?, ?)',
  [day, seconds, notes, created, created],
];

const data = [
  ["insert into settings(key, value) values ('welcomeDone', 'true')"],
  [`INSERT INTO clients (id, name, color) VALUES (1, '${CLIENT}', '#2E6FD8')`],
  [`INSERT INTO projects (id, client_id, name, rate_cents) VALUES (1, 1, '${PROJECT}', 10000)`],
  [`INSERT INTO tasks (id, name) VALUES (101, '${TASK}')`],
  ['INSERT INTO project_tasks (project_id, task_id) VALUES (1, 101)'],
  // Today 1:30 with a long note; 15 and 16 minutes on Monday and Tuesday, the shortest blocks.
  entry('2026-03-18', 5400, NOTE, 1),
  entry('2026-03-16', 900, '', 2),
  entry('2026-03-17', 960, NOTE, 3),
  entry('2026-03-19', 1800, NOTE, 4),
  // Three months back, for the project page's chart of weeks.
  entry('2025-12-10', 7200, '', 5),
  entry('2026-01-12', 7200, '', 6),
  entry('2026-02-10', 3600, '', 7),
  [`insert into invoices(id, client_id, number, issue_date, due_date, currency) values (1, 1, 'INV-0001', '2026-03-01', '2026-03-31', 'USD')`],
];

let opened;
let context;
let page;
let problems;

/**
 * Notes every element that is given a custom property in its inline style, from the page's first
 * script on: WebKitGTK keeps native memory for each such element after it is gone.
 */
function watchInlineCustomProperties() {
  const seen = (window.inlineCustomProperties = []);
  const check = (el) => {
    if (!(el instanceof HTMLElement || el instanceof SVGElement)) return;
    for (let i = 0; i < el.style.length; i += 1) {
      if (el.style[i].startsWith('--')) seen.push(`${el.tagName.toLowerCase()}.${[...el.classList].join('.')} ${el.style[i]}`);
    }
  };
  new MutationObserver((records) => {
    for (const r of records) {
      if (r.type === 'attributes') check(r.target);
      for (const node of r.addedNodes) {
        if (!(node instanceof Element)) continue;
        check(node);
        for (const el of node.querySelectorAll('[style]')) check(el);
      }
    }
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['style'] });
}

before(async () => {
  opened = await openSeededPage(NOW, data, { reducedMotion: 'reduce' });
  ({ context, page, problems } = opened);
  await context.addInitScript(watchInlineCustomProperties);
  await page.reload();
  await page.locator('.entry').first().waitFor();
});

after(() => opened?.close());

const heading = () => page.locator('main#content h1');

async function go(entryTitle, title) {
  await page.click(`.nav[title="${entryTitle}"]`);
  await heading().filter({ hasText: title }).waitFor();
}

async function mode(name) {
  await page.locator('.seg[aria-label="View"] button', { hasText: name }).click();
  await page.waitForSelector(`.seg[aria-label="View"] button.on:has-text("${name}")`);
}

/**
 * Asks `check` (which answers a list of faults) again until it answers none, for at most ten
 * seconds, and answers its last list: what the page fits after a resize settles a few frames on.
 */
async function settle(check) {
  const end = Date.now() + 10_000;
  for (;;) {
    const faults = await check();
    if (faults.length === 0 || Date.now() > end) return faults;
    await new Promise((ok) => setTimeout(ok, 50));
  }
}

/** How far the page and its content area scroll sideways, once laid out at `width`. */
async function sideways(width) {
  await page.setViewportSize({ width, height: 800 });
  // Two frames: the resize is laid out, and what the page measures after it is drawn.
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  return page.evaluate(() => {
    const content = document.querySelector('main#content');
    return {
      page: document.scrollingElement.scrollWidth - innerWidth,
      content: content.scrollWidth - content.clientWidth,
    };
  });
}

/** The sideways scrolls at `width`, once what the page fits after the resize has settled. */
const wide = (width) =>
  settle(async () => {
    const scroll = await sideways(width);
    return scroll.page > 0 || scroll.content > 0 ? [JSON.stringify(scroll)] : [];
  });

test('no page scrolls sideways at 1000, 1240 or 1600 pixels, with long names and notes', async () => {
  const screens = [
    ['timesheet-day', async () => {
      await go('Timesheet', 'Timesheet');
      await mode('Day');
      await page.locator('.entry').first().waitFor();
    }],
    ['timesheet-week', () => mode('Week')],
    ['timesheet-calendar', async () => {
      await mode('Calendar');
      await page.locator('.cw-block').first().waitFor();
    }],
    ['invoices', async () => {
      await go('Invoices', 'Invoices');
      await page.locator('.invoice-list a', { hasText: 'INV-0001' }).waitFor();
    }],
    ['invoice-builder', async () => {
      await page.locator('.page-head button', { hasText: 'New invoice' }).click();
      await heading().filter({ hasText: 'New invoice' }).waitFor();
      await page.getByText('Hours to bill').waitFor();
    }],
    ['reports', async () => {
      await go('Reports', 'Reports');
      await page.locator('.chart').waitFor();
    }],
    ['settings', () => go('Settings', 'Settings')],
  ];
  const found = [];
  for (const [name, open] of screens) {
    await open();
    for (const width of WIDTHS) {
      found.push(...(await wide(width)).map((w) => `${name} at ${width}: ${w}`));
      if (shots) await page.screenshot({ path: join(shots, `${name}-${width}.png`) });
    }
  }
  assert.deepEqual(found, []);
  assert.deepEqual(problems, []);
});

test("today's day tab shows the whole \" · today\" or the marker alone, never a cut one", async () => {
  await page.setViewportSize({ width: 1280, height: 800 });
  await go('Timesheet', 'Timesheet');
  await mode('Day');
  const seen = new Set();
  for (let width = 1000; width <= 1600; width += 40) {
    await page.setViewportSize({ width, height: 800 });
    // The page measures the label when its box changes, which may come a few frames after the resize.
    const whole = await settle(() =>
      page.$eval('.day.today .dn', (label) => (label.scrollWidth > label.clientWidth ? [`${label.scrollWidth} px of text in ${label.clientWidth} px`] : [])),
    );
    assert.deepEqual(whole, [], `the label is cut at ${width} px`);
    seen.add(await page.$eval('.day.today .dn', (label) => getComputedStyle(label, '::after').content));
  }
  // Both forms appear across these widths: the words where the tab is wide, the marker elsewhere.
  assert.deepEqual([...seen].sort(), ['" · today"', '""']);
});

/**
 * The lines of text under `selector` that are drawn partly: each line's box against the clip of
 * every element between it and `selector`'s element that clips its content. `across` also counts
 * lines cut at the side (an ellipsis is one such cut).
 */
function cutLines(selector, { across = true } = {}) {
  return page.$$eval(selector, (roots, across) => {
    const cut = [];
    for (const root of roots) {
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let text = walker.nextNode(); text; text = walker.nextNode()) {
        if (!text.textContent.trim()) continue;
        let clip = { top: -Infinity, bottom: Infinity, left: -Infinity, right: Infinity };
        for (let el = text.parentElement; el; el = el === root ? null : el.parentElement) {
          if (getComputedStyle(el).visibility === 'hidden') clip = null;
          if (!clip) break;
          const style = getComputedStyle(el);
          if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
          const box = el.getBoundingClientRect();
      // Where it lies in the content area's whole height, however far that has scrolled.
      const main = document.querySelector('main#content');
      const scrolled = main.scrollTop - main.getBoundingClientRect().top;
          clip = {
            top: Math.max(clip.top, box.top + el.clientTop),
            bottom: Math.min(clip.bottom, box.top + el.clientTop + el.clientHeight),
            left: Math.max(clip.left, box.left + el.clientLeft),
            right: Math.min(clip.right, box.left + el.clientLeft + el.clientWidth),
          };
        }
        if (!clip) continue;
        const range = document.createRange();
        range.selectNodeContents(text);
        for (const line of range.getClientRects()) {
          const inside = line.top >= clip.top - 0.5 && line.bottom <= clip.bottom + 0.5 &&
            (!across || (line.left >= clip.left - 0.5 && line.right <= clip.right + 0.5));
          const outside = line.bottom <= clip.top + 0.5 || line.top >= clip.bottom - 0.5 ||
            (across && (line.right <= clip.left + 0.5 || line.left >= clip.right - 0.5));
          if (!inside && !outside) cut.push(`${text.textContent.trim().slice(0, 30)} (${Math.round(line.height)} px line, ${Math.round(clip.bottom - clip.top)} px shown)`);
        }
      }
    }
    return cut;
  }, across);
}

test('calendar blocks show whole lines only: none in a block too short for one, the name in a block of one', async () => {
  await page.setViewportSize({ width: 1280, height: 800 });
  await go('Timesheet', 'Timesheet');
  await mode('Calendar');
  const blocks = page.locator('.cw-block');
  await blocks.first().waitFor();
  // The bold name stands whole in each block, the rest of the text wraps or is clipped away.
  const ellipsed = (el) => getComputedStyle(el).textOverflow === 'ellipsis';
  assert.equal(await page.$eval('.cw-block b', ellipsed), true);
  for (const width of WIDTHS) {
    await page.setViewportSize({ width, height: 800 });
    // A long name ends in an ellipsis at the side; what counts is a line cut through its height.
    const cut = await cutLines('.cw-block', { across: false });
    assert.deepEqual(cut, [], `at ${width} px`);
  }
  // Monday's 15 minutes: no text shows, yet its name stays in the hint.
  const monday = blocks.filter({ has: page.locator(`b:text-is("${PROJECT}")`) }).first();
  assert.match(await monday.getAttribute('title'), new RegExp(`^${PROJECT} · ${TASK}`));
  const shown = await page.$$eval('.cw-block', (list) =>
    list.map((b) => {
      const lines = b.querySelector('.cw-lines') ?? b;
      return Math.round(lines.clientHeight / parseFloat(getComputedStyle(lines).lineHeight));
    }),
  );
  // Blocks of 15, 16, 90 and 30 minutes, Monday to Thursday.
  assert.deepEqual(shown, [0, 0, 4, 1]);
});

test('a button under a resting pointer on its lower edge stays lifted', async () => {
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.emulateMedia({ reducedMotion: 'no-preference' });
  await go('Timesheet', 'Timesheet');
  await mode('Day');
  const button = page.locator('.page-head button', { hasText: 'Track time' });
  await button.waitFor();
  const box = await button.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height - 0.5);
  const changes = await button.evaluate(
    (el) =>
      new Promise((done) => {
        let count = 0;
        const changed = () => (count += 1);
        el.addEventListener('pointerleave', changed);
        el.addEventListener('pointerenter', changed);
        // Sixty frames under the resting pointer.
        let frames = 60;
        const step = () => (--frames > 0 ? requestAnimationFrame(step) : done({ count, hovered: el.matches(':hover') }));
        requestAnimationFrame(step);
      }),
  );
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.mouse.move(0, 0);
  assert.deepEqual(changes, { count: 0, hovered: true });
});

test("the project page's chart shows fewer labels where they would not fit, never a cut one", async () => {
  await go('Projects', 'Projects');
  await page.getByText(PROJECT, { exact: true }).first().click();
  await heading().filter({ hasText: PROJECT }).waitFor();
  await page.locator('.chart .xlabels').waitFor();
  for (const width of [1000, 1240, 1600]) {
    assert.deepEqual(await wide(width), [], `the project page at ${width} px`);
    const labels = () =>
      page.$$eval('.chart .xlabels > *', (slots) =>
        slots
          .filter((s) => s.textContent && getComputedStyle(s).visibility !== 'hidden')
          .map((s) => {
            const range = document.createRange();
            range.selectNodeContents(s);
            const { left, right } = range.getBoundingClientRect();
            return { text: s.textContent, left, right };
          }),
      );
    const faults = await settle(async () => {
      const shown = await labels();
      const found = await cutLines('.chart .xlabels');
      if (shown.length < 2) found.push(`only ${shown.length} label`);
      for (let i = 1; i < shown.length; i += 1) {
        if (shown[i].left < shown[i - 1].right) found.push(`${shown[i - 1].text} and ${shown[i].text} overlap`);
      }
      return found;
    });
    assert.deepEqual(faults, [], `at ${width} px`);
    if (shots) await page.screenshot({ path: join(shots, `project-${width}.png`) });
  }
});

/**
 * The buttons and fields under `selector` whose accessible name (Chromium's own) differs from the
 * name their visible text, their label or their own label attribute gives.
 */
async function misnamed(selector) {
  const cdp = await context.newCDPSession(page);
  try {
    await cdp.send('Accessibility.enable');
    const { result } = await cdp.send('Runtime.evaluate', { expression: `document.querySelector(${JSON.stringify(selector)})` });
    const wrong = [];
    for (const role of ['button', 'textbox', 'combobox', 'checkbox', 'radio', 'spinbutton', 'group', 'radiogroup']) {
      const { nodes } = await cdp.send('Accessibility.queryAXTree', { objectId: result.objectId, role });
      for (const node of nodes) {
        if (node.ignored || node.backendDOMNodeId === undefined) continue;
        const { object } = await cdp.send('DOM.resolveNode', { backendNodeId: node.backendDOMNodeId });
        const { result: expected } = await cdp.send('Runtime.callFunctionOn', {
          objectId: object.objectId,
          returnByValue: true,
          functionDeclaration: `function () {
            // The parts the engine draws inside a date field are its own.
            if (this.getRootNode() instanceof ShadowRoot) return null;
            const words = (t) => (t ?? '').replace(/\\s+/g, ' ').trim();
            if (this.hasAttribute('aria-label')) return words(this.getAttribute('aria-label'));
            if (this.hasAttribute('aria-labelledby')) {
              return words(this.getAttribute('aria-labelledby').split(' ').map((id) => document.getElementById(id)?.textContent).join(' '));
            }
            if (this.matches('button')) return words(this.innerText) || words(this.title);
            if (this.matches('input, select, textarea')) {
              const label = this.closest('label') ?? (this.id ? document.querySelector('label[for="' + this.id + '"]') : null);
              // A field's label: the label's own words, without the marks screen readers skip.
              const words2 = label?.querySelector(':scope > span');
              return words(words2 ? words2.innerText.replace(/ \\*$/, '') : label?.innerText) || words(this.title) || words(this.placeholder);
            }
            return null;
          }`,
        });
        const want = expected.value;
        const name = node.name?.value ?? '';
        if (want !== null && name !== want) wrong.push(`${role} "${name}" should be "${want}"`);
      }
    }
    return wrong;
  } finally {
    await cdp.detach();
  }
}

test('the buttons and fields of the dialogs and choices have the names their texts and labels give', async () => {
  await page.setViewportSize({ width: 1280, height: 800 });
  const dialog = (title) => `[role="dialog"][aria-label="${title}"]`;
  const found = [];
  const walk = async (where, selector) => found.push(...(await misnamed(selector)).map((w) => `${where}: ${w}`));

  await go('Timesheet', 'Timesheet');
  await mode('Day');
  await walk('timesheet head', '.page-head');
  // Each dialog: where it is opened from, the button that opens it and its title.
  const dialogs = [
    ['Timesheet', '.link', 'Add time off', 'Add time off'],
    ['Clients', '.page-head button', 'New client', 'New client'],
    ['Projects', '.page-head button', 'New project', 'New project'],
  ];
  for (const [entryTitle, opener, label, title] of dialogs) {
    await go(entryTitle, entryTitle);
    await page.locator(opener, { hasText: label }).click();
    await page.waitForSelector(dialog(title));
    await walk(title, dialog(title));
    await page.keyboard.press('Escape');
    await page.waitForSelector(dialog(title), { state: 'detached' });
  }
  await go('Timesheet', 'Timesheet');
  await page.locator('.page-head button', { hasText: 'Track time' }).click();
  await page.locator('.new-entry').waitFor();
  await walk('new entry', '.new-entry');
  await page.keyboard.press('Escape');

  await go('Reports', 'Reports');
  await walk('reports', 'main#content');
  await go('Settings', 'Settings');
  await walk('settings', 'main#content');
  assert.deepEqual(found, []);
});

/**
 * Tabs through the whole window from the top and answers each stop: what it is, whether it
 * draws a focus ring (an outline, or the shadow ring of a text field) and where it is drawn.
 */
async function tabStops() {
  await page.evaluate(() => {
    document.activeElement?.blur();
    window.tabbed = [];
  });
  const stops = [];
  for (let i = 0; i < 300; i++) {
    await page.keyboard.press('Tab');
    const stop = await page.evaluate(() => {
      const el = document.activeElement;
      // Out of the page, or round to the start again.
      if (!el || el === document.body || el === window.tabbed[0]) return null;
      // The parts of a date field are stops of one field.
      if (el === window.tabbed.at(-1)) return 'same';
      window.tabbed.push(el);
      const style = getComputedStyle(el);
      const field = el.matches('input:not([type=checkbox], [type=radio]), select, textarea');
      const box = el.getBoundingClientRect();
      // Where it lies in the content area's whole height, however far that has scrolled.
      const main = document.querySelector('main#content');
      const scrolled = main.scrollTop - main.getBoundingClientRect().top;
      return {
        what: `${el.tagName.toLowerCase()}${el.type ? `[${el.type}]` : ''} "${(el.getAttribute('aria-label') ?? el.textContent).trim().slice(0, 40)}"`,
        ring: (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0) || (field && style.boxShadow !== 'none'),
        inMain: !!el.closest('main#content'),
        panel: !!el.closest('.side-panel'),
        paper: !!el.closest('.paper'),
        top: box.top + scrolled,
        bottom: box.bottom + scrolled,
      };
    });
    if (stop === null) break;
    if (stop !== 'same') stops.push(stop);
  }
  return stops;
}

test('every stop of the keyboard shows the focus ring, and on the invoice page Tab follows what is drawn', async () => {
  await seed(page, opened.site.adapterUrl, [
    ["update invoices set payment_link = 'https://pay.example/inv-1' where id = 1"],
    ["insert into invoice_lines (invoice_id, description, quantity, unit_cents, amount_cents) values (1, 'Design', 2, 10000, 20000)"],
  ]);
  const unringed = [];
  await page.setViewportSize({ width: 1600, height: 900 });
  await go('Invoices', 'Invoices');
  await page.locator('.page-head button', { hasText: 'New invoice' }).click();
  await page.getByText('Hours to bill').waitFor();
  const builder = await tabStops();
  assert.ok(builder.some((s) => s.what.startsWith('input[checkbox]')), 'the hours are reached by Tab');
  unringed.push(...builder.filter((s) => !s.ring).map((s) => `builder: ${s.what}`));

  for (const width of [1000, 1600]) {
    await page.setViewportSize({ width, height: 900 });
    await go('Invoices', 'Invoices');
    await page.locator('.invoice-list a', { hasText: 'INV-0001' }).click();
    await page.locator('.paper a', { hasText: 'https://pay.example/inv-1' }).waitFor();
    const stops = await tabStops();
    unringed.push(...stops.filter((s) => !s.ring).map((s) => `invoice at ${width}: ${s.what}`));
    const main = stops.filter((s) => s.inMain);
    const link = main.findIndex((s) => s.paper);
    assert.ok(link >= 0, `the pay link is reached at ${width}`);
    assert.ok(main.some((s) => s.panel));
    if (width === 1000) {
      // One column: the panel is drawn above the paper, so Tab reaches all of it first, and no stop
      // lies wholly above the one before it.
      assert.deepEqual(main.slice(link).filter((s) => s.panel).map((s) => s.what), []);
      const upward = main.slice(1).filter((s, i) => s.bottom <= main[i].top).map((s) => s.what);
      assert.deepEqual(upward, []);
    }
  }
  assert.deepEqual(unringed, []);
  assert.deepEqual(problems, []);
});

test('no element of the pages is given an inline custom property', async () => {
  await page.setViewportSize({ width: 1280, height: 800 });
  await go('Timesheet', 'Timesheet');
  for (const name of ['Day', 'Week', 'Calendar']) await mode(name);
  await page.locator('.cw-block').first().waitFor();
  await go('Clients', 'Clients');
  await page.getByText(CLIENT).first().waitFor();
  await go('Invoices', 'Invoices');
  await page.locator('.page-head button', { hasText: 'New invoice' }).click();
  await page.locator('.paper').waitFor();
  await go('Reports', 'Reports');
  await page.locator('.chart .bar').first().waitFor();
  await go('Settings', 'Settings');
  await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: 'Invoices and email', exact: true }).click();
  await page.locator('.swatch').first().waitFor();
  const found = await page.evaluate(() => window.inlineCustomProperties);
  // The watch itself ran: the pages did give inline styles, only never a custom property.
  assert.ok(await page.evaluate(() => document.querySelectorAll('.swatch[style]').length > 0));
  assert.deepEqual([...new Set(found)], []);
});


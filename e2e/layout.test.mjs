// Every screen whole at the window widths people use, on the built page in headless Chromium
// with long names and notes in the data: no page scrolls sideways, no text is cut through (the
// day tabs, the calendar's blocks, the chart's labels, the lists, the paper's dates, the
// builder's client), the lists keep their amounts, states and actions in view, every section
// and tab is in reach of the pointer, a button under a resting pointer stays still, every
// button and field of the dialogs has the name its visible text or label gives, and every stop of
// the keyboard shows the focus ring in an order that follows what is drawn.
// TOLVAR_SHOTS=<folder> keeps a screenshot of each page at each width.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { openSeededPage, seed } from './timesheet-page.mjs';
import { NOW, CLIENT, PROJECT, TASK, GERMAN, GERMAN_TASK, data } from './long-data.mjs';

const WIDTHS = [1000, 1240, 1600];
const shots = process.env.TOLVAR_SHOTS;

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

/** A list page, on its tab `tabName` when given, once its table has rows. */
async function openList(entryTitle, title, tabName) {
  await go(entryTitle, title);
  // The tab is chosen each time: a page already open keeps the tab it was on.
  if (tabName) await page.getByRole('tab', { name: new RegExp(`^${tabName}`) }).click();
  await page.locator('main#content .tbl tbody tr td:not(.empty)').first().waitFor();
}

/** The page of INV-0002, the German client's invoice that is sent and partly paid. */
async function openInvoice() {
  await openList('Invoices', 'Invoices', 'All invoices');
  await page.locator('.invoice-list a', { hasText: 'INV-0002' }).click();
  await heading().filter({ hasText: 'INV-0002' }).waitFor();
  await page.locator('.inv-history > *').first().waitFor();
}

/** Two frames: a resize is laid out, and what the page measures after it is drawn. */
const frames = () => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));

/**
 * The elements under `selector` that are not in reach of the pointer: displayed, yet outside the
 * window or the content area, or under something else at their centre.
 */
function outOfReach(selector) {
  return page.$$eval(selector, (list) =>
    list
      .filter((el) => el.getClientRects().length > 0)
      .flatMap((el) => {
        const box = el.getBoundingClientRect();
        const area = document.querySelector('main#content').getBoundingClientRect();
        const name = (el.getAttribute('aria-label') ?? el.textContent).trim().slice(0, 30);
        if (box.left < Math.max(0, area.left) - 0.5 || box.right > Math.min(innerWidth, area.right) + 0.5) return [`${name} is outside the content area`];
        const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        return hit && (el === hit || el.contains(hit)) ? [] : [`${name} is under ${hit?.className || hit?.tagName}`];
      }),
  );
}

/** How far the page and its content area scroll sideways, once laid out at `width`. */
async function sideways(width) {
  await page.setViewportSize({ width, height: 800 });
  await frames();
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
    ['expenses', () => openList('Expenses', 'Expenses')],
    ['estimates', () => openList('Estimates', 'Estimates')],
    ['invoices-uninvoiced', () => openList('Invoices', 'Invoices', 'Uninvoiced')],
    ['invoices-recurring', () => openList('Invoices', 'Invoices', 'Recurring')],
    ['invoice-page', openInvoice],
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
function cutLines(selector, { across = true, ellipsis = false } = {}) {
  return page.$$eval(selector, (roots, [across, ellipsis]) => {
    const cut = [];
    for (const root of roots) {
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let text = walker.nextNode(); text; text = walker.nextNode()) {
        if (!text.textContent.trim()) continue;
        let clip = { top: -Infinity, bottom: Infinity, left: -Infinity, right: Infinity };
        // The box of the nearest element that ends the text in an ellipsis: the text is drawn no wider.
        let ended = null;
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
          // With `ellipsis`, a line ended by an ellipsis at the side counts as shown.
          if (ellipsis && !ended && style.textOverflow === 'ellipsis') ended = { left: clip.left, right: clip.right };
        }
        if (!clip) continue;
        const range = document.createRange();
        range.selectNodeContents(text);
        for (const drawn of range.getClientRects()) {
          const line = ended
            ? { top: drawn.top, bottom: drawn.bottom, height: drawn.height, left: Math.max(drawn.left, ended.left), right: Math.min(drawn.right, ended.right) }
            : drawn;
          const inside = line.top >= clip.top - 0.5 && line.bottom <= clip.bottom + 0.5 &&
            (!across || (line.left >= clip.left - 0.5 && line.right <= clip.right + 0.5));
          const outside = line.bottom <= clip.top + 0.5 || line.top >= clip.bottom - 0.5 ||
            (across && (line.right <= clip.left + 0.5 || line.left >= clip.right - 0.5));
          if (!inside && !outside) cut.push(`${text.textContent.trim().slice(0, 30)} (${Math.round(line.height)} px line, ${Math.round(clip.bottom - clip.top)} px shown)`);
        }
      }
    }
    return cut;
  }, [across, ellipsis]);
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

/**
 * What keeps the list on the page from showing whole: its card scrolling sideways, a header of
 * `headers` hidden or outside the card, a row without a shown element for each of `shows`, or
 * one of those outside the card or under something else.
 */
function listFaults(headers, shows) {
  return page.evaluate(([headers, shows]) => {
    const card = document.querySelector('main#content .table-wrap');
    const inCard = (el) => {
      const box = el.getBoundingClientRect();
      const edge = card.getBoundingClientRect();
      return box.width > 0 && box.left >= edge.left - 0.5 && box.right <= edge.right + 0.5;
    };
    const faults = [];
    if (card.scrollWidth > card.clientWidth) faults.push(`the card scrolls ${card.scrollWidth - card.clientWidth} px`);
    for (const text of headers) {
      const th = [...card.querySelectorAll('th')].find((h) => h.textContent.trim() === text);
      if (!th || !inCard(th)) faults.push(`column ${text} is out of view`);
    }
    for (const [i, row] of [...card.querySelectorAll('tbody tr:not(.gap)')].entries()) {
      // Up or down to the row, never sideways: what the card would need to scroll to is out of view.
      const content = document.querySelector('main#content');
      content.scrollTop += row.getBoundingClientRect().top - innerHeight / 2;
      for (const selector of shows) {
        const shown = [...row.querySelectorAll(selector)].filter((el) => el.getClientRects().length > 0);
        if (shown.length === 0) faults.push(`row ${i + 1} shows no ${selector}`);
        for (const el of shown) {
          const box = el.getBoundingClientRect();
          const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
          if (!inCard(el) || !(el === hit || el.contains(hit))) faults.push(`row ${i + 1}: ${selector} is out of view`);
        }
      }
    }
    return faults;
  }, [headers, shows]);
}

test('the lists keep their amounts, states and actions in view, their long names wrapped whole', async () => {
  await page.setViewportSize({ width: 1280, height: 800 });
  const lists = [
    ['expenses', () => openList('Expenses', 'Expenses'), ['Date', 'Amount', 'Status'], ['td.r', '.pill', '.rel > button', 'button.link']],
    ['invoices', () => openList('Invoices', 'Invoices', 'All invoices'), ['Number', 'Client', 'Issued', 'Amount', 'Status'], ['td.r', '.pill']],
    ['uninvoiced', () => openList('Invoices', 'Invoices', 'Uninvoiced'), ['Client', 'Total'], ['td.r b', '.btn.primary']],
    ['recurring', () => openList('Invoices', 'Invoices', 'Recurring'), ['Next draft', 'Amount', 'Active', 'Sends itself'], ['td.r', '.sw', '[aria-label="Stop repeating"]']],
    // The accepted estimate's menu beside "Turn into invoice", the draft's beside "Send by email".
    // Where narrow, the state stands under the amount.
    ['estimates', () => openList('Estimates', 'Estimates'), ['Number', 'Amount'], ['td.r', '.pill', '.row-actions .btn', '.rel > button']],
  ];
  const found = [];
  for (const [name, open, headers, shows] of lists) {
    await open();
    for (const width of WIDTHS) {
      await page.setViewportSize({ width, height: 800 });
      const faults = await settle(async () => [...(await listFaults(headers, shows)), ...(await cutLines('main#content .tbl', { ellipsis: true }))]);
      found.push(...faults.map((f) => `${name} at ${width}: ${f}`));
      if (shots) await page.screenshot({ path: join(shots, `list-${name}-${width}.png`) });
    }
  }
  assert.deepEqual(found, []);
  // The folded second lines say what the hidden columns said.
  await page.setViewportSize({ width: 1000, height: 800 });
  await openList('Invoices', 'Invoices', 'All invoices');
  const row = page.locator('.invoice-list tbody tr', { hasText: 'INV-0002' });
  assert.equal(await row.locator('.folded').innerText(), 'Due Dec 6, 2026');
  await openList('Estimates', 'Estimates');
  const estimate = page.locator('tbody tr', { hasText: 'EST-0001' });
  await estimate.locator('.rel > button').click();
  assert.deepEqual(await outOfReach('[role="menu"] [role="menuitem"]'), []);
  await page.keyboard.press('Escape');
});

test('the week grid scrolls its days between the names and the totals, and draws its days off with it', async () => {
  await page.setViewportSize({ width: 1000, height: 800 });
  await go('Timesheet', 'Timesheet');
  await mode('Day');
  // Whether the day off's label is there when the grid first appears.
  await page.evaluate(() => {
    window.firstGrid = new Promise((done) => {
      const seen = new MutationObserver(() => {
        const grid = document.querySelector('table.week');
        if (!grid) return;
        seen.disconnect();
        done(grid.querySelector('thead .cw-off')?.textContent ?? null);
      });
      seen.observe(document.body, { childList: true, subtree: true });
    });
  });
  await mode('Week');
  assert.equal(await page.evaluate(() => window.firstGrid), 'Holiday');
  for (const width of WIDTHS) {
    await page.setViewportSize({ width, height: 800 });
    await frames();
    for (const end of ['start', 'end']) {
      await page.$eval('main#content .table-wrap', (wrap, end) => (wrap.scrollLeft = end === 'start' ? 0 : wrap.scrollWidth), end);
      await frames();
      const hidden = await outOfReach('.week thead th:first-child, .week thead th:last-child, .week tbody td:first-child .dotname, .week tfoot td:last-child');
      assert.deepEqual(hidden, [], `at ${width} px, scrolled to the ${end}`);
    }
  }
  const scrolls = await page.$eval('main#content .table-wrap', (wrap) => wrap.scrollWidth > wrap.clientWidth);
  assert.equal(scrolls, false, 'the whole week shows at 1600 px');
});

test('texts stay whole: calendar words, the paper\'s dates, the builder\'s client and its uninvoiced figure', async () => {
  await go('Timesheet', 'Timesheet');
  await mode('Calendar');
  await page.getByRole('button', { name: 'Next', exact: true }).click();
  await page.locator('.cw-block', { hasText: GERMAN_TASK }).waitFor();
  for (const width of WIDTHS) {
    await page.setViewportSize({ width, height: 800 });
    assert.deepEqual(await settle(() => cutLines('.cw-block', { ellipsis: true })), [], `calendar at ${width} px`);
  }
  await page.getByRole('button', { name: 'Previous', exact: true }).click();
  // Each line of the paper's right column (number, dates, terms) is one line of text.
  const splitDates = () =>
    page.$$eval('.paper .meta .r > div', (lines) =>
      lines.flatMap((line) => {
        const range = document.createRange();
        range.selectNodeContents(line);
        // Texts of different sizes on one line overlap in height; a second line starts below the first.
        const rects = [...range.getClientRects()];
        return rects.some((a) => rects.some((b) => a.top >= b.bottom - 0.5)) ? [line.textContent.trim()] : [];
      }),
    );
  await openInvoice();
  for (const width of WIDTHS) {
    await page.setViewportSize({ width, height: 800 });
    assert.deepEqual(await settle(splitDates), [], `invoice page at ${width} px`);
  }
  await openList('Invoices', 'Invoices', 'All invoices');
  await page.locator('.page-head button', { hasText: 'New invoice' }).click();
  await heading().filter({ hasText: 'New invoice' }).waitFor();
  await page.locator('.whole-choice select').selectOption('2');
  await page.locator('.paper b', { hasText: GERMAN }).waitFor();
  for (const width of WIDTHS) {
    await page.setViewportSize({ width, height: 800 });
    assert.deepEqual(await settle(splitDates), [], `builder's preview at ${width} px`);
    // The choice is drawn whole inside the select's box, with the client's figure.
    const choice = await settle(() =>
      page.$eval('.whole-choice', (wrap) => {
        const [select, shown] = wrap.children;
        const box = select.getBoundingClientRect();
        const range = document.createRange();
        range.selectNodeContents(shown);
        const lines = [...range.getClientRects()];
        const outside = lines.filter((r) => r.left < box.left || r.right > box.right || r.top < box.top || r.bottom > box.bottom);
        return outside.length > 0 ? [`${outside.length} of ${lines.length} lines outside the select`] : [];
      }),
    );
    assert.deepEqual(choice, [], `builder at ${width} px`);
  }
  assert.match(await page.locator('.whole-choice > span').textContent(), new RegExp(`^${GERMAN} · \\$[\\d,]+\\.\\d\\d uninvoiced$`));
  assert.deepEqual(await cutLines('.whole-choice'), []);
  // The changed client is left unsaved.
  await page.click('.nav[title="Invoices"]');
  await page.getByRole('button', { name: 'Leave', exact: true }).click();
  await heading().filter({ hasText: 'Invoices' }).waitFor();
});

test('the invoice page and Settings line up at 1600 px, and every section and tab is in reach at 1000', async () => {
  await page.setViewportSize({ width: 1600, height: 900 });
  await openInvoice();
  const edges = await page.evaluate(() => {
    const box = (s) => document.querySelector(s).getBoundingClientRect();
    return {
      headLeft: Math.round(box('.page-head .icon-btn').left - box('.paper').left),
      pillRight: Math.round(box('.page-head .pill').right - box('.side-panel').right),
      gap: Math.round(box('.side-panel').left - box('.paper').right),
    };
  });
  assert.deepEqual(edges, { headLeft: 0, pillRight: 0, gap: 22 });
  await go('Settings', 'Settings');
  await page.locator('.settings-nav').waitFor();
  const titleLeft = await page.evaluate(() => document.querySelector('main#content h1').getBoundingClientRect().left - document.querySelector('.settings-nav').getBoundingClientRect().left);
  assert.equal(Math.round(titleLeft), 0);

  await page.setViewportSize({ width: 1000, height: 800 });
  assert.deepEqual(await settle(() => outOfReach('.settings-nav .snav')), []);
  assert.equal(await page.locator('.settings-nav .snav').count(), 8);
  await go('Reports', 'Reports');
  assert.deepEqual(await settle(() => outOfReach('.reports > .tabs [role="tab"]')), []);
});

test('smaller things: contact rows, history dates, the builder\'s buttons, a column card\'s button, toasts', async () => {
  await page.setViewportSize({ width: 1000, height: 800 });
  // The client dialog's contact: the role's words and the e-mail address show whole.
  await go('Clients', 'Clients');
  await page.getByRole('button', { name: `More actions for ${GERMAN}` }).click();
  await page.getByRole('menuitem', { name: 'Edit client' }).click();
  const contact = page.locator('.contact-row').first();
  await contact.waitFor();
  const fits = await contact.evaluate((row) => {
    const email = row.querySelector('input[type="email"]');
    const role = row.querySelector('select');
    const probe = document.createElement('span');
    probe.style.font = getComputedStyle(role).font;
    probe.textContent = [...role.options].map((o) => o.text).sort((a, b) => b.length - a.length)[0];
    document.body.append(probe);
    const words = probe.getBoundingClientRect().width;
    probe.remove();
    const style = getComputedStyle(role);
    const room = role.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    return { email: email.scrollWidth <= email.clientWidth, role: words <= room };
  });
  assert.deepEqual(fits, { email: true, role: true });
  await page.keyboard.press('Escape');

  // History and payments: each date on its text's line.
  await openInvoice();
  const lowered = await page.$$eval('.inv-history > *, .inv-payments > *', (rows) =>
    rows.flatMap((row) => {
      const [date, text] = [row.querySelector('.when'), row.querySelector('.when + *')];
      const bottom = (el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        return range.getClientRects()[0].bottom;
      };
      return Math.abs(bottom(date) - bottom(text)) > 0.5 ? [`${date.textContent} ${bottom(date) - bottom(text)} px`] : [];
    }),
  );
  assert.deepEqual(lowered, []);
  assert.equal(await page.locator('.inv-history > *, .inv-payments > *').count(), 2);

  // The builder's two buttons on one centre line.
  await openList('Invoices', 'Invoices', 'All invoices');
  await page.locator('.page-head button', { hasText: 'New invoice' }).click();
  const create = page.getByRole('button', { name: 'Create invoice', exact: true });
  const send = page.getByRole('button', { name: 'Create and send by email' });
  await create.scrollIntoViewIfNeeded();
  const [a, b] = [await create.boundingBox(), await send.boundingBox()];
  assert.equal(Math.round(a.y + a.height / 2), Math.round(b.y + b.height / 2));

  // A button in a card of one column takes its own width (the backup card's "Restore a backup…").
  await go('Settings', 'Settings');
  await page.locator('.snav', { hasText: 'Your data' }).click();
  await page.locator('.settings-cards .card.pref.col').waitFor();
  const widths = await page.$eval('.settings-cards .card.pref.col', (card) => {
    const button = document.createElement('button');
    button.className = 'btn sm';
    button.textContent = 'Restore a backup…';
    card.append(button);
    const shown = { button: button.getBoundingClientRect().width, card: card.clientWidth };
    button.remove();
    return shown;
  });
  assert.ok(widths.button < widths.card / 2, JSON.stringify(widths));

  // A toast covers no main button: saving the business details in a window whose bottom right
  // corner is that button.
  await page.locator('.snav', { hasText: 'Your business' }).click();
  const save = page.getByRole('button', { name: 'Save business details' });
  for (const width of [1000, 1600]) {
    await page.setViewportSize({ width, height: 800 });
    await frames();
    const bottom = await save.evaluate((el) => el.getBoundingClientRect().bottom);
    await page.setViewportSize({ width, height: Math.ceil(bottom) + 24 });
    await frames();
    await save.click();
    const toast = page.locator('.toast', { hasText: 'Business details saved' }).last();
    await toast.waitFor();
    const covered = await page.$$eval('.btn.primary', (buttons) => {
      const toasts = [...document.querySelectorAll('.toast')].map((t) => t.getBoundingClientRect());
      return buttons
        .map((b) => [b.textContent.trim(), b.getBoundingClientRect()])
        .filter(([, r]) => r.width > 0 && toasts.some((t) => t.left < r.right && t.right > r.left && t.top < r.bottom && t.bottom > r.top))
        .map(([text]) => text);
    });
    assert.deepEqual(covered, [], `at ${width} px`);
    await toast.getByRole('button', { name: 'Dismiss' }).click();
  }
  assert.deepEqual(problems, []);
});

test('a button under a resting pointer on its lower edge stays lifted', async () => {
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.emulateMedia({ reducedMotion: 'no-preference' });
  try {
    await go('Timesheet', 'Timesheet');
    await mode('Day');
    const button = page.locator('.page-head button', { hasText: 'Track time' });
    await button.waitFor();
    // The page slides in as it opens: measured mid-way, the lower edge is a few pixels below where
    // the button comes to rest, and the pointer would end up under it.
    await page.evaluate(() => Promise.all(
      document.querySelector('main#content').getAnimations({ subtree: true })
        .filter((a) => a.effect.getComputedTiming().iterations !== Infinity)
        .map((a) => a.finished.catch(() => {})),
    ));
    const box = await button.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height - 0.5);
    // The pointer's hover can reach the button a few frames after the move on a busy page; what
    // counts is that it stays there. Five seconds without it is a fault of its own.
    const hovered = await button.evaluate((el) => new Promise((done) => {
      const end = performance.now() + 5000;
      const look = () => (el.matches(':hover') ? done(true) : performance.now() > end ? done(false) : requestAnimationFrame(look));
      look();
    }));
    assert.ok(hovered, `the pointer at the lower edge of ${JSON.stringify(box)} never hovered the button`);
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
    assert.deepEqual(changes, { count: 0, hovered: true });
  } finally {
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.mouse.move(0, 0);
  }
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

test("a form's text areas and a line's description are as tall as their rows make them, though their size is set apart from their text", async () => {
  await page.setViewportSize({ width: 1280, height: 800 });
  const seen = [];
  const measure = async () =>
    seen.push(...(await page.$$eval('.field > textarea, .line-row > textarea', (areas) =>
      areas.map((area) => {
        const kept = area.getBoundingClientRect().height;
        const contain = getComputedStyle(area).contain;
        // What the rows alone give, with nothing of the containment.
        area.style.contain = 'none';
        area.style.height = 'auto';
        const rows = area.getBoundingClientRect().height;
        area.style.removeProperty('contain');
        area.style.removeProperty('height');
        return { label: area.getAttribute('aria-label'), rows: area.rows, off: Math.round(Math.abs(kept - rows) * 100) / 100, contain };
      }))));
  await go('Settings', 'Settings');
  const sections = page.getByRole('navigation', { name: 'Settings sections' });
  for (const section of ['Your business', 'Invoices and email']) {
    await sections.getByRole('button', { name: section, exact: true }).click();
    await page.locator('.field > textarea').first().waitFor();
    await measure();
  }
  // A line's description grows from one row to three as its lines do.
  await go('Estimates', 'Estimates');
  await page.locator('.page-head button', { hasText: 'New estimate' }).click();
  const line = page.getByLabel('Line 1 description');
  for (const text of ['One line', 'Two\nlines', 'Three\nlines\nhere']) {
    await line.fill(text);
    await measure();
  }
  assert.deepEqual(
    seen.filter((area) => area.off > 0.1 || !area.contain.includes('size')),
    [],
    JSON.stringify(seen),
  );
  assert.deepEqual(seen.filter((area) => area.label === 'Line 1 description').map((area) => area.rows), [1, 2, 3]);
  assert.ok(seen.length >= 7, JSON.stringify(seen));
  // Away from the estimate typed into, its question answered.
  await page.click('.nav[title="Timesheet"]');
  await page.getByRole('button', { name: 'Leave' }).click();
  await heading().filter({ hasText: 'Timesheet' }).waitFor();
});

// The component kit in headless Chromium: focus moving into overlays and back, Escape reaching
// only the topmost overlay, Tab kept inside the top dialog, menu placement and closing, tab-list
// keys, inline-form focus, the sky, and styles set through the DOM under the page's style policy.
// The kit's own fixture page is bundled here with Vite's JS API and served on 127.0.0.1.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openFixtureBrowser, serveFixturePage } from './fixture-page.mjs';

// Same policy as the real page: the nonce switches 'unsafe-inline' off for style attributes.
const CSP = "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-fixture'; font-src 'self' data:; img-src 'self' data: blob:; script-src 'self'";

let fixture;
let origin;
let browser;
let page;
let errors;

before(async () => {
  fixture = await serveFixturePage({ entry: 'src/fixtures/kit/kit-fixture.tsx', name: 'kit', title: 'Kit fixture', csp: CSP });
  origin = fixture.origin;

  browser = await openFixtureBrowser('kit', { timezoneId: 'Europe/Oslo' });
  ({ page, errors } = browser);
});

after(async () => {
  await browser?.close();
  await fixture?.close();
});

async function openKit({ width = 1000, height = 700, reducedMotion = 'reduce' } = {}) {
  errors.length = 0;
  await page.setViewportSize({ width, height });
  await page.emulateMedia({ reducedMotion, colorScheme: 'light' });
  await page.goto(`${origin}/kit.html`);
  await page.waitForSelector('#fx');
}

const focused = () => page.evaluate(() => {
  const el = document.activeElement;
  return el?.id || el?.getAttribute('aria-label') || el?.textContent?.trim() || el?.tagName;
});
const count = (selector) => page.locator(selector).count();
// Overlays install their listeners in effects that run after the frame is drawn; each step
// waits for what those effects do (the focus moving in) before pressing keys.
const focusOn = (test) => page.waitForFunction(test);
async function openDialog() {
  await page.click('#open-dialog');
  await focusOn(() => document.activeElement?.id === 'd-name');
}
async function openMenu(selector) {
  await page.click(selector);
  await page.waitForSelector('[role="menu"]');
  if ((await count('[role="menuitem"]')) > 0) await focusOn(() => document.activeElement?.getAttribute('role') === 'menuitem');
  else await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 20))));
}
const log = () => page.evaluate(() => window.fixture.log.slice());
const box = (selector) => page.locator(selector).first().evaluate((el) => el.getBoundingClientRect().toJSON());

test('a dialog takes the focus, keeps Tab inside and gives the focus back', async () => {
  await openKit();
  await openDialog(); // the focus moves to the first input, select, text area or button
  // The portal's container is the body's last child.
  assert.ok(await page.evaluate(() => document.body.lastElementChild.querySelector('[role="dialog"]') !== null));

  const order = [];
  for (let i = 0; i < 8; i++) {
    await page.keyboard.press('Tab');
    order.push(await focused());
  }
  // The disabled Save at the end is skipped by the wrap-around.
  assert.deepEqual(order, ['d-currency', 'd-notes', 'Dialog actions', 'd-error', 'd-flag', 'd-cancel', 'd-name', 'd-currency']);
  await page.focus('#d-name');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), 'd-cancel');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'd-name');

  // Focus that left the box (a click on the scrim's edge, say) comes back in with Tab.
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'd-name');
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), 'd-cancel');

  // A click inside the box never closes; a click on the scrim itself does when nothing was typed.
  await page.click('.dialog h2');
  assert.equal(await count('[role="dialog"]'), 1);
  await page.mouse.click(5, 5);
  await page.waitForSelector('[role="dialog"]', { state: 'detached' });
  assert.deepEqual(await log(), ['dialog closed']);
  assert.equal(await focused(), 'open-dialog');
  assert.equal(await page.evaluate(() => document.body.lastElementChild.id), 'app', 'the portal is gone');
  assert.deepEqual(errors, []);
});

test('a Tab back to the field typed in focuses it once laid out anew, its text all selected as Tab does', async () => {
  await openKit();
  await openDialog();
  const remove = await page.evaluateHandle(() => window.fixture.installFieldRenewal());
  const selection = () => page.evaluate(() => {
    const el = document.activeElement;
    return [el.id, el.selectionStart, el.selectionEnd, el.value.length];
  });
  await page.keyboard.type('Keyboard Client');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'd-currency');
  await page.keyboard.press('Shift+Tab');
  await focusOn(() => document.activeElement?.id === 'd-name');
  assert.deepEqual(await selection(), ['d-name', 0, 15, 15]);

  // The dialog's wrap comes round to it the same way, and the trap does not move the taken Tab on.
  await page.keyboard.press('End');
  await page.keyboard.type(' Ltd');
  await page.focus('#d-cancel');
  await page.keyboard.press('Tab');
  await focusOn(() => document.activeElement?.id === 'd-name');
  assert.deepEqual(await selection(), ['d-name', 0, 19, 19]);
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'd-currency');

  await remove.evaluate((off) => off());
  assert.deepEqual(errors, []);
});

test('Escape closes at once when nothing was typed, and asks before throwing typing away', async () => {
  await openKit();
  await openDialog();
  await page.keyboard.press('Escape');
  assert.equal(await count('[role="dialog"]'), 0);
  assert.equal(await focused(), 'open-dialog');

  await openDialog();
  await page.keyboard.type('A');
  const question = '[role="dialog"][aria-label="Discard your changes?"]';
  const stillOpen = async (how) => {
    assert.equal(await count(question), 0, `${how}: the question is gone`);
    assert.equal(await count('[role="dialog"][aria-label="Edit client"]'), 1, `${how}: the dialog stays`);
    assert.equal(await page.inputValue('#d-name'), 'A', `${how}: the text stays`);
  };

  await page.keyboard.press('Escape');
  await page.waitForSelector(question);
  assert.equal(await page.locator(`${question} p`).textContent(), 'What you typed in this window will be lost.');
  assert.deepEqual(await page.locator(`${question} .dfoot button`).allTextContents(), ['Keep editing', 'Discard']);
  await focusOn(() => document.activeElement?.textContent === 'Keep editing');
  // With the question open, Tab cycles inside the question only.
  const cycle = [];
  for (let i = 0; i < 3; i++) {
    await page.keyboard.press('Tab');
    cycle.push(await focused());
  }
  assert.deepEqual(cycle, ['Discard', 'Keep editing', 'Discard']);
  // Escape reaches only the question, which answers "Keep editing".
  await page.keyboard.press('Escape');
  await stillOpen('Escape on the question');
  assert.equal(await focused(), 'd-name', 'the question gives the focus back');

  await page.keyboard.press('Escape');
  await page.click(`${question} .dfoot button:text-is("Keep editing")`);
  await stillOpen('Keep editing');

  await page.keyboard.press('Escape');
  await page.waitForSelector(question);
  await page.mouse.click(5, 5); // the question's own scrim stands on top
  await stillOpen("the question's scrim");

  await page.keyboard.press('Escape');
  await page.click(`${question} .dfoot button:text-is("Discard")`);
  await page.waitForSelector('[role="dialog"]', { state: 'detached' });
  assert.deepEqual(await log(), ['dialog closed', 'dialog closed'], 'the first Escape, then Discard');
  assert.equal(await focused(), 'open-dialog');

  // The footer's own Cancel closes without asking, even after typing.
  await openDialog();
  await page.keyboard.type('B');
  await page.click('#d-cancel');
  assert.equal(await count('[role="dialog"]'), 0);
  assert.deepEqual(errors, []);
});

test('a menu opened inside a dialog takes Escape before the dialog', async () => {
  await openKit();
  await openDialog();
  await openMenu('[aria-label="Dialog actions"]');
  assert.equal(await focused(), 'Edit');
  await page.keyboard.press('Escape');
  assert.equal(await count('[role="menu"]'), 0);
  assert.equal(await count('[role="dialog"]'), 1, 'the dialog stays open');
  assert.equal(await focused(), 'Dialog actions');
  await page.keyboard.press('Escape');
  assert.equal(await count('[role="dialog"]'), 0);
});

test('an error line that shows up below the fold is scrolled into view once', async () => {
  await openKit();
  await openDialog();
  const scrollTop = () => page.$eval('.dbody', (el) => el.scrollTop);
  const inView = (id) =>
    page.waitForFunction((id) => {
      const body = document.querySelector('.dbody').getBoundingClientRect();
      const err = document.getElementById(id)?.getBoundingClientRect();
      return !!err && err.top >= body.top && err.bottom <= body.bottom + 1;
    }, id);

  await page.click('#d-error');
  await inView('d-err-1');
  assert.ok((await scrollTop()) > 500);

  // Re-rendering the same error element (its class changes) does not scroll again.
  await page.$eval('.dbody', (el) => { el.scrollTop = 0; });
  await page.click('#d-flag');
  await page.waitForSelector('#d-err-1.shown');
  await page.waitForTimeout(600);
  assert.equal(await scrollTop(), 0);

  // A new error element does.
  await page.click('#d-error');
  await inView('d-err-2');
});

test('a more-actions menu opens where there is room and closes when it should', async () => {
  await openKit({ width: 1000, height: 700 });
  const trigger = (label) => `.rel > button[aria-label="${label}"]`;

  // 168 px left below the trigger and more above: upward, right edges lined up.
  await openMenu(trigger('Low'));
  const low = await box(trigger('Low'));
  let menu = await box('[role="menu"]');
  assert.equal(menu.bottom, low.top - 4);
  assert.equal(menu.right, low.right);
  await page.keyboard.press('Escape');

  // Room below: downward.
  await openMenu(trigger('More'));
  const more = await box(trigger('More'));
  menu = await box('[role="menu"]');
  assert.equal(menu.top, more.bottom + 4);
  assert.equal(menu.right, more.right);
  assert.equal(await page.getAttribute(trigger('More'), 'aria-expanded'), 'true');

  // Hidden items give nothing, "sep" a line; the arrows wrap around.
  assert.deepEqual(await page.locator('[role="menuitem"]').allTextContents(), ['Edit', 'Duplicate', 'Delete']);
  assert.equal(await count('[role="menu"] hr'), 1);
  const moves = [];
  for (const key of ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowUp', 'ArrowUp']) {
    await page.keyboard.press(key);
    moves.push(await focused());
  }
  assert.deepEqual(moves, ['Duplicate', 'Delete', 'Edit', 'Delete', 'Duplicate']);

  // Escape closes and gives the focus to the trigger.
  await page.keyboard.press('Escape');
  assert.equal(await count('[role="menu"]'), 0);
  assert.equal(await focused(), 'More');
  assert.equal(await page.getAttribute(trigger('More'), 'aria-expanded'), 'false');

  // An item closes the menu, then runs.
  await openMenu(trigger('More'));
  await page.click('[role="menuitem"] >> text=Delete');
  assert.equal(await count('[role="menu"]'), 0);
  assert.deepEqual(await log(), ['delete']);

  // The trigger flips the menu; a press outside closes it.
  await openMenu(trigger('More'));
  await page.click(trigger('More'));
  assert.equal(await count('[role="menu"]'), 0);
  await openMenu(trigger('More'));
  await page.mouse.click(600, 20);
  assert.equal(await count('[role="menu"]'), 0);

  // Tab inside the pop-up closes it.
  await openMenu(trigger('More'));
  await page.keyboard.press('Tab');
  assert.equal(await count('[role="menu"]'), 0);

  // All items hidden: it opens empty and ArrowDown does nothing.
  await openMenu(trigger('Nothing to do'));
  assert.equal(await count('[role="menu"]'), 1);
  assert.equal(await count('[role="menuitem"]'), 0);
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(), 'Nothing to do');
  await page.keyboard.press('Escape');

  // Scrolling the table that holds it closes it; scrolling inside the pop-up does not.
  await openMenu(trigger('In table'));
  await page.$eval('#table', (el) => { el.scrollTop = 60; });
  await page.waitForSelector('[role="menu"]', { state: 'detached' });
  await openMenu(trigger('Long'));
  await page.$eval('[role="menu"]', (el) => { el.scrollTop = 60; });
  await page.waitForFunction(() => document.querySelector('[role="menu"]')?.scrollTop === 60);
  await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
  assert.equal(await count('[role="menu"]'), 1);
  // A window resize closes it.
  await page.setViewportSize({ width: 990, height: 700 });
  await page.waitForSelector('[role="menu"]', { state: 'detached' });
  assert.deepEqual(errors, []);
});

test('tab lists move with the arrow keys, Home and End, skipping disabled tabs', async () => {
  await openKit();
  const selected = () => page.locator('#tabs [aria-selected="true"]').textContent();
  await page.focus('#tabs [role="tab"] >> nth=0');
  const seen = [];
  for (const key of ['ArrowRight', 'ArrowRight', 'End', 'Home', 'ArrowLeft']) {
    await page.keyboard.press(key);
    seen.push([await focused(), await selected()]);
  }
  assert.deepEqual(seen, [['All', 'All'], ['Active', 'Active'], ['All', 'All'], ['Active', 'Active'], ['All', 'All']]);
  // A key on an element that is not a tab is left alone.
  await page.fill('#plain-input', 'abc');
  await page.keyboard.press('Home');
  assert.equal(await page.$eval('#plain-input', (el) => el.selectionStart), 0);
  assert.equal(await selected(), 'All');
  assert.equal(await focused(), 'plain-input');
});

test('an inline form takes the focus and gives it back, also to a re-rendered button', async () => {
  await openKit();
  await page.click('#rate-edit-0');
  await focusOn(() => document.activeElement?.id === 'rate-auto'); // the autofocus field comes first
  await page.click('#rate-cancel');
  assert.equal(await focused(), 'rate-edit-0');

  // Saving re-renders the row with a new copy of its button.
  await page.click('#rate-edit-0');
  await focusOn(() => document.activeElement?.id === 'rate-auto');
  await page.click('#rate-save');
  await page.waitForSelector('#rate-edit-1');
  await page.waitForFunction(() => document.activeElement?.id === 'rate-edit-1');
});

test('styles set through the DOM hold under the style policy, and the ripple follows the motion setting', async () => {
  await openKit({ reducedMotion: 'no-preference' });
  const css = (selector, prop) => page.$eval(selector, (el, prop) => getComputedStyle(el).getPropertyValue(prop), prop);
  const track = await box('.meter >> nth=0');
  const bar = await box('.meter >> nth=0 >> i');
  assert.ok(Math.abs(bar.width - track.width * 0.45) < 1, `bar ${bar.width} of ${track.width}`);
  assert.equal((await box('.meter.over i')).width, (await box('.meter.over')).width);
  assert.equal(await css('.meter.warn i', 'background-color'), 'rgb(124, 58, 237)');
  assert.equal(await css('.dotname .dot', 'background-color'), 'rgb(225, 29, 72)');
  // The logo paints from the theme's tokens through its presentation attributes.
  const accent = await page.evaluate(() => {
    const probe = document.createElement('i');
    probe.style.color = 'var(--accent)';
    document.body.append(probe);
    const c = getComputedStyle(probe).color;
    probe.remove();
    return c;
  });
  assert.equal(await css('svg.logo rect', 'fill'), accent);
  assert.equal(await page.getAttribute('svg.logo path:nth-of-type(2)', 'stroke-opacity'), '0.35');

  // One ripple per press, centred on the pointer, each gone 550 ms after its press.
  const b = await box('#ripple-btn');
  await page.mouse.move(b.x + 10, b.y + 10);
  await page.mouse.down();
  await page.mouse.up();
  await page.mouse.down();
  await page.mouse.up();
  const ripples = await page.$$eval('#ripple-btn .ripple', (list) =>
    list.map((r) => ({ width: r.offsetWidth, height: r.offsetHeight, left: r.offsetLeft, top: r.offsetTop })));
  assert.equal(ripples.length, 2);
  const size = 2 * Math.max(b.width, b.height);
  const near = (a, e, what) => assert.ok(Math.abs(a - e) <= 1, `${what}: ${a}, expected ${e}`);
  near(ripples[0].width, size, 'ripple width');
  near(ripples[0].height, size, 'ripple height');
  near(ripples[0].left, 10 - size / 2, 'ripple left');
  near(ripples[0].top, 10 - size / 2, 'ripple top');
  await page.waitForFunction(() => document.querySelectorAll('#ripple-btn .ripple').length === 0);

  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.mouse.down();
  assert.equal(await count('#ripple-btn .ripple'), 0);
  await page.mouse.up();
  assert.deepEqual(errors, [], 'no style refused by the policy');
});

test('the Dusk sky draws the same picture on every load and follows its mode', async () => {
  const evening = new Date('2025-06-21T21:40:00+02:00');
  await page.clock.setFixedTime(evening);
  const picture = async () => {
    await openKit({ width: 640, height: 400 });
    await page.evaluate(() => window.fixture.applyTheme('dark'));
    await page.waitForFunction(() => document.documentElement.classList.contains('sky'));
    return page.$eval('.sky-backdrop canvas', (c) => ({ w: c.width, h: c.height, data: c.toDataURL() }));
  };
  const first = await picture();
  assert.equal(first.w, 640);
  assert.equal(first.h, 400);
  assert.ok(await page.evaluate(() => document.documentElement.classList.contains('sky')));
  const mist = await page.$eval('.sky-mist', (el) => [el.style.color, ...[...el.children].map((i) => i.style.opacity)]);
  assert.match(mist[0], /^rgb\(\d{1,3}, \d{1,3}, \d{1,3}\)$/);
  // The strips show the hour's mist at their depths: 1, 0.7 and 0.4 of it.
  const [top, middle, low] = mist.slice(1).map(Number);
  assert.ok(top >= 0 && top <= 1, `the mist ${top}`);
  if (top > 0) assert.deepEqual([middle, low].map((o) => Number((o / top).toFixed(2))), [0.7, 0.4]);
  assert.equal(await count('.sky-mist > i'), 3);
  const second = await picture();
  assert.equal(second.data, first.data, 'the same landscape, stars and light on a second load');

  await page.clock.setFixedTime(new Date('2025-06-21T13:00:00+02:00'));
  const noon = await picture();
  assert.notEqual(noon.data, first.data, 'the time of day changes the picture');

  // Still keeps the same canvas; plain takes the sky away.
  await page.$eval('.sky-backdrop canvas', (c) => { c.dataset.mark = 'kept'; });
  await page.evaluate(() => { window.fixture.backdropMode.value = 'still'; });
  await page.waitForSelector('.sky-backdrop.still canvas[data-mark="kept"]');
  await page.evaluate(() => { window.fixture.backdropMode.value = 'plain'; });
  await page.waitForSelector('.sky-backdrop', { state: 'detached' });
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('sky')), false);
  await page.evaluate(() => { window.fixture.backdropMode.value = 'moving'; });
  await page.waitForSelector('.sky-backdrop:not(.still)');
  await page.waitForFunction(() => document.documentElement.classList.contains('sky'));

  // Hidden pauses the mist; shown again it redraws at once.
  const setHidden = (hidden) =>
    page.evaluate((hidden) => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
  await setHidden(true);
  assert.ok(await page.evaluate(() => document.documentElement.classList.contains('sky-paused')));
  await page.$eval('.sky-backdrop canvas', (c) => c.getContext('2d').clearRect(0, 0, c.width, c.height));
  await setHidden(false);
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('sky-paused')), false);
  assert.equal(await page.$eval('.sky-backdrop canvas', (c) => c.toDataURL()), noon.data);

  // Leaving Dusk removes the sky and its classes.
  await page.evaluate(() => window.fixture.applyTheme('soft'));
  await page.waitForSelector('.sky-backdrop', { state: 'detached' });
  assert.equal(await page.evaluate(() => document.documentElement.className), 'soft');
  assert.deepEqual(errors, []);
});

// The one status writer: what reaches the speaker as the page's regions change, each text once.
test('the announcer hands each new status text to the speaker once, with its politeness', async () => {
  await openKit();
  const spoken = await page.evaluate(async () => {
    const { install, say, spoken } = window.kitAnnouncer;
    const frame = () => new Promise((r) => setTimeout(r, 0));
    const add = (html, to = document.body) => {
      const box = document.createElement('div');
      box.innerHTML = html;
      const el = box.firstElementChild;
      to.appendChild(el);
      return el;
    };
    // Already standing before the writer starts: not news.
    const toasts = add('<div role="status" aria-live="polite"></div>');
    add('<p role="status">Saved on this PC</p>');
    const stop = install();
    // A toast added inside the standing region: its title and body as two sentences, no button text.
    add('<div class="toast"><div><b>No mail program opened the draft</b><div>The PDF is saved in Invoices.</div></div><button>Show in folder</button><button aria-label="Dismiss"><svg></svg></button></div>', toasts);
    await frame();
    // The same title again in a new toast is said again; a removal says nothing.
    add('<div class="toast"><b>Invoice marked as sent</b></div>', toasts);
    add('<div class="toast"><b>Invoice marked as sent</b></div>', toasts);
    await frame();
    toasts.firstElementChild.remove();
    await frame();
    // A region drawn on its own; then its text changed in place; then set to the same text.
    const saved = add('<span role="status">Saved at 10:02</span>');
    await frame();
    saved.firstChild.data = 'Saved at 10:03';
    await frame();
    saved.firstChild.data = 'Saved at 10:03';
    await frame();
    // A whole new form: its status line is no news, its alert is.
    add('<form><label>Name <input></label><p role="status">Optional</p><div role="alert">Give the client a name.</div></form>');
    await frame();
    // The page's own region: said each time, even with the same text.
    say('Timer started on Website · Design');
    await frame();
    say('Timer started on Website · Design');
    await frame();
    stop();
    add('<div role="alert">After the end</div>');
    await frame();
    return spoken;
  });
  assert.deepEqual(spoken, [
    ['No mail program opened the draft. The PDF is saved in Invoices.', 'polite'],
    ['Invoice marked as sent', 'polite'],
    ['Invoice marked as sent', 'polite'],
    ['Saved at 10:02', 'polite'],
    ['Saved at 10:03', 'polite'],
    ['Give the client a name.', 'assertive'],
    ['Timer started on Website · Design', 'polite'],
    ['Timer started on Website · Design', 'polite'],
  ]);
  assert.deepEqual(errors, []);
});

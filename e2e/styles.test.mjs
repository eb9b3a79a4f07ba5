// The built style sheet in headless Chromium: the looks' tokens and surfaces, the breakpoints,
// reduced motion and transparency, printing, and every font the sheet names. A fixture page
// links the built sheet and is served, like the real page, under a style policy with a nonce,
// so nothing here may depend on style attributes written as markup.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, readdirSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { launchChromium } from './chromium.mjs';
import { serveFolder } from './fixture-page.mjs';

const webDir = fileURLToPath(new URL('../web/', import.meta.url));
const require = createRequire(join(webDir, 'package.json'));

const dist = process.env.TOLVAR_WEB_DIST ?? join(webDir, 'dist');
const assetsDir = join(dist, 'assets');

const FIXTURE = `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Style fixture</title>
<link rel="stylesheet" href="/assets/SHEET">
<link rel="stylesheet" href="/assets/PRINT">
</head>
<body>
<div id="app">
<div class="shell">
  <div class="sky-backdrop" aria-hidden="true"><canvas></canvas><div class="sky-mist"><i></i><i></i><i></i></div></div>
  <nav class="side" id="side">
    <div class="brand">
      <svg class="logo live" viewBox="0 0 24 24"><rect width="24" height="24" rx="6" fill="var(--accent)"/><path class="logo-glide" d="M7.5 12h3" stroke="var(--logo-coral)" stroke-width="2.1"/></svg>
      <span class="lbl">Tolvar</span>
      <button class="side-toggle" aria-label="Collapse sidebar">‹</button>
    </div>
    <button class="side-search"><span class="lbl">Search or jump to…</span><span class="kbd hide-n">Ctrl K</span></button>
    <button class="side-timer on" id="timer"><span class="pulse"></span><span class="lbl">0:12:04</span></button>
    <div class="nav-section">
      <div class="nav-group">Track</div>
      <button class="nav on" id="nav-on"><svg width="16" height="16"></svg><span class="lbl">Timesheet</span></button>
      <button class="nav"><svg width="16" height="16"></svg><span class="lbl">Clients</span><span class="badge num">4</span></button>
    </div>
  </nav>
  <main class="content" id="content">
    <div class="page-head" id="head"><h1 id="title">Reports and exports overview</h1><button class="btn">Export</button><button class="btn primary" id="primary">New report</button></div>
    <div class="stats"><div class="card stat" id="stat"><small>Hours</small><b>32:15</b></div><div class="card stat"><small>Billable</small><b>€1,240.00</b></div><div class="card stat"><small>Unbilled</small><b>€310.00</b></div><div class="card stat"><small>Clients</small><b>4</b></div></div>
    <div class="card" id="card">
      <div class="row"><span class="pill sent" id="pill-sent">Sent</span><span class="pill partial" id="pill-partial">Partly paid</span><span class="pill paid">Paid</span><span class="pill overdue">Overdue</span>
      <button class="btn danger">Delete</button><button class="sw on" id="sw" aria-label="On"></button>
      <div class="seg"><button class="on">Day</button><button>Week</button></div></div>
      <div class="tabs" role="tablist"><button class="tab on" role="tab">Active</button><button class="tab" role="tab">Archived</button></div>
      <label class="field"><span>Name</span><input id="input" value="Acme"><small>Shown on invoices</small></label>
      <select id="select"><option>EUR</option></select>
      <div class="chart"><div class="plot"><div class="bars"><div class="bar" id="bar1" tabindex="0"><i class="b" id="b1-b"></i><span class="tip" id="tip1">4 h</span></div><div class="bar" id="bar2"><i class="b" id="b2-b"></i><i class="n" id="b2-n"></i></div></div></div></div>
    </div>
    <div class="ts-wrap" id="ts-wrap"><div class="ts-layout cal-side"><div class="card ts-card" id="daylist"><div class="entries"><div class="entry running" id="running"><span class="dot"></span><div class="entry-main"><div class="entry-title">Website</div></div><button class="dur" id="dur">1:05</button></div></div></div><aside class="card cal-panel" id="calpanel">Calendar</aside></div></div>
    <div class="paper" id="paper"><div class="ph"><b class="title">INVOICE</b></div><p>Text Ѡ Ҁ</p></div>
  </main>
</div>
</div>
<div class="toasts" id="toasts"><div class="toast" id="toast"><div><b>Saved</b></div></div></div>
<div class="scrim" id="scrim" hidden><div class="dialog" id="dialog" role="dialog"><div class="dbody" id="dbody"><h2>Export</h2><p id="dtext">Text</p></div><div class="dfoot" id="dfoot"><button class="btn">Cancel</button><button class="btn primary">Export</button></div></div></div>
</body>
</html>`;

// The shell's policy: a nonce switches 'unsafe-inline' off, so inline style would be refused.
const CSP = "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-fixture'; font-src 'self' data:; img-src 'self' data: blob:; script-src 'self'";

let server;
let origin;
let context;
let profile;
let sheetName;
let sheetText;

before(async () => {
  assert.ok(existsSync(assetsDir), `${assetsDir} is missing: build the page first (cd web && npm run build)`);
  // The first frame's sheet, and printing's, which the page loads after its first frame.
  const sheets = readdirSync(assetsDir).filter((f) => f.endsWith('.css'));
  const print = sheets.filter((f) => f.startsWith('print-'));
  const first = sheets.filter((f) => !f.startsWith('print-'));
  assert.ok(first.length === 1 && print.length === 1, `the build should have the first sheet and printing's, found: ${sheets.join(', ') || 'none'}`);
  sheetName = first[0];
  sheetText = readFileSync(join(assetsDir, sheetName), 'utf8');

  server = await serveFolder({ dir: dist, pages: { '/fixture.html': FIXTURE.replace('SHEET', sheetName).replace('PRINT', print[0]) }, csp: CSP });
  origin = server.origin;

  profile = mkdtempSync(join(tmpdir(), 'tolvar-styles-'));
  // A new, empty profile folder: Playwright passes it to Chromium as --user-data-dir.
  context = await launchChromium(profile);
});

after(async () => {
  await context?.close();
  await server?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

const LOOKS = {
  'base light': { classes: [], theme: null, scheme: 'light' },
  'base dark': { classes: [], theme: null, scheme: 'dark' },
  Light: { classes: ['soft'], theme: 'light', scheme: 'dark' },
  Dark: { classes: ['soft', 'soft-dark'], theme: 'dark', scheme: 'light' },
  Dusk: { classes: ['dusk'], theme: 'dark', scheme: 'light' },
};

// Opening a page is slow in this Chromium, so one page is reused; a fresh navigation resets
// the root's classes. `own` gives a page of its own, for emulation that must not leak.
let shared;
let sharedErrors = [];

/** The fixture in a look; console errors (policy refusals among them) are collected. `before` runs ahead of the navigation. */
async function openFixture(look, { width = 1280, height = 900, reducedMotion = 'reduce', media = 'screen', own = false, before } = {}) {
  const { classes, theme, scheme } = LOOKS[look];
  let page = shared;
  let errors = [];
  if (own || !page) {
    page = await context.newPage();
    page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
    page.on('pageerror', (e) => errors.push(String(e)));
    if (!own) {
      shared = page;
      sharedErrors = errors;
    }
  }
  if (!own) {
    sharedErrors.length = 0;
    errors = sharedErrors;
  }
  await page.setViewportSize({ width, height });
  await page.emulateMedia({ media, colorScheme: scheme, reducedMotion, forcedColors: 'none' });
  await before?.(page);
  await page.goto(`${origin}/fixture.html`);
  await page.evaluate(({ classes, theme }) => {
    document.documentElement.classList.add(...classes);
    if (theme) document.documentElement.dataset.theme = theme;
  }, { classes, theme });
  return { page, errors, close: async () => { if (own) await page.close(); } };
}

const style = (page, selector, prop, pseudo = null) =>
  page.$eval(selector, (el, [prop, pseudo]) => getComputedStyle(el, pseudo).getPropertyValue(prop).trim(), [prop, pseudo]);
const token = (page, name) => page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);
const width = (page, selector) => page.$eval(selector, (el) => el.getBoundingClientRect().width);

function hex(rgb) {
  const m = rgb.match(/rgba?\((\d+), (\d+), (\d+)(?:, ([\d.]+))?\)/);
  assert.ok(m, `not a colour: ${rgb}`);
  const h = [m[1], m[2], m[3]].map((v) => Number(v).toString(16).padStart(2, '0')).join('');
  return m[4] === undefined ? `#${h}` : `#${h}${Math.round(Number(m[4]) * 255).toString(16).padStart(2, '0')}`;
}

test('each look has its tokens, palette and shapes', async () => {
  const cases = [
    // look, --win, --card, body text, primary button, sent pill text, button radius, card radius, scheme
    ['base light', '#eff1ec', '#fff', '#121815', '#1e8466', '#16705a', '8px', '14px', 'light'],
    ['base dark', '#191d1b', '#282c2a', '#eef3f0', '#7edcb8', '#8fe5c4', '8px', '14px', 'dark'],
    ['Light', '#e8ecf1', '#fff', '#1b1f27', '#1d2129', '#167656', '12px', '20px', 'light'],
    ['Dark', '#111419', '#1d2128', '#eef1f5', '#eef1f5', '#6fdab0', '12px', '20px', 'dark'],
    ['Dusk', '#0e1017', '#151820', '#f4f1ed', '#79dbb2', '#fdc4aa', '10px', '18px', 'dark'],
  ];
  for (const [look, win, card, fg, primary, sent, btnRadius, cardRadius, scheme] of cases) {
    const { page, errors, close } = await openFixture(look);
    try {
      assert.equal(await token(page, '--win'), win, `${look} --win`);
      assert.equal(await token(page, '--card'), card, `${look} --card`);
      assert.equal(hex(await style(page, 'body', 'background-color')), win, `${look} body`);
      assert.equal(hex(await style(page, 'body', 'color')), fg, `${look} text`);
      assert.equal(hex(await style(page, '#primary', 'background-color')), primary, `${look} primary button`);
      assert.equal(hex(await style(page, '#pill-sent', 'color')), sent, `${look} sent pill`);
      assert.equal(await style(page, '#primary', 'border-top-left-radius'), btnRadius, `${look} button radius`);
      assert.equal(await style(page, '#card', 'border-top-left-radius'), cardRadius, `${look} card radius`);
      assert.equal(await style(page, 'html', 'color-scheme'), scheme, `${look} colour scheme`);
      // The document preview is paper in every look.
      assert.equal(hex(await style(page, '#paper', 'background-color')), '#ffffff', `${look} paper`);
      assert.equal(hex(await style(page, '#paper', 'color')), '#24221f', `${look} paper text`);
      assert.equal(await width(page, '#paper') <= 560, true, `${look} paper width`);
      assert.deepEqual(errors, [], `${look}: console errors`);
    } finally {
      await close();
    }
  }
});

test('in Dusk a sent pill is warm like a partly paid one; in Light it is green', async () => {
  for (const [look, same] of [['Dusk', true], ['Light', false]]) {
    const { page, close } = await openFixture(look);
    try {
      const sent = await style(page, '#pill-sent', 'color');
      const partial = await style(page, '#pill-partial', 'color');
      assert.equal(sent === partial, same, look);
    } finally {
      await close();
    }
  }
});

test('the sidebar follows the window width and the collapse setting', async () => {
  const cases = [
    // look, window width, collapsed, sidebar width
    ['base light', 900, false, 58],
    ['base light', 901, false, 236],
    ['base light', 901, true, 58],
    ['Light', 900, false, 72],
    ['Light', 901, false, 224],
    ['Dark', 901, true, 72],
    ['Dusk', 900, false, 58],
  ];
  for (const [look, w, collapsed, expected] of cases) {
    const { page, close } = await openFixture(look, { width: w });
    try {
      if (collapsed) await page.$eval('#side', (el) => el.classList.add('collapsed'));
      assert.equal(await width(page, '#side'), expected, `${look} at ${w}${collapsed ? ', collapsed' : ''}`);
      const labelShown = await page.$eval('#nav-on .lbl', (el) => getComputedStyle(el).display !== 'none');
      assert.equal(labelShown, expected > 100, `${look} at ${w}: labels`);
    } finally {
      await close();
    }
  }
});

test('containers: the calendar panel beside the day list from 900 px, page titles on their own row', async () => {
  const { page, close } = await openFixture('base light', { width: 1400 });
  try {
    const beside = async (px) => {
      await page.$eval('#ts-wrap', (el, px) => el.style.setProperty('width', `${px}px`), px);
      const day = await page.$eval('#daylist', (el) => el.getBoundingClientRect());
      const cal = await page.$eval('#calpanel', (el) => el.getBoundingClientRect());
      return cal.left >= day.right && Math.abs(cal.top - day.top) < 1;
    };
    assert.equal(await beside(900), true, '900 px: beside');
    assert.equal(await beside(899), false, '899 px: below');
    assert.equal(await width(page, '#calpanel') <= 899, true);

    // The title shares its row with the actions in a wide content area and not under 820 px.
    const sameRow = () => page.evaluate(() => {
      const t = document.getElementById('title').getBoundingClientRect();
      const b = document.getElementById('primary').getBoundingClientRect();
      return b.top < t.bottom;
    });
    assert.equal(await sameRow(), true, 'wide content: one row');
    await page.setViewportSize({ width: 1000, height: 900 }); // content < 820 px
    assert.equal(await sameRow(), false, 'narrow content: the title takes its own row');
  } finally {
    await close();
  }
});

test('a dialog taller than the window keeps its footer in view and scrolls its body', async () => {
  const { page, close } = await openFixture('Light', { width: 800, height: 420 });
  try {
    await page.evaluate(() => {
      document.getElementById('scrim').hidden = false;
      document.getElementById('dtext').textContent = 'A long paragraph. '.repeat(200);
    });
    const foot = await page.$eval('#dfoot', (el) => el.getBoundingClientRect());
    assert.ok(foot.bottom <= 420 - 16 + 0.5, `footer bottom ${foot.bottom}`);
    const scrolls = await page.$eval('#dbody', (el) => el.scrollHeight > el.clientHeight && getComputedStyle(el).overflowY === 'auto');
    assert.equal(scrolls, true);
    // Toasts stand above the scrim and move to the top while it shows.
    const toast = await page.$eval('#toasts', (el) => ({ top: el.getBoundingClientRect().top, z: getComputedStyle(el).zIndex }));
    assert.equal(toast.top, 16);
    assert.ok(Number(toast.z) > Number(await style(page, '#scrim', 'z-index')));
  } finally {
    await close();
  }
});

test('motion runs normally and stops entirely under reduced motion', async () => {
  for (const reducedMotion of ['no-preference', 'reduce']) {
    const { page, close } = await openFixture('Light', { reducedMotion });
    try {
      await page.evaluate(() => { document.getElementById('scrim').hidden = false; });
      const reduced = reducedMotion === 'reduce';
      const dialogAnim = await style(page, '#dialog', 'animation-name');
      const toastAnim = await style(page, '#toast', 'animation-name');
      const btnTransition = await style(page, '#primary', 'transition-duration');
      const knobTransition = await style(page, '#sw', 'transition-duration', '::after');
      const pulse = await style(page, '.pulse', 'animation-name');
      const glide = await style(page, '.logo-glide', 'transform');
      if (reduced) {
        assert.equal(dialogAnim, 'none');
        assert.equal(toastAnim, 'none');
        assert.equal(pulse, 'none');
        assert.match(btnTransition, /^0s(, 0s)*$/);
        assert.match(knobTransition, /^0s(, 0s)*$/);
        assert.equal(glide, 'matrix(1, 0, 0, 1, 3, 0)');
      } else {
        assert.equal(dialogAnim, 'dialog-in');
        assert.equal(toastAnim, 'toast-in');
        assert.equal(pulse, 'pulse');
        assert.doesNotMatch(btnTransition, /^0s(, 0s)*$/);
        assert.match(knobTransition, /0\.18s/);
        // The running entry's pulse is not started again by input, and without a compositor it
        // blinks in steps rather than drawing every frame.
        assert.equal(await style(page, '.pulse', 'animation-timing-function'), 'ease-in-out');
        await page.evaluate(() => document.documentElement.classList.add('motion-again', 'no-compositing'));
        assert.equal(await style(page, '.pulse', 'animation-name'), 'pulse');
        assert.equal(await style(page, '.pulse', 'animation-timing-function'), 'steps(1)');
      }
    } finally {
      await close();
    }
  }
});

test('reduced transparency and forced colours leave no blur and solid surfaces', async () => {
  const modes = [
    ['reduced transparency', async (page) => {
      const cdp = await context.newCDPSession(page);
      await cdp.send('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-reduced-transparency', value: 'reduce' }] });
    }],
    ['forced colours', (page) => page.emulateMedia({ forcedColors: 'active' })],
  ];
  for (const look of ['base light', 'Light', 'Dusk']) {
    // Without either setting there is glass to take away where the look has it (the Light look's
    // dialogs and toasts are solid).
    const plain = await openFixture(look);
    try {
      if (look !== 'Light') assert.notEqual(await style(plain.page, '#dialog', 'backdrop-filter'), 'none', `${look}: dialogs are glass`);
    } finally {
      await plain.close();
    }
    for (const [mode, apply] of modes) {
      const { page, close } = await openFixture(look, { own: true });
      try {
        await apply(page);
        await page.evaluate(() => { document.getElementById('scrim').hidden = false; });
        const blurred = await page.evaluate(() => [...document.querySelectorAll('*')]
          .filter((el) => (getComputedStyle(el).backdropFilter || 'none') !== 'none')
          .map((el) => el.id || el.className));
        assert.deepEqual(blurred, [], `${look}, ${mode}: blurred elements`);
        if (mode === 'reduced transparency') {
          const card = await token(page, '--card');
          for (const sel of ['#card', '#toast', '#dialog']) {
            const bg = hex(await style(page, sel, 'background-color'));
            assert.equal(bg.length, 7, `${look}: ${sel} is solid (${bg})`);
          }
          assert.equal(hex(await style(page, '#card', 'background-color')), hex(await page.evaluate((c) => {
            const probe = document.createElement('i');
            probe.style.setProperty('color', c);
            document.body.append(probe);
            return getComputedStyle(probe).color;
          }, look === 'Dusk' ? '#151820' : card)), `${look}: cards take the card colour`);
        } else {
          assert.equal(await style(page, '.sky-backdrop', 'display'), 'none');
        }
      } finally {
        await close();
      }
    }
  }
});

// A blur of the window's still background changes nothing the eye sees, yet a compositing web
// view draws it again at every frame: only what floats over changing content blurs it.
test('only floating surfaces, and panels over the moving sky, blur what lies behind them', async () => {
  // Toasts are solid in every look: their text keeps its contrast over whatever lies under them.
  const rows = [
    ['base light', [], ['dialog']],
    ['Light', [], []],
    ['Dark', [], []],
    ['Dusk', [], ['dialog']],
    ['Dusk', ['sky'], ['side', 'stat', 'card stat', 'card stat', 'card stat', 'card', 'daylist', 'calpanel', 'dialog']],
  ];
  for (const [look, extra, expected] of rows) {
    const { page } = await openFixture(look);
    const blurred = await page.evaluate((c) => {
      if (c.length) document.documentElement.classList.add(...c);
      document.getElementById('scrim').hidden = false;
      return [...document.querySelectorAll('*')]
        .filter((el) => (getComputedStyle(el).backdropFilter || 'none') !== 'none')
        .map((el) => el.id || el.className);
    }, extra);
    assert.deepEqual(blurred, expected, [look, ...extra].join(' '));
  }
});

test('where the blur is not drawn, every glass surface takes the solid colour of its token', async () => {
  // A browser without backdrop filters, played by a sheet whose support test asks for a property
  // no browser has.
  const unsupported = sheetText.replace(/backdrop-filter:\s*blur\(1px\)/g, '-tolvar-none:blur(1px)');
  assert.ok(unsupported !== sheetText, 'the sheet tests whether backdrop filters are supported');
  const ways = [
    ['without compositing', { mark: 'no-compositing' }],
    ['without backdrop filters', {
      before: (page) => page.route(`**/assets/${sheetName}`, (route) => route.fulfill({ contentType: 'text/css', body: unsupported })),
      after: (page) => page.unroute(`**/assets/${sheetName}`),
    }],
  ];
  // Per element of the page: its backdrop filter, and the alpha (0-255) and colour of its background.
  const surfaces = (page) => page.evaluate(() => {
    document.getElementById('scrim').hidden = false;
    const ctx = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
    const rgba = (colour) => {
      ctx.clearRect(0, 0, 1, 1);
      ctx.fillStyle = colour;
      ctx.fillRect(0, 0, 1, 1);
      return [...ctx.getImageData(0, 0, 1, 1).data];
    };
    return {
      card: rgba(getComputedStyle(document.body).getPropertyValue('--card')),
      all: [...document.querySelectorAll('*')].map((el, i, list) => {
        const css = getComputedStyle(el);
        const outer = [];
        for (let up = el.parentElement; up; up = up.parentElement) outer.push(list.indexOf(up));
        return { name: el.id || el.className.baseVal || el.className, blur: css.backdropFilter || 'none', bg: rgba(css.backgroundColor), outer };
      }),
    };
  });
  for (const [look, extra] of [['base light', []], ['base dark', []], ['Light', []], ['Dark', []], ['Dusk', []], ['Dusk', ['sky']]]) {
    const label = [look, ...extra].join(' ');
    const plain = await openFixture(look);
    await plain.page.evaluate((c) => c.length && document.documentElement.classList.add(...c), extra);
    const glass = (await surfaces(plain.page)).all.map((s, i) => ({ ...s, i })).filter((s) => s.blur !== 'none');
    // The Light and Dark looks have no glass left to make solid.
    if (!['Light', 'Dark'].includes(look)) assert.ok(glass.some((s) => s.name === 'dialog'), `${label}: the dialog is glass to begin with`);
    for (const [way, { before, after, mark }] of ways) {
      const { page } = await openFixture(look, { before });
      try {
        await page.evaluate((c) => c.length && document.documentElement.classList.add(...c), [...extra, ...(mark ? [mark] : [])]);
        const { card, all } = await surfaces(page);
        assert.deepEqual(all.filter((s) => s.blur !== 'none').map((s) => s.name), [], `${label}, ${way}: nothing is blurred`);
        // Glass on glass (the timer on the sky's sidebar) may stay a tint: what shows through it is solid now.
        const solid = (i) => all[i].bg[3] === 255;
        for (const { i, name, outer } of glass) {
          assert.ok(solid(i) || outer.some((o) => glass.some((g) => g.i === o) && solid(o)), `${label}, ${way}: ${name} is solid (${all[i].bg})`);
        }
        assert.deepEqual(all.find((s) => s.name === 'toast').bg, card, `${label}, ${way}: the toast takes the card colour`);
      } finally {
        await after?.(page);
      }
    }
  }
});

test('printing is black on white in every look, without the frame', async () => {
  for (const look of ['Light', 'Dark', 'Dusk']) {
    const { page, close } = await openFixture(look, { media: 'print' });
    try {
      assert.equal(hex(await style(page, 'body', 'color')), '#111418', look);
      assert.equal(hex(await style(page, 'body', 'background-color')), '#ffffff', look);
      assert.equal(hex(await style(page, '#card', 'background-color')), '#ffffff', look);
      assert.equal(await style(page, '#card', 'backdrop-filter'), 'none', look);
      for (const sel of ['#side', '#head', '.tabs', '#toasts', '.seg']) {
        assert.equal(await style(page, sel, 'display'), 'none', `${look}: ${sel} hidden`);
      }
      assert.equal(await style(page, 'html', 'color-scheme'), 'light');
      assert.equal(await style(page, '#content', 'overflow-y'), 'visible');
    } finally {
      await close();
    }
  }
});

test('chart bars: one series rounds its bar, two round only the upper part; tooltips show on focus', async () => {
  const { page, close } = await openFixture('base light');
  try {
    assert.equal(await style(page, '#b1-b', 'border-top-left-radius'), '4px');
    assert.equal(await style(page, '#b2-b', 'border-top-left-radius'), '0px');
    assert.equal(await style(page, '#b2-n', 'border-top-left-radius'), '4px');
    assert.equal(await style(page, '#tip1', 'visibility'), 'hidden');
    await page.focus('#bar1');
    assert.equal(await style(page, '#tip1', 'visibility'), 'visible');
  } finally {
    await close();
  }
});

test('every font of the style sheet loads', async () => {
  const urls = [...sheetText.matchAll(/url\(\s*["']?([^"')]+)["']?\s*\)/g)].map((m) => m[1])
    .filter((u) => /\.woff2?$/.test(u) || u.startsWith('data:font/'));
  const files = urls.filter((u) => !u.startsWith('data:'));
  const inline = urls.filter((u) => u.startsWith('data:'));
  assert.equal(new Set(files).size, 48, 'web font files');
  assert.equal(inline.length, 12, 'inline Cyrillic-extended faces (woff2 and woff)');
  for (const f of files) {
    assert.match(f, /\/assets\/wix-madefor-(text|display)-(latin|latin-ext|cyrillic|vietnamese)-(400|500|600)-normal-[A-Za-z0-9_-]{8}\.woff2?$/, f);
  }

  const { page, errors, close } = await openFixture('base light');
  try {
    // Each file arrives as the font format its name says; the inline faces decode to one too.
    const heads = await page.evaluate(async (list) => Promise.all(list.map(async (u) => {
      const r = await fetch(u);
      const b = new Uint8Array(await r.arrayBuffer());
      return [u, r.status, String.fromCharCode(...b.slice(0, 4))];
    })), [...new Set(files)]);
    for (const [u, status, magic] of heads) {
      assert.equal(status, 200, u);
      assert.equal(magic, u.endsWith('.woff2') ? 'wOF2' : 'wOFF', u);
    }
    for (const u of inline) {
      const [, type, data] = u.match(/^data:font\/(woff2?);base64,(.*)$/);
      assert.equal(Buffer.from(data, 'base64').toString('latin1', 0, 4), type === 'woff2' ? 'wOF2' : 'wOFF');
    }
    // And the browser loads every face the sheet declares, inline ones included.
    const faces = await page.evaluate(async () => {
      const all = [...document.fonts];
      await Promise.allSettled(all.map((f) => f.load()));
      return all.map((f) => [f.family, f.weight, f.unicodeRange.slice(0, 12), f.status]);
    });
    assert.equal(faces.length, 30, 'two families × three weights × five subsets');
    for (const face of faces) assert.equal(face[3], 'loaded', face.join(' '));
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('the build ships the seven document fonts as single TrueType fonts with glyf outlines', () => {
  const ttf = readdirSync(assetsDir).filter((f) => f.endsWith('.ttf')).sort();
  const names = ttf.map((f) => f.replace(/-[A-Za-z0-9_-]{8}\.ttf$/, ''));
  assert.deepEqual(names, ['Inter-Regular', 'Inter-SemiBold', 'NotoSansArabic-Regular', 'NotoSansHebrew-Regular',
    'NotoSansJP-Regular', 'NotoSansKR-Regular', 'NotoSansSC-Regular']);
  for (const f of ttf) {
    const b = readFileSync(join(assetsDir, f));
    assert.equal(b.readUInt32BE(0), 0x00010000, `${f}: sfnt version`);
    const tags = Array.from({ length: b.readUInt16BE(4) }, (_, i) => b.toString('latin1', 12 + 16 * i, 16 + 16 * i));
    assert.ok(tags.includes('glyf') && !tags.includes('CFF '), `${f}: glyf outlines`);
  }
});

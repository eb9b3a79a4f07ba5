// Ten years of data cost what one year costs: the real program on a database of one year and one
// of ten years (scripts/bench-data.sh: per year 25,000 time entries, 20 clients, 60 projects,
// 238 invoices, 2,500 expenses; the user's day of 7 entries the same in both), driven through
// WebKitWebDriver. Timed on each, the two taking turns:
//  - exec to the Timesheet's data shown ("timesheet-shown", through start_probe), median of RUNS;
//  - in one window per database, SESSIONS times: Reports "This year" and a custom range over all
//    ten years, the Invoices and Clients lists and back to the Timesheet, each from its choice or
//    click to its data drawn (performance.now over animation frames), two rounds of those five
//    page changes, then the PSS of each process of the window;
//  - then, in the same window, each sidebar page (PAGES, by default every entry of the sidebar):
//    its click to the first frame that shows a change, to its data painted (its heading and its
//    rows, cards or figures drawn) and to settled (the last change before 600 ms of quiet), each
//    measured to the frame after it was drawn, beside a floor: the same window's DOM at that point
//    copied as static nodes and shown in place of the page, timed to its first frame the same way;
// and prints each step's 10y / 1y ratio beside its goal, and each page's figures beside their
// floors. Run by scripts/bench-decade.sh under a private display.
import { execFileSync, spawnSync } from 'node:child_process';
import { join, resolve } from 'node:path';
import { startHost, tempUser, until } from '../e2e/host.mjs';
import { programPid, pssByName } from './process-memory.mjs';

const build = process.env.BUILD ?? 'build';
const exe = resolve(build, 'tolvar');
const probe = resolve(build, 'start_probe');
const runs = Number(process.env.RUNS ?? 5);
const sessions = Number(process.env.SESSIONS ?? 2);
const settle = Number(process.env.SETTLE_SECONDS ?? 8);
const years = [1, 10];
const median = (list) => {
  const s = [...list].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length === 0 ? NaN : s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// Launches the program under the start trace until MARK; its milliseconds since exec. A start the
// probe gave up on (a machine too busy) is tried once more.
function launch(user, mark, tries = 2) {
  const out = spawnSync(probe, ['--launch', mark, exe], { env: { ...user.env, TOLVAR_AUTOMATION: '' }, encoding: 'utf8', timeout: 120000 });
  const line = out.stdout.split('\n').find((l) => l.startsWith(`${mark} `));
  if (line) return Number(line.split(' ')[1]);
  if (tries > 1) return launch(user, mark, tries - 1);
  throw new Error(`no ${mark} mark: ${out.stderr}`);
}

const users = {};
const figures = {};
const step = (y, name, ms) => ((figures[name] ??= { 1: [], 10: [] })[y].push(ms));
const memory = { 1: [], 10: [] };

// In the page: clicks or chooses through `act`, then answers the milliseconds until `drawn` holds
// (the page's policy allows no strings turned into functions, so both are written into the script).
const timedScript = (act, drawn) => `
  const done = arguments[arguments.length - 1];
  const drawn = () => (${drawn});
  const start = performance.now();
  { ${act} }
  const wait = () => (drawn() ? done(performance.now() - start) : requestAnimationFrame(wait));
  requestAnimationFrame(wait);
`;
const heading = (page) => `document.querySelector('#content h1')?.textContent === '${page}'`;
const click = (page) => `document.querySelector('nav.side button.nav[title="${page}"]').click()`;
const choose = (label, value) =>
  `const f = document.querySelector('[aria-label="${label}"]'); f.value = '${value}';` +
  `f.dispatchEvent(new Event('${label === 'Dates' ? 'change' : 'input'}', { bubbles: true }));`;
const reportDrawn = (h3) =>
  `window.__note !== document.querySelector('.print-head .note')?.textContent && ` +
  `document.querySelectorAll('.tbl tbody tr').length > 0 && ` +
  (h3 ? `document.querySelector('.chart h2')?.textContent === '${h3}'` : `document.querySelector('.chart h2') !== null`);
const keepNote = `window.__note = document.querySelector('.print-head .note')?.textContent;`;

async function timed(driver, act, drawn) {
  return driver.executeAsyncScript(timedScript(act, drawn));
}

const pageList = process.env.PAGES?.split(',');
const quietMs = 600;
// A click on the page's sidebar entry, then: the frame after the one that drew the first change,
// the frame after the one that drew its data, and its last change before 600 ms of quiet. A frame
// is known drawn when the next one starts. Answers ms since the click.
const pageScript = (page) => `
  const done = arguments[arguments.length - 1];
  const out = {};
  const start = performance.now();
  let changed = -1;
  let lastChange = start;
  const hasData = () => document.querySelector('#content h1')?.textContent === ${JSON.stringify(page)} &&
    document.querySelector('#content :is(tbody tr, .entry, .card, .stat, .empty, [role=row])') !== null;
  const watch = new MutationObserver(() => { lastChange = performance.now(); if (changed < 0) changed = lastChange; });
  watch.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  document.querySelector('nav.side button.nav[title=${JSON.stringify(page)}]').click();
  // Frames: each records the state it is about to draw; the next one's time is when it was drawn.
  let seenChange = false;
  let seenData = false;
  // The latest change a frame had to draw, and the one known drawn (at the next frame).
  let toDraw = null;
  let drawnChange = start;
  let settledAt = start;
  const frame = (now) => {
    if (out.first === undefined && seenChange) out.first = now - start;
    if (out.data === undefined && seenData) out.data = now - start;
    if (toDraw !== null && toDraw > drawnChange) {
      drawnChange = toDraw;
      settledAt = now;
    }
    toDraw = lastChange;
    seenChange = changed >= 0;
    if (!seenData && hasData()) seenData = true;
    // A page that never shows its data ends after a minute, its figures left out.
    if ((out.data !== undefined && now - lastChange >= ${quietMs} && drawnChange === lastChange) || now - start > 60000) {
      watch.disconnect();
      out.settled = settledAt - start;
      return done(out);
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);`;
// The window as it stands copied as static nodes, shown in place of the live page: ms from the
// copy's insertion to the frame after the one that drew it.
const floorScript = `
  const done = arguments[arguments.length - 1];
  const app = document.getElementById('app');
  const copy = window.__floorCopy;
  const start = performance.now();
  app.style.setProperty('display', 'none', 'important');
  document.body.append(copy);
  requestAnimationFrame(() => requestAnimationFrame((now) => {
    const ms = now - start;
    copy.remove();
    app.style.removeProperty('display');
    done(ms);
  }));`;
const takeCopy = `const c = document.getElementById('app').cloneNode(true); c.removeAttribute('id'); window.__floorCopy = c;`;
const pageFigures = {};
const pageStep = (y, page, what, ms) => (((pageFigures[page] ??= {})[what] ??= { 1: [], 10: [] })[y].push(ms));

/** Each sidebar page from the one before it, and its floor; a page that does not settle in time ends the round. */
async function pageRound(driver, y) {
  const pages = pageList ?? (await driver.executeScript(`return [...document.querySelectorAll('nav.side button.nav')].map((b) => b.title)`));
  let before = await driver.executeScript(`return document.querySelector('nav.side button.nav.on')?.title ?? ''`);
  for (const page of pages) {
    if (page === before) {
      // From another page, so that the click changes the page.
      const other = pages.find((p) => p !== page) ?? 'Timesheet';
      await driver.executeAsyncScript(pageScript(other));
    }
    let got;
    try {
      got = await driver.executeAsyncScript(pageScript(page));
    } catch (e) {
      console.error(`${y} year(s): ${page} did not settle: ${e.message.split('\n')[0]}`);
      return;
    }
    for (const what of ['first', 'data', 'settled']) pageStep(y, page, what, got[what]);
    await driver.executeScript(takeCopy);
    // Away and back to the floor's own page drawn as it stood: the copy replaces a page that shows.
    pageStep(y, page, 'floor', await driver.executeAsyncScript(floorScript));
    before = page;
  }
}

async function session(y) {
  const user = users[y];
  const { driver, stop } = await startHost(user);
  try {
    // A step on a busy machine may take longer than a test's wait; this only ends a hang.
    await driver.manage().setTimeouts({ script: 180000 });
    await until('the Timesheet', () => driver.executeScript(`return document.querySelectorAll('.entries .entry').length > 0`), 60000);
    // The start jobs (the day's first backup of the new file among them) hold the database a while.
    await new Promise((ok) => setTimeout(ok, settle * 1000));
    const day = (daysAgo) => new Date(Date.now() - daysAgo * 86400000).toISOString().slice(0, 10);
    for (let round = 0; round < 2; round++) {
      // Reports: from last week (not timed) to this year.
      await timed(driver, `${click('Reports')}`, `${heading('Reports')} && document.querySelector('[aria-label="Dates"]') !== null`);
      await timed(driver, `${keepNote} ${choose('Dates', 'last_week')}`, reportDrawn('Hours per day'));
      step(y, 'reports-year', await timed(driver, `${keepNote} ${choose('Dates', 'this_year')}`, reportDrawn(null)));
      // Custom dates starting a month back (not timed), then ten years back: each round's days differ
      // from the last round's, so that every choice draws anew.
      await timed(driver, `${keepNote} ${choose('Dates', 'custom')}`, `document.querySelector('[aria-label="From"]') !== null && ${reportDrawn(null)}`);
      await timed(driver, `${keepNote} ${choose('From', day(30 + round))}`, reportDrawn(null));
      step(y, 'reports-all', await timed(driver, `${keepNote} ${choose('From', day(3652 - round))}`, reportDrawn(null)));
      step(y, 'invoices', await timed(driver, click('Invoices'), `${heading('Invoices')} && document.querySelectorAll('#content tbody tr').length > 0`));
      step(y, 'clients', await timed(driver, click('Clients'), `${heading('Clients')} && document.querySelectorAll('#content .card.client').length > 0`));
      step(y, 'timesheet-back', await timed(driver, click('Timesheet'), `document.querySelectorAll('.entries .entry').length > 0`));
    }
    // Left alone for a moment, as a user reading the page would.
    await new Promise((ok) => setTimeout(ok, 2000));
    const pid = programPid(exe, user.home);
    memory[y].push(pssByName(pid));
    await pageRound(driver, y);
  } finally {
    await stop();
  }
}

try {
  for (const y of years) {
    users[y] = tempUser();
    // The first start makes and seeds the database; then the years go in past the program.
    launch(users[y], 'first-route');
    const db = join(users[y].home, '.local/share/app.tolvar.desktop/tolvar.db');
    const made = execFileSync('bash', ['-c', `source scripts/bench-data.sh && echo "$entries $today"`], {
      env: { ...process.env, db, years: String(y) },
      encoding: 'utf8',
    }).trim();
    console.error(`${y} year(s): ${made} (entries, the user's today)`);
    launch(users[y], 'timesheet-shown');
  }
  for (let i = 0; i < runs; i++) for (const y of years) step(y, 'start', launch(users[y], 'timesheet-shown'));
  console.error(`exec to the Timesheet's data shown, ms: ${JSON.stringify(figures.start)}`);
  for (let i = 0; i < sessions; i++) for (const y of years) await session(y);

  const load = execFileSync('cat', ['/proc/loadavg'], { encoding: 'utf8' }).split(' ').slice(0, 3).join(' ');
  console.log(`ten years against one (250,000 / 25,000 entries), medians; machine load ${load}:`);
  const rows = [
    ['Reports, "This year"', 'reports-year', 2],
    ['Reports, a custom range over ten years', 'reports-all', 2],
    ['Invoices list', 'invoices', 2],
    ['Clients list', 'clients', 2],
    ["exec to the Timesheet's data shown", 'start', 1.1],
    ['back to the Timesheet', 'timesheet-back', 1.1],
  ];
  const line = (label, a, b, goal, unit) => {
    const ratio = b / a;
    console.log(
      `  ${label.padEnd(40)} 1y ${a.toFixed(0).padStart(6)} ${unit}  10y ${b.toFixed(0).padStart(6)} ${unit}  ` +
        `ratio ${ratio.toFixed(2)} (goal ≤ ${goal})${ratio > goal ? '   OVER' : ''}`,
    );
  };
  for (const [label, key, goal] of rows) line(label, median(figures[key][1]), median(figures[key][10]), goal, 'ms ');
  const pss = (y, pick) => median(memory[y].map((m) => pick(m)));
  const total = (m) => Object.entries(m).filter(([n]) => !/^(bwrap|xdg-dbus-proxy)$/.test(n)).reduce((s, [, v]) => s + v, 0);
  console.log(`  memory after ten page changes (PSS, median of ${sessions}):`);
  line('whole window', pss(1, total), pss(10, total), 1.15, 'MiB');
  for (const [label, name, goal] of [
    ['host process', 'tolvar', 1.1],
    ['web process', 'WebKitWebProces', '-'],
    ['network process', 'WebKitNetworkPr', '-'],
  ]) {
    line(label, pss(1, (m) => m[name] ?? 0), pss(10, (m) => m[name] ?? 0), goal, 'MiB');
  }
  console.log(`  each sidebar page, from its click (ms, medians; floor: the same window's DOM as static nodes, to its first frame):`);
  for (const [page, f] of Object.entries(pageFigures)) {
    const cell = (what, y) => median(f[what]?.[y] ?? []);
    for (const what of ['first', 'data', 'settled']) {
      const label = { first: 'first frame', data: 'data painted', settled: 'settled' }[what];
      const part = (y) => {
        const ms = cell(what, y);
        const floor = cell('floor', y);
        return `${y}y ${ms.toFixed(0).padStart(6)} (floor ${floor.toFixed(0).padStart(4)}, ${(ms / floor).toFixed(2)} x)`;
      };
      const ratio = cell(what, 10) / cell(what, 1);
      const goal = what === 'first' ? '' : `, goal <= 150 ms and 10y/1y <= ${page === 'Reports' ? 2 : 1.2}`;
      console.log(`  ${`${page}, ${label}`.padEnd(28)} ${part(1)}  ${part(10)}  10y/1y ${ratio.toFixed(2)}${goal}`);
    }
  }
} finally {
  for (const user of Object.values(users)) user.remove();
}

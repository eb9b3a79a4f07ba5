// One whole repaint of the view against a plain page's, in the same window: the real program at
// 1200 x 800 with compositing off and a timer running on the Timesheet, in each look. A repaint
// of the whole view is asked for by changing the root's background (which lies under everything),
// REPAINTS times, each waited for over three animation frames; the CPU time (utime + stime) of the
// program's processes over them, less that of the same frames without the change, shared among
// them, is one repaint's cost. The same is measured with the page reduced to a plain page (#app
// hidden, the body white), the two taking turns ROUNDS times, so that a busy machine weighs on
// both alike. Prints the medians and their ratio beside the goal. Run by scripts/bench-timer.sh
// under its private display, with TOLVAR_EXE naming the program.
import { readFileSync } from 'node:fs';
import { dbRun, exe, startHost, started, tempUser, until } from '../e2e/host.mjs';
import { programPid, tree } from './process-memory.mjs';

const repaints = Number(process.env.REPAINTS ?? 20);
const rounds = Number(process.env.ROUNDS ?? 4);
const looks = (process.env.LOOKS ?? 'soft softdark dark').split(' ');
const names = { soft: 'light', softdark: 'dark', dark: 'dusk' };
const goal = 1.3;
const ticksPerSecond = 100;

const median = (list) => {
  const s = [...list].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

/** CPU clock ticks of the process and all below it. */
function ticks(pid) {
  let sum = 0;
  for (const p of tree(pid)) {
    try {
      const fields = readFileSync(`/proc/${p}/stat`, 'utf8').replace(/^.*\) /, '').split(' ');
      sum += Number(fields[11]) + Number(fields[12]);
    } catch {}
  }
  return sum;
}

// Through the object model: the page's policy refuses style elements without its nonce.
const plainOn = `document.getElementById('app').style.setProperty('display', 'none', 'important');
  document.body.style.setProperty('background', '#fff', 'important');`;
const plainOff = `document.getElementById('app').style.removeProperty('display');
  document.body.style.removeProperty('background');`;

// The same page flat: no shadow, rounding, filter or opacity anywhere, a rule put into the page's
// last sheet and taken out again; what a repaint of this page costs at the least.
const flatRule =
  '*, *::before, *::after { box-shadow: none !important; border-radius: 0 !important; filter: none !important; ' +
  '-webkit-backdrop-filter: none !important; backdrop-filter: none !important; opacity: 1 !important; }';
const flatOn = `const sheet = [...document.styleSheets].at(-1); sheet.insertRule(${JSON.stringify(flatRule)}, sheet.cssRules.length);`;
const flatOff = `const sheet = [...document.styleSheets].at(-1); const last = sheet.cssRules.length - 1;
  if (sheet.cssRules[last]?.cssText.startsWith('*, *::before')) sheet.deleteRule(last);`;

// REPAINTS times: changes the root's background (or, for the idle loop, nothing) and waits three
// frames, the repaint drawn; all in one call, so that the driver's own work is counted once.
const loop = (change) => `const done = arguments[arguments.length - 1];
  const root = document.documentElement;
  let left = ${repaints};
  let n = 0;
  const frame = () => {
    if (++n < 3) return requestAnimationFrame(frame);
    if (left-- === 0) return done();
    n = 0;
    ${change ? "root.style.backgroundColor = root.style.backgroundColor === 'rgb(254, 254, 254)' ? 'rgb(253, 253, 253)' : 'rgb(254, 254, 254)';" : ''}
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);`;

async function cpuOf(driver, pid, change) {
  const before = ticks(pid);
  await driver.executeAsyncScript(loop(change));
  return ticks(pid) - before;
}

// One repaint's CPU in ms: the loop that repaints less the same loop that does not.
async function measure(driver, pid) {
  const painted = await cpuOf(driver, pid, true);
  const idle = await cpuOf(driver, pid, false);
  return ((painted - idle) / ticksPerSecond / repaints) * 1000;
}

const user = tempUser();
const results = [];
try {
  const { driver, stop } = await startHost(user);
  await driver.manage().setTimeouts({ script: 300000 });
  await started(driver);
  await dbRun(driver, "INSERT INTO clients (id, name) VALUES (1, 'Bench client')");
  await dbRun(driver, "INSERT INTO projects (id, client_id, name) VALUES (1, 1, 'Bench project')");
  await dbRun(driver, "INSERT OR REPLACE INTO settings (key, value) VALUES ('welcomeDone', 'true')");
  const today = await driver.executeScript(`const d = new Date();
    return [d.getFullYear(), d.getMonth() + 1, d.getDate()].map((n) => String(n).padStart(2, '0')).join('-');`);
  await dbRun(driver,
    'INSERT INTO time_entries (project_id, task_id, spent_date, seconds, timer_started_at, created_at, updated_at) VALUES (1, (SELECT min(id) FROM tasks), ?, 0, ?, 1, 1)',
    [today, Date.now()]);
  await driver.manage().window().setRect({ width: 1200, height: 800 });
  const pid = programPid(exe, user.home);
  if (pid === null) throw new Error('the program was not found');
  for (const look of looks) {
    await dbRun(driver, "INSERT OR REPLACE INTO settings (key, value) VALUES ('theme', ?)", [JSON.stringify(look)]);
    await driver.navigate().refresh();
    await started(driver);
    await until('the running entry', () => driver.executeScript("return !!document.querySelector('.entry.running')"), 60000);
    // The start's own work (backup, checks) done before the first figure.
    await new Promise((ok) => setTimeout(ok, 5000));
    const page = [];
    const plain = [];
    const flat = [];
    for (let r = 0; r < rounds; r++) {
      await driver.executeScript(plainOff);
      page.push(await measure(driver, pid));
      await driver.executeScript(flatOn);
      flat.push(await measure(driver, pid));
      await driver.executeScript(flatOff);
      await driver.executeScript(plainOn);
      plain.push(await measure(driver, pid));
    }
    await driver.executeScript(plainOff);
    results.push({ look, page: median(page), plain: median(plain), flat: median(flat) });
    const list = (values) => values.map((v) => v.toFixed(1)).join(' ');
    console.error(`  repaint ${names[look]}: page ${list(page)} ms, flat ${list(flat)} ms, plain ${list(plain)} ms`);
  }
  await stop();
} finally {
  user.remove();
}

const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
console.log(`One whole repaint of the view (1200 x 800, compositing off, a timer on the Timesheet) against a plain page's in the same window, medians of ${rounds} alternating rounds of ${repaints} (load ${load}):`);
for (const { look, page, plain, flat } of results) {
  const ratio = page / plain;
  console.log(
    `whole repaint ${names[look].padEnd(5)} ${page.toFixed(1).padStart(6)} ms of CPU, plain page ${plain.toFixed(1).padStart(6)} ms, ` +
      `the same page flat ${flat.toFixed(1).padStart(6)} ms (${(page / flat).toFixed(2)} x flat): ${ratio.toFixed(2)} x plain (goal <= ${goal})${ratio > goal ? '   OVER' : ''}`,
  );
}

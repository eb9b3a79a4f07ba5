// The actions a user takes most, each timed in the real window on a year of data
// (scripts/bench-data.sh) from its click to the frame that shows its progress and to the frame that
// shows its answer (performance.now over animation frames; a frame is known drawn when the next one
// starts), medians of RUNS rounds, each beside its goal: progress within 100 ms, a save's answer
// within 150 ms, a PDF within 1 s. The mail program is a stand-in xdg-email that takes 0.4 s and
// exits 3 (no mail program took the draft), so that a send ends in "Send this email yourself".
// Run by scripts/bench-decade.sh under a private display (BENCH=actions for these alone).
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { execFileSync, spawnSync } from 'node:child_process';
import { join, resolve } from 'node:path';
import { dbAll, startHost, tempUser, until } from '../e2e/host.mjs';

const build = process.env.BUILD ?? 'build';
const exe = resolve(build, 'tolvar');
const probe = resolve(build, 'start_probe');
const runs = Number(process.env.RUNS ?? 3);
const median = (list) => {
  const s = [...list].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length === 0 ? NaN : s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// Clicks the element (a selector and, when given, its exact text), then answers the ms until the
// frame after `progress` first held and after `answer` first held. Both tests are written into the
// script: the page's policy turns no string into a function.
const actScript = (selector, text, progress, answer) => `
  const done = arguments[arguments.length - 1];
  const text = (e) => e.textContent.trim();
  const has = (sel, t) => [...document.querySelectorAll(sel)].some((e) => t === undefined || text(e).includes(t));
  const dialog = (t) => [...document.querySelectorAll('[role="dialog"]')].some((d) => d.textContent.includes(t));
  const progress = () => (${progress});
  const answer = () => (${answer});
  const target = [...document.querySelectorAll(${JSON.stringify(selector)})]
    .find((e) => (${JSON.stringify(text)} === null || text(e) === ${JSON.stringify(text)}) && !e.disabled);
  if (!target) return done({ missing: true });
  const out = {};
  let seenProgress = false;
  let seenAnswer = false;
  const start = performance.now();
  target.click();
  const frame = (now) => {
    if (out.progress === undefined && seenProgress) out.progress = now - start;
    if (out.answer === undefined && seenAnswer) out.answer = now - start;
    if (out.answer !== undefined) return done({ ...out, progress: out.progress ?? out.answer });
    if (now - start > 60000) return done({ timeout: true });
    seenProgress ||= progress() || answer();
    seenAnswer ||= answer();
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);`;

const figures = {};
const goals = {};
async function act(driver, name, goal, selector, text, progress, answer) {
  goals[name] = goal;
  const got = await driver.executeAsyncScript(actScript(selector, text, progress ?? 'false', answer));
  if (got.missing || got.timeout) throw new Error(`${name}: ${got.missing ? 'nothing to click' : 'no answer in a minute'}`);
  const f = (figures[name] ??= { progress: [], answer: [] });
  f.progress.push(got.progress);
  f.answer.push(got.answer);
}

// Waits for a state, then settles the frames of what it drew.
async function ready(driver, what, check) {
  await until(what, () => driver.executeScript(`return !!(${check})`), 60000);
  await driver.executeAsyncScript('const d = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(d));');
}
const clickScript = (selector, text) => `const e = [...document.querySelectorAll(${JSON.stringify(selector)})]
  .find((x) => (${JSON.stringify(text)} === null || x.textContent.trim().startsWith(${JSON.stringify(text ?? '')})) && !x.disabled);
  if (e) e.click(); return !!e;`;
const press = (driver, what, selector, text = null) => until(what, () => driver.executeScript(clickScript(selector, text)), 60000);

async function round(driver) {
  // The Timesheet: start a timer on one of today's entries, stop it, track time and save it.
  await press(driver, 'the Timesheet', 'nav.side button.nav', 'Timesheet');
  await ready(driver, 'the entries', `document.querySelector('.entries .entry button.timer')`);
  await act(driver, 'Start timer', 150, 'button.timer:not(.stop)', null, null, `document.querySelector('button.timer.stop')`);
  await act(driver, 'Stop timer', 150, 'button.timer.stop', null, null, `!document.querySelector('button.timer.stop')`);
  await act(driver, 'Track time -> the form', 100, '.page-head button', 'Track time', null, `document.querySelector('input[aria-label="Duration"]')`);
  await driver.executeScript(`const f = document.querySelector('input[aria-label="Duration"]'); f.value = '1:00';
    f.dispatchEvent(new Event('input', { bubbles: true }));`);
  await act(driver, 'Save entry', 150, 'button', 'Save entry', `has('button', 'Saving…')`, `!document.querySelector('input[aria-label="Duration"]')`);

  // Invoices: the work of a client not invoiced yet, into the builder, and the invoice made.
  await press(driver, 'the Invoices page', 'nav.side button.nav', 'Invoices');
  await press(driver, 'the Uninvoiced tab', '.invoice-tabs button', 'Uninvoiced');
  await ready(driver, 'the uninvoiced work', `[...document.querySelectorAll('#content tbody button')].some((b) => b.textContent.trim() === 'Create invoice')`);
  await act(driver, 'Create invoice (Uninvoiced) -> the builder', 100, '#content tbody button', 'Create invoice', null,
    `has('.actions button', 'Create invoice') && document.querySelector('#content input[type=checkbox]')`);
  await ready(driver, 'the builder enabled', `[...document.querySelectorAll('.actions button')].some((b) => b.textContent.trim() === 'Create invoice' && !b.disabled)`);
  await act(driver, 'Create invoice (builder) -> the invoice', 150, '.actions button', 'Create invoice', `has('.actions button', 'Creating the invoice')`,
    `has('.side-panel button', 'Send by email')`);
  await act(driver, 'Send by email -> "Send this email yourself"', 1000, '.side-panel button', 'Send by email', `has('.side-panel button', 'Drafting the email')`,
    `dialog('Send this email yourself')`);
  await press(driver, 'Mark as sent', '[role="dialog"] button', 'Mark as sent');
  await ready(driver, 'the dialog closed', `![...document.querySelectorAll('[role="dialog"]')].some((d) => d.textContent.includes('Send this email yourself'))`);
  await act(driver, 'Record payment -> its dialog', 100, '.side-panel button', 'Record payment', null, `has('[role="dialog"] button', 'Save payment')`);
  await act(driver, 'Save payment -> "Paid"', 150, '[role="dialog"] button', 'Save payment', `has('[role="dialog"] button', 'Saving…')`,
    `!has('[role="dialog"] button', 'Save payment') && has('#content .pill', 'Paid')`);
  await act(driver, 'Open PDF -> "PDF saved"', 1000, '.side-panel button', 'Open PDF', `has('.side-panel button', 'Making the PDF')`, `has('.toast', 'PDF saved')`);

  // An overdue invoice's reminder.
  await press(driver, 'the Invoices page', 'nav.side button.nav', 'Invoices');
  await ready(driver, 'the filter', `document.querySelector('select[aria-label="Show"]')`);
  await driver.executeScript(`const f = document.querySelector('select[aria-label="Show"]'); f.value = 'Overdue';
    f.dispatchEvent(new Event('change', { bubbles: true }));`);
  await press(driver, 'an overdue invoice', '.invoice-list tbody tr a');
  await ready(driver, 'the reminder button', `[...document.querySelectorAll('.side-panel button')].some((b) => b.textContent.trim() === 'Draft a reminder now')`);
  await act(driver, '"Draft a reminder now"', 1000, '.side-panel button', 'Draft a reminder now', `has('.side-panel button', 'Drafting the reminder')`,
    `dialog('Send this email yourself')`);
  await press(driver, 'Mark as sent', '[role="dialog"] button', 'Mark as sent');
}

const user = tempUser();
try {
  const bin = join(user.home, 'bin');
  mkdirSync(bin);
  writeFileSync(join(bin, 'xdg-email'), '#!/bin/sh\nsleep 0.4\nexit 3\n');
  chmodSync(join(bin, 'xdg-email'), 0o755);
  user.env.PATH = `${bin}:${user.env.PATH}`;
  // The first start makes and seeds the database; then a year goes in past the program.
  spawnSync(probe, ['--launch', 'first-route', exe], { env: { ...user.env, TOLVAR_AUTOMATION: '' }, encoding: 'utf8', timeout: 120000 });
  const db = join(user.home, '.local/share/app.tolvar.desktop/tolvar.db');
  execFileSync('bash', ['-c', 'source scripts/bench-data.sh'], { env: { ...process.env, db, years: '1' } });
  const { driver, stop } = await startHost(user);
  try {
    await driver.manage().setTimeouts({ script: 120000 });
    await until('the Timesheet', () => driver.executeScript(`return document.querySelectorAll('.entries .entry').length > 0`), 60000);
    // The start jobs (the day's first backup among them) hold the database a while.
    await new Promise((ok) => setTimeout(ok, 8000));
    for (let i = 0; i < runs; i++) await round(driver);
    await dbAll(driver, 'select 1');
  } finally {
    await stop();
  }
  const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  console.log(`Actions on a year of data, click to the frame showing progress and the answer, medians of ${runs} (load ${load}):`);
  for (const [name, f] of Object.entries(figures)) {
    const p = median(f.progress);
    const a = median(f.answer);
    const goal = goals[name];
    const over = p > 100 || a > goal;
    console.log(
      `  ${name.padEnd(46)} progress ${p.toFixed(0).padStart(5)} ms (goal <= 100)  answer ${a.toFixed(0).padStart(5)} ms (goal <= ${goal})${over ? '   OVER' : ''}`,
    );
  }
} finally {
  user.remove();
}

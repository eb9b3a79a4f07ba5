// What a blind user hears in the real window: Debian's Orca, started before Tolvar on a session
// bus of this test's own, with speech-dispatcher's dummy voice, its debug log read for what it
// speaks. The walk: each page change says the page's name; a new client with no name says the
// error, once; typing "Germ" into the country says "Germany"; a timer started and stopped says
// both; an invoice sent with no mail program says where the PDF is, once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, dbRun, openWindow, ownAccessibilityBus, tempUser, until } from './host.mjs';

/** The Orca processes of this user, as Orca itself finds them: "pid command line" each. */
function runningOrcas() {
  const uid = String(process.getuid());
  return readdirSync('/proc')
    .filter((name) => /^\d+$/.test(name))
    .flatMap((pid) => {
      try {
        const status = readFileSync(`/proc/${pid}/status`, 'utf8');
        if (!/^Name:\torca$/m.test(status) || status.match(/^Uid:\t(\d+)/m)?.[1] !== uid) return [];
        return [`${pid} ${readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').join(' ').trim()}`];
      } catch {
        return []; // gone
      }
    });
}

/**
 * Orca with a log of what it speaks; answers the lines spoken from a mark on, and a stop(). Orca
 * runs once per user and ends at once beside another: that fails here at once, naming it.
 */
async function startOrca(user) {
  const others = runningOrcas();
  if (others.length > 0) {
    throw new Error(`Another Orca of this user is running, and Orca runs once per user, so this test cannot start its own: ${others.join('; ')}`);
  }
  const conf = join(user.env.XDG_CONFIG_HOME, 'speech-dispatcher');
  mkdirSync(conf, { recursive: true });
  // The dummy module, playing into libao's null device: nothing is heard, and Orca still hands
  // speech-dispatcher every utterance.
  writeFileSync(join(conf, 'speechd.conf'), 'AddModule "dummy" "sd_dummy" ""\nDefaultModule dummy\nAudioOutputMethod "libao"\n');
  writeFileSync(join(user.home, '.libao'), 'default_driver=null\n');
  const prefs = join(user.home, 'orca');
  mkdirSync(prefs);
  const log = join(user.home, 'orca-debug.log');
  const orca = spawn('orca', ['-u', prefs, '--debug-file', log], { env: user.env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  let said = '';
  for (const stream of [orca.stdout, orca.stderr]) stream.on('data', (d) => (said += d));
  let ended = null;
  const exited = new Promise((r) => orca.once('exit', r).once('error', r)).then((how) => (ended = how ?? 'ended'));
  const spoken = () =>
    existsSync(log)
      ? [...readFileSync(log, 'utf8').matchAll(/SPEECH OUTPUT: '(.*)'\{/g)].map((m) => m[1])
      : [];
  const stop = async () => {
    try {
      process.kill(-orca.pid, 'SIGTERM');
    } catch {}
    await Promise.race([exited, new Promise((r) => setTimeout(r, 3000))]);
    try {
      process.kill(-orca.pid, 'SIGKILL');
    } catch {}
    orca.stdout.destroy();
    orca.stderr.destroy();
  };
  try {
    await until("Orca's start", () => {
      if (ended !== null) {
        const others = runningOrcas();
        throw new Error(`Orca ended before it spoke (${ended}): ${said.trim() || 'it said nothing'}${others.length ? `; Orca of this user running: ${others.join('; ')}` : ''}`);
      }
      return spoken().includes('Screen reader on.');
    });
  } catch (e) {
    await stop();
    throw e;
  }
  return { spoken, stop, log };
}

const click = (driver, selector, text) =>
  until(`"${text}"`, () =>
    driver.executeScript(
      `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1] || e.getAttribute('aria-label') === arguments[1]);
       if (!el || el.disabled || el.getAttribute('aria-disabled') === 'true') return false;
       el.click();
       return true;`,
      selector,
      text,
    ),
  );

// A sidebar entry, by its label (Clients carries a count beside it).
const go = (driver, page) =>
  until(`the sidebar's ${page}`, () =>
    driver.executeScript(
      `const el = [...document.querySelectorAll('nav.side button')].find((b) => (b.querySelector('.lbl') ?? b).textContent.trim() === arguments[0]);
       el?.click();
       return !!el;`,
      page,
    ),
  );

test('Orca speaks each page, the field error, the country, the timer and the mail failure, each once', async (t) => {
  const user = tempUser();
  // xdg-email as it ends when no mail program takes the draft.
  const bin = join(user.home, 'bin');
  mkdirSync(bin);
  writeFileSync(join(bin, 'xdg-email'), '#!/bin/sh\nexit 3\n');
  chmodSync(join(bin, 'xdg-email'), 0o755);
  user.env.PATH = `${bin}:${user.env.PATH}`;
  // Each ends what it started when it fails; the bus goes with a screen reader that could not start.
  const bus = await ownAccessibilityBus(user);
  const orca = await startOrca(user).catch((e) => {
    bus.kill();
    throw e;
  });
  const { driver } = await openWindow(t, {
    user,
    after: async () => {
      await orca.stop();
      bus.kill();
      if (process.env.TOLVAR_KEEP_ORCA_LOG) writeFileSync(process.env.TOLVAR_KEEP_ORCA_LOG, readFileSync(orca.log));
    },
  });
  const day = new Date();
  const today = `${day.getFullYear()}-${String(day.getMonth() + 1).padStart(2, '0')}-${String(day.getDate()).padStart(2, '0')}`;
  for (const sql of [
    "INSERT INTO settings (key, value) VALUES ('welcomeDone', 'true'), ('firstTips', 'done')",
    "INSERT INTO clients (id, name) VALUES (1, 'Acme')",
    "INSERT INTO contacts (client_id, first_name, email, invoice_role) VALUES (1, 'Pat', 'pat@acme.example', 'to')",
    "INSERT INTO projects (id, client_id, name, rate_cents) VALUES (1, 1, 'Website', 10000)",
    "INSERT INTO tasks (id, name) VALUES (101, 'Design')",
    'INSERT INTO project_tasks (project_id, task_id) VALUES (1, 101)',
    "INSERT INTO invoices (id, client_id, number, issue_date, due_date, currency) VALUES (1, 1, 'INV-0001', '2026-03-16', '2026-04-15', 'USD')",
    "INSERT INTO invoice_lines (invoice_id, description, quantity, unit_cents, amount_cents) VALUES (1, 'Design', 1.5, 10000, 15000)",
  ])
    await dbRun(driver, sql);
  await dbRun(driver, 'INSERT INTO time_entries (project_id, task_id, spent_date, seconds, notes, created_at, updated_at) VALUES (1, 101, ?, 1500, ?, 1, 1)', [today, 'Home page']);
  await driver.navigate().refresh();
  await until('the Timesheet row', () => driver.executeScript(`return !!document.querySelector('[aria-label="Start timer on Website · Design"]')`));

  // What Orca says from now on, waiting for a line that matches.
  let mark = orca.spoken().length;
  const since = () => orca.spoken().slice(mark);
  const hear = async (what, pattern) => {
    const line = await until(`Orca saying ${what}; it said ${JSON.stringify(since())}`, () => since().find((l) => pattern.test(l)));
    return line;
  };
  const step = () => {
    mark = orca.spoken().length;
  };
  const all = [];
  const record = () => all.push(...since());

  for (const [page, heading] of [
    ['Clients', /^landmark Clients/],
    ['Invoices', /^landmark Invoices/],
    ['Reports', /^landmark Reports/],
    ['Timesheet', /^landmark Timesheet/],
  ]) {
    step();
    await go(driver, page);
    await hear(`the ${page} page's name`, heading);
    record();
  }

  step();
  await click(driver, 'button', 'Start timer on Website · Design');
  await hear('the timer started', /Timer started on Website · Design/);
  await until('the running row', () => driver.executeScript(`return !!document.querySelector('[aria-label="Stop timer on Website · Design"]')`));
  record();
  step();
  await click(driver, 'button', 'Stop timer on Website · Design');
  await hear('the timer stopped', /Timer stopped: 0:\d\d on Website · Design/);
  record();

  step();
  await go(driver, 'Clients');
  await hear("the Clients page's name", /^landmark Clients/);
  await click(driver, 'button', 'New client');
  await hear("the dialog's first field", /^Client name entry/);
  record();
  step();
  await click(driver, '[role="dialog"] button', 'Save client');
  await hear('the missing name', /Give the client a name\./);
  record();

  step();
  const country = await driver.findElement(By.css('[role="dialog"] input[role="combobox"]'));
  // A click selects the shown choice, so the typing replaces it.
  await country.click();
  await country.sendKeys('Germ');
  await hear('the country found', /Germany/);
  record();
  await driver.executeScript(`document.querySelector('[role="dialog"] input[role="combobox"]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))`);

  step();
  await driver.executeScript(`[...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent.trim() === 'Cancel')?.click()`);
  await until('the dialog closed', () => driver.executeScript(`return !document.querySelector('[role="dialog"]')`).then((gone) => gone || driver.executeScript(`[...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent.trim() === 'Discard')?.click(); return false;`)));
  await go(driver, 'Invoices');
  await hear("the Invoices page's name", /^landmark Invoices/);
  await click(driver, 'a, button, [role="link"], [role="row"]', 'INV-0001');
  await hear("the invoice's name", /^landmark Invoice\b/);
  record();
  step();
  await click(driver, 'button', 'Send by email');
  await hear('the mail failure', /No mail program opened the draft\. The PDF is saved in Invoices\./);
  // Time for a second reading of the same text to show, were there one: the next utterance.
  await go(driver, 'Reports');
  await hear("the Reports page's name", /^landmark Reports/);
  record();

  const said = (pattern) => all.filter((l) => pattern.test(l)).length;
  for (const pattern of [
    /Give the client a name\./,
    /Timer started on Website · Design/,
    /Timer stopped: /,
    /No mail program opened the draft\./,
  ])
    assert.equal(said(pattern), 1, `${pattern} said once in ${JSON.stringify(all)}`);
});

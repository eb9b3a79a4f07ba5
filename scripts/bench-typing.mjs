// Typing into page forms in the real window (run by bench-typing.sh under a private display):
// xdotool types 40 characters at a steady pace into the business name and address (Settings), the
// notes of a new time entry (Timesheet), the subject of a new invoice and a line of a new
// estimate, with a timer running. For the last key it prints the time until the field holds it and
// until the window next redraws, beside the goal: 50 ms on a calm machine, 200 ms on a busy one.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { loadavg } from 'node:os';
import { startHost, tempUser, dbRun, until } from '../e2e/host.mjs';

const text = 'Northwind studio and partners, Lisbon 40';
const paceMs = Number(process.env.TYPE_DELAY_MS ?? 80);

const forms = [
  {
    name: 'business name',
    open: ['Settings', 'Your business'],
    field: 'input[aria-label="Business name"]',
  },
  {
    name: 'business address',
    open: ['Settings', 'Your business'],
    field: 'textarea[aria-label="Business address"]',
  },
  {
    name: 'entry notes',
    open: ['Timesheet', 'Track time'],
    field: 'input[aria-label="Notes"], textarea[aria-label="Notes"]',
  },
  {
    name: 'invoice subject',
    open: ['Invoices', 'New invoice'],
    field: '.field input',
    pick: 'Subject',
  },
  {
    name: 'estimate line',
    // Away from the invoice typed into: "Leave" answers the question about its changes.
    open: ['Estimates', 'Leave', 'New estimate'],
    field: 'textarea[aria-label="Line 1 description"]',
  },
];

const user = tempUser();
// REDRAW_LOG_FILE keeps the log for a look afterwards.
const redrawLog = process.env.REDRAW_LOG_FILE ?? join(user.home, 'redraw.log');
writeFileSync(redrawLog, '');
if (process.env.REDRAW_MODULE) Object.assign(user.env, { GTK_MODULES: process.env.REDRAW_MODULE, REDRAW_LOG: redrawLog });
const { driver, stop } = await startHost(user);

const press = (label) =>
  driver.executeScript(
    `const b = [...document.querySelectorAll('button, a')].find((x) => x.textContent.trim() === arguments[0]);
     if (b) b.click();
     return !!b;`,
    label,
  );

// Focuses the form's field and starts counting its input events (wall-clock times and lengths).
const arm = (form) =>
  driver.executeScript(
    `const [selector, pick] = arguments;
     const all = [...document.querySelectorAll(selector)];
     const field = pick ? all.find((f) => f.closest('.field')?.querySelector('span')?.textContent === pick) : all[0];
     if (!field) return false;
     field.value = '';
     field.dispatchEvent(new Event('input', { bubbles: true }));
     field.focus();
     window.typed = [];
     field.addEventListener('input', () => window.typed.push([Date.now(), field.value.length]));
     const r = field.getBoundingClientRect();
     return [r.x, r.y, r.width, r.height];`,
    form.field,
    form.pick ?? null,
  );

const results = [];
try {
  await driver.wait(async () => driver.executeScript("return !!document.querySelector('#app main')"), 30000);
  await dbRun(driver, "INSERT OR REPLACE INTO settings (key, value) VALUES ('welcomeDone', 'true')");
  await dbRun(driver, "INSERT INTO clients (id, name) VALUES (1, 'Acme')");
  await dbRun(driver, "INSERT INTO projects (id, client_id, name) VALUES (1, 1, 'Site')");
  await dbRun(driver, 'INSERT INTO project_tasks (project_id, task_id) VALUES (1, 1)');
  const now = Date.now();
  if (process.env.TYPING_TIMER !== '0') await dbRun(driver,
    `INSERT INTO time_entries (project_id, task_id, spent_date, seconds, timer_started_at, created_at, updated_at)
     VALUES (1, 1, date('now', 'localtime'), 0, ?, ?, ?)`, [now, now, now]);
  await driver.navigate().refresh();
  await until('the Timesheet', () => driver.executeScript("return !!document.querySelector('.ts-card')"));
  const win = execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'Tolvar']).toString().trim().split('\n')[0];

  for (const form of forms) {
    try {
      await typeInto(form, win);
    } catch (e) {
      results.push({ form: form.name, failed: e instanceof Error ? e.message : String(e) });
    }
  }
} finally {
  await stop();
  user.remove();
}

async function typeInto(form, win) {
  {
    for (const label of form.open) await until(`"${label}"`, () => press(label), 60000);
    // A form may move the focus itself as it opens: the field is taken once that has settled.
    await new Promise((r) => setTimeout(r, 1500));
    const box = await until(`the ${form.name} field`, () => arm(form));
    execFileSync('xdotool', ['windowfocus', '--sync', win]);
    await new Promise((r) => setTimeout(r, 1000));
    execFileSync('xdotool', ['type', '--delay', String(paceMs), text.slice(0, -1)]);
    execFileSync('xdotool', ['type', '--delay', '0', text.slice(-1)]);
    const lastKey = Date.now();
    const typed = await until(`all of the text in the ${form.name}`, async () => {
      const t = await driver.executeScript('return window.typed');
      return t.length && t.at(-1)[1] >= text.length ? t : null;
    }, 20000).catch(() => driver.executeScript('return window.typed'));
    await new Promise((r) => setTimeout(r, 1000));
    const valueAt = typed.at(-1)?.[0] ?? NaN;
    const draws = readFileSync(redrawLog, 'utf8').trim().split('\n').map((l) => l.split(' ').map(Number));
    // The first redraw after the value changed that covers the field.
    const [x, y, w, h] = box;
    const covers = ([, rx, ry, rw, rh]) => rx < x + w && rx + rw > x && ry < y + h && ry + rh > y;
    const drawAt = draws.find((d) => d[0] >= valueAt && covers(d))?.[0] ?? NaN;
    results.push({
      form: form.name,
      chars: typed.at(-1)?.[1] ?? 0,
      value: Math.max(0, valueAt - lastKey),
      draw: Math.max(0, drawAt - lastKey),
    });
  }
}

const load = loadavg().map((l) => l.toFixed(2)).join(' ');
console.log(`Typing into page forms, ${text.length} characters at ${paceMs} ms a key, a timer running (load ${load}):`);
for (const r of results) {
  if (r.failed) {
    console.log(`typing ${r.form.padEnd(16)} not measured: ${r.failed}`);
    continue;
  }
  const fmt = (ms) => (Number.isFinite(ms) ? `${Math.round(ms)} ms` : 'none');
  const ratios = (ms) => (Number.isFinite(ms) ? `ratio ${(ms / 50).toFixed(2)} calm, ${(ms / 200).toFixed(2)} busy` : '');
  console.log(
    `typing ${r.form.padEnd(16)} last key to value ${fmt(r.value)} (${ratios(r.value)}), to redraw ${fmt(r.draw)} (${ratios(r.draw)}); ` +
      `goal <= 50 ms calm, <= 200 ms busy; ${r.chars} of ${text.length} characters`,
  );
}

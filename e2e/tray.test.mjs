// The timer beyond the window, in the real host under the test display: the tray menu as a tray
// host reads it over D-Bus, a click on its toggle, the global hot key pressed through the X
// server, and the question about time spent away from the computer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { invoke, openWindow, started, until } from './host.mjs';

const menuPath = '/org/ayatana/NotificationItem/tolvar/Menu';

function busctl(...args) {
  const address = process.env.DBUS_SESSION_BUS_ADDRESS;
  if (!address) throw new Error('needs a session bus (scripts/with-display.sh)');
  // "--" so that arguments such as -1 are not read as options.
  const out = execFileSync('busctl', [`--address=${address}`, '--json=short', '--', ...args], {
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  // A method without an answer prints nothing.
  return out.trim() ? JSON.parse(out) : null;
}

function callBus(...args) {
  return busctl('call', 'org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', ...args).data;
}

function readsHome(pid, home) {
  try {
    return readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`);
  } catch {
    return false;
  }
}

// The host's own connection: the tolvar process of this test's private home.
function hostConnection(home) {
  const [names] = callBus('ListNames');
  for (const name of names.filter((n) => n.startsWith(':'))) {
    let pid;
    try {
      [pid] = callBus('GetConnectionUnixProcessID', 's', name);
    } catch {
      continue; // gone in the meantime
    }
    let comm = '';
    try {
      comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    } catch {}
    if (comm === 'tolvar' && readsHome(pid, home)) return name;
  }
  throw new Error('the host has no session-bus connection');
}

// The menu's top-level items as {id, label, enabled, separator}.
function trayMenu(connection) {
  const [, [, , children]] = busctl('call', connection, menuPath, 'com.canonical.dbusmenu', 'GetLayout', 'iias', '0', '-1', '0').data;
  return children.map(({ data: [id, props] }) => ({
    id,
    label: props.label?.data ?? '',
    enabled: props.enabled?.data ?? true,
    separator: props.type?.data === 'separator',
  }));
}

const menuLines = (items) => items.map((i) => (i.separator ? '---' : i.enabled ? i.label : `(${i.label})`));

function click(connection, item) {
  busctl('call', connection, menuPath, 'com.canonical.dbusmenu', 'Event', 'isvu', String(item.id), 'clicked', 'i', '0', '0');
}

async function run(driver, sql, params = []) {
  const answer = await invoke(driver, 'db_run', { sql, params });
  assert.ok('ok' in answer, `db_run failed: ${answer.err}`);
}

async function rows(driver, sql) {
  const answer = await invoke(driver, 'db_all', { sql, params: [] });
  assert.ok('ok' in answer, `db_all failed: ${answer.err}`);
  return answer.ok;
}

async function seedClient(driver) {
  await run(driver, "INSERT INTO clients (id, name) VALUES (1, 'Acme')");
  await run(driver, "INSERT INTO projects (id, client_id, name) VALUES (1, 1, 'Site')");
  // Tasks 1 and 3 are the seeded Design and Meetings.
  await run(driver, 'INSERT INTO project_tasks (project_id, task_id) VALUES (1, 1), (1, 3)');
}

function localDay(ms = Date.now()) {
  const d = new Date(ms);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

const runningRows = (driver) => rows(driver, 'SELECT id FROM time_entries WHERE timer_started_at IS NOT NULL');

test('the tray menu follows the timer; its toggle and the hot key start and stop it', async (t) => {
  const { driver, user } = await openWindow(t);
  await seedClient(driver);
  await run(
    driver,
    'INSERT INTO time_entries (project_id, task_id, spent_date, seconds, notes, created_at, updated_at) VALUES ' +
      "(1, 3, '2026-01-05', 1800, '', 1, 1), (1, 1, '2026-01-06', 3600, 'Homepage', 2, 2)",
  );
  await driver.navigate().refresh();
  await started(driver);

  const bus = hostConnection(user.home);
  const idle = [
    'Start timer',
    '---',
    'Site · Design · Homepage',
    'Site · Meetings',
    '---',
    'Open Tolvar',
    'Quit Tolvar',
  ];
  await until('the recent entries in the tray', () => {
    const lines = menuLines(trayMenu(bus));
    return lines.join('\n') === idle.join('\n') && lines;
  });

  // The reload left the first load's key with the host; taking it again is no conflict to report.
  assert.deepEqual(await driver.executeScript("return [...document.querySelectorAll('.toast')].map((t) => t.textContent);"), []);

  // The toggle takes up the most recent work in a new entry for today.
  click(bus, trayMenu(bus)[0]);
  const running = await until('the running timer in the tray', () => {
    const lines = menuLines(trayMenu(bus));
    return lines[1] === 'Stop timer' && lines;
  });
  assert.deepEqual(running.slice(0, 2), ['(Running: 0:00 on Site)', 'Stop timer']);
  assert.deepEqual(await rows(driver, 'SELECT spent_date, notes FROM time_entries WHERE timer_started_at IS NOT NULL'), [
    { spent_date: localDay(), notes: 'Homepage' },
  ]);

  click(bus, trayMenu(bus)[1]);
  await until('the stopped timer in the tray', () => trayMenu(bus)[0].label === 'Start timer');
  assert.deepEqual(await runningRows(driver), []);

  // The key goes through the X server to the host's grab, then to the page.
  execFileSync('xdotool', ['key', 'ctrl+alt+t']);
  await until('the hot key to start the timer', async () => (await runningRows(driver)).length === 1);
  await until('the tray to show it', () => trayMenu(bus)[1].label === 'Stop timer');
  execFileSync('xdotool', ['key', 'ctrl+alt+t']);
  await until('the hot key to stop the timer', async () => (await runningRows(driver)).length === 0);
});

test('after time away from the computer the timer asks what to do with it', async (t) => {
  const { driver } = await openWindow(t);
  await seedClient(driver);
  // Six seconds away count as time away, through the setting the user picks from minutes.
  const awaySeconds = 6;
  await run(driver, `INSERT INTO settings (key, value) VALUES ('timer', '{"idleMinutes":${awaySeconds / 60}}')`);
  const startedAt = Date.now();
  await run(
    driver,
    'INSERT INTO time_entries (project_id, task_id, spent_date, seconds, notes, timer_started_at, created_at, updated_at) ' +
      "VALUES (1, 1, ?, 0, '', ?, ?, ?)",
    [localDay(startedAt), startedAt, startedAt, startedAt],
  );
  await driver.navigate().refresh();
  await started(driver);

  // No input of any kind until the page has read an idle time past those seconds from the host,
  // then the user is back: the mouse moves until the question shows, so that the idle watch's next
  // read finds the user there. The page's reads are seen on their way through the bridge's
  // channel. Two watches read it: in the active window the idle one every 15 s and the activity
  // one every 20 s, so of any two reads one is the idle watch's; in an inactive window both share
  // one read on the minute's beat. Either way the idle watch then holds the moment the user went
  // away. Two minute beats may pass first, so the wait ends only a hang.
  await driver.executeScript(`
    const channel = window.webkit.messageHandlers.tolvar;
    const post = channel.postMessage.bind(channel);
    window.idleReads = [];
    channel.postMessage = (text) => {
      const answer = post(text);
      // A message is the document's token, the command's name and its arguments, a line each.
      if (String(text).split('\\n')[1] === 'get_idle_seconds') answer.then((reply) => window.idleReads.push(JSON.parse(reply).ok));
      return answer;
    };`);
  await until(
    `the page to read ${awaySeconds} s of idle time twice`,
    () => driver.executeScript(`return window.idleReads.filter((seconds) => seconds >= ${awaySeconds}).length >= 2`),
    300_000,
  );
  const backAt = Date.now();
  let wiggle = 0;
  const question = await until(
    'the idle question',
    () => {
      wiggle = 1 - wiggle;
      execFileSync('xdotool', ['mousemove', String(200 + wiggle * 10), String(200 + wiggle * 15)]);
      return driver.executeScript(`
        const dialog = document.querySelector('[role="dialog"]');
        if (!dialog) return null;
        return {
          title: dialog.getAttribute('aria-label'),
          body: dialog.querySelector('.dbody p')?.textContent ?? '',
          buttons: [...dialog.querySelectorAll('.dfoot button')].map((b) => b.textContent),
        };`);
    },
  );
  assert.equal(question.title, 'Welcome back');
  assert.match(question.body, /^You were away for \d+ min while the timer ran on Site\. What should happen to that time\?$/);
  assert.deepEqual(question.buttons, ['Remove it, keep the timer going', 'Keep it', 'Remove it and stop the timer']);
  const minutes = Number(question.body.match(/away for (\d+) min/)[1]);

  await driver.executeScript(`
    [...document.querySelectorAll('[role="dialog"] .dfoot button')]
      .find((b) => b.textContent === 'Remove it and stop the timer').click();`);
  const toast = await until('the removal toast', () =>
    driver.executeScript(`return [...document.querySelectorAll('.toast b')].map((b) => b.textContent).join('\\n') || null;`),
  );
  assert.equal(toast, `Removed ${minutes} min of idle time`);
  const [entry] = await rows(driver, 'SELECT seconds, timer_started_at FROM time_entries');
  assert.equal(entry.timer_started_at, null);
  // What was kept is the time before the user went away: the idle seconds are not in it.
  assert.ok(entry.seconds <= Math.ceil((backAt - startedAt) / 1000) - awaySeconds, `kept ${entry.seconds} s`);
});

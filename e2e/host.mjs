// Drives the real host under the current display through WebKitWebDriver: a private HOME and
// runtime folder per session, automation allowed by TOLVAR_AUTOMATION=1.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, chmodSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createRequire } from 'node:module';
import { until as untilState } from './wait.mjs';

const require = createRequire(resolve('web/package.json'));
const { Builder, By, Key, error: webDriverErrors } = require('selenium-webdriver');

// The driver's locators and keys, for window tests that type with real key events.
export { By, Key };

/**
 * until() for the window: a WebDriver error in the check (a script that met the page between two
 * loads, an element drawn anew while it was read) is a state not there yet, and the wait goes on;
 * the last one is told if the state never comes. Any other error ends the wait at once.
 */
export async function until(what, check, ms) {
  let failed = null;
  try {
    return await untilState(what, async () => {
      try {
        const seen = await check();
        failed = null;
        return seen;
      } catch (e) {
        if (!(e instanceof webDriverErrors.WebDriverError)) throw e;
        failed = e;
        return null;
      }
    }, ms);
  } catch (e) {
    if (failed) e.message += `; the check last failed with ${failed.name}: ${failed.message}`;
    throw e;
  }
}

export const exe = resolve(process.env.TOLVAR_EXE ?? 'build/tolvar');

export function freePort() {
  return new Promise((ok, fail) => {
    const srv = createServer();
    srv.once('error', fail);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => ok(port));
    });
  });
}

// A fresh user: HOME with its XDG folders, and a runtime folder closed to others.
export function tempUser() {
  const home = mkdtempSync(join(tmpdir(), 'tolvar-e2e-'));
  const run = join(home, 'run');
  mkdirSync(run);
  chmodSync(run, 0o700);
  const env = {
    ...process.env,
    HOME: home,
    XDG_RUNTIME_DIR: run,
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
    GSETTINGS_BACKEND: 'memory',
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    NO_AT_BRIDGE: '1',
    TOLVAR_AUTOMATION: '1',
  };
  return { home, env, remove: () => rmSync(home, { recursive: true, force: true }) };
}

/** Puts an xdg-email first on `user`'s PATH that ends as xdg-email does when no mail program takes the draft. */
export function noMailProgram(user) {
  const bin = join(user.home, 'bin');
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, 'xdg-email'), '#!/bin/sh\nexit 3\n');
  chmodSync(join(bin, 'xdg-email'), 0o755);
  user.env.PATH = `${bin}:${user.env.PATH}`;
}

async function waitForDriver(port, deadline) {
  while (Date.now() < deadline) {
    try {
      const res = await fetch(`http://127.0.0.1:${port}/status`);
      if (res.ok) return;
    } catch {}
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('WebKitWebDriver did not start');
}

/**
 * The call trace of `user`'s host (TOLVAR_CALL_TRACE), as it comes: each page load committed and
 * each call ran or refused, by load; every other message passes on. trace.current() is the live load.
 */
export function traced(user) {
  user.env.TOLVAR_CALL_TRACE = '1';
  const trace = { loads: [], ran: [], refused: [] };
  let rest = '';
  user.onOutput = (text) => {
    rest += text;
    for (let nl = rest.indexOf('\n'); nl >= 0; nl = rest.indexOf('\n')) {
      const line = rest.slice(0, nl);
      rest = rest.slice(nl + 1);
      const m = /^(load|ran|refused) (\d+(?:\.\d+)?) page (\d+) (.*)$/.exec(line);
      if (m) {
        const entry = { ms: Number(m[2]), page: Number(m[3]), what: m[4] };
        ({ load: trace.loads, ran: trace.ran, refused: trace.refused })[m[1]].push(entry);
      } else if (!line.startsWith('call ')) process.stderr.write(line + '\n');
    }
  };
  trace.current = () => trace.loads.at(-1)?.page ?? 0;
  return trace;
}

// Starts WebKitWebDriver, which starts Tolvar; returns the session and a stop().
export async function startHost(user = tempUser()) {
  const port = await freePort();
  // A process group of its own, so that stop() also ends the host and the web view's processes the
  // driver started; their messages pass through a pipe of ours rather than our own stderr, which
  // the test runner would otherwise wait on for as long as any of them lives.
  // A test may run the driver, and so the host, under a wrapper of the user's (user.wrap).
  const command = [...(user.wrap ?? []), 'WebKitWebDriver', `--port=${port}`];
  const driverProc = spawn(command[0], command.slice(1), {
    env: user.env,
    stdio: ['ignore', 'ignore', 'pipe'],
    detached: true,
  });
  // A test that reads the host's messages (its call trace) takes them through user.onOutput.
  driverProc.stderr.on('data', (d) => (user.onOutput ? user.onOutput(d.toString()) : process.stderr.write(d)));
  const exited = new Promise((r) => driverProc.once('exit', r).once('error', r));
  // A window that never comes ends what was started for it, saying so, rather than leaving the
  // driver and the host running past the test.
  let driver;
  try {
    await waitForDriver(port, Date.now() + 15000);
    driver = new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({
        browserName: 'Tolvar',
        'webkitgtk:browserOptions': { binary: exe, args: [] },
      })
      .build();
    // The driver object comes at once; its session, and the driver's answer to the session's
    // first command, are what may never come.
    await Promise.race([
      driver.getSession().then(() => driver.manage().setTimeouts({ script: 30000 })),
      new Promise((_, fail) => setTimeout(() => fail(new Error('WebKitWebDriver made no working session with Tolvar in two minutes')), 120000).unref()),
    ]);
  } catch (e) {
    try {
      process.kill(-driverProc.pid, 'SIGKILL');
    } catch {}
    await exited;
    driverProc.stderr.destroy();
    throw e;
  }
  const stop = async () => {
    try {
      await driver.quit();
    } catch {}
    const group = (signal) => {
      try {
        process.kill(-driverProc.pid, signal);
      } catch {}
    };
    group('SIGTERM');
    await Promise.race([exited, new Promise((r) => setTimeout(r, 3000))]);
    group('SIGKILL');
    driverProc.stderr.destroy();
  };
  // As a power cut would: the host and the driver end at once, nothing is closed.
  const kill = async () => {
    try {
      process.kill(-driverProc.pid, 'SIGKILL');
    } catch {}
    await exited;
    driverProc.stderr.destroy();
  };
  return { driver, user, stop, kill };
}

// The sessions openWindow started for each user, ended together when the user's test ends.
const sessionsOf = new WeakMap();

/**
 * The opening of a window test `t`: the host started for `user` (a fresh one unless given) with
 * `env` laid over its environment (undefined takes a variable away), and, unless `started` is
 * false, the page waited for until it has started. When the test ends, every session opened for
 * the user is stopped, each followed by its `after` (a bus or a screen reader the test started
 * for it), and the user is removed. Answers the session: { driver, user, stop, kill }.
 */
export async function openWindow(t, { user = tempUser(), env = {}, started: wait = true, after } = {}) {
  for (const [name, value] of Object.entries(env)) {
    if (value === undefined) delete user.env[name];
    else user.env[name] = value;
  }
  let ends = sessionsOf.get(user);
  if (!ends) {
    ends = [];
    sessionsOf.set(user, ends);
    t.after(async () => {
      for (const end of ends.reverse()) await end();
      user.remove();
    });
  }
  let session = null;
  ends.push(async () => {
    await session?.stop();
    await after?.();
  });
  session = await startHost(user);
  if (wait) await started(session.driver);
  return session;
}

// Calls a host command from the page and returns {ok} or {err} as the page saw it.
export function invoke(driver, name, args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__TOLVAR_IPC__.invoke(arguments[0], arguments[1])
       .then((ok) => done({ ok }), (err) => done({ err, type: typeof err }));`,
    name,
    args,
  );
}

/** Runs SQL through the host's database bridge, failing the test on a refusal. */
export async function dbRun(driver, sql, params = []) {
  const answer = await invoke(driver, 'db_run', { sql, params });
  if (!('ok' in answer)) throw new Error(`db_run failed: ${answer.err}`);
  return answer.ok;
}

/** The rows of a query through the host's database bridge. */
export async function dbAll(driver, sql, params = []) {
  const answer = await invoke(driver, 'db_all', { sql, params });
  if (!('ok' in answer)) throw new Error(`db_all failed: ${answer.err}`);
  return answer.ok;
}

/**
 * Waits for the start-up jobs' daily backup of the open database to have been made (its day is
 * in `lastBackupDate`), so a test that stops a start here knows what the Backups folder holds.
 */
export function dailyBackupMade(driver) {
  return until('the daily backup', async () =>
    (await dbAll(driver, "SELECT value FROM settings WHERE key = 'lastBackupDate'")).length > 0);
}

/** Clicks the first enabled button whose text is `text`; answers whether there was one. */
export function pressButton(driver, text) {
  return driver.executeScript(
    `const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === arguments[0] && !x.disabled);
     if (b) b.click();
     return !!b;`,
    text,
  );
}

// The start's two failure screens: the one that replaces the page when the start itself fails
// (the database could not be opened or brought to the schema), and the shell's own.
const failureScript = `const h = document.querySelector('#app h2');
  if (h && h.textContent === "Tolvar couldn't start") return h.parentElement.textContent;
  return document.querySelector('.boot-error')?.textContent ?? null;`;

/** The text of the start failure screen on show, or null. */
export function startFailure(driver) {
  return driver.executeScript(failureScript);
}

/** What the page shows once start-up has finished: {started: true}, or {failed} with the failure screen's text. */
export function startOutcome(driver, ms) {
  return until('the start to finish', async () => {
    const failed = await startFailure(driver);
    if (failed !== null) return { failed };
    return (await driver.executeScript("return !!document.querySelector('#app .shell:not([hidden]) > main:not([hidden])')")) && { started: true };
  }, ms);
}

/** Waits for the page to start, failing the test with the failure screen's text if it does not. */
export async function started(driver, ms) {
  assert.deepEqual(await startOutcome(driver, ms), { started: true });
}

/** The window id of the visible file chooser titled `title`, or null while there is none. */
export function chooserWindow(title) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { encoding: 'utf8' }).trim().split('\n')[0] || null;
  } catch {
    return null; // none yet
  }
}

/**
 * Answers the real file chooser titled `title` with `path`, typed into its location box, and
 * waits for it to close. No window manager runs under the test display: the chooser is given the
 * focus itself, once it has drawn.
 */
export async function answerChooser(title, path) {
  const win = await until(`the chooser "${title}"`, () => chooserWindow(title));
  await new Promise((r) => setTimeout(r, 1000));
  execFileSync('xdotool', ['mousemove', '--window', win, '200', '200', 'click', '1']);
  execFileSync('xdotool', ['windowfocus', '--sync', win]);
  execFileSync('xdotool', ['key', 'ctrl+l']);
  await new Promise((r) => setTimeout(r, 300));
  execFileSync('xdotool', ['type', '--delay', '20', path]);
  await new Promise((r) => setTimeout(r, 300));
  execFileSync('xdotool', ['key', 'Return']);
  await until(`the chooser "${title}" to close`, () => chooserWindow(title) === null);
}

/**
 * Makes the user's file choosers open on a folder rather than on Recent files: a folder chooser
 * on Recent does not take a folder path typed into its location box.
 */
export function choosersOpenOnAFolder(user) {
  const dir = join(user.env.XDG_CONFIG_HOME, 'glib-2.0/settings');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'keyfile'), "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n");
  user.env.GSETTINGS_BACKEND = 'keyfile';
}

/**
 * Gives the user a D-Bus session of their own with an unlocked keyring that has its default
 * collection, as a desktop login makes, so that the host can keep protected records. Answers a
 * function that ends both (the keyring ends with its bus).
 */
export function privateKeyring(user) {
  const dir = mkdtempSync(join(tmpdir(), 'tolvar-keyring-'));
  chmodSync(dir, 0o700);
  const [address, pid] = execFileSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1'], { encoding: 'utf8' })
    .trim()
    .split('\n');
  execFileSync('gnome-keyring-daemon', ['--unlock', '--components=secrets'], {
    input: 'tolvar-test-keyring',
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address, XDG_DATA_HOME: dir, XDG_RUNTIME_DIR: dir },
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  user.env.DBUS_SESSION_BUS_ADDRESS = address;
  return () => {
    try {
      process.kill(Number(pid));
    } catch {}
    rmSync(dir, { recursive: true, force: true });
  };
}

/**
 * Waits until no process holds `file` open (the host's processes may outlive the driver for a
 * moment after stop()), so that a step of the test's own on the file does not meet the program's
 * lock.
 */
export async function released(file) {
  const holders = () => {
    for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
      let fds = [];
      try {
        fds = readdirSync(`/proc/${pid}/fd`);
      } catch {
        continue; // gone, or not ours to look at
      }
      for (const fd of fds) {
        try {
          const target = readlinkSync(`/proc/${pid}/fd/${fd}`);
          if (target === file || target.startsWith(`${file}-`)) return pid;
        } catch {}
      }
    }
    return null;
  };
  await until(`no process holding ${file}`, () => holders() === null);
}

/** The processes below `pid`, deepest first. */
function descendants(pid) {
  const children = new Map();
  for (const name of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue; // gone
    }
    const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(Number(name));
  }
  const below = (p) => (children.get(p) ?? []).flatMap((c) => [...below(c), c]);
  return below(pid);
}

/**
 * Gives `user` an accessibility bridge on a session bus of its own, whatever earlier window tests
 * left on theirs (window tests run without the bridge), and starts its accessibility bus there at
 * once (at-spi2-core's launcher): where that bus cannot start, this fails saying so, having ended
 * what it started. Answers { kill() }, for the caller to end the launcher, the buses and what
 * runs on them when the test is done.
 */
export async function ownAccessibilityBus(user) {
  delete user.env.NO_AT_BRIDGE;
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise((ok, fail) => {
    bus.once('error', fail);
    bus.stdout.once('data', (line) => ok(String(line).trim()));
  });
  user.env.DBUS_SESSION_BUS_ADDRESS = address;
  const call = (dest, path, method, ...args) =>
    execFileSync('dbus-send', ['--session', '--print-reply=literal', `--dest=${dest}`, path, method, ...args], {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'pipe'],
    }).trim();
  let launcher = null;
  // The launcher outlives a SIGTERM, and its own bus and the registry daemon run below it.
  const kill = () => {
    if (launcher !== null) {
      for (const pid of [...descendants(launcher), launcher]) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {}
      }
    }
    bus.kill();
  };
  try {
    call('org.a11y.Bus', '/org/a11y/bus', 'org.a11y.Bus.GetAddress');
    launcher = Number(call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.GetConnectionUnixProcessID', 'string:org.a11y.Bus').split(/\s+/).pop());
  } catch (e) {
    kill();
    throw new Error(`The accessibility bus did not start on the test's own session bus (at-spi2-core's at-spi-bus-launcher): ${e.stderr?.trim() || e.message}`);
  }
  return { kill };
}

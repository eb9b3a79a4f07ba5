import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { bumpDataVersion, currentConfirm, currentRoute, toastList } from '../app/context';
import { getSetting, setSetting } from '../lib/settings';
import type { DbHandle, NativeEvent, Platform, TrayInfo } from '../platform/types';
import { localDay } from '../lib/days';
import { openTestDb } from '../seed/testing';
import { checkLongRunningTimer, dailyBackup, isLongRunPromptOpen, resetJobState } from '../shell/jobs';
import { resetServices, services } from '../shell/areas';
import { getLastActiveAt, getRunningEntry } from '../tracking/timer';
import { actAs, addBasics, ana, rawEntry, rawWeek } from '../tracking/test-fixture';
import { sendBudgetAlerts } from './budget-alerts';
import { refreshTray, startDesktop as startGlue } from './glue';

/** The glue as the shell starts it, with the shell's own jobs. */
const startDesktop = (platform: Platform) => startGlue(platform, { dailyBackup, checkLongRunningTimer, isLongRunPromptOpen });

const minute = 60_000;
const start = new Date(2026, 2, 16, 9, 30).getTime(); // a Monday
const today = '2026-03-16';

/** What the glue did through the platform. */
interface Recorder {
  trays: TrayInfo[];
  notes: [string, string][];
  /** Register calls, in order. */
  attempts: string[];
  removed: string[];
  presses: Map<string, () => void>;
  /** Keys the desktop refuses, and the sentence it refuses them with. */
  refused: Map<string, string>;
  /** The last keyboard or mouse input, ms. */
  lastInput: number;
  native: ((event: NativeEvent) => void) | null;
}

let db: DbHandle;
let rec: Recorder;
let platform: Platform;
let stop: (() => void) | null;

const clock = { now: () => Date.now(), today: () => localDay(Date.now()) };

function recordingPlatform(): Platform {
  return {
    kind: 'hosted',
    db,
    clock,
    setTray: async (info: TrayInfo) => void rec.trays.push(info),
    notify: async (title: string, body: string) => void rec.notes.push([title, body]),
    idleSeconds: async () => {
      return Math.floor((Date.now() - rec.lastInput) / 1000);
    },
    registerShortcut: (key: string, press: () => void) => {
      rec.attempts.push(key);
      const refusal = rec.refused.get(key) ?? rec.refused.get('*');
      // The host refuses with a plain sentence, as the adapter passes it on.
      if (refusal) return Promise.reject(refusal);
      rec.presses.set(key, press);
      return Promise.resolve(() => {
        rec.removed.push(key);
        rec.presses.delete(key);
      });
    },
    onNative: (handler: (event: NativeEvent) => void) => {
      rec.native = handler;
      return () => (rec.native = null);
    },
  } as unknown as Platform;
}

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'setInterval', 'clearTimeout', 'clearInterval', 'Date'] });
  vi.setSystemTime(start);
  ({ db } = await openTestDb());
  await addBasics(db);
  rec = {
    trays: [],
    notes: [],
    attempts: [],
    removed: [],
    presses: new Map(),
    refused: new Map(),
    lastInput: start,
    native: null,
  };
  platform = recordingPlatform();
  stop = null;
  resetServices();
  resetJobState();
  toastList.value = [];
  currentConfirm.value = null;
});

afterEach(() => {
  // A question left open would show first in the next test.
  while (currentConfirm.value) currentConfirm.value.resolve(false);
  stop?.();
  vi.clearAllTimers();
  vi.useRealTimers();
});

const toasts = () => toastList.value.map((t) => (t.body ? `${t.kind}: ${t.title} | ${t.body}` : `${t.kind}: ${t.title}`));
const entryRow = (id: number) =>
  db.all<{ seconds: number; timer_started_at: number | null }>('SELECT seconds, timer_started_at FROM time_entries WHERE id = ?', [id]);

/** Lets queued database work and the promises after it finish, without moving the clock. */
async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await vi.advanceTimersByTimeAsync(0);
}

describe('the tray', () => {
  test('shows the running timer and the five most recent pieces of work, notes after a second dot', async () => {
    for (let i = 1; i <= 7; i++) await rawEntry(db, { day: today, notes: `call ${i}`, updatedAt: i });
    await rawEntry(db, { day: today, task: 2, updatedAt: 8 });
    await setSetting(db, 'timer', { trayOn: false });

    await refreshTray(platform);
    expect(rec.trays.at(-1)).toEqual({
      running: false,
      tooltip: 'Tolvar · no timer running',
      status: '',
      recent: [
        { id: 8, label: 'Site · Admin' },
        { id: 7, label: 'Site · Design · call 7' },
        { id: 6, label: 'Site · Design · call 6' },
        { id: 5, label: 'Site · Design · call 5' },
        { id: 4, label: 'Site · Design · call 4' },
      ],
      keepInTray: false,
    });

    // 10 minutes booked before this run, 25 in it.
    await rawEntry(db, { day: today, seconds: 600, running: start - 25 * minute, notes: 'review', updatedAt: 9 });
    await setSetting(db, 'timer', {});
    await refreshTray(platform);
    const info = rec.trays.at(-1)!;
    expect(info).toMatchObject({
      running: true,
      tooltip: 'Tolvar · 0:35 · Site (Acme)',
      status: 'Running: 0:35 on Site',
      keepInTray: true,
    });
    expect(info.recent[0]).toEqual({ id: 9, label: 'Site · Design · review' });
    expect(info.recent).toHaveLength(5);
  });

  test('is sent at start, 300 ms after the last of a burst of changes, and every 30 s', async () => {
    stop = startDesktop(platform);
    await vi.advanceTimersByTimeAsync(0);
    expect(rec.trays).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(300);
    expect(rec.trays).toHaveLength(1);

    for (let i = 0; i < 3; i++) {
      bumpDataVersion();
      await vi.advanceTimersByTimeAsync(200);
    }
    expect(rec.trays).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(100);
    expect(rec.trays).toHaveLength(2);

    await vi.advanceTimersByTimeAsync(30_000 - 1_000);
    expect(rec.trays).toHaveLength(3);
  });

  test('a platform without tray, keys, idle time, notifications or host events starts and stays quiet', async () => {
    await rawEntry(db, { day: today, running: start });
    const bare = { kind: 'hosted', db, clock } as unknown as Platform;
    stop = startDesktop(bare);
    bumpDataVersion();
    await vi.advanceTimersByTimeAsync(5 * minute);
    expect(toasts()).toEqual([]);
    expect(currentConfirm.value).toBeNull();
  });
});

describe('starting and stopping from the tray and the hot key', () => {
  test('the toggle stops the timer, then takes up the most recent work again', async () => {
    const id = await rawEntry(db, { day: today, seconds: 600, running: start - 25 * minute });
    stop = startDesktop(platform);
    rec.native!({ type: 'toggle-timer' });
    await settle();
    expect(await entryRow(id)).toEqual([{ seconds: 600 + 25 * 60, timer_started_at: null }]);
    expect(rec.notes).toEqual([['Timer stopped', '0:35 on Site']]);

    vi.setSystemTime(start + minute);
    rec.native!({ type: 'toggle-timer' });
    await settle();
    expect(await entryRow(id)).toEqual([{ seconds: 2100, timer_started_at: start + minute }]);
    expect(rec.notes.at(-1)).toEqual(['Timer started', 'Site · Design']);
    expect(toasts()).toEqual([]);
  });

  test('toggles fired before the last one ended run one after the other: n presses, n changes', async () => {
    const id = await rawEntry(db, { day: today, seconds: 600, running: start - 25 * minute });
    stop = startDesktop(platform);
    await vi.advanceTimersByTimeAsync(300);
    // The tray twice and the hot key, none waited for.
    rec.native!({ type: 'toggle-timer' });
    rec.native!({ type: 'toggle-timer' });
    rec.presses.get('Ctrl+Alt+T')!();
    await settle();
    expect(rec.notes).toEqual([
      ['Timer stopped', '0:35 on Site'],
      ['Timer started', 'Site · Design'],
      ['Timer stopped', '0:35 on Site'],
    ]);
    expect(await entryRow(id)).toEqual([{ seconds: 600 + 25 * 60, timer_started_at: null }]);

    // The sidebar's stop, pressed while a toggle is still starting the timer, stops it.
    rec.native!({ type: 'toggle-timer' });
    const stopped = services.stopTimer(db, clock);
    await settle();
    expect((await stopped)?.id).toBe(id);
    expect(await getRunningEntry(db)).toBeNull();
    expect(toasts()).toEqual([]);
  });

  test('with no time at all, the toggle opens the timesheet', async () => {
    currentRoute.value = { name: 'clients', params: {} };
    stop = startDesktop(platform);
    rec.native!({ type: 'toggle-timer' });
    await settle();
    expect(currentRoute.value.name).toBe('timesheet');
    expect(await getRunningEntry(db)).toBeNull();
  });

  test('restarting an entry of a submitted week starts nothing and tells why', async () => {
    await actAs(db, ana);
    const id = await rawEntry(db, { day: today, person: ana });
    await rawWeek(db, ana, today, 'submitted');
    stop = startDesktop(platform);
    rec.native!({ type: 'restart', entryId: id });
    await settle();
    expect(toasts()).toEqual([
      "error: The week of Mar 16 was submitted for approval, so its time can't change. Withdraw it first to change it.",
    ]);
    expect(await getRunningEntry(db)).toBeNull();
  });

  test('host events: restart runs the entry, navigate goes only to a route, anything else is ignored', async () => {
    const id = await rawEntry(db, { day: today });
    stop = startDesktop(platform);
    currentRoute.value = { name: 'clients', params: {} };
    const events = [
      { type: 'navigate', route: 'no-such-page' },
      { type: 'navigate', route: { name: 'invoices' } },
      { type: 'restart', entryId: 'x' },
      { type: 'open-file' },
      null,
    ] as unknown as NativeEvent[];
    for (const event of events) rec.native!(event);
    await settle();
    expect(currentRoute.value.name).toBe('clients');
    expect(await getRunningEntry(db)).toBeNull();

    rec.native!({ type: 'navigate', route: 'invoices' });
    rec.native!({ type: 'restart', entryId: id });
    await settle();
    expect(currentRoute.value.name).toBe('invoices');
    expect((await getRunningEntry(db))?.id).toBe(id);

    rec.native!({ type: 'restart', entryId: 999 });
    await settle();
    expect(toasts()).toEqual(['error: That time entry no longer exists.']);
    expect(rec.notes).toEqual([]);
  });
});

describe('the hot key', () => {
  async function refreshAfterChange(): Promise<void> {
    bumpDataVersion();
    await vi.advanceTimersByTimeAsync(300);
  }

  test('a taken key is told once and tried again silently; a changed key and switching it off', async () => {
    rec.refused.set('Ctrl+Alt+T', 'The shortcut Ctrl+Alt+T could not be registered: another program may be using it.');
    stop = startDesktop(platform);
    await vi.advanceTimersByTimeAsync(300);
    await refreshAfterChange();
    expect(rec.attempts).toEqual(['Ctrl+Alt+T', 'Ctrl+Alt+T']);
    expect(toasts()).toEqual([
      'error: Ctrl+Alt+T is already used by another app | Turn the shortcut off in Settings, or close the other app.',
    ]);

    await setSetting(db, 'timer', { hotkey: 'Ctrl+Shift+Y' });
    await refreshAfterChange();
    await refreshAfterChange();
    expect(rec.attempts.slice(2)).toEqual(['Ctrl+Shift+Y']);

    // A press runs the toggle: with one entry on the books it starts again.
    await rawEntry(db, { day: today });
    rec.presses.get('Ctrl+Shift+Y')!();
    await settle();
    expect(await getRunningEntry(db)).not.toBeNull();

    await setSetting(db, 'timer', { hotkey: 'Ctrl+Shift+Y', hotkeyOn: false });
    await refreshAfterChange();
    expect(rec.removed).toEqual(['Ctrl+Shift+Y']);
    expect(rec.presses.size).toBe(0);

    // Once a key was taken, a refusal is news again.
    await setSetting(db, 'timer', {});
    await refreshAfterChange();
    expect(rec.attempts.at(-1)).toBe('Ctrl+Alt+T');
    expect(toasts()).toHaveLength(2);
  });

  test('a desktop without global keys says so in its own words, once', async () => {
    rec.refused.set('*', 'Global shortcuts are not available on this desktop.');
    stop = startDesktop(platform);
    await vi.advanceTimersByTimeAsync(300);
    await refreshAfterChange();
    expect(rec.attempts).toHaveLength(2);
    expect(toasts()).toEqual(['error: Global shortcuts are not available on this desktop.']);
  });

  test('a failing toggle from the key is shown', async () => {
    await actAs(db, ana);
    await rawEntry(db, { day: today, person: ana });
    await rawWeek(db, ana, today, 'approved');
    stop = startDesktop(platform);
    await vi.advanceTimersByTimeAsync(300);
    rec.presses.get('Ctrl+Alt+T')!();
    await settle();
    expect(toasts()).toEqual(["error: The week of Mar 16 is approved, so its time can't change. An admin can reopen it."]);
  });
});

describe('the idle question', () => {
  const ticks = (n: number) => vi.advanceTimersByTimeAsync(n * 15_000);

  async function answer(choice: 'keep' | 'remove' | 'stop'): Promise<void> {
    const asked = currentConfirm.value!;
    asked.resolve(choice === 'keep' ? false : choice === 'stop' ? true : asked.extra!.value);
    await settle();
  }

  // The user works until 09:31, is away, and moves the mouse again at 09:33:05; the timer runs from 09:30.
  async function awayAndBack(idleMinutes = 1): Promise<number> {
    await setSetting(db, 'timer', { idleMinutes });
    const id = await rawEntry(db, { day: today, seconds: 0, running: start });
    rec.lastInput = start + minute;
    stop = startDesktop(platform);
    await ticks(12); // 09:33:00
    rec.lastInput = Date.now() + 5_000;
    await ticks(1); // 09:33:15
    return id;
  }

  test.each([
    ['Keep it', 'keep', { seconds: 0, timer_started_at: start }, []],
    [
      'Remove it, keep the timer going',
      'remove',
      { seconds: 60, timer_started_at: start + 3 * minute + 15_000 },
      ['info: Removed 2 min of idle time'],
    ],
    ['Remove it and stop the timer', 'stop', { seconds: 60, timer_started_at: null }, ['info: Removed 2 min of idle time']],
  ] as const)('once the user is back it asks; "%s"', async (_label, choice, row, shown) => {
    const id = await awayAndBack();
    const asked = currentConfirm.value!;
    expect(asked).toMatchObject({
      title: 'Welcome back',
      body: 'You were away for 2 min while the timer ran on Site. What should happen to that time?',
      extra: { label: 'Remove it, keep the timer going' },
      cancel: 'Keep it',
      confirm: 'Remove it and stop the timer',
    });
    await answer(choice);
    expect(await entryRow(id)).toEqual([row]);
    expect(toasts()).toEqual(shown);
    expect(currentConfirm.value).toBeNull();
  });

  test('no ticks while the question shows, and after the answer it is not asked again', async () => {
    await awayAndBack();
    // Away again and back while the question shows: a tick that ran would queue a second question.
    rec.lastInput = Date.now() - 5 * minute;
    await ticks(8);
    rec.lastInput = Date.now();
    await ticks(2);
    await answer('keep');
    expect(currentConfirm.value).toBeNull();
    await ticks(8);
    expect(currentConfirm.value).toBeNull();
  });

  test('time before the timer started is never taken out', async () => {
    await setSetting(db, 'timer', { idleMinutes: 1 });
    rec.lastInput = start - 10 * minute;
    const id = await rawEntry(db, { day: today, seconds: 0, running: start });
    stop = startDesktop(platform);
    await ticks(8); // 09:32
    rec.lastInput = Date.now();
    await ticks(1);
    expect(currentConfirm.value?.body).toMatch(/^You were away for 2 min /);
    await answer('stop');
    expect(await entryRow(id)).toEqual([{ seconds: 0, timer_started_at: null }]);
  });

  test.each([
    ['idle questions are off', async () => setSetting(db, 'timer', { idleMinutes: 0 })],
    ['no timer runs', async () => void (await db.run('UPDATE time_entries SET timer_started_at = NULL'))],
    [
      'the timer was stopped and started again while away',
      async () => void (await db.run('UPDATE time_entries SET timer_started_at = ?', [start + 2 * minute])),
    ],
  ])('no question when %s', async (_case, change) => {
    await setSetting(db, 'timer', { idleMinutes: 1 });
    await rawEntry(db, { day: today, seconds: 0, running: start });
    rec.lastInput = start + minute;
    stop = startDesktop(platform);
    await ticks(10); // away since 09:31, held at 09:32
    await change();
    rec.lastInput = Date.now();
    await ticks(4);
    expect(currentConfirm.value).toBeNull();
  });

  test('while the long-running question is open, the user coming back is not asked a second question', async () => {
    await setSetting(db, 'timer', { idleMinutes: 1 });
    const startedLongAgo = start - 11 * 60 * minute;
    await rawEntry(db, { day: today, seconds: 0, running: startedLongAgo });
    rec.lastInput = start - 5 * minute;
    stop = startDesktop(platform);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(currentConfirm.value?.title).toBe('Your timer is still running');
    rec.lastInput = Date.now();
    await ticks(4);
    currentConfirm.value!.resolve(false);
    await ticks(8);
    expect(currentConfirm.value).toBeNull();
  });
});

describe('the activity stamp', () => {
  test('is written at most once a minute, only while the user is active and a timer runs', async () => {
    stop = startDesktop(platform);
    const stamps: (number | null)[] = [];
    const every20s = async (n: number) => {
      for (let i = 0; i < n; i++) {
        rec.lastInput = Date.now();
        await vi.advanceTimersByTimeAsync(20_000);
        stamps.push(await getLastActiveAt(db));
      }
    };
    await every20s(2); // no timer
    const id = await rawEntry(db, { day: today, running: Date.now() });
    await every20s(4);
    expect(stamps).toEqual([null, null, start + 60_000, start + 60_000, start + 60_000, start + 120_000]);

    // Away: the last input stays where it was.
    await vi.advanceTimersByTimeAsync(3 * minute);
    expect(await getLastActiveAt(db)).toBe(start + 120_000);
    await db.run('UPDATE time_entries SET timer_started_at = NULL WHERE id = ?', [id]);
  });
});

describe('budget alerts', () => {
  test('each step up is told once, three or more at once in one summary, a step down is quiet', async () => {
    await db.run("UPDATE projects SET budget_by = 'hours', budget_seconds = 10000 WHERE id = 1");
    await db.run(
      "INSERT INTO projects (id, client_id, name, budget_by, budget_seconds) VALUES (2, 1, 'Shop', 'hours', 10000), (3, 1, 'Blog', 'hours', 10000)",
    );
    await db.run('INSERT INTO project_tasks (project_id, task_id) VALUES (2, 1), (3, 1)');
    for (const project of [1, 2, 3]) await rawEntry(db, { day: today, project, seconds: 0 });

    const steps: [string, [number, number][], [string, string][], Record<string, string>][] = [
      [
        'three reach their alert at once',
        [[1, 8000], [2, 8500], [3, 9000]],
        [['Budgets', '3 projects have reached their budget alert. See Reports > Budget.']],
        { 1: 'warn', 2: 'warn', 3: 'warn' },
      ],
      [
        'warn to over, and one back under its alert',
        [[1, 10000], [2, 100]],
        [['Site budget', 'Site (Acme) has used 100% of its budget.']],
        { 1: 'over', 3: 'warn' },
      ],
      ['over back to warn', [[1, 9000]], [], { 1: 'over', 3: 'warn' }],
      [
        'two at once',
        [[2, 8000], [3, 12000]],
        [
          ['Blog budget', 'Blog (Acme) has used 100% of its budget.'],
          ['Shop budget', 'Shop (Acme) has used 80% of its budget.'],
        ],
        { 1: 'over', 2: 'warn', 3: 'over' },
      ],
      ['all back to ok', [[1, 0], [2, 0], [3, 0]], [], {}],
    ];
    for (const [name, used, told, remembered] of steps) {
      for (const [project, seconds] of used)
        await db.run('UPDATE time_entries SET seconds = ? WHERE project_id = ?', [seconds, project]);
      rec.notes = [];
      await sendBudgetAlerts(platform);
      expect(rec.notes, name).toEqual(told);
      expect(await getSetting(db, 'budgetAlertsSent', null), name).toEqual(remembered);
    }
  });

  test('nothing new is not written back; projects with alerts off are not told', async () => {
    await db.run("UPDATE projects SET budget_by = 'hours', budget_seconds = 10000, budget_alert_pct = NULL WHERE id = 1");
    await rawEntry(db, { day: today, seconds: 12000 });
    // Spelled as no write of this program would spell it.
    await db.run(`INSERT INTO settings (key, value) VALUES ('budgetAlertsSent', '{ "9": "over" ,"1":"nonsense"}')`);
    await sendBudgetAlerts(platform);
    expect(rec.notes).toEqual([]);
    // Project 9 has no status any more: it is forgotten, and the stored value rewritten.
    expect(await getSetting(db, 'budgetAlertsSent', null)).toEqual({});

    await db.run(`UPDATE settings SET value = '{ }' WHERE key = 'budgetAlertsSent'`);
    await sendBudgetAlerts(platform);
    expect(await db.all("SELECT value FROM settings WHERE key = 'budgetAlertsSent'")).toEqual([{ value: '{ }' }]);
  });

  test('run by the refresh, and only where notifications exist', async () => {
    await db.run("UPDATE projects SET budget_by = 'hours', budget_seconds = 10000 WHERE id = 1");
    await rawEntry(db, { day: today, seconds: 10000 });
    stop = startDesktop(platform);
    await vi.advanceTimersByTimeAsync(300);
    expect(rec.notes).toEqual([['Site budget', 'Site (Acme) has used 100% of its budget.']]);

    await db.run("DELETE FROM settings WHERE key = 'budgetAlertsSent'");
    const { notify: _gone, ...quiet } = platform as Platform & { notify: unknown };
    await sendBudgetAlerts(quiet as Platform);
    expect(await getSetting(db, 'budgetAlertsSent', null)).toBeNull();
  });
});

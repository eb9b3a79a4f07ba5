// The timer beyond the window: the tray menu, the global hot key, the host's
// menu events and the hourly backup attempt. Started once by the shell in the
// desktop program only; every platform member it uses may be missing, and a
// missing one switches its feature off.

import { effect } from '@preact/signals';
import { onBeat, sharedRead } from '../app/beat';
import { bumpDataVersion, dataVersion, failureText, navigate, showToast } from '../app/context';
import { formatDuration } from '../lib/durations';
import { getTimerSettings } from '../lib/settings';
import type { NativeEvent, Platform, TrayInfo } from '../platform/types';
import type { DesktopJobs } from '../frame/registry';
import { isRouteName } from '../frame/routes';
import { recentEntries, type TimeEntry } from '../tracking/entries';
import { getRunningEntry, resumeTimer, secondsSoFar, stopTimer } from '../tracking/timer';
import { queueTimerChange } from '../tracking/toggles';
import { sendBudgetAlerts } from './budget-alerts';
import { watchActivity, watchIdle } from './idle';
import { failureOr, notify } from './notices';

export const refreshDelayMs = 300;
export const trayRefreshMs = 30_000;
export const trayRecentCount = 5;
/** How often a backup that is due (or failed) is tried again while the window stays open. */
export const backupRetryMs = 3_600_000;

/** "Design · Admin", then " · " and the notes when there are any. */
function recentLabel(entry: Pick<TimeEntry, 'projectName' | 'taskName' | 'notes'>): string {
  const label = `${entry.projectName} · ${entry.taskName}`;
  return entry.notes ? `${label} · ${entry.notes}` : label;
}

/** What the tray shows for the running entry (or none) and the recent ones. */
function trayInfo(running: TimeEntry | null, recent: readonly TimeEntry[], keepInTray: boolean, now: number): TrayInfo {
  const elapsed = running ? formatDuration(secondsSoFar(running, now)) : '';
  return {
    running: running !== null,
    tooltip: running ? `Tolvar · ${elapsed} · ${running.projectName} (${running.clientName})` : 'Tolvar · no timer running',
    status: running ? `Running: ${elapsed} on ${running.projectName}` : '',
    recent: recent.slice(0, trayRecentCount).map((entry) => ({ id: entry.id, label: recentLabel(entry) })),
    keepInTray,
  };
}

export async function refreshTray(platform: Platform): Promise<void> {
  const setTray = platform.setTray;
  if (!setTray) return;
  const { db, clock } = platform;
  const running = await sharedRead('running', () => getRunningEntry(db));
  const recent = await recentEntries(db, trayRecentCount);
  const timer = await sharedRead('timer-settings', () => getTimerSettings(db));
  await setTray(trayInfo(running, recent, timer.trayOn === true, clock.now()));
}

/**
 * Stops the running timer, or takes up the most recent work; with no work at
 * all, opens the timesheet. Waits for the timer changes asked for before it.
 */
export function toggleTimer(platform: Platform): Promise<void> {
  return queueTimerChange(() => toggleNow(platform));
}

async function toggleNow(platform: Platform): Promise<void> {
  const { db, clock } = platform;
  const running = await getRunningEntry(db);
  if (running) {
    const elapsed = secondsSoFar(running, clock.now());
    await stopTimer(db, clock);
    bumpDataVersion();
    notify(platform, 'Timer stopped', `${formatDuration(elapsed)} on ${running.projectName}`);
    return;
  }
  const [last] = await recentEntries(db, 1);
  if (!last) {
    await navigate('timesheet');
    return;
  }
  await resumeTimer(db, clock, last.id);
  bumpDataVersion();
  notify(platform, 'Timer started', `${last.projectName} · ${last.taskName}`);
}

const nativeFailure = 'That did not work.';

/** One host event. Its payload comes from outside the page, so each field is checked before use. */
async function handleNative(platform: Platform, event: NativeEvent | null | undefined): Promise<void> {
  const type: unknown = event?.type;
  try {
    if (type === 'toggle-timer') {
      await toggleTimer(platform);
    } else if (type === 'restart') {
      const id: unknown = (event as { entryId?: unknown }).entryId;
      if (typeof id !== 'number' || !Number.isSafeInteger(id)) return;
      await queueTimerChange(() => resumeTimer(platform.db, platform.clock, id));
      bumpDataVersion();
    } else if (type === 'navigate') {
      const route: unknown = (event as { route?: unknown }).route;
      if (isRouteName(route)) await navigate(route);
    }
  } catch (failure) {
    showToast(failureOr(failure, nativeFailure), { kind: 'error' });
  }
}

/** The global hot key as registered now, and the key whose refusal was last told. */
export interface HotkeyState {
  registered: string;
  remove: (() => void) | null;
  reported: string;
}

function newHotkeyState(): HotkeyState {
  return { registered: '', remove: null, reported: '' };
}

// The host's refusal when this desktop has no global keys at all (no X11),
// where "already used by another app" would not be true.
const noGlobalKeys = /not available on this desktop/i;

/**
 * Brings the registration in line with the timer settings. A refused key
 * stays unregistered, so the next refresh tries it again; its toast shows
 * once per key.
 */
async function syncHotkey(platform: Platform, state: HotkeyState): Promise<void> {
  const register = platform.registerShortcut;
  if (!register) return;
  const timer = await getTimerSettings(platform.db);
  const wanted = timer.hotkeyOn === true && typeof timer.hotkey === 'string' ? timer.hotkey : '';
  if (wanted === state.registered) return;
  const remove = state.remove;
  state.remove = null;
  state.registered = '';
  remove?.();
  if (wanted === '') return;
  try {
    state.remove = await register(wanted, () => {
      toggleTimer(platform).catch((failure: unknown) => showToast(failureText(failure), { kind: 'error' }));
    });
    state.registered = wanted;
    state.reported = '';
  } catch (failure) {
    if (state.reported === wanted) return;
    state.reported = wanted;
    const hostText = failureText(failure);
    if (noGlobalKeys.test(hostText)) showToast(hostText, { kind: 'error' });
    else
      showToast(`${wanted} is already used by another app`, {
        kind: 'error',
        body: 'Turn the shortcut off in Settings, or close the other app.',
      });
  }
}

/** Tray, hot key, then budget alerts; a failing step never stops the next one. */
export async function refreshDesktop(platform: Platform, hotkey: HotkeyState): Promise<void> {
  await refreshTray(platform).catch(() => {});
  await syncHotkey(platform, hotkey).catch(() => {});
  await sendBudgetAlerts(platform).catch(() => {});
}

/**
 * Starts the glue. The answer stops it again (timers, listeners, the hot
 * key); the page itself never does, it runs until the window closes.
 */
export function startDesktop(platform: Platform, jobs: DesktopJobs): () => void {
  const hotkey = newHotkeyState();
  const timers: ReturnType<typeof setInterval>[] = [];
  let pending: ReturnType<typeof setTimeout> | undefined;
  // One refresh at a time: two overlapping ones could register the hot key twice.
  let chain: Promise<void> = Promise.resolve();
  const refresh = () => (chain = chain.then(() => refreshDesktop(platform, hotkey)));
  // The first refresh at once (the start calls it in its turn); a burst of changes after it in one.
  let first = true;
  const stopEffect = effect(() => {
    void dataVersion.value;
    clearTimeout(pending);
    if (first) {
      first = false;
      refresh();
      return;
    }
    pending = setTimeout(refresh, refreshDelayMs);
  });
  const stopTrayBeat = onBeat(trayRefreshMs, () => refreshTray(platform));
  timers.push(setInterval(() => void jobs.dailyBackup(platform), backupRetryMs));
  const stopIdle = watchIdle(platform, jobs);
  const stopActivity = watchActivity(platform, jobs);
  const stopNative = platform.onNative?.((event) => void handleNative(platform, event));
  return () => {
    stopEffect();
    clearTimeout(pending);
    for (const timer of timers) clearInterval(timer);
    stopTrayBeat();
    stopIdle();
    stopActivity();
    stopNative?.();
    hotkey.remove?.();
  };
}

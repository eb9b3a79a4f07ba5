// The backup place copies by itself: two minutes after the last change, at
// once when the oldest uncopied change is a quarter of an hour old, at start
// when the last copy is an hour old, and while the place cannot be reached on
// an interval and on focus. There is never more than one copy running; a
// failed copy never raises, it becomes the waiting state.

import { effect, signal } from '@preact/signals';
import { dataVersion, failureText, navigate, showToast } from '../app/context';
import { getSetting } from '../lib/settings';
import type { Platform } from '../platform/types';
import { placeFullMessage, relocateFilesHome, writeBackupCopy } from '../backups/copies';

export interface BackupPlaceState {
  folder: string | null;
  lastAt: number | null;
  waiting: boolean;
  error: string;
}

const idle: BackupPlaceState = { folder: null, lastAt: null, waiting: false, error: '' };

export const backupPlaceState = signal<BackupPlaceState>(idle);
/** True while a copy runs. */
export const copying = signal(false);

export const copyDelayMs = 120_000;
export const longestWaitMs = 900_000;
export const retryMs = 300_000;
export const startThresholdMs = 3_600_000;
export const startWaitMs = 3_000;
export const lapseMs = 259_200_000;

export const lapseToastTitle = 'No backup copy for 3 days';

interface Scheduler {
  pendingSince: number | null;
  delay: ReturnType<typeof setTimeout> | null;
  running: Promise<void> | null;
  started: boolean;
  lapseToastShown: boolean;
  /** The place chosen in this page run: its folder may be made. */
  chosen: string | null;
  /** Start of this page run's last successful copy. */
  lastStart: number | null;
  stops: (() => void)[];
}

function fresh(): Scheduler {
  return { pendingSince: null, delay: null, running: null, started: false, lapseToastShown: false, chosen: null, lastStart: null, stops: [] };
}

let s = fresh();

/** Forgets everything and ends the timers; for tests. */
export function resetBackupPlace(): void {
  for (const stop of s.stops) stop();
  if (s.delay !== null) clearTimeout(s.delay);
  s = fresh();
  backupPlaceState.value = idle;
  copying.value = false;
}

/** Makes a copy now, or joins the one running; never rejects. */
export function copyToBackupPlace(platform: Platform): Promise<void> {
  if (s.running) return s.running;
  const folder = backupPlaceState.value.folder;
  if (folder === null) return Promise.resolve();
  const run = copyTo(platform, folder);
  s.running = run;
  return run;
}

async function copyTo(platform: Platform, folder: string): Promise<void> {
  const own = s;
  const { db, files, clock } = platform;
  copying.value = true;
  const since = own.pendingSince;
  own.pendingSince = null;
  const start = clock.now();
  try {
    await writeBackupCopy(db, files, clock, folder, {
      chosen: own.chosen === folder,
      ...(own.lastStart === null ? {} : { since: own.lastStart }),
    });
    own.lastStart = start;
    own.lapseToastShown = false;
    if (backupPlaceState.value.folder === folder) backupPlaceState.value = { folder, lastAt: clock.now(), waiting: false, error: '' };
  } catch (failure) {
    const now = clock.now();
    own.pendingSince ??= since ?? now;
    const error = failureText(failure);
    if (backupPlaceState.value.folder === folder) {
      backupPlaceState.value = { ...backupPlaceState.value, waiting: true, error };
    }
    if (!own.lapseToastShown && now - own.pendingSince >= lapseMs) {
      own.lapseToastShown = true;
      showToast(lapseToastTitle, {
        kind: 'error',
        ms: 15_000,
        body: lapseToastBody(folder, error),
        action: { label: 'Open', run: () => void navigate('settings', { section: 'data' }) },
      });
    }
  } finally {
    copying.value = false;
    own.running = null;
  }
}

/** What the lapse toast says: a full drive is there but has no room, anything else is out of reach. */
function lapseToastBody(folder: string, error: string): string {
  if (error === placeFullMessage) {
    return `There is no room left on ${folder}. Free some space on the drive or choose another one, and Tolvar copies there by itself.`;
  }
  return `Tolvar couldn't reach ${folder}. Plug in the drive or check the network, and Tolvar copies there by itself.`;
}

/** Called for every data change. */
export function schedulePlaceCopy(platform: Platform): void {
  const now = platform.clock.now();
  s.pendingSince ??= now;
  if (s.delay !== null) clearTimeout(s.delay);
  s.delay = null;
  if (now - s.pendingSince >= longestWaitMs) {
    void copyToBackupPlace(platform);
    return;
  }
  s.delay = setTimeout(() => {
    s.delay = null;
    void copyToBackupPlace(platform);
  }, copyDelayMs);
}

/**
 * Switches to a new place and copies there at once, or turns copying off.
 * A copy still running for the old place is waited for first, so the answer
 * is about the new place.
 */
export async function setBackupPlace(platform: Platform, folder: string | null): Promise<void> {
  backupPlaceState.value = { folder, lastAt: null, waiting: false, error: '' };
  if (folder === null) {
    s.pendingSince = null;
    return;
  }
  s.chosen = folder;
  if (s.running) await s.running;
  s.pendingSince = platform.clock.now();
  await copyToBackupPlace(platform);
}

/**
 * Starts the scheduler once per page. Answers once a due copy at start is
 * done, or after 3 s while it goes on.
 */
export async function startBackupPlace(platform: Platform): Promise<void> {
  const place = platform.backupPlace;
  if (s.started || !place) return;
  s.started = true;
  const own = s;
  const folder = await place.get();
  try {
    await relocateFilesHome(platform.db, platform.files, folder);
  } catch (failure) {
    console.error('Moving receipts:', failure);
  }
  const stored = await getSetting<unknown>(platform.db, 'backupPlaceAt', null);
  const lastAt = typeof stored === 'number' ? stored : null;
  backupPlaceState.value = { folder, lastAt, waiting: false, error: '' };

  let first = true;
  own.stops.push(
    effect(() => {
      void dataVersion.value;
      if (first) {
        first = false;
        return;
      }
      schedulePlaceCopy(platform);
    }),
  );
  const retry = () => {
    if (own.pendingSince !== null && backupPlaceState.value.folder !== null && backupPlaceState.value.waiting) void copyToBackupPlace(platform);
  };
  const interval = setInterval(retry, retryMs);
  own.stops.push(() => clearInterval(interval));
  if (typeof window !== 'undefined') {
    window.addEventListener('focus', retry);
    own.stops.push(() => window.removeEventListener('focus', retry));
  }

  if (folder !== null && (lastAt === null || platform.clock.now() - lastAt >= startThresholdMs)) {
    own.pendingSince = platform.clock.now();
    let timer: ReturnType<typeof setTimeout> | undefined;
    await Promise.race([copyToBackupPlace(platform), new Promise<void>((done) => (timer = setTimeout(done, startWaitMs)))]);
    clearTimeout(timer);
  }
}

// The running timer against clock changes: every few seconds the timer is looked at, so that a
// clock set back (by hand, or by a large correction) keeps what had run, and says so once. The
// database is read only when the data changed or the clock moved against the monotonic clock
// since the last read, so a window left alone all day makes no calls for it.

import { bumpDataVersion, dataVersion, showToast } from '../app/context';
import { formatDuration } from '../lib/durations';
import { onBeat } from '../app/beat';
import type { Platform } from '../platform/types';
import { keepRunOverClockChange, setBackToleranceMs, takeKeptOverClockChange } from './timer';

export const clockLookMs = 5_000;
export const clockSetBackTitle = "Your computer's clock was set back";

/** Starts the looks; answers the stop. `monotonic` is for tests. */
export function watchTimerClock(platform: Platform, monotonic: () => number = () => performance.now()): () => void {
  const { db, clock } = platform;
  let readAt: { version: number; wallMs: number; monotonicMs: number } | null = null;
  const look = async () => {
    const wallMs = clock.now();
    const monotonicMs = monotonic();
    const moved = readAt !== null && wallMs < readAt.wallMs + (monotonicMs - readAt.monotonicMs) - setBackToleranceMs;
    if (readAt === null || moved || readAt.version !== dataVersion.peek()) {
      readAt = { version: dataVersion.peek(), wallMs, monotonicMs };
      await keepRunOverClockChange(db, clock, monotonic);
    }
    // Also what a stop kept since the last look.
    const kept = takeKeptOverClockChange();
    if (kept === null) return;
    bumpDataVersion();
    // Under a minute the display would read "0:00" of a timer that did run.
    const run = kept < 60 ? `${Math.max(1, Math.floor(kept))} ${Math.floor(kept) === 1 ? 'second' : 'seconds'}` : formatDuration(kept);
    showToast(clockSetBackTitle, { body: `Tolvar kept the ${run} your timer had run, and it counts on from now.` });
  };
  // While the window is not the active one the looks go on the page's shared beat, so a window
  // hidden to the tray is not woken every few seconds for them.
  return onBeat(clockLookMs, look);
}

// The running timer against clock changes: every few seconds the timer is looked at, so that a
// clock set back (by hand, or by a large correction) keeps what had run, and says so once.

import { bumpDataVersion, showToast } from '../app/context';
import { formatDuration } from '../lib/durations';
import type { Platform } from '../platform/types';
import { keepRunOverClockChange, takeKeptOverClockChange } from './timer';

export const clockLookMs = 5_000;
export const clockSetBackTitle = "Your computer's clock was set back";

/** Starts the looks; answers the stop. `monotonic` is for tests. */
export function watchTimerClock(platform: Platform, monotonic: () => number = () => performance.now()): () => void {
  const { db, clock } = platform;
  let busy = false;
  const look = async () => {
    await keepRunOverClockChange(db, clock, monotonic);
    // Also what a stop kept since the last look.
    const kept = takeKeptOverClockChange();
    if (kept === null) return;
    bumpDataVersion();
    showToast(clockSetBackTitle, { body: `Tolvar kept the ${formatDuration(kept)} your timer had run, and it counts on from now.` });
  };
  const timer = setInterval(() => {
    if (busy) return;
    busy = true;
    look()
      .catch(() => {
        // A failed read is tried again on the next look.
      })
      .finally(() => {
        busy = false;
      });
  }, clockLookMs);
  return () => clearInterval(timer);
}

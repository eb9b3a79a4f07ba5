// Time away from the computer while a timer runs. The idle watch notes when
// the user went away and, once they are back, asks what to do with that time;
// the activity watch stamps when the user was last seen, which the
// long-running-timer question offers as the time to stop at.

import { ask, bumpDataVersion, showToast } from '../app/context';
import { onBeat, sharedRead } from '../app/beat';
import { getTimerSettings } from '../lib/settings';
import type { Platform } from '../platform/types';
import type { DesktopJobs } from '../frame/registry';
import { timerStartedOnOtherPc } from '../sync/repairs';
import { discardIdleTime, getRunningEntry, stampLastActive } from '../tracking/timer';
import { failureOr } from './notices';

export const idleTickMs = 15_000;
/** Idle seconds at or under this mean the user is back. */
export const backSeconds = 30;
export const activityTickMs = 20_000;
/** Idle seconds under this count as being at the computer. */
export const activeUnderSeconds = 60;
export const stampGapMs = 60_000;

const keepGoing = 'keep-going';

/**
 * Every 15 s: not away, away (a moment held), or asking (no ticks run). The
 * moment belongs to the run it was taken on, so time before that run's start
 * is never removed, also when the timer was started again in between.
 */
export function watchIdle(platform: Platform, jobs: Pick<DesktopJobs, 'isLongRunPromptOpen'>): () => void {
  const idleSeconds = platform.idleSeconds;
  if (!idleSeconds) return () => {};
  const { db, clock } = platform;
  let away: { from: number; entryId: number; startedAt: number } | null = null;

  const tick = async () => {
    const running = await sharedRead('running', () => getRunningEntry(db));
    const startedAt = running?.timerStartedAt ?? null;
    const minutes = Number((await sharedRead('timer-settings', () => getTimerSettings(db))).idleMinutes);
    if (
      !running ||
      startedAt === null ||
      !(minutes > 0) ||
      (await timerStartedOnOtherPc(db, running.id, startedAt))
    ) {
      away = null;
      return;
    }
    if (away && (away.entryId !== running.id || away.startedAt !== startedAt)) away = null;
    const idle = await sharedRead('idle-seconds', idleSeconds);
    const now = clock.now();
    if (idle >= minutes * 60) {
      away ??= { from: Math.max(startedAt, now - idle * 1000), entryId: running.id, startedAt };
      return;
    }
    if (!away || idle > backSeconds) return;
    if (jobs.isLongRunPromptOpen()) {
      away = null;
      return;
    }
    const from = away.from;
    away = null;
    const awayMinutes = Math.round((now - from) / 60_000);
    try {
      const answer = await ask({
        title: 'Welcome back',
        body: `You were away for ${awayMinutes} min while the timer ran on ${running.projectName}. What should happen to that time?`,
        extra: { label: 'Remove it, keep the timer going', value: keepGoing },
        cancel: 'Keep it',
        confirm: 'Remove it and stop the timer',
      });
      if (answer !== true && answer !== keepGoing) return;
      const removed = await discardIdleTime(db, clock, {
        entryId: running.id,
        startedAt,
        fromMs: from,
        toMs: now,
        stop: answer === true,
      });
      bumpDataVersion();
      if (removed) showToast(`Removed ${awayMinutes} min of idle time`);
    } catch (failure) {
      showToast(failureOr(failure, 'The idle time could not be removed.'), { kind: 'error' });
    }
  };

  return onBeat(idleTickMs, tick);
}

/** Every 20 s while a timer runs: the long-running-timer question, then the activity stamp at most once a minute. */
export function watchActivity(platform: Platform, jobs: Pick<DesktopJobs, 'checkLongRunningTimer'>): () => void {
  const { db, clock } = platform;
  let lastStamp = 0;
  const tick = async () => {
    const now = clock.now();
    if (!(await sharedRead('running', () => getRunningEntry(db)))) return;
    await jobs.checkLongRunningTimer(platform);
    const idleSeconds = platform.idleSeconds;
    const idle = idleSeconds ? await sharedRead('idle-seconds', idleSeconds) : 0;
    if (idle < activeUnderSeconds && now - lastStamp >= stampGapMs) {
      await stampLastActive(db, clock);
      lastStamp = now;
    }
  };
  // A failed tick has nothing to tell: the next one tries again.
  return onBeat(activityTickMs, tick);
}

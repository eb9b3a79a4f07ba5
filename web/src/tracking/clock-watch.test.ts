import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { restingBeatMs } from '../app/beat';
import { windowActive } from '../app/clock';
import { dataVersion, toastList } from '../app/context';
import type { Platform } from '../platform/types';
import { openTestDb, type TestDb } from '../seed/testing';
import { clockLookMs, clockSetBackTitle, watchTimerClock } from './clock-watch';
import { addBasics, rawEntry } from './test-fixture';
import { forgetRunLooks } from './timer';

let t: TestDb;
beforeEach(async () => {
  t = await openTestDb({ now: new Date(2026, 2, 16, 9, 30) });
  await addBasics(t.db);
  forgetRunLooks();
  toastList.value = [];
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
});
afterEach(() => {
  vi.useRealTimers();
  t.close();
});

it('tells a clock set back once, with the time kept, and the timer counts on', async () => {
  let mono = 0;
  const id = await rawEntry(t.db, { day: '2026-03-16', seconds: 0, running: new Date(2026, 2, 16, 9).getTime() });
  const stop = watchTimerClock({ db: t.db, clock: t.clock } as unknown as Platform, () => mono);
  const tick = async () => {
    mono += clockLookMs;
    t.clock.advance(clockLookMs);
    await vi.advanceTimersByTimeAsync(clockLookMs);
  };
  await tick();
  t.clock.advance(-60 * 60_000);
  await tick();
  await tick();
  stop();
  expect(toastList.value.map((toast) => [toast.title, toast.body])).toEqual([
    [clockSetBackTitle, 'Tolvar kept the 0:30 your timer had run, and it counts on from now.'],
  ]);
  const [row] = await t.db.all<{ seconds: number; timer_started_at: number }>('SELECT seconds, timer_started_at FROM time_entries WHERE id = ?', [id]);
  expect(row).toEqual({ seconds: 30 * 60 + 10, timer_started_at: t.clock.now() - clockLookMs });
});

it('says the seconds of a timer set back before its first minute', async () => {
  let mono = 0;
  const started = t.clock.now();
  await rawEntry(t.db, { day: '2026-03-16', seconds: 0, running: started });
  const stop = watchTimerClock({ db: t.db, clock: t.clock } as unknown as Platform, () => mono);
  mono += clockLookMs;
  t.clock.advance(clockLookMs);
  await vi.advanceTimersByTimeAsync(clockLookMs);
  t.clock.advance(-60 * 60_000);
  mono += clockLookMs;
  await vi.advanceTimersByTimeAsync(clockLookMs);
  await vi.advanceTimersByTimeAsync(clockLookMs);
  stop();
  expect(toastList.value.map((toast) => toast.body)).toEqual(["Tolvar kept the 10 seconds your timer had run, and it counts on from now."]);
});

it('reads the database again only after a data change or a clock change', async () => {
  let mono = 0;
  let reads = 0;
  await rawEntry(t.db, { day: '2026-03-16', seconds: 0, running: new Date(2026, 2, 16, 9).getTime() });
  const db = new Proxy(t.db, {
    get(target, key, receiver) {
      const value = Reflect.get(target, key, receiver) as unknown;
      if (key !== 'all' && key !== 'get' || typeof value !== 'function') return value;
      return (...args: unknown[]) => {
        reads++;
        return (value as (...a: unknown[]) => unknown).apply(target, args);
      };
    },
  });
  const stop = watchTimerClock({ db, clock: t.clock } as unknown as Platform, () => mono);
  const tick = async (wallMs = clockLookMs) => {
    mono += clockLookMs;
    t.clock.advance(wallMs);
    await vi.advanceTimersByTimeAsync(clockLookMs);
  };
  await tick();
  const first = reads;
  await tick();
  await tick();
  expect(reads).toBe(first);
  dataVersion.value++;
  await tick();
  expect(reads).toBeGreaterThan(first);
  const afterChange = reads;
  await tick(clockLookMs - 60 * 60_000);
  expect(reads).toBeGreaterThan(afterChange);
  stop();
  expect(toastList.value).toHaveLength(1);
});

it('looks once a minute, on the shared beat, while the window is not the active one', async () => {
  let reads = 0;
  const db = { ...t.db, all: (...args: Parameters<typeof t.db.all>) => (reads++, t.db.all(...args)) };
  windowActive.value = false;
  const stop = watchTimerClock({ db, clock: t.clock } as unknown as Platform, () => 0);
  try {
    await vi.advanceTimersByTimeAsync(restingBeatMs - clockLookMs);
    expect(reads).toBe(0);
    await vi.advanceTimersByTimeAsync(clockLookMs);
    expect(reads).toBeGreaterThan(0);
  } finally {
    stop();
    windowActive.value = true;
  }
});

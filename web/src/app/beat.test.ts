import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// Each test gets the modules fresh: the beat's members and the window's state are module state.
let beat: typeof import('./beat');
let clock: typeof import('./clock');
const stops: (() => void)[] = [];

beforeEach(async () => {
  vi.useFakeTimers();
  vi.resetModules();
  clock = await import('./clock');
  beat = await import('./beat');
});

afterEach(() => {
  for (const stop of stops.splice(0)) stop();
  vi.useRealTimers();
});

/** Four members with the watches' periods, each counting its runs and asking for the shared idle seconds. */
function fourMembers(): { runs: Record<number, number>; hostAsks: () => number } {
  let asks = 0;
  const idleSeconds = async () => {
    asks++;
    return 5;
  };
  const runs: Record<number, number> = {};
  for (const ms of [15_000, 20_000, 30_000, 60_000]) {
    runs[ms] = 0;
    stops.push(
      beat.onBeat(ms, async () => {
        runs[ms]!++;
        await beat.sharedRead('idle', idleSeconds);
      }),
    );
  }
  return { runs, hostAsks: () => asks };
}

describe('the shared beat', () => {
  it('runs each member on its own period while the window is active, each reading for itself', async () => {
    const { runs, hostAsks } = fourMembers();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(runs).toEqual({ 15000: 4, 20000: 3, 30000: 2, 60000: 1 });
    expect(hostAsks()).toBe(10);
  });

  it('runs them all on one beat a minute while inactive, asking the host once per beat, and on their own again when active', async () => {
    const { runs, hostAsks } = fourMembers();
    clock.windowActive.value = false;
    await vi.advanceTimersByTimeAsync(59_999);
    expect(runs).toEqual({ 15000: 0, 20000: 0, 30000: 0, 60000: 0 });
    await vi.advanceTimersByTimeAsync(1);
    expect(runs).toEqual({ 15000: 1, 20000: 1, 30000: 1, 60000: 1 });
    expect(hostAsks()).toBe(1);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(hostAsks()).toBe(2);

    clock.windowActive.value = true;
    await vi.advanceTimersByTimeAsync(30_000);
    expect(runs).toEqual({ 15000: 4, 20000: 3, 30000: 3, 60000: 2 });
  });

  it('skips the turn of a member whose last run has not ended, and the others still run', async () => {
    let release = () => {};
    let slow = 0;
    let quick = 0;
    stops.push(
      beat.onBeat(15_000, () => {
        slow++;
        return new Promise<void>((done) => (release = done));
      }),
      beat.onBeat(15_000, async () => void quick++),
    );
    clock.windowActive.value = false;
    await vi.advanceTimersByTimeAsync(120_000);
    expect([slow, quick]).toEqual([1, 2]);
    release();
    await vi.advanceTimersByTimeAsync(60_000);
    expect([slow, quick]).toEqual([2, 3]);
  });
});

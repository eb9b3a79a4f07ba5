import { effect } from '@preact/signals';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The clock runs against a stand-in window and document: what it reads of them is the focus,
// the page's visibility and the root element's classes.
type Clock = typeof import('./clock');
type Context = typeof import('./context');
let clock: Clock;
let ctx: Context;
let stop: () => void;
let updates: number;
let stopCounting: () => void;

const classes = new Set<string>();
const doc = Object.assign(new EventTarget(), {
  visibilityState: 'visible' as 'visible' | 'hidden',
  focused: true,
  hasFocus() {
    return this.focused;
  },
  documentElement: {
    classList: {
      toggle: (name: string, force?: boolean) => {
        const on = force ?? !classes.has(name);
        if (on) classes.add(name);
        else classes.delete(name);
        return on;
      },
      remove: (...names: string[]) => names.forEach((n) => classes.delete(n)),
      contains: (name: string) => classes.has(name),
    },
  },
});
const win = new EventTarget();

const start = Date.UTC(2026, 0, 5, 9, 0, 0, 300);

beforeEach(async () => {
  vi.useFakeTimers();
  vi.setSystemTime(start);
  vi.resetModules();
  vi.stubGlobal('document', doc);
  vi.stubGlobal('window', win);
  classes.clear();
  doc.visibilityState = 'visible';
  doc.focused = true;
  clock = await import('./clock');
  ctx = await import('./context');
  stop = clock.startClock(() => Date.now());
  updates = 0;
  stopCounting = effect(() => {
    void ctx.currentTime.value;
    updates += 1;
  });
  updates = 0;
});

afterEach(() => {
  stopCounting();
  stop();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

function hide(hidden: boolean) {
  doc.visibilityState = hidden ? 'hidden' : 'visible';
  doc.dispatchEvent(new Event('visibilitychange'));
}

function focus(on: boolean) {
  doc.focused = on;
  win.dispatchEvent(new Event(on ? 'focus' : 'blur'));
}

describe('the page clock', () => {
  it('moves once a minute on the minute with no running time on screen, once a second with one', () => {
    vi.advanceTimersByTime(59_000);
    expect(updates).toBe(0);
    vi.advanceTimersByTime(700);
    expect(ctx.currentTime.value).toBe(Date.UTC(2026, 0, 5, 9, 1, 0));
    expect(updates).toBe(1);

    const release = clock.holdRunningTime();
    expect(ctx.currentTime.value).toBe(Date.now());
    updates = 0;
    vi.advanceTimersByTime(10_000);
    expect(updates).toBe(10);

    release();
    release();
    updates = 0;
    vi.advanceTimersByTime(49_999);
    expect(updates).toBe(0);
    vi.advanceTimersByTime(1);
    expect(ctx.currentTime.value).toBe(Date.UTC(2026, 0, 5, 9, 2, 0));
  });

  it('stops while the page is hidden and catches up at once when it shows', () => {
    clock.holdRunningTime(true);
    hide(true);
    updates = 0;
    vi.advanceTimersByTime(30_000);
    expect(updates).toBe(0);
    expect(classes.has('motion-paused')).toBe(true);

    hide(false);
    expect(ctx.currentTime.value).toBe(Date.now());
    expect(classes.has('motion-paused')).toBe(false);
    updates = 0;
    vi.advanceTimersByTime(3_000);
    expect(updates).toBe(3);
  });

  it('breathes in the once-a-second frames in the active window and rests while another window has the focus', () => {
    clock.holdRunningTime(true);
    const seen = new Set<number>();
    updates = 0;
    for (let i = 0; i < 12; i++) {
      vi.advanceTimersByTime(1000);
      seen.add(clock.breath.value);
    }
    expect(updates).toBe(12);
    expect(seen.size).toBeGreaterThan(4);
    expect(Math.min(...seen)).toBeGreaterThanOrEqual(0.6);
    expect(Math.max(...seen)).toBeLessThanOrEqual(1);

    focus(false);
    expect(clock.breath.value).toBe(1);
    expect(classes.has('motion-paused')).toBe(true);
    updates = 0;
    const rest = new Set<number>();
    for (let i = 0; i < 6; i++) {
      vi.advanceTimersByTime(500);
      rest.add(clock.breath.value);
    }
    expect([...rest]).toEqual([1]);
    expect(updates).toBe(0);

    focus(true);
    expect(classes.has('motion-paused')).toBe(false);
  });

  it("moves only the sidebar's time each second while another window is active, the page's on the minute", () => {
    clock.holdRunningTime();
    focus(false);
    const sidebar: number[] = [];
    const page = new Set<number>();
    for (let i = 0; i < 70; i++) {
      vi.advanceTimersByTime(1000);
      sidebar.push(clock.laterTime.value);
      page.add(ctx.currentTime.value);
    }
    expect(new Set(sidebar).size).toBe(70);
    expect(sidebar.at(-1)).toBe(Math.floor(Date.now() / 1000) * 1000);
    // The minute turned once in those 70 seconds: the focused value and that minute.
    expect([...page].slice(1).map((at) => at % 60_000)).toEqual([0]);

    focus(true);
    expect(ctx.currentTime.value).toBe(Date.now());
    updates = 0;
    vi.advanceTimersByTime(3_000);
    expect(updates).toBe(3);
  });

  // The frames run only when the test says so: a frame between the tick and the sidebar's copy
  // shows which of them moved in it.
  it.each([
    ['without compositing, the sidebar follows two frames later', true, [false, false, true]],
    ['with compositing, it follows in the same frame', false, [true, true, true]],
  ])('%s', (_name, off, caughtUp) => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => frames.push(f));
    vi.stubGlobal('cancelAnimationFrame', () => {});
    stop();
    if (off) classes.add('no-compositing');
    stop = clock.startClock(() => Date.now());
    clock.holdRunningTime();
    frames.splice(0).forEach((f) => f(0));
    frames.splice(0).forEach((f) => f(0));

    vi.advanceTimersByTime(1000);
    const seen = [clock.laterTime.value === ctx.currentTime.value];
    for (let i = 0; i < 2; i++) {
      frames.splice(0).forEach((f) => f(0));
      seen.push(clock.laterTime.value === ctx.currentTime.value);
    }
    expect(seen).toEqual(caughtUp);
  });

  it('follows the breathe curve: 1 at the start of a cycle, 0.6 halfway', () => {
    expect([0, 600, 1200, 1800, 2400, -1200].map(clock.breatheOpacity)).toEqual([1, 0.8, 0.6, 0.8, 1, 0.6]);
  });
});

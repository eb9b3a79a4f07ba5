// The page's clock and what the window's state allows to move. Without a GPU every update of the
// window costs about the same whatever it paints, so nothing moves that nobody sees:
// - `currentTime` moves once a second while something on screen shows a running time, else once a
//   minute on the minute (for the pages that show "today"), and not at all while the page is
//   hidden; it catches up at once when the page shows again;
// - the live logo's breathe steps in the same frames as that tick, once a second, only while the
//   window is the active window; elsewhere the bar rests;
// - while another window is active, that second moves only the sidebar's time (`laterTime`), and
//   `currentTime` the minute: the page's running rows catch up when the window is active again;
// - the root class `motion-paused` holds every endless animation of the style sheet while the window
//   is not the active window or the page is hidden, and `motion-again` restarts the bounded ones
//   after input;
// - `laterTime` follows `currentTime` one frame later, for the sidebar, where the web view draws
//   without compositing: WebKit lays out one changed subtree on its own, but two in the same frame
//   (the sidebar's timer and the page's running row) become a layout and a repaint of the whole
//   window. A compositing web view composites the whole view at every frame, so there it follows
//   in the same frame: one frame a tick instead of two.

import { computed, effect, signal, type ReadonlySignal } from '@preact/signals';
import { useEffect, useMemo } from 'preact/hooks';
import { prefersReducedMotion } from './motion';
import { localDay } from '../lib/days';
import { currentTime } from './context';

/** `currentTime` one frame later without compositing, else with it (see above). */
export const laterTime = signal(currentTime.peek());

/**
 * Today's date for pages whose figures follow the calendar. Derived from the one-second clock, it
 * changes once a day, so a page that reads it draws again only when the day turns.
 */
export const todaySignal = computed(() => localDay(currentTime.value));

/** The start of the local day, moving at midnight: for texts that need the day and nothing finer. */
export const dayStart = computed(() => new Date(currentTime.value).setHours(0, 0, 0, 0));

/** The breathe's cycle, in milliseconds. */
export const breatheCycleMs = 2400;

/** How many things on screen show a running time, and how many of them breathe. */
const runningShown = signal(0);
const breathingShown = signal(0);

/** False while the page is hidden (minimised, hidden to the tray). */
export const pageVisible = signal(true);
/** False while another window has the focus, or the page is hidden. */
export const windowActive = signal(true);

/** The live logo bar's opacity: 1 at rest, down to 0.6 and back over a cycle while it breathes. */
export const breath = signal(1);

/** The breathe's opacity at a moment: an eased curve from 1 down to 0.6 and back. */
export function breatheOpacity(at: number): number {
  const phase = (((at % breatheCycleMs) + breatheCycleMs) % breatheCycleMs) / breatheCycleMs;
  return Math.round((0.8 + 0.2 * Math.cos(2 * Math.PI * phase)) * 1000) / 1000;
}

/**
 * Asks for the once-a-second tick, and with `breathe` for the breathe as well, until the returned
 * release is called: whatever shows a running time holds it while it is on screen.
 */
export function holdRunningTime(breathe = false): () => void {
  runningShown.value += 1;
  if (breathe) breathingShown.value += 1;
  let held = true;
  return () => {
    if (!held) return;
    held = false;
    runningShown.value -= 1;
    if (breathe) breathingShown.value -= 1;
  };
}

/** Holds the once-a-second tick (and the breathe) while `on`. */
export function useRunningTime(on: boolean, breathe = false): void {
  useEffect(() => (on ? holdRunningTime(breathe) : undefined), [on, breathe]);
}

/**
 * A text that follows the clock, as a signal: put into the markup as a child it rewrites its own
 * text node when the text changes, and the component around it does not draw again. `inputs` are
 * what `text` reads besides the time (a new text is made when one of them changes).
 */
export function useClockText(
  text: (now: number) => string,
  inputs: readonly unknown[],
  clock: ReadonlySignal<number> = currentTime,
): ReadonlySignal<string> {
  return useMemo(() => computed(() => text(clock.value)), [clock, ...inputs]);
}

// Bounded loops (bob, pulse, sweep, ring) run a few cycles and rest; input after they have rested
// starts them again. The longest of them is three cycles of 3.2 s.
const boundedRunMs = 3 * 3200;

/**
 * Runs the page's clock from `now` and keeps the window's state on the root element; returns the
 * stop. One at a time: the shell starts it once.
 */
export function startClock(now: () => number): () => void {
  const html = document.documentElement;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const readState = () => {
    pageVisible.value = document.visibilityState !== 'hidden';
    windowActive.value = pageVisible.value && document.hasFocus();
  };

  // With `sidebarOnly` the second moves only the sidebar's copy, and the page's clock the minute:
  // a window behind another draws one small text a second, not the page's running rows too.
  const tick = (at: number, breathing: boolean, sidebarOnly: boolean) => {
    if (sidebarOnly && Math.floor(at / 60_000) === Math.floor(currentTime.peek() / 60_000)) laterTime.value = at;
    else currentTime.value = at;
    breath.value = breathing ? breatheOpacity(at) : 1;
  };

  // Two frames: the first callback runs as the frame that lays out `currentTime`'s change begins.
  // The host marks the root before the page runs when it turned compositing off.
  const frames = typeof requestAnimationFrame === 'function' && html.classList.contains('no-compositing');
  let following = 0;
  const stopFollowing = effect(() => {
    const at = currentTime.value;
    if (!frames) {
      laterTime.value = at;
      return;
    }
    cancelAnimationFrame(following);
    following = requestAnimationFrame(() => {
      following = requestAnimationFrame(() => {
        laterTime.value = at;
      });
    });
  });

  const stopClock = effect(() => {
    const visible = pageVisible.value;
    const active = windowActive.value;
    const seconds = runningShown.value > 0;
    const breathing = seconds && active && breathingShown.value > 0 && !prefersReducedMotion();
    clearTimeout(timer);
    timer = undefined;
    html.classList.toggle('motion-paused', !active);
    if (!visible) return;
    const step = seconds ? 1000 : 60_000;
    const at = now();
    currentTime.value = at;
    breath.value = breathing ? breatheOpacity(at) : 1;
    const next = () => {
      const t = now();
      timer = setTimeout(() => {
        tick(now(), breathing, seconds && !active);
        next();
      }, step - (t % step));
    };
    next();
  });

  let restartedAt = now();
  const onInput = () => {
    const at = now();
    if (at - restartedAt < boundedRunMs) return;
    restartedAt = at;
    html.classList.toggle('motion-again');
  };

  readState();
  window.addEventListener('focus', readState);
  window.addEventListener('blur', readState);
  document.addEventListener('visibilitychange', readState);
  for (const type of ['pointerdown', 'keydown', 'wheel', 'pointermove'] as const)
    window.addEventListener(type, onInput, { capture: true, passive: true });
  return () => {
    stopClock();
    stopFollowing();
    if (frames) cancelAnimationFrame(following);
    clearTimeout(timer);
    window.removeEventListener('focus', readState);
    window.removeEventListener('blur', readState);
    document.removeEventListener('visibilitychange', readState);
    for (const type of ['pointerdown', 'keydown', 'wheel', 'pointermove'] as const)
      window.removeEventListener(type, onInput, { capture: true });
    html.classList.remove('motion-paused', 'motion-again');
  };
}

// The page's start: build the platform, apply the display preferences, start
// the window backdrop, draw the shell, then, once its first frame is drawn,
// start the background jobs and, in the desktop program, the desktop glue.

import { render } from 'preact';
import { currentRoute, failureText, platformSignal, showToast } from '../app/context';
import { applyPrefs } from '../lib/settings';
import { isDamageFailure, showDamageScreen, watchForDamage } from '../screens/settings/damage';
import type { Platform } from '../platform/types';
import { repairFromBridge, startPlatform } from '../start';
import { App, beginBootStep, earlyBootSettled, firstFrame } from './App';
import { preloadPages, services } from './areas';
import { checkLongRunningTimer, dailyBackup, isLongRunPromptOpen, runStartupJobs } from './jobs';
import { pageFor } from '../frame/routes';
import { holdSidebarCounts } from './start-order';
import { tellEndedPage } from './ended';
import { watchStart } from './start-screen';

interface PlatformHints {
  platform?: string;
  getHighEntropyValues?: (hints: string[]) => Promise<{ platform?: string; platformVersion?: string }>;
}

/** Windows 11 reports platform version 13 or later through the client hints. */
async function isWindows11(): Promise<boolean> {
  try {
    const hints = (navigator as { userAgentData?: PlatformHints }).userAgentData;
    if (!hints?.getHighEntropyValues) return false;
    const values = await hints.getHighEntropyValues(['platformVersion']);
    if ((values.platform ?? hints.platform) !== 'Windows') return false;
    const major = Number.parseInt((values.platformVersion ?? '').split('.')[0] || '0', 10);
    return major >= 13;
  } catch {
    return false;
  }
}

/**
 * Keeps the system backdrop in step with the page's theme. Requests run one
 * after another and only when the state changed, so a burst of attribute
 * changes sends at most one request per distinct state.
 */
export async function startWindowBackdrop(platform: Pick<Platform, 'setBackdrop'>): Promise<void> {
  const setBackdrop = platform.setBackdrop;
  if (!setBackdrop || !(await isWindows11())) return;
  const root = document.documentElement;
  const darkQuery = matchMedia('(prefers-color-scheme: dark)');
  let applied = '';
  let chain: Promise<void> = Promise.resolve();
  const apply = () => {
    chain = chain.then(async () => {
      const followSystem = root.hasAttribute('data-follow-system');
      const theme = root.getAttribute('data-theme');
      const dark = theme ? theme === 'dark' : darkQuery.matches;
      const state = `${dark}:${followSystem}`;
      if (state === applied) return;
      applied = state;
      const ok = await setBackdrop(dark, followSystem).catch(() => false);
      root.classList.toggle('mica', ok);
    });
    return chain;
  };
  await apply();
  new MutationObserver(() => void apply()).observe(root, { attributes: true, attributeFilter: ['data-theme', 'data-follow-system'] });
  darkQuery.addEventListener('change', () => void apply());
}

function messageOf(failure: unknown): string {
  if (typeof failure === 'object' && failure !== null && 'message' in failure) {
    const message = (failure as { message: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return String(failure);
}

/**
 * Replaces the page with the start failure. The failure's text may hold
 * anything, markup included, so it goes in as text; and the look is set
 * through the DOM because the page's style policy refuses style attributes.
 */
export function showStartFailure(root: HTMLElement, failure: unknown): void {
  const screen = document.createElement('div');
  screen.style.padding = '32px';
  screen.style.fontFamily = 'Segoe UI, sans-serif';
  const heading = document.createElement('h2');
  heading.textContent = "Tolvar couldn't start";
  const text = document.createElement('p');
  text.textContent = messageOf(failure);
  screen.append(heading, text);
  try {
    render(null, root);
  } catch {
    // A half-drawn tree is replaced below all the same.
  }
  root.replaceChildren(screen);
}

/** A background start that fails is told like the jobs' own failures, and nothing after it is held up. */
function reportStartFailure(title: string): (failure: unknown) => void {
  return (failure) => showToast(title, { kind: 'error', body: failureText(failure) });
}

/** The tray, hot key, idle question and budget alerts, loaded only where there is a host to drive. */
function startDesktopGlue(platform: Platform): Promise<void> {
  return services
    .startDesktop(platform, { dailyBackup, checkLongRunningTimer, isLongRunPromptOpen })
    .catch(reportStartFailure('The tray and the hot key could not start.'));
}

/** How long the start waits for the boot step, the faces and the route's code before it shows the loading screen. */
const bootScreenDelayMs = 250;

/** Settles when `work` does or after `ms`, whichever is first; never rejects. */
function within(ms: number, work: Promise<unknown>): Promise<void> {
  return new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, ms);
    const done = () => {
      clearTimeout(timer);
      resolve();
    };
    work.then(done, done);
  });
}

/** The code of the current route's page, as a member and as not. */
function routePagesLoaded(): Promise<void> {
  const route = currentRoute.value.name;
  return preloadPages([pageFor(route, false), pageFor(route, true)]);
}

/** The interface faces of the first screen, as the style sheet names them. */
const firstScreenFaces = [
  '400 1em "Wix Madefor Text"',
  '500 1em "Wix Madefor Text"',
  '600 1em "Wix Madefor Text"',
  '500 1em "Wix Madefor Display"',
  '600 1em "Wix Madefor Display"',
];

/**
 * Settles once the first screen's faces have loaded (the page preloads their
 * files), so that the first frame is laid out once, in its own faces; never rejects.
 */
function firstScreenFacesLoaded(): Promise<void> {
  const fonts = typeof document === 'undefined' ? undefined : document.fonts;
  if (!fonts) return Promise.resolve();
  return Promise.all(firstScreenFaces.map((face) => fonts.load(face, 'a'))).then(
    () => {},
    () => {},
  );
}

export async function startApp(root: HTMLElement): Promise<void> {
  const faces = firstScreenFacesLoaded();
  const screen = watchStart(root);
  try {
    const platform = await startPlatform(screen.step);
    performance.mark('platform-ready');
    platformSignal.value = platform;
    const firstPages = routePagesLoaded();
    screen.step({ kind: 'settings' });
    await applyPrefs(platform);
    // Before anything can give an invoice number: a restore, or a file emptied or damaged, may have put the counter back.
    await services.keepGivenNumbers(platform);
    void startWindowBackdrop(platform).catch(() => {});
    beginBootStep(platform);
    // The Timesheet's reads go beside the boot step's, so that its first frame has its rows.
    if (pageFor(currentRoute.value.name, false) === 'TimesheetPage') void services.beginTimesheetRead(platform).catch(() => {});
    // Drawn once the boot step (which may change the route), the faces and the route's code are
    // in, so that the first frame is the route's, laid out once; a slow start shows the loading
    // screen meanwhile.
    await within(
      bootScreenDelayMs,
      Promise.all([earlyBootSettled(), faces, firstPages]).then(routePagesLoaded),
    );
    performance.mark('first-draw');
    screen.done();
    const releaseSidebar = holdSidebarCounts();
    render(<App />, root);
    // The first tree is built: from here to "first-route" go its style, layout and paint.
    performance.mark('first-render');
    // The first page with its data comes first; then, in this order, the background work, the
    // desktop glue (the tray), the sidebar's counts and the database check.
    await firstFrame;
    // Printing's rules, last in the cascade as in the whole sheet: the first frame never uses them.
    void import('../styles/print.css');
    // Taken before any job reads, so the plan holds only what the start read before its frame.
    const startReads = platform.startReads?.take();
    if (startReads) void services.saveStartReads(platform, startReads).catch(() => {});
    tellEndedPage();
    void runStartupJobs(platform).catch(reportStartFailure('Background jobs could not start.'));
    if (platform.kind === 'hosted') await startDesktopGlue(platform);
    releaseSidebar();
    if (platform.repair) void watchForDamage(root, platform.repair);
  } catch (failure) {
    screen.done();
    // A damaged file is no fault of the program: its screen offers the way back to the user's data.
    if (isDamageFailure(failure) && (await repairFromBridge().then((repair) => showDamageScreen(root, repair, failure)).catch(() => false))) return;
    showStartFailure(root, failure);
  }
}

// The root component: the boot step, then the frame that every route shares
// (sky, sidebar, update bar, the page of the route, tour, palette, toasts,
// confirmations), the page's clock and the focus rule after navigation.

import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { startClock } from '../app/clock';
import {
  currentRoute,
  dataVersion,
  navigate,
  PageGateContext,
  shownRoute,
  useData,
  usePlatform,
  type PageGate,
  type Route,
} from '../app/context';
import { installTabKeys } from '../kit/components';
import { LogoMark } from '../kit/icons';
import { installAnnouncer } from '../kit/announce';
import { installFieldRenewal, installFocusKeeper } from '../kit/overlays';
import { SkyBackdrop } from '../kit/sky';
import { applyTheme, backdropMode, defaultTheme, sidebarCollapsed, type BackdropMode } from '../kit/theme';
import { currencyForLocale } from '../lib/money';
import { defaultBusiness, getSetting, getSettings, setSetting } from '../lib/settings';
import type { Platform } from '../platform/types';
import { FirstRunTour } from './FirstRunTour';
import { ConfirmHost, ToastHost } from './hosts';
import { services } from './areas';
import { pageFor, pageNames } from '../frame/routes';
import { Sidebar } from './Sidebar';
import { UpdateBar } from './UpdateBar';

const backdropModes: readonly BackdropMode[] = ['moving', 'still', 'plain'];

/** Theme, sidebar state, default business details and the welcome redirect, once per platform. */
export async function bootStep(platform: Platform): Promise<void> {
  const { db } = platform;
  // One statement for the stored choices: start-up waits for each round trip.
  const stored = await getSettings(db, ['theme', 'backdrop', 'sideCollapsed', 'business', 'welcomeDone']);
  const theme = stored.get('theme');
  applyTheme(String(theme === undefined ? defaultTheme : theme));
  const backdrop = stored.get('backdrop');
  backdropMode.value = backdropModes.includes(backdrop as BackdropMode) ? (backdrop as BackdropMode) : 'moving';
  sidebarCollapsed.value = stored.get('sideCollapsed') === true;
  // A stored row is left alone, whatever its value: only a new database gets the locale's currency.
  const business = stored.has('business') || (await db.all("select 1 from settings where key = 'business'")).length > 0;
  if (!business) {
    await setSetting(db, 'business', { ...defaultBusiness, currency: currencyForLocale(platform.locale) });
    platform.afterChange?.();
  }
  if (stored.get('welcomeDone') === true) return;
  const clients = await db.all<{ n: number }>('select count(*) as n from clients');
  if ((clients[0]?.n ?? 0) === 0) await navigate('welcome');
}

type BootState = { kind: 'loading' } | { kind: 'failed'; failure: unknown } | { kind: 'booted' };

interface EarlyBoot {
  platform: Platform;
  boot: Promise<void>;
  /** Set once the boot step has settled. */
  outcome?: BootState;
}

let earlyBoot: EarlyBoot | null = null;

/**
 * Begins the boot step before the root component is drawn, so that its reads
 * overlap the page's start instead of waiting for the first frame; the root
 * component then takes this run instead of starting its own, and starts
 * straight on the shell when it has already settled.
 */
export function beginBootStep(platform: Platform): void {
  const entry: EarlyBoot = { platform, boot: bootStep(platform) };
  entry.boot.then(
    () => {
      performance.mark('boot-step');
      entry.outcome = { kind: 'booted' };
    },
    (failure: unknown) => (entry.outcome = { kind: 'failed', failure }),
  );
  earlyBoot = entry;
}

/** Settles when the boot step begun by `beginBootStep` has, whatever its outcome; at once when none was begun. */
export function earlyBootSettled(): Promise<void> {
  if (!earlyBoot) return Promise.resolve();
  return earlyBoot.boot.then(
    () => {},
    () => {},
  );
}

/** The early boot step's outcome, when it is for this platform and has settled. */
function settledBoot(platform: Platform): BootState | undefined {
  return earlyBoot?.platform === platform ? earlyBoot.outcome : undefined;
}

function takeBootStep(platform: Platform): Promise<void> {
  const early = earlyBoot;
  earlyBoot = null;
  return early?.platform === platform ? early.boot : bootStep(platform);
}

function RoutePage({ route, member }: { route: Route; member: boolean }) {
  const Page = services.pages[pageFor(route.name, member)];
  return <Page params={route.params} />;
}

/** How long a page change keeps the old page on screen while the new page's first data loads. */
export const pageChangeCapMs = 400;
/** At start there is no old page: the window stays as it is until the first page has its data, up to this. */
export const firstPageCapMs = 2000;

function keyOf(route: Route): string {
  return route.name + JSON.stringify(route.params);
}

interface Gate extends PageGate {
  /** The page has been drawn out of sight, with the loaders of its first drawing added. */
  drawn(): void;
}

/** Calls `ready` once the page was drawn and none of its loaders waits for a first answer. */
function pageGate(ready: () => void): Gate {
  const pending = new Set<object>();
  let drawn = false;
  // After the answers' drawings, which Preact makes in a microtask queued by the answer's state
  // change: the loaders those drawings bring along are added by then. No timer, so a page whose
  // data is in shows in the same turn.
  const check = () =>
    void Promise.resolve().then(() => {
      if (drawn && pending.size === 0) ready();
    });
  return {
    add: (loader) => void pending.add(loader),
    settled: (loader) => {
      if (pending.delete(loader) && pending.size === 0) check();
    },
    drawn: () => {
      drawn = true;
      check();
    },
  };
}

function Drawn({ gate }: { gate: Gate }) {
  useLayoutEffect(() => gate.drawn(), [gate]);
  return null;
}

/**
 * One paint per page change: the new route's page is drawn out of sight and
 * shown whole, with the sidebar's highlight, once its first data is in or the
 * cap is over; until then the old page stays.
 */
function usePageChange(route: Route, member: boolean): { shown: Route | null; waiting: Gate | null } {
  const key = keyOf(route);
  const shown = shownRoute.value;
  const shownKey = shown === null ? null : keyOf(shown);
  const [mounted, setMounted] = useState<{ key: string; gate: Gate } | null>(null);
  const change = key !== shownKey;
  // The welcome page has a frame of its own: a change into it or out of it is shown at once.
  const sameFrame = shown === null || (shown.name === 'welcome') === (route.name === 'welcome');
  // At once after the drawing, not after the next frame: a page whose code and data are in shows
  // in the same turn.
  useLayoutEffect(() => {
    if (!change) return;
    if (!sameFrame) {
      shownRoute.value = route;
      return;
    }
    let live = true;
    const show = () => {
      if (!live) return;
      live = false;
      // Marked first, so that the start's first frame is marked before any page's own mark of it.
      if (shown === null) markFirstFrame();
      shownRoute.value = route;
    };
    const cap = setTimeout(show, shown === null ? firstPageCapMs : pageChangeCapMs);
    // The page's code first, so that its first drawing holds the page and its loaders.
    void services.pages[pageFor(route.name, member)]
      .load()
      .catch(() => {})
      .then(() => live && setMounted({ key, gate: pageGate(show) }));
    return () => {
      live = false;
      clearTimeout(cap);
    };
  }, [key, member]);
  return { shown, waiting: change && mounted?.key === key ? mounted.gate : null };
}

/** The pages of one record, whose titles say which. */
const recordPages = new Set(['invoice', 'estimate', 'project']);

/**
 * Takes the reader to the page shown, once its title is drawn: the main area, named after the
 * page from the moment it is drawn, gets the focus. Orca 43's WebKitGTK script passes over a
 * focused heading in silence and says a named landmark ("landmark Clients"). False while the page
 * has no title yet.
 */
function focusPageTitle(): boolean {
  const content = document.querySelector<HTMLElement>('#content');
  // A title still waiting for its data has no text yet.
  const title = content?.querySelector('h1')?.textContent?.trim();
  if (!content || !title) return false;
  // A page of one record is named with its title ("Invoice INV-0004"), before the focus reads it.
  const kind = content.dataset.record;
  if (kind && !title.startsWith(kind)) content.setAttribute('aria-label', `${kind} ${title}`);
  content.focus({ preventScroll: true });
  return true;
}

function focusFirstHeading(): void {
  if (!focusPageTitle()) document.querySelector<HTMLElement>('#content')?.focus({ preventScroll: true });
}

const loadTeamRole = (platform: Platform) => getSetting<unknown>(platform.db, 'teamRole', null);

function Shell() {
  const { data: role } = useData(loadTeamRole);
  const member = role === 'member';
  const route = currentRoute.value;
  const { shown, waiting } = usePageChange(route, member);
  const routeKey = shown === null ? '' : keyOf(shown);
  // The start's first page is drawn finished: its entrances would each repaint the whole window.
  // Only that page: once another is shown, every page enters as usual.
  const firstKey = useRef<string | null>(null);
  const firstGone = useRef(false);
  if (shown === null && waiting !== null) firstKey.current = keyOf(route);
  if (shown !== null && keyOf(shown) !== firstKey.current) firstGone.current = true;
  // Each page's gate, kept with its page once shown so that its loaders keep the one they took.
  const gates = useRef(new Map<string, Gate>());
  const waitingKey = waiting === null ? null : keyOf(route);
  if (waiting !== null && waitingKey !== null) gates.current.set(waitingKey, waiting);
  for (const key of [...gates.current.keys()]) if (key !== routeKey && key !== waitingKey) gates.current.delete(key);
  const { TeamJoinPrompt, CommandPalette, paletteOpen } = services;
  const platform = usePlatform();
  // The join question's code (with sync's) comes after the first frame, beside the start-up jobs.
  const [afterFirstFrame, setAfterFirstFrame] = useState(false);
  useEffect(() => {
    let live = true;
    void firstFrame.then(() => live && setAfterFirstFrame(true));
    return () => {
      live = false;
    };
  }, []);

  // Focus follows a navigation that started in the sidebar or a nav, never one the user already moved away from:
  // a Tab pressed while the page still draws keeps its place. It follows from the navigation on, and
  // takes the new page's title once that page is shown; the title's text may come later than the title.
  const navigationKey = keyOf(route);
  const lastPage = useRef(route.name);
  useEffect(() => {
    let waiting: MutationObserver | null = null;
    const from = document.activeElement;
    // A control of a page being left for another (the builder's Create) is no place the user chose.
    const leaving = lastPage.current !== route.name && from?.closest('main') != null;
    lastPage.current = route.name;
    // Any focus given to another element from here on, even one that has left the page again since.
    let moved = false;
    const onFocus = (event: FocusEvent) => {
      if (event.target !== from && !(event.target instanceof Element && event.target.id === 'content')) moved = true;
    };
    document.addEventListener('focusin', onFocus, true);
    const focusHeading = (): boolean => {
      const at = document.activeElement;
      // The new page's main area itself (where the focus keeper puts a focus that left with the
      // old page) is no place the user chose.
      if (moved || (at && !(leaving && at === from) && at !== document.body && at.id !== 'content' && !at.closest('.side, nav'))) return true;
      // A newer navigation has the focus to give now; this one is over.
      if (keyOf(currentRoute.value) !== navigationKey) return true;
      const on = shownRoute.value;
      if (on === null || keyOf(on) !== navigationKey) return false;
      return focusPageTitle();
    };
    const timer = setTimeout(() => {
      // A page still loading draws its heading later (on a busy machine, well after the 60 ms).
      const app = document.querySelector('#app');
      if (focusHeading() || !app) return;
      waiting = new MutationObserver(() => {
        if (focusHeading()) waiting?.disconnect();
      });
      // The new page is shown as the old one leaves, or draws its title later.
      waiting.observe(app, { childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ['hidden'] });
    }, 60);
    return () => {
      clearTimeout(timer);
      waiting?.disconnect();
      document.removeEventListener('focusin', onFocus, true);
    };
  }, [navigationKey]);

  useEffect(() => {
    if (shown !== null) markFirstFrame();
  }, [shown !== null]);

  // A new route cancels the count-up still waiting for the page before it.
  useEffect(() => {
    if (platform.kind !== 'hosted' || shown === null) return;
    return services.runCountUpWhenReady(() => document.querySelector('#content'), shown.name);
  }, [shown?.name, platform]);

  const hosts = (
    <>
      <ToastHost />
      <ConfirmHost />
      {afterFirstFrame && <TeamJoinPrompt />}
    </>
  );

  const frame = shown ?? route;
  const welcome = frame.name === 'welcome';
  // The shown page and the one drawn out of sight, each under its own key, so that the waiting
  // page's element is the one shown when it is ready.
  const mains: ComponentChildren[] = [];
  const drawMain = (at: Route, gate: Gate | null, visible: boolean) => {
    const key = keyOf(at);
    const still = !firstGone.current && key === firstKey.current;
    const classes = ['content', welcome ? 'full' : '', still ? 'still' : 'enter'].filter(Boolean).join(' ');
    mains.push(
      // Named from the start: WebKit's screen reader tree takes a name given later only some time
      // after, and a focus given before that is spoken without it.
      <main
        class={classes}
        id={visible && !welcome ? 'content' : undefined}
        tabIndex={welcome ? undefined : -1}
        key={key}
        hidden={!visible}
        aria-label={welcome ? undefined : (pageNames as Readonly<Record<string, string>>)[at.name]}
        data-record={recordPages.has(at.name) ? (pageNames as Readonly<Record<string, string>>)[at.name] : undefined}
      >
        {!welcome && <UpdateBar />}
        <PageGateContext.Provider value={gates.current.get(key) ?? null}>
          <RoutePage route={at} member={member} />
        </PageGateContext.Provider>
        {gate && <Drawn gate={gate} />}
      </main>,
    );
  };
  if (shown !== null) drawMain(shown, null, true);
  if (waiting !== null) drawMain(route, waiting, false);

  if (welcome) {
    return (
      <div class="shell" hidden={shown === null}>
        {mains}
        {hosts}
      </div>
    );
  }
  return (
    <div class="shell" hidden={shown === null}>
      <SkyBackdrop />
      <a
        class="skip"
        href="#content"
        onClick={(e) => {
          e.preventDefault();
          focusFirstHeading();
        }}
      >
        Skip to content
      </a>
      <Sidebar />
      {mains}
      <FirstRunTour />
      {paletteOpen.value && (
        <CommandPalette
          onClose={() => {
            paletteOpen.value = false;
          }}
        />
      )}
      {hosts}
    </div>
  );
}

export const dataFailureFallback = 'The data file could not be opened.';

function messageOf(failure: unknown): string {
  if (typeof failure === 'object' && failure !== null && 'message' in failure) {
    const message = (failure as { message: unknown }).message;
    if (typeof message === 'string' && message !== '') return message;
  }
  return dataFailureFallback;
}

let firstFramePainted: () => void = () => {};

/**
 * Settles once the first frame after the boot step (a route, or the failure
 * screen) is on screen: start-up work that frame does not need waits for it.
 * The start benchmark reads its mark "first-route".
 */
export const firstFrame = new Promise<void>((resolve) => {
  firstFramePainted = resolve;
});

let framePainted = false;

function markFirstFrame(): void {
  if (framePainted) return;
  framePainted = true;
  // The first page is drawn with its data: what follows until "first-route" is style, layout and paint.
  performance.mark('first-shown');
  let settled = false;
  const done = () => {
    if (settled) return;
    settled = true;
    performance.mark('first-route');
    firstFramePainted();
  };
  // After the frame: the timer runs once the frame that the animation callback preceded is drawn.
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(done, 0));
  // A window that draws no frames (hidden, minimised) must not hold the start-up work back.
  setTimeout(done, 2000);
}

export function App() {
  void dataVersion.value;
  const platform = usePlatform();
  const [boot, setBoot] = useState<BootState>(() => settledBoot(platform) ?? { kind: 'loading' });
  services.usePaletteShortcuts(services.openPalette);

  useEffect(() => installTabKeys(), []);
  useEffect(() => installFocusKeeper(), []);
  useEffect(() => installFieldRenewal(), []);
  useEffect(() => {
    const speak = platform.announce;
    return speak ? installAnnouncer((text, politeness) => void speak(text, politeness)) : undefined;
  }, [platform]);

  useEffect(() => {
    let live = true;
    // A boot step that settled before the first draw has already given its state.
    const settled = settledBoot(platform);
    if (settled) setBoot((now) => (now === settled ? now : settled));
    else setBoot({ kind: 'loading' });
    takeBootStep(platform).then(
      () => live && setBoot((now) => (now.kind === 'booted' ? now : { kind: 'booted' })),
      (failure: unknown) => live && setBoot({ kind: 'failed', failure }),
    );
    const stopClock = startClock(() => platform.clock.now());
    return () => {
      live = false;
      stopClock();
    };
  }, [platform]);

  // The shell marks its first frame once its first page is shown (see usePageChange).
  useEffect(() => {
    if (boot.kind === 'failed') markFirstFrame();
  }, [boot.kind]);

  if (boot.kind === 'loading') {
    return (
      <div class="shell boot" aria-busy="true">
        <LogoMark class="boot-logo" loading />
      </div>
    );
  }
  if (boot.kind === 'failed') {
    return (
      <div class="shell boot" role="alert">
        <div class="boot-error">
          <LogoMark class="boot-logo" />
          <b>Tolvar couldn't open your data</b>
          <p>{messageOf(boot.failure)}</p>
          <p>Close Tolvar and open it again. If this keeps happening, your daily backups are in Documents, Tolvar, Backups.</p>
        </div>
      </div>
    );
  }
  return <Shell />;
}

// The root component: the boot step, then the frame that every route shares
// (sky, sidebar, update bar, the page of the route, tour, palette, toasts,
// confirmations), the page's clock and the focus rule after navigation.

import { useEffect, useState } from 'preact/hooks';
import { startClock } from '../app/clock';
import { currentRoute, dataVersion, navigate, useData, usePlatform } from '../app/context';
import { installTabKeys } from '../kit/components';
import { LogoMark } from '../kit/icons';
import { installAnnouncer } from '../kit/announce';
import { installFocusKeeper } from '../kit/overlays';
import { SkyBackdrop } from '../kit/sky';
import { applyTheme, backdropMode, defaultTheme, sidebarCollapsed, type BackdropMode } from '../kit/theme';
import { currencyForLocale } from '../lib/money';
import { defaultBusiness, getSetting, getSettings, setSetting } from '../lib/settings';
import type { Platform } from '../platform/types';
import { FirstRunTour } from './FirstRunTour';
import { ConfirmHost, ToastHost } from './hosts';
import { services } from './areas';
import { pageFor, pageNames } from './routes';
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
    () => (entry.outcome = { kind: 'booted' }),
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

function RoutePage({ member }: { member: boolean }) {
  const route = currentRoute.value;
  const Page = services.pages[pageFor(route.name, member)];
  return <Page params={route.params} />;
}

/**
 * Takes the reader to the page shown, once its title is drawn: the main area, named after the
 * page from the moment it is drawn, gets the focus. Orca 43's WebKitGTK script passes over a
 * focused heading in silence and says a named landmark ("landmark Clients"). False while the page
 * has no title yet.
 */
function focusPageTitle(): boolean {
  const content = document.querySelector<HTMLElement>('#content');
  // A title still waiting for its data has no text yet.
  if (!content || !content.querySelector('h1')?.textContent?.trim()) return false;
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
  const routeKey = route.name + JSON.stringify(route.params);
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
  // a Tab pressed while the page still draws keeps its place. The title's text may come later than the title.
  useEffect(() => {
    let waiting: MutationObserver | null = null;
    const from = document.activeElement;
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
      if (moved || (at && at !== document.body && at.id !== 'content' && !at.closest('.side, nav'))) return true;
      return focusPageTitle();
    };
    const timer = setTimeout(() => {
      // A page still loading draws its heading later (on a busy machine, well after the 60 ms).
      const content = document.querySelector('#content');
      if (focusHeading() || !content) return;
      waiting = new MutationObserver(() => {
        if (focusHeading()) waiting?.disconnect();
      });
      waiting.observe(content, { childList: true, subtree: true, characterData: true });
    }, 60);
    return () => {
      clearTimeout(timer);
      waiting?.disconnect();
      document.removeEventListener('focusin', onFocus, true);
    };
  }, [routeKey]);

  // A new route cancels the count-up still waiting for the page before it.
  useEffect(() => {
    if (platform.kind !== 'hosted') return;
    return services.runCountUpWhenReady(() => document.querySelector('#content'), route.name);
  }, [route.name, platform]);

  const hosts = (
    <>
      <ToastHost />
      <ConfirmHost />
      {afterFirstFrame && <TeamJoinPrompt />}
    </>
  );

  if (route.name === 'welcome') {
    return (
      <div class="shell">
        <main class="content full enter" key={routeKey}>
          <RoutePage member={member} />
        </main>
        {hosts}
      </div>
    );
  }
  return (
    <div class="shell">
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
      {/* Named from the start: WebKit's screen reader tree takes a name given later only some
          time after, and a focus given before that is spoken without it. */}
      <main class="content enter" id="content" tabIndex={-1} key={routeKey} aria-label={(pageNames as Readonly<Record<string, string>>)[route.name]}>
        <UpdateBar />
        <RoutePage member={member} />
      </main>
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

  useEffect(() => {
    if (boot.kind !== 'loading') markFirstFrame();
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

// The sidebar: brand and collapse button, search, timer button, the entries
// with their counts, and the save status. Its counts are loaded again after
// every data change.

import { useEffect } from 'preact/hooks';
import { breath, laterTime, useClockText, useRunningTime } from '../app/clock';
import {
  currentRoute,
  currentTime,
  failureText,
  navigate,
  navSection,
  runAction,
  showToast,
  shownRoute,
  syncStatus,
  useData,
  usePlatform,
} from '../app/context';
import { isTypingTarget, rippleEffect, useNameTip } from '../kit/components';
import { Icon, LogoMark } from '../kit/icons';
import { sidebarCollapsed } from '../kit/theme';
import { formatElapsed } from '../lib/durations';
import { unsavedReason } from '../lib/unsaved';
import { getModules, getSetting, setSetting, type Modules } from '../lib/settings';
import type { Platform } from '../platform/types';
import { prefetchRoute, services } from './areas';
import type { RunningEntry } from '../frame/registry';
import { settingsEntry, shownGroups, type NavEntry } from '../frame/routes';
import { sidebarCountsTurn } from './start-order';

export interface SideCounts {
  active: number;
  running: RunningEntry | null;
  modules: Modules;
  toCheck: number;
  member: boolean;
  admin: boolean;
  toApprove: number;
}

export async function loadSideCounts(platform: Platform): Promise<SideCounts> {
  const { db } = platform;
  const active = await services.countActiveClients(db);
  const running = await services.getRunningEntry(db);
  const modules = await getModules(db);
  const toCheck = (await services.listSyncNotes(db)).length;
  const role = await getSetting<unknown>(db, 'teamRole', null);
  const admin = role === 'admin';
  const toApprove = admin ? (await services.listWeeksToApprove(db)).length : 0;
  return { active, running, modules, toCheck, member: role === 'member', admin, toApprove };
}

/** Flips the sidebar and remembers it; a failing store is not reported, the sidebar keeps its new state. */
function toggleSidebar(platform: Platform): void {
  const collapsed = !sidebarCollapsed.value;
  sidebarCollapsed.value = collapsed;
  setSetting(platform.db, 'sideCollapsed', collapsed).then(
    () => platform.afterChange?.(),
    () => {},
  );
}

function NavButton({ entry, marked, children }: { entry: NavEntry; marked: boolean; children?: preact.ComponentChildren }) {
  return (
    <button
      type="button"
      class={marked ? 'nav on' : 'nav'}
      aria-current={marked ? 'page' : undefined}
      title={entry.label}
      onPointerDown={rippleEffect}
      // The page's code is fetched as the user heads for its entry, so the click draws it at once.
      onPointerEnter={() => prefetchRoute(entry.route)}
      onFocus={() => prefetchRoute(entry.route)}
      onClick={() => void navigate(entry.route)}
    >
      <Icon name={entry.icon} />
      <span class="lbl">{entry.label}</span>
      {children}
    </button>
  );
}

/**
 * The logo while a timer runs: its bar breathes in the clock's steps and shows the hour's progress
 * in whole minutes (a second's step of the arc is far below a pixel).
 */
function LiveLogo({ running }: { running: RunningEntry }) {
  const minute = useClockText((now) => String(Math.floor(services.secondsSoFar(running, now) / 60) % 60), [running], laterTime);
  return <LogoMark class="logo live" progress={Number(minute.value) / 60} barOpacity={breath.value} />;
}

/**
 * The running timer: only its time follows the clock (a frame after the page), as text. The button's name is read from a
 * hidden line holding the time too, so that no attribute changes with the second.
 */
function RunningTimer({ running }: { running: RunningEntry }) {
  const elapsed = useClockText((now) => formatElapsed(services.secondsSoFar(running, now) * 1000), [running], laterTime);
  const task = running.taskName ? ` (${running.taskName})` : '';
  return (
    <button
      type="button"
      class="side-timer on"
      title={['Stop the timer', running.projectName + task].join(' · ')}
      onPointerDown={rippleEffect}
      onClick={() => {
        void runAction((p) => services.stopTimer(p.db, p.clock)).then((stopped) => {
          // A screen reader hears what stopped, as the row's Stop says it, and the toast once.
          if (stopped) showToast('Timer stopped', { said: services.timerStoppedText(stopped) });
        });
      }}
    >
      <Icon name="stop" />
      <span class="lbl" aria-hidden="true">
        {elapsed}
      </span>
      <span class="sr-only">
        Stop the timer, {elapsed} on {running.projectName}
      </span>
    </button>
  );
}

const loadCountsInTurn = async (platform: Platform) => {
  await sidebarCountsTurn();
  return loadSideCounts(platform);
};

export function Sidebar() {
  const platform = usePlatform();
  const { data: counts } = useData(loadCountsInTurn);
  const collapsed = sidebarCollapsed.value;
  // The highlight moves with the page: it stays on the old page's entry while the new one loads.
  const marked = navSection((shownRoute.value ?? currentRoute.value).name);
  const running = counts?.running ?? null;
  const sync = syncStatus.value;
  useRunningTime(running !== null, true);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!e.ctrlKey || e.altKey || e.shiftKey || e.key.toLowerCase() !== 'b' || isTypingTarget(e.target)) return;
      e.preventDefault();
      toggleSidebar(platform);
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [platform]);

  const access = counts ? { modules: counts.modules, member: counts.member, admin: counts.admin } : null;
  const warn = sync.attention || (counts?.toCheck ?? 0) > 0;
  const unsaved = unsavedReason.value;
  const toggleTip = useNameTip('Control+B');
  // The search button's name says its key already.
  const searchTip = useNameTip();

  return (
    <nav class={collapsed ? 'side collapsed' : 'side'} aria-label="Tolvar">
      <div class="brand">
        {running ? <LiveLogo running={running} /> : <LogoMark class="logo" />}
        <span class="lbl">Tolvar</span>
        <button
          type="button"
          class="side-toggle"
          aria-expanded={!collapsed}
          aria-label={collapsed ? 'Expand sidebar' : 'Collapse sidebar'}
          title={collapsed ? 'Expand sidebar (Ctrl+B)' : 'Collapse sidebar (Ctrl+B)'}
          {...toggleTip}
          onClick={() => toggleSidebar(platform)}
        >
          <Icon name={collapsed ? 'right' : 'left'} size={14} />
        </button>
      </div>
      <button
        type="button"
        class="side-search"
        title="Search or jump to (Ctrl+K)"
        aria-label="Search or jump to, Ctrl+K"
        {...searchTip}
        onClick={() => services.openPalette()}
      >
        <Icon name="search" size={14} />
        <span class="lbl">Search or jump to…</span>
        <span class="kbd hide-n">Ctrl K</span>
      </button>
      {running ? (
        <RunningTimer running={running} />
      ) : (
        <button
          type="button"
          class="side-timer"
          title="Track time"
          aria-label="Track time"
          onPointerDown={rippleEffect}
          onClick={() => void navigate('timesheet', { track: currentTime.peek() })}
        >
          <Icon name="play" />
          <span class="lbl">Track time</span>
        </button>
      )}
      {shownGroups(access).map((group) => (
        <div class="nav-section" key={group.label}>
          <div class="nav-group" aria-hidden="true">
            {group.label}
          </div>
          {group.entries.map((entry) => (
            <NavButton key={entry.route} entry={entry} marked={marked === entry.route}>
              {entry.route === 'clients' && counts && (
                // The count is for the eye: in the name it would read "Clients 1".
                <span class="badge num" aria-hidden="true">
                  {counts.active}
                </span>
              )}
              {entry.route === 'approvals' && counts && counts.toApprove > 0 && (
                <span class="badge num" aria-label={`${counts.toApprove} waiting`}>
                  {counts.toApprove}
                </span>
              )}
            </NavButton>
          ))}
        </div>
      ))}
      <div class="side-spacer" />
      <NavButton entry={settingsEntry} marked={marked === settingsEntry.route} />
      {unsaved !== null ? (
        <div class="saved warn" title={failureText(unsaved)}>
          <Icon name="bell" size={13} />
          <span class="lbl">Not saved: can't write the data file</span>
        </div>
      ) : warn ? (
        <div class="saved warn">
          <Icon name="bell" size={13} />
          <button type="button" class="link" onClick={() => void navigate('settings', { section: 'data' })}>
            {sync.attention ? 'Not syncing' : 'Check these'}
          </button>
        </div>
      ) : (
        <div class="saved">
          <Icon name="check" size={13} />
          <span class="lbl">{sync.on && !sync.problem ? 'Saved and synced' : 'Saved on this PC'}</span>
        </div>
      )}
    </nav>
  );
}

// The command palette's logic: when it may open, the keys that open it (and
// N for a new entry), and its list of lines, built as a plain function of the
// query, the loaded data, the feature switches and today.

import { signal } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import { currentRoute, navigate, requirePlatform, runAction, showToast } from '../../../app/context';
import { moduleOn, navEntries, type NavEntry, type RouteName } from '../../../frame/routes';
import { isTypingTarget } from '../../../kit/components';
import type { IconName } from '../../../kit/icons';
import { formatDayShort } from '../../../lib/days';
import { formatDuration } from '../../../lib/durations';
import { defaultModules, type Modules } from '../../../lib/settings';
import { parseQuickEntry, type QuickEntrySuggestion, type QuickProject, startsWithDigit, trackTime } from '../../../tracking';

/** True while the palette shows; the palette sets it false when it closes. */
export const paletteOpen = signal(false);

/** Opens the palette, but never on the welcome page or over another modal window (itself included). */
export function openPalette(): void {
  if (currentRoute.value.name === 'welcome') return;
  if (document.querySelector('[aria-modal="true"]')) return;
  paletteOpen.value = true;
}

export { isTypingTarget };

/** Ctrl+K (Cmd+K) opens the palette; N alone, outside text fields and overlays, starts a new entry. */
export function usePaletteShortcuts(open: () => void): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const key = e.key.toLowerCase();
      const command = e.ctrlKey || e.metaKey;
      if (command && !e.altKey && !e.shiftKey && key === 'k') {
        e.preventDefault();
        open();
        return;
      }
      if (key !== 'n' || command || e.altKey) return;
      if (isTypingTarget(e.target) || document.querySelector('.scrim') || currentRoute.value.name === 'welcome') return;
      e.preventDefault();
      void navigate('timesheet', { track: requirePlatform().clock.now() });
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [open]);
}

/** Every query word occurs somewhere in the fields joined, without letter case. */
export function matchesWords(query: string, ...fields: (string | null | undefined)[]): boolean {
  const text = fields.map((f) => f ?? '').join(' ').toLowerCase();
  return query.toLowerCase().split(/\s+/).filter((w) => w !== '').every((w) => text.includes(w));
}

export function describeQuickEntry(s: QuickEntrySuggestion, today: string): { label: string; sub: string } {
  const detail = [s.project.clientName, s.taskName, ...(s.notes !== '' ? [s.notes] : [])].join(' · ');
  if (s.seconds === null) return { label: `Start a timer on ${s.project.name}`, sub: detail };
  const day = s.spentDate === undefined || s.spentDate === today ? 'Today' : formatDayShort(s.spentDate);
  return { label: `Track ${formatDuration(s.seconds)} on ${s.project.name}`, sub: `${day} · ${detail}` };
}

/** The pages the palette goes to: the sidebar's, but Approvals, which only a team's admin sees there. */
export const paletteRoutes: readonly NavEntry[] = navEntries.filter((entry) => entry.route !== 'approvals');

/** A line either goes to a page or books the time it suggests. */
export type PaletteRun =
  | { kind: 'go'; route: RouteName; params: Record<string, unknown> }
  | { kind: 'quick'; suggestion: QuickEntrySuggestion };

export interface PaletteLine {
  key: string;
  icon: IconName;
  label: string;
  sub?: string;
  group: string;
  run: PaletteRun;
}

/** What the palette loads; the records need only the fields it shows and searches. */
export interface PaletteData {
  projects: readonly QuickProject[];
  clients: readonly { id: number; name: string; archived: boolean; projectCount: number }[];
  invoices: readonly { id: number; number: string; clientName: string; subject: string }[];
  estimates: readonly { id: number; number: string; clientName: string; subject: string }[];
  modules: Modules;
}

export interface PaletteList {
  lines: PaletteLine[];
  /** A leading number that the parser could not turn into time. */
  hint: boolean;
}

const go = (route: RouteName, params: Record<string, unknown> = {}): PaletteRun => ({ kind: 'go', route, params });

/**
 * The lines for a query. `data` is undefined until it has loaded: every
 * module then counts as on and no data lines are offered. `now` stamps the
 * Track time action so that each use opens a fresh new-entry form.
 */
export function buildPaletteList(query: string, data: PaletteData | undefined, today: string, now: number): PaletteList {
  const modules = data?.modules ?? defaultModules;
  const actions: PaletteLine[] = [
    { key: 'track', icon: 'play', label: 'Track time', sub: 'N', group: 'Actions', run: go('timesheet', { track: now }) },
    { key: 'new-invoice', icon: 'plus', label: 'New invoice', group: 'Actions', run: go('invoice-new') },
  ];
  if (modules.estimates) actions.push({ key: 'new-estimate', icon: 'plus', label: 'New estimate', group: 'Actions', run: go('estimate-new') });
  const pages: PaletteLine[] = paletteRoutes
    .filter((r) => moduleOn(r.route, modules))
    .map((r) => ({ key: `go-${r.route}`, icon: r.icon, label: r.label, group: 'Go to', run: go(r.route) }));

  const q = query.trim();
  if (q === '') return { lines: [...actions, ...pages], hint: false };

  let quick: PaletteLine[] = [];
  let hint = false;
  if (data !== undefined && (startsWithDigit(query) || q.split(/\s+/).length > 1)) {
    const found = parseQuickEntry(query, data.projects, 4, today);
    hint = startsWithDigit(query) && found.length === 0;
    // A timer only ever starts today.
    quick = found
      .filter((s) => s.seconds !== null || s.spentDate === undefined || s.spentDate === today)
      .map((s) => ({
        key: `quick-${s.projectId}`,
        icon: s.seconds === null ? 'play' : 'plus',
        group: 'Track time',
        ...describeQuickEntry(s, today),
        run: { kind: 'quick', suggestion: s },
      }));
  }

  const search: PaletteLine[] = [
    ...actions.filter((l) => matchesWords(q, l.label)),
    ...pages.filter((l) => matchesWords(q, l.label)),
  ];
  if (data !== undefined) {
    for (const p of data.projects.filter((p) => matchesWords(q, p.name, p.clientName)).slice(0, 5)) {
      search.push({ key: `project-${p.id}`, icon: 'brief', label: p.name, sub: p.clientName, group: 'Projects', run: go('project', { id: p.id }) });
    }
    for (const c of data.clients.filter((c) => matchesWords(q, c.name)).slice(0, 4)) {
      search.push({
        key: `client-${c.id}`,
        icon: 'person',
        label: c.name,
        sub: `${c.projectCount} ${c.projectCount === 1 ? 'project' : 'projects'}`,
        group: 'Clients',
        run: go('clients', c.archived ? { tab: 'archived' } : {}),
      });
    }
    for (const i of data.invoices.filter((i) => matchesWords(q, `invoice ${i.number}`, i.clientName, i.subject)).slice(0, 4)) {
      search.push({ key: `invoice-${i.id}`, icon: 'doc', label: `Invoice ${i.number}`, sub: i.clientName, group: 'Invoices', run: go('invoice', { id: i.id }) });
    }
    if (modules.estimates) {
      for (const e of data.estimates.filter((e) => matchesWords(q, `estimate ${e.number}`, e.clientName, e.subject)).slice(0, 3)) {
        search.push({ key: `estimate-${e.id}`, icon: 'est', label: `Estimate ${e.number}`, sub: e.clientName, group: 'Estimates', run: go('estimate', { id: e.id }) });
      }
    }
  }
  const lines = quick.some((l) => l.run.kind === 'quick' && l.run.suggestion.seconds !== null) ? [...quick, ...search] : [...search, ...quick];
  return { lines, hint };
}

/** Books the chosen line: a timer or the time itself; away from the Timesheet, goes there once it is saved. */
export async function saveQuickEntry(s: QuickEntrySuggestion): Promise<void> {
  const saved = await runAction(
    (p) =>
      trackTime(p.db, p.clock, { projectId: s.projectId, taskId: s.taskId, notes: s.notes, seconds: s.seconds, spentDate: s.spentDate ?? p.clock.today() }),
    s.seconds === null ? 'Timer started' : undefined,
  );
  if (saved !== undefined && !saved.timer) showToast('Time added', { body: saved.where });
  if (saved !== undefined && currentRoute.value.name !== 'timesheet') await navigate('timesheet');
}

/** What a chosen line does once the palette has closed. */
export function runPaletteLine(line: PaletteLine): Promise<void> {
  return line.run.kind === 'go' ? navigate(line.run.route, line.run.params) : saveQuickEntry(line.run.suggestion);
}

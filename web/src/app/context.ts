// What the pages share. There is no store and no cache of query results: a
// handful of signals, the data loader that reruns when the data version moves,
// the one path for writes (`runAction`), toasts, one confirmation at a time,
// and the current route with its leave guard. The shell draws the toasts, the
// confirmation and the page of the route from these signals.
//
// Exports:
//   signals   platformSignal, dataVersion, currentTime, toastList, currentConfirm,
//             currentRoute, syncStatus (starting as syncStatusIdle), syncRunning, teamState
//   platform  usePlatform, requirePlatform
//   data      bumpDataVersion, changeShown, bumpForJob, holdJobChanges, useData, runAction, failureText
//   notices   showToast, dismissToast, ask
//   routes    navigate, setLeaveGuard, navSection
import { signal } from '@preact/signals';
import { createContext } from 'preact';
import { useCallback, useContext, useEffect, useRef, useState } from 'preact/hooks';
import type { Platform } from '../platform/types';
import { ownFileText } from '../lib/file-failure';

// ---- types ---------------------------------------------------------------------------------

/** A page of the route table with its parameters, such as {id} of an invoice. */
export interface Route {
  name: string;
  params: Record<string, unknown>;
}

export type ToastKind = 'info' | 'error';

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  /** 1 for the page's first toast, then counting up. */
  id: number;
  title: string;
  body?: string;
  kind: ToastKind;
  action?: ToastAction;
  /** What a screen reader hears instead of the shown text, when that says more. */
  said?: string;
}

export interface ToastOptions {
  body?: string;
  kind?: ToastKind;
  action?: ToastAction;
  /** What a screen reader hears instead of the shown text, when that says more. */
  said?: string;
  /** How long the toast stays; by default 7 s for an error and 4 s otherwise. */
  ms?: number;
}

export interface ConfirmRequest<V = never> {
  title: string;
  body: string;
  /** The confirming button's label. */
  confirm: string;
  /** The cancelling button's label; "Cancel" when absent; null for a notice with its one button. */
  cancel?: string | null;
  /** A third button whose choice settles `ask` with its value. */
  extra?: { label: string; value: V };
  /** Styles the confirming button as dangerous. */
  danger?: boolean;
}

/** The request being shown: the confirmation host calls `resolve` with true, false or the extra value. */
export interface QueuedConfirm extends ConfirmRequest<unknown> {
  resolve: (answer: unknown) => void;
}

/** Answers true when the current page may be left. */
export type LeaveGuard = () => Promise<boolean>;

/** The sync state that the side bar and the sync card show. */
export interface SyncStatus {
  /** Sync is set up on this computer (personal or team). */
  on: boolean;
  /** End of the last successful run; kept through failures. */
  lastAt: number | null;
  /** The kind of the last run's failure, "failed" for any other error, or null. */
  problem: string | null;
  /** The problem's text for the user; empty without a problem. */
  text: string;
  /** The problem needs the user. */
  attention: boolean;
  late: boolean;
  filesMissing: number;
}

/** One PC asking to join the team. */
export interface JoinRequest {
  email: string;
  pc: string | null;
  publicKey: string;
}

/** The last team state that a sync run worked out. */
export type TeamStateValue =
  | { kind: 'none' }
  | { kind: 'removed' }
  | { kind: 'start' }
  | { kind: 'waiting'; admin: string; owner?: true; denied?: true }
  | { kind: 'on'; role: string; owner: boolean; result: unknown; asking: JoinRequest[] };

// ---- signals -------------------------------------------------------------------------------

/** Set once by the start-up before the first drawing, never cleared. */
export const platformSignal = signal<Platform | null>(null);

/** Bumped after every write; every visible page loads its data again. */
export const dataVersion = signal(0);

/** Milliseconds since the epoch; the shell moves it from the platform clock (see clock.ts). */
export const currentTime = signal(Date.now());

/** At most four toasts, oldest first. */
export const toastList = signal<readonly Toast[]>([]);

/** The confirmation being shown, or null. */
export const currentConfirm = signal<QueuedConfirm | null>(null);

export const currentRoute = signal<Route>({ name: 'timesheet', params: {} });

/**
 * The route whose page is on screen. After a navigation it stays on the old
 * route until the new page has its first data (or a short wait is over), so
 * that the sidebar's highlight moves with the page; null before the first page.
 */
export const shownRoute = signal<Route | null>(null);

export const syncStatusIdle: SyncStatus = {
  on: false,
  lastAt: null,
  problem: null,
  text: '',
  attention: false,
  late: false,
  filesMissing: 0,
};

export const syncStatus = signal<SyncStatus>(syncStatusIdle);

/** True while a sync run executes. */
export const syncRunning = signal(false);

/** While this PC brings in a sync folder's data for the first time, the share read so far (0 to 1); else null. */
export const firstSyncShare = signal<number | null>(null);

/** Null until the first sync run has worked it out. */
export const teamState = signal<TeamStateValue | null>(null);

// ---- platform ------------------------------------------------------------------------------

export const stillStartingMessage = 'Tolvar is still starting.';

export function requirePlatform(): Platform {
  const platform = platformSignal.value;
  if (platform === null) throw new Error(stillStartingMessage);
  return platform;
}

/** The platform inside a component's drawing. */
export function usePlatform(): Platform {
  return requirePlatform();
}

// ---- data ----------------------------------------------------------------------------------

let afterWrites: (() => Promise<void>) | null = null;

/** Work that follows every change the pages are told of: the record of the numbers given. It never rejects. */
export function keepAfterWrites(work: (() => Promise<void>) | null): void {
  afterWrites = work;
}

export function bumpDataVersion(): void {
  // Every page loads again now, so changes held back for later are in this load too.
  jobChangeHeld = false;
  dataVersion.value++;
  startRound(dataVersion.value);
  // The browser platform saves its database image after changes; the desktop has no such step.
  platformSignal.value?.afterChange?.();
  void afterWrites?.();
}

// A round: the loads that one data version starts in every page shown. Their
// answers are held until all of them are in and then shown together, so that no
// part of the window (the sidebar's timer, a list, a status) shows a change
// before another, and whoever tells of the change can wait for it to be shown.

/** One `useData` of a page shown. */
type Loader = object;

interface Round {
  version: number;
  waiting: Set<Loader>;
  held: (() => void)[];
  shown: () => void;
  done: Promise<void>;
  cap: ReturnType<typeof setTimeout>;
}

/** A load that never answers (a hung request) lets the others show after this long. */
const roundCapMs = 5000;

const loaders = new Set<Loader>();
let round: Round | null = null;

function startRound(version: number): void {
  if (round !== null) {
    // The loads under way are stale now: every page waits for its next one.
    round.version = version;
    round.waiting = new Set(loaders);
    return;
  }
  let shown = () => {};
  const done = new Promise<void>((settle) => (shown = settle));
  round = { version, waiting: new Set(loaders), held: [], shown, done, cap: setTimeout(finishRound, roundCapMs) };
  if (round.waiting.size === 0) finishRound();
}

function finishRound(): void {
  const ending = round;
  if (ending === null) return;
  round = null;
  clearTimeout(ending.cap);
  for (const apply of ending.held) apply();
  ending.shown();
}

/** A load of `loader` that started at `version` settled; `apply` shows its answer. */
function loadSettled(loader: Loader, version: number, apply: () => void): void {
  if (round === null || version < round.version || !round.waiting.has(loader)) return apply();
  round.waiting.delete(loader);
  round.held.push(apply);
  if (round.waiting.size === 0) finishRound();
}

function loaderGone(loader: Loader): void {
  loaders.delete(loader);
  if (round?.waiting.delete(loader) && round.waiting.size === 0) finishRound();
}

/** Settles once every page shown has drawn the data of the newest change. */
export function changeShown(): Promise<void> {
  return round?.done ?? Promise.resolve();
}

let jobHolds = 0;
let jobChangeHeld = false;

/**
 * A background job changed data. While the start's jobs hold the data
 * version (`holdJobChanges`), their changes are told together, in one bump
 * when the hold ends, so the pages load once for all of them; otherwise now.
 */
export function bumpForJob(): void {
  if (jobHolds === 0) return bumpDataVersion();
  jobChangeHeld = true;
  platformSignal.value?.afterChange?.();
}

/** Holds the jobs' bumps until `work` settles, then bumps once when any of them changed data. */
export async function holdJobChanges<T>(work: () => Promise<T>): Promise<T> {
  jobHolds++;
  try {
    return await work();
  } finally {
    jobHolds--;
    if (jobHolds === 0 && jobChangeHeld) bumpDataVersion();
  }
}

/**
 * A page drawn out of sight until its first data is in: every `useData`
 * inside it is added when first drawn and settled when its first load has
 * been applied (or it goes), so the shell knows when to show the page whole.
 */
export interface PageGate {
  add(loader: object): void;
  settled(loader: object): void;
}

export const PageGateContext = createContext<PageGate | null>(null);

interface EarlyLoad {
  key: string;
  version: number;
  answer: Promise<unknown>;
}

let earlyLoad: EarlyLoad | null = null;

/**
 * Begins a page's first read before the page is drawn (at start, beside the
 * boot step); the page's `useData` that names the same key takes its answer
 * instead of reading again, once, and only while no change came in between.
 */
export function beginEarlyLoad(key: string, load: () => Promise<unknown>): void {
  const answer = load();
  // Whoever takes it sees the failure; nobody may never take it.
  answer.catch(() => {});
  earlyLoad = { key, version: dataVersion.value, answer };
}

function takeEarlyLoad(key: string | undefined, version: number): Promise<unknown> | null {
  const early = earlyLoad;
  if (key === undefined || early === null || early.key !== key) return null;
  earlyLoad = null;
  return early.version === version ? early.answer : null;
}

export interface DataOptions {
  /** The key of an early read of the same data (see `beginEarlyLoad`). */
  early?: string;
}

export interface DataState<T> {
  /** The last successful result; undefined before the first. */
  data: T | undefined;
  /** The last failure, or null; the last good data stays beside it. */
  error: unknown;
  reload: () => void;
}

/**
 * Loads a page's data and loads it again whenever the data version, the
 * platform, a reload or one of `inputs` changes. Only the newest load may
 * change the state, so a slow old load never overwrites a newer answer, and
 * nothing arrives after the component has gone.
 */
export function useData<T>(
  loader: (platform: Platform) => Promise<T>,
  inputs: readonly unknown[] = [],
  options: DataOptions = {},
): DataState<T> {
  const platform = usePlatform();
  const version = dataVersion.value;
  const [state, setState] = useState<{ data: T | undefined; error: unknown }>({ data: undefined, error: null });
  const [reloads, setReloads] = useState(0);
  const latestLoader = useRef(loader);
  latestLoader.current = loader;
  const self = useRef<Loader>({}).current;
  // Added while drawn, so that a page's gate sees a loader its first data brings along.
  const gate = useContext(PageGateContext);
  const gated = useRef<PageGate | null>(null);
  if (gated.current === null && gate !== null) {
    gated.current = gate;
    gate.add(self);
  }

  useEffect(() => {
    loaders.add(self);
    return () => {
      loaderGone(self);
      gated.current?.settled(self);
    };
  }, []);

  useEffect(() => {
    let live = true;
    const answer = (takeEarlyLoad(options.early, version) as Promise<T> | null) ?? (async () => latestLoader.current(platform))();
    const applied = () => gated.current?.settled(self);
    answer.then(
      (data) => {
        if (live) loadSettled(self, version, () => live && (setState({ data, error: null }), applied()));
      },
      (error: unknown) => {
        if (live) loadSettled(self, version, () => live && (setState((previous) => ({ data: previous.data, error })), applied()));
      },
    );
    return () => {
      live = false;
    };
    // The inputs are the caller's own dependency list.
  }, [platform, version, reloads, ...inputs]);

  const reload = useCallback(() => setReloads((count) => count + 1), []);
  return { data: state.data, error: state.error, reload };
}

export const somethingWentWrong = 'Something went wrong.';

/**
 * The text to show for a failure: host commands fail with their sentence as a
 * plain string, everything else with an error whose message is meant for the user.
 * A file failure of the host is said in Tolvar's words, naming the file by its last part.
 */
export function failureText(failure: unknown): string {
  if (typeof failure === 'string' && failure !== '') return ownFileText(failure);
  if (typeof failure === 'object' && failure !== null && 'message' in failure) {
    const message = (failure as { message: unknown }).message;
    if (typeof message === 'string' && message !== '') return ownFileText(message);
  }
  return somethingWentWrong;
}

/**
 * Runs one write started from the user interface. On success the data version
 * moves, and once the pages show the change the success text, when given, is
 * shown and the promise settles; a failure becomes an error
 * toast and the promise settles with undefined, so callers test the result.
 * Only "Tolvar is still starting." escapes, as a rejection.
 */
export async function runAction<T>(
  operation: (platform: Platform) => Promise<T>,
  successText?: string,
): Promise<T | undefined> {
  const platform = requirePlatform();
  let result: T;
  try {
    result = await operation(platform);
  } catch (failure) {
    showToast(failureText(failure), { kind: 'error' });
    return undefined;
  }
  bumpDataVersion();
  await changeShown();
  if (successText) showToast(successText);
  return result;
}

// ---- toasts --------------------------------------------------------------------------------

const shownAtMost = 4;
let lastToastId = 0;

export function showToast(title: string, options: ToastOptions = {}): void {
  const kind = options.kind ?? 'info';
  const toast: Toast = { id: ++lastToastId, title, kind };
  if (options.body !== undefined) toast.body = options.body;
  if (options.action !== undefined) toast.action = options.action;
  if (options.said !== undefined) toast.said = options.said;
  toastList.value = [...toastList.value.slice(-(shownAtMost - 1)), toast];
  setTimeout(() => dismissToast(toast.id), options.ms ?? (kind === 'error' ? 7000 : 4000));
}

export function dismissToast(id: number): void {
  const list = toastList.value;
  if (list.some((toast) => toast.id === id)) toastList.value = list.filter((toast) => toast.id !== id);
}

// ---- confirmations -------------------------------------------------------------------------

const confirmQueue: QueuedConfirm[] = [];

/**
 * Asks the user one question. Questions from independent code are shown one
 * at a time, in the order asked; each promise settles when its own dialog is
 * answered: true, false (cancelled or closed), or the extra button's value.
 */
export function ask<V = never>(request: ConfirmRequest<V>): Promise<boolean | V> {
  return new Promise((settle) => {
    let answered = false;
    const queued: QueuedConfirm = {
      ...request,
      resolve: (answer) => {
        // A second click on a closing dialog must not answer the question queued behind it.
        if (answered) return;
        answered = true;
        const at = confirmQueue.indexOf(queued);
        if (at >= 0) confirmQueue.splice(at, 1);
        currentConfirm.value = confirmQueue[0] ?? null;
        settle(answer as boolean | V);
      },
    };
    confirmQueue.push(queued);
    if (confirmQueue.length === 1 || currentConfirm.value === null) currentConfirm.value = confirmQueue[0] ?? null;
  });
}

// ---- routes --------------------------------------------------------------------------------

let leaveGuard: LeaveGuard | null = null;

/** An editor with unsaved changes sets a guard; it clears it once saved, discarded or gone. */
export function setLeaveGuard(guard: LeaveGuard | null): void {
  leaveGuard = guard;
}

/**
 * Moves to another page unless the leave guard says to stay. Resolves once the
 * route is decided; a guard that fails keeps the page and the guard.
 */
export async function navigate(name: string, params: Record<string, unknown> = {}): Promise<void> {
  const guard = leaveGuard;
  if (guard !== null) {
    let mayLeave: boolean;
    try {
      mayLeave = await guard();
    } catch {
      return;
    }
    if (!mayLeave) return;
    if (leaveGuard === guard) leaveGuard = null;
  }
  currentRoute.value = { name, params };
}

/** The route of the sidebar entry that owns a page. */
export function navSection(name: string): string {
  switch (name) {
    case 'invoice':
    case 'invoice-new':
      return 'invoices';
    case 'estimate':
    case 'estimate-new':
      return 'estimates';
    case 'project':
      return 'projects';
    default:
      return name;
  }
}

// Sync by itself: 5 s after the last change of a burst, every minute, on window
// focus and once at start. Every sync task (passes, set-up, connecting, a
// restore) goes through one queue, so no two ever overlap. A run never fails
// outwards: its failure becomes the status and, when the user is needed, one
// toast per kind of problem.

import { effect } from '@preact/signals';
import { onBeat } from '../app/beat';
import {
  bumpDataVersion,
  bumpForJob,
  dataVersion,
  failureText,
  navigate,
  showToast,
  syncRunning,
  syncStatus,
  syncStatusIdle,
  teamState,
  type TeamStateValue,
} from '../app/context';
import { isDiskFull } from '../lib/disk-full';
import { rawFailureText } from '../lib/file-failure';
import { oneAtATime, type Queue } from '../lib/queue';
import { applyPrefs, getSetting, setSetting } from '../lib/settings';
import type { DbHandle, Platform } from '../platform/types';
import { getAccount } from '../service/account';
import { syncContext, teamContext } from './context';
import { runFolderSync, type SyncOptions, type SyncResult } from './cycle';
import { SyncProblem } from './problems';
import { listSyncNotes } from './repairs';
import { describeRemovedData, forgetTeamData, holdsTeamSecret, resolveTeamState } from './team';

/** The text to show for a failure. */
export { failureText as errorText };

export const changeDelayMs = 5_000;
export const regularRunMs = 60_000;
export const firstRunWaitMs = 20_000;
export const dailyCheckMs = 86_400_000;
export const attentionAfterMs = 300_000;

export const notesToastTitle = 'Something to check after syncing';
export const stoppedToastTitle = 'Tolvar stopped syncing';
export const couldNotFinishText =
  "Tolvar couldn't finish syncing. Check that your cloud app is running and that there is room in the folder. Tolvar tries again every minute.";
const triesAgain = ' Tolvar tries again every minute.';
export const thisDiskFullText =
  "This computer's disk is full, so Tolvar couldn't finish syncing. Free some space on this computer." + triesAgain;
const dataIsSafe = ' Your data on this PC is safe.';

/** Kinds that need the user at once; the others only once they have lasted. */
const urgentKinds: ReadonlySet<string> = new Set(['other', 'key', 'update']);

interface SchedulerState {
  /** Sync tasks, one at a time. */
  queue: Queue;
  /** The run queued but not yet started. */
  queued: Promise<void> | null;
  /** The page's first run, once started. */
  first: Promise<void> | null;
  dataTimer: ReturnType<typeof setTimeout> | null;
  started: boolean;
  stopped: boolean;
  /** Set while sync itself bumps the data version, so that bump schedules nothing. */
  bumping: boolean;
  firstFailureAt: number | null;
  toastedKind: string | null;
  checkedAt: number | null;
  /** Public keys whose join request was announced in this page. */
  announced: Set<string>;
  /** Ends the watchers of a started scheduler; for tests. */
  stops: (() => void)[];
}

function freshState(): SchedulerState {
  return {
    queue: oneAtATime(),
    queued: null,
    first: null,
    dataTimer: null,
    started: false,
    stopped: false,
    bumping: false,
    firstFailureAt: null,
    toastedKind: null,
    checkedAt: null,
    announced: new Set(),
    stops: [],
  };
}

let state = freshState();

/** Forgets everything and ends the triggers; for tests. */
export function resetSyncScheduler(): void {
  for (const stop of state.stops) stop();
  if (state.dataTimer !== null) clearTimeout(state.dataTimer);
  state = freshState();
  syncStatus.value = syncStatusIdle;
  syncRunning.value = false;
  teamState.value = null;
}

const hasStores = (platform: Platform) => platform.syncStore !== undefined || platform.teamStore !== undefined;

/**
 * Runs the task once every task queued before it has ended, whether that
 * succeeded or failed. Answers the task's own result or failure. A task must
 * not wait for work it queues itself: that work runs only after it.
 */
export function queueSyncTask<T>(task: () => Promise<T>): Promise<T> {
  return state.queue(task);
}

/** Queues one run, or joins the one waiting to start; answers when it ends and never rejects. */
export function syncNow(platform: Platform): Promise<void> {
  if (!hasStores(platform)) return Promise.resolve();
  const s = state;
  if (s.queued) return s.queued;
  const run = queueSyncTask(async () => {
    // A call made from now on queues one more run after this one.
    if (s.queued === run) s.queued = null;
    if (s.stopped) return;
    syncRunning.value = true;
    try {
      await runSync(platform);
    } finally {
      syncRunning.value = false;
    }
  }).catch(() => {});
  s.queued = run;
  return run;
}

export const beforeNumberWaitMs = 2_000;

/**
 * Brings in what the folder holds before a number is given, so that the number is one above
 * the highest the other PCs have written. Waits at most `waitMs`; skipped where sync is not on
 * or its last run failed (offline), where this PC's own numbers are all it can know. Call it
 * before the transaction that gives the number: the pass waits for the database.
 */
export async function syncBeforeNumber(platform: Platform, waitMs = beforeNumberWaitMs): Promise<void> {
  const status = syncStatus.value;
  if (!hasStores(platform) || !status.on || status.problem !== null) return;
  await waitAtMost(syncNow(platform), waitMs);
}

/** Answers when the run ends or after `ms`, whichever comes first; the run goes on either way. */
async function waitAtMost(run: Promise<void>, ms: number): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  await Promise.race([run, new Promise<void>((resolve) => (timer = setTimeout(resolve, ms)))]);
  clearTimeout(timer);
}

/** No run starts in this page any more; the restore calls it before reloading. */
export function stopSyncRuns(): void {
  state.stopped = true;
}

/**
 * Starts the triggers and the first run once per page. Answers when that run
 * has ended or after 20 s, whichever comes first, so start-up goes on.
 */
export async function startSyncScheduler(platform: Platform): Promise<void> {
  const s = state;
  if (!hasStores(platform) || s.started) return;
  s.started = true;

  let firstNotice = true;
  s.stops.push(
    effect(() => {
      void dataVersion.value;
      if (firstNotice) {
        firstNotice = false;
        return;
      }
      if (s.bumping) return;
      if (s.dataTimer !== null) clearTimeout(s.dataTimer);
      s.dataTimer = setTimeout(() => {
        s.dataTimer = null;
        void syncNow(platform);
      }, changeDelayMs);
    }),
  );
  if (typeof window !== 'undefined') {
    const onFocus = () => void syncNow(platform);
    window.addEventListener('focus', onFocus);
    s.stops.push(() => window.removeEventListener('focus', onFocus));
  }
  s.stops.push(onBeat(regularRunMs, () => syncNow(platform)));

  const first = syncNow(platform);
  s.first = first;
  await waitAtMost(first, firstRunWaitMs);
}

/** Resolves when this page's first run has ended, whatever its outcome; at once when sync does not run. */
export function firstSyncDone(platform: Platform): Promise<void> {
  if (!hasStores(platform)) return Promise.resolve();
  return state.first ?? Promise.resolve();
}

/** Installs the display preferences a merge may have changed, and has every page load again. */
export async function afterSyncChanges(platform: Platform): Promise<void> {
  await applyPrefs(platform);
  const s = state;
  // The watcher runs inside the bump, so the flag is needed only around it.
  s.bumping = true;
  try {
    bumpForJob();
  } finally {
    s.bumping = false;
  }
}

async function setTeamRole(db: DbHandle, role: string | null): Promise<void> {
  if ((await getSetting<unknown>(db, 'teamRole', null)) === role) return;
  await setSetting(db, 'teamRole', role);
  bumpForJob();
}

export const joinToastTitle = 'Someone wants to join your team';
export const removedToastTitle = 'You were removed from the team';
const teamDataDeleted = "The team's data was deleted from this PC.";
export const ownerKeepsText = "This PC's data stays, because it belongs to the team's owner. It no longer syncs with the team.";
export const neverTookText = "This PC never took the team's data, so nothing was deleted. It no longer syncs with the team.";

/**
 * The team step that starts every run: the team state, or null without a team
 * store. On the team it runs the team's pass. Signed out, a computer that holds
 * the team's keys keeps its role: it is still a member, only not syncing now.
 */
export async function refreshTeam(platform: Platform, options: SyncOptions): Promise<TeamStateValue | null> {
  if (!platform.teamStore) return null;
  const ctx = teamContext(platform);
  const account = await getAccount({ db: platform.db, store: platform.accountStore });
  if (!account) {
    teamState.value = { kind: 'none' };
    if (!(await holdsTeamSecret(ctx))) await setTeamRole(platform.db, null);
    return teamState.value;
  }
  const value = await resolveTeamState(ctx, options);
  teamState.value = value;
  if (value.kind === 'on') {
    for (const request of value.asking) {
      if (state.announced.has(request.publicKey)) continue;
      state.announced.add(request.publicKey);
      const body = `${request.email} is asking to join from ${request.pc || 'a new PC'}. Open Tolvar to let them in or turn them down.`;
      try {
        await platform.notify?.(joinToastTitle, body);
      } catch {
        // A notification that cannot be shown changes nothing; the team screen lists the request.
      }
    }
  }
  await setTeamRole(platform.db, value.kind === 'on' ? value.role : null);
  if (value.kind === 'removed') await handleRemoval(platform);
  return value;
}

/** Deletes the team's data after this person was removed, and says what went and what can be restored. */
export async function handleRemoval(platform: Platform): Promise<void> {
  let place: string | null = null;
  try {
    place = (await platform.backupPlace?.get()) ?? null;
  } catch {
    place = null;
  }
  const { kept, deleted, owner } = await forgetTeamData({ ...teamContext(platform), place });
  teamState.value = { kind: 'none' };
  await setTeamRole(platform.db, null);
  bumpDataVersion();
  if (owner) {
    showToast(removedToastTitle, { ms: 30_000, body: ownerKeepsText });
    return;
  }
  if (deleted === null) {
    showToast(removedToastTitle, { ms: 30_000, body: neverTookText });
    return;
  }
  const what = describeRemovedData(deleted);
  const gone = what === '' ? teamDataDeleted : `${teamDataDeleted} Deleted: ${what}.`;
  if (kept === null) {
    showToast(removedToastTitle, { ms: 30_000, body: gone });
    return;
  }
  showToast(removedToastTitle, {
    ms: 30_000,
    body: `${gone} Your own data from before you joined is in the backup ${kept}, which you can restore.`,
    action: { label: 'Restore', run: () => void navigate('settings', { section: 'data' }) },
  });
}

const openData = { label: 'Open', run: () => void navigate('settings', { section: 'data' }) };

/** One run: the team step, the pass, then the status and the notices. Never rejects. */
/**
 * Whether the failure is this computer's disk being full: the database's own disk, or a file
 * under the data folder. A full sync folder keeps the text that asks for room there.
 */
function fullHere(platform: Platform, error: unknown): boolean {
  if (!isDiskFull(error)) return false;
  const text = rawFailureText(error);
  return text.includes('database or disk is full') || text.includes(`${platform.files.dataDir()}/`);
}

export async function runSync(platform: Platform): Promise<void> {
  const s = state;
  const { db, clock } = platform;
  const before = syncStatus.value;
  let changed = false;
  const onChange = () => {
    changed = true;
  };
  try {
    const notesBefore = await listSyncNotes(db);
    const check = s.checkedAt !== null && clock.now() - s.checkedAt >= dailyCheckMs;
    const team = await refreshTeam(platform, { check, onChange });
    // A computer holding the team's keys never makes a personal pass: with no
    // personal record that pass would clear the team's sync state for good.
    const teamKeysHere = team?.kind !== 'on' && platform.teamStore !== undefined && (await holdsTeamSecret(teamContext(platform)));
    if (team?.kind === 'removed' || team?.kind === 'waiting' || teamKeysHere || (team?.kind !== 'on' && !platform.syncStore)) {
      syncStatus.value = syncStatusIdle;
      return;
    }
    const result: SyncResult =
      team?.kind === 'on' ? (team.result as SyncResult) : await runFolderSync(syncContext(platform), { check, onChange });
    const now = clock.now();
    if (check) s.checkedAt = now;
    else if (s.checkedAt === null) s.checkedAt = 0;
    s.firstFailureAt = null;
    s.toastedKind = null;
    syncStatus.value = result.on
      ? { ...syncStatusIdle, on: true, lastAt: now, late: result.late, filesMissing: result.filesMissing }
      : syncStatusIdle;

    const notesAfter = await listSyncNotes(db);
    if (result.changed > 0 || notesAfter.length !== notesBefore.length) {
      changed = false;
      await afterSyncChanges(platform);
    }
    const known = new Set(notesBefore.map((note) => note.key));
    if (notesAfter.some((note) => !known.has(note.key))) showToast(notesToastTitle, { ms: 10_000, action: openData });
  } catch (error) {
    // Show what was merged before the failure.
    if (changed) await afterSyncChanges(platform).catch(() => {});
    const kind = error instanceof SyncProblem ? error.kind : 'failed';
    if (kind === 'failed') console.error('Sync failed:', error);
    const team = teamState.value;
    const text =
      error instanceof SyncProblem
        ? error.message
        : fullHere(platform, error)
          ? thisDiskFullText
          : team !== null && team.kind !== 'none'
          ? failureText(error) + triesAgain
          : couldNotFinishText;
    const now = clock.now();
    s.firstFailureAt ??= now;
    const attention = urgentKinds.has(kind) || now - s.firstFailureAt >= attentionAfterMs;
    syncStatus.value = { on: true, lastAt: before.lastAt, problem: kind, text, attention, late: false, filesMissing: 0 };
    if (attention && s.toastedKind !== kind) {
      s.toastedKind = kind;
      showToast(stoppedToastTitle, { kind: 'error', body: text + dataIsSafe, action: openData });
    }
  }
}

// What the shell and its start-up jobs use of sync: the scheduler, the wait
// for its first run, the pass before a number is given, the notes to check after syncing, whether a running timer
// was started on another computer, the account check at start and the team's
// join question. Each module is imported when its job first runs, after the
// first frame; what the other areas' pages take from sync is in shared.ts.

import { lazyComponent, lazyPage } from '../../frame/lazy-page';
import type { Pages, SyncServices } from '../../frame/registry';

export const provides: SyncServices = {
  listSyncNotes: async (db) => (await import('../../sync/repairs')).listSyncNotes(db),
  timerStartedOnOtherPc: async (db, entryId, startedAt) => (await import('../../sync/repairs')).timerStartedOnOtherPc(db, entryId, startedAt),
  startSyncScheduler: async (platform) => (await import('../../sync/scheduler')).startSyncScheduler(platform),
  firstSyncDone: async (platform) => (await import('../../sync/scheduler')).firstSyncDone(platform),
  syncBeforeNumber: async (platform) => (await import('../../sync/scheduler')).syncBeforeNumber(platform),
  checkAccountAtStart: async (platform) => (await import('../../service/account')).checkAccountAtStart(platform),
  TeamJoinPrompt: lazyComponent(() => import('./TeamJoinPrompt').then((m) => m.TeamJoinPrompt)),
};

export const pages = {
  ApprovalsPage: lazyPage(() => import('./ApprovalsPage').then((m) => m.ApprovalsPage)),
} satisfies Partial<Pages>;

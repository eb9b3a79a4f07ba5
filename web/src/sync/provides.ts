// What the shell and time tracking use of sync: the scheduler and the wait for
// its first run, the notes to check after syncing, whether a running timer was
// started on another computer, and the account check at start. The settings,
// sign-in, team and welcome screens take the sync screens from here.

import { lazyPage } from '../shell/lazy-page';
import type { Services } from '../shell/registry';
import { checkAccountAtStart } from './account';
import { listSyncNotes, timerStartedOnOtherPc } from './repairs';
import { firstSyncDone, startSyncScheduler } from './scheduler';
import { TeamJoinPrompt } from './TeamJoinPrompt';

export const provides: Partial<Services> = {
  listSyncNotes,
  timerStartedOnOtherPc,
  startSyncScheduler,
  firstSyncDone,
  checkAccountAtStart,
  TeamJoinPrompt,
  pages: {
    ApprovalsPage: lazyPage(() => import('./ApprovalsPage').then((m) => m.ApprovalsPage)),
  },
};

export { ConnectThisPc, RecoveryKeyBlock, SyncCard, useOtherPcFolder } from './screens';
export { openSyncNote } from './cardText';
export { SignInDialog } from './SignInDialog';
export { TeamWaitPanel } from './TeamWaitPanel';
export { TeamSettings } from './TeamSettings';

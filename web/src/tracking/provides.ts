// What the shell and its jobs use of time tracking: the sidebar timer, the
// long-running-timer question and the count of weeks waiting for an admin.

import type { Services } from '../shell/registry';
import { timerStartedOnOtherPc } from '../sync/people';
import { discardIdleTime, getLastActiveAt, getRunningEntry, isLongRunning, secondsSoFar, stopTimer } from './timer';
import { listWeeksToApprove } from './weeks';

export const provides: Partial<Services> = {
  getRunningEntry,
  secondsSoFar,
  isLongRunning,
  stopTimer,
  discardIdleTime,
  getLastActiveAt,
  listWeeksToApprove,
  timerStartedOnOtherPc,
};

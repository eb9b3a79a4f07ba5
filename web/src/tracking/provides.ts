// What the shell and its jobs use of time tracking: the sidebar timer, the
// timer's watch on clock changes, the long-running-timer question, the count of weeks waiting for an admin, the
// hourly repeating entries and the command palette with its keys. The project
// choice and the duration hint are shared with the other areas' forms, the
// time-off card with the settings page.

import { lazyPage } from '../shell/lazy-page';
import type { Services } from '../shell/registry';
import { timerStartedOnOtherPc } from '../sync/repairs';
import { watchTimerClock } from './clock-watch';
import { CommandPalette } from './quick/CommandPalette';
import { openPalette, paletteOpen, usePaletteShortcuts } from './quick/palette';
import { addDueRepeatEntries } from './repeats';
import { discardIdleTime, getLastActiveAt, getRunningEntry, isLongRunning, secondsSoFar, stopTimer } from './timer';
import { queueTimerChange } from './toggles';
import { listWeeksToApprove } from './weeks';

export const provides: Partial<Services> = {
  getRunningEntry,
  secondsSoFar,
  watchTimerClock,
  isLongRunning,
  // The sidebar's stop waits for a toggle of the hot key or the tray still running.
  stopTimer: (db, clock) => queueTimerChange(() => stopTimer(db, clock)),
  discardIdleTime,
  getLastActiveAt,
  listWeeksToApprove,
  timerStartedOnOtherPc,
  addDueRepeatEntries,
  openPalette,
  paletteOpen,
  CommandPalette,
  usePaletteShortcuts,
  pages: {
    TimesheetPage: lazyPage(() => import('./TimesheetPage').then((m) => m.TimesheetPage)),
  },
};

export { ProjectOptions, durationHint } from './EntryForm';
export { TimeOffCard } from './TimeOff';
export { viewedPersonId } from './team';
export { listRepeatEntries, setRepeatActive, deleteRepeatEntry } from './repeats';
export { SendBackDialog } from './WeekApprovalCard';
export { approveWeek, listWeeksToApprove, sendBackWeek, type SubmittedWeek } from './weeks';

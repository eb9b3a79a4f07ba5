// What the shell and its jobs use of time tracking: the sidebar timer, the
// timer's watch on clock changes, the long-running-timer question, the count
// of weeks waiting for an admin, the hourly repeating entries and the command
// palette with its keys. The timer and the palette's keys come with the
// Timesheet anyway; the repeating entries and the palette's list are imported
// when first used. What the other areas' pages take is in shared.ts.

import { lazyComponent, lazyPage } from '../../frame/lazy-page';
import type { Pages, TrackingServices } from '../../frame/registry';
import { discardIdleTime, getLastActiveAt, getRunningEntry, isLongRunning, listWeeksToApprove, queueTimerChange, secondsSoFar, stopTimer, timerStoppedText, watchTimerClock } from '../../tracking';
import { formatDuration } from '../../lib/durations';
import { openPalette, paletteOpen, usePaletteShortcuts } from './quick/palette';

export const provides: TrackingServices = {
  beginTimesheetRead: async (platform) => (await import('./timesheetData')).beginTimesheetRead(platform),
  saveStartReads: async (platform, recorded) => (await import('./timesheetData')).saveStartReads(platform, recorded),
  getRunningEntry,
  secondsSoFar,
  watchTimerClock,
  isLongRunning,
  // The sidebar's stop waits for a toggle of the hot key or the tray still running.
  stopTimer: (db, clock) => queueTimerChange(() => stopTimer(db, clock)),
  timerStoppedText: (entry) => timerStoppedText({ projectName: entry.projectName, taskName: entry.taskName ?? '' }, formatDuration(entry.seconds)),
  discardIdleTime,
  getLastActiveAt,
  listWeeksToApprove,
  addDueRepeatEntries: async (db, clock) => (await import('../../tracking/repeats')).addDueRepeatEntries(db, clock),
  openPalette,
  paletteOpen,
  CommandPalette: lazyComponent(() => import('./quick/CommandPalette').then((m) => m.CommandPalette)),
  usePaletteShortcuts,
};

export const pages = {
  TimesheetPage: lazyPage(() => import('./TimesheetPage').then((m) => m.TimesheetPage)),
} satisfies Partial<Pages>;

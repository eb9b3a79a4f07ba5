// What the screens use of this area's rules.
export {
  addCalendarFile,
  addCalendarLink,
  calendarEventsOnDay,
  calendarLinkHelp,
  checkCalendarLink,
  getCalendars,
  markEventAdded,
  meetingSeconds,
  refreshCalendars,
  removeCalendar,
} from './calendar/subscriptions';
export type { CalendarMeeting, CalendarSubscription } from './calendar/subscriptions';
export { watchTimerClock } from './clock-watch';
export {
  deleteTimeEntry,
  entryName,
  insertTimeEntry,
  listDayEntries,
  timerStartedText,
  timerStoppedText,
  updateTimeEntry,
} from './entries';
export type { TimeEntry } from './entries';
export { parseQuickEntry, startsWithDigit } from './quick/parse';
export type { QuickEntrySuggestion, QuickProject } from './quick/parse';
export {
  addDueRepeatEntries,
  createRepeatEntry,
  deleteRepeatEntry,
  firstRepeatDay,
  listRepeatEntries,
  setRepeatActive,
} from './repeats';
export type { RepeatFrequency } from './repeats';
export { displayName, loadTeamView, viewedPersonId, whoFor } from './team';
export { addTimeOff, listTimeOff, removeTimeOff, timeOffKinds, timeOffLabel } from './timeoff';
export type { TimeOffEntry } from './timeoff';
export {
  discardIdleTime,
  getLastActiveAt,
  getRunningEntry,
  isLongRunning,
  resumeTimer,
  secondsSoFar,
  setRunningSeconds,
  stopTimer,
} from './timer';
export { queueTimerChange } from './toggles';
export { trackTime } from './track';
export { copyLastWeek, getWeekGrid, setWeekCell } from './weekgrid';
export type { WeekGrid, WeekGridRow } from './weekgrid';
export { approveWeek, getWeekState, listWeeksToApprove, reopenWeek, sendBackWeek, submitWeek, withdrawWeek } from './weeks';
export type { SubmittedWeek, TimesheetWeek, WeekStatus } from './weeks';

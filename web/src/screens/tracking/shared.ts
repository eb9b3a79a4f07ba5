// What the other areas' pages take from time tracking: the project choice and
// the duration hint of the forms, the time-off card and the repeating entries
// of the settings page, and the week approvals. The shell never imports this
// module at start.

export { ProjectOptions, durationHint } from './EntryForm';
export { TimeOffCard } from './TimeOff';
export { viewedPersonId } from '../../tracking';
export { listRepeatEntries, setRepeatActive, deleteRepeatEntry } from '../../tracking';
export { SendBackDialog } from './WeekApprovalCard';
export { approveWeek, listWeeksToApprove, sendBackWeek, type SubmittedWeek } from '../../tracking';

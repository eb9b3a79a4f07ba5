// Changes to the running timer from outside the Timesheet (the hot key, the
// tray, the sidebar button). Each reads the running entry and then stops or
// resumes it, so two quick presses must not both read the same state: they
// run one after the other, and n presses make n changes.

import { oneAtATime } from '../lib/queue';

/** Runs a timer change once the ones asked for before it have ended. */
export const queueTimerChange = oneAtATime();

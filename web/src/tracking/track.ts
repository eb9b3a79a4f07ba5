// Tracking time from a form or a suggestion: no seconds starts a timer, seconds book an entry.

import type { Clock, DbHandle } from '../platform/types';
import { insertTimeEntry, timeAddedWhere } from './entries';
import { startTimer } from './timer';

export interface TrackInput {
  projectId: number;
  taskId: number;
  notes: string;
  /** Null starts a timer; else the seconds booked. */
  seconds: number | null;
  /** The day booked time goes on; a timer starts today whatever it says. */
  spentDate: string;
  /** Whose booked time it is; a timer runs on this computer, so it is always this computer's person's. */
  personId?: number | null;
}

/** The timer started, or the entry booked with where it went for its toast. */
export type Tracked = { timer: true; id: number } | { timer: false; id: number; where: string };

export async function trackTime(db: DbHandle, clock: Clock, input: TrackInput): Promise<Tracked> {
  const { projectId, taskId, notes, seconds, spentDate } = input;
  if (seconds === null) return { timer: true, id: await startTimer(db, clock, { projectId, taskId, notes, spentDate: clock.today() }) };
  const id = await insertTimeEntry(db, clock, { projectId, taskId, notes, seconds, spentDate, personId: input.personId });
  return { timer: false, id, where: await timeAddedWhere(db, projectId, spentDate) };
}

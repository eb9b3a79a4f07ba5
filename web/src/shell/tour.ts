// The first-run tour's steps and where its card goes. The state lives in the
// settings key `firstTips`: '' (never offered), 'pending' (the welcome flow
// asked for it) or 'done' (offered once; never again).

import type { DbHandle } from '../platform/types';

export type FirstTips = '' | 'pending' | 'done';

export interface TourStep {
  id: 'timer' | 'search' | 'calendar' | 'clients';
  target: string;
  title: string;
  text: string;
}

export const tourSteps: Readonly<Record<TourStep['id'], TourStep>> = {
  timer: {
    id: 'timer',
    target: '.side-timer',
    title: 'Start a timer from anywhere',
    text: 'Click here, or press Ctrl+Alt+T even when Tolvar is minimized. Press N to add time for today.',
  },
  search: {
    id: 'search',
    target: '.side-search',
    title: 'Find anything with Ctrl+K',
    text: 'Jump to any client, project or invoice. Type "1.5 hours yesterday on a project" to track time in plain English.',
  },
  calendar: {
    id: 'calendar',
    target: '.cal-hint, .cal-panel',
    title: 'Bring in your meetings',
    text: 'Add your Google, Outlook or iCloud calendar and turn meetings into time with one click.',
  },
  clients: {
    id: 'clients',
    target: '.nav[title="Clients"]',
    title: 'Start with a client',
    text: 'Add a client and a project here. Then you can track time, and everything else follows from it.',
  },
};

/** Three tips; without any client (archived ones count) the first points at Clients instead of the timer. */
export function stepsFor(hasClients: boolean): TourStep[] {
  return [hasClients ? tourSteps.timer : tourSteps.clients, tourSteps.search, tourSteps.calendar];
}

export interface TourData {
  state: FirstTips;
  hasClients: boolean;
}

export async function loadTourData(db: DbHandle): Promise<TourData> {
  const rows = await db.all<{ value: string | null }>("select value from settings where key = 'firstTips'");
  let state: FirstTips = '';
  try {
    const parsed: unknown = rows[0]?.value == null ? '' : JSON.parse(rows[0].value);
    if (parsed === 'pending' || parsed === 'done') state = parsed;
  } catch {
    // An unreadable value counts as never offered.
  }
  const clients = await db.all('select 1 from clients limit 1');
  return { state, hasClients: clients.length > 0 };
}

export interface Box {
  top: number;
  left: number;
  width: number;
  height: number;
}

export interface Placement {
  top: number;
  left: number;
  ring: Box | null;
}

/** Where the card goes beside the target's box (null: no target on screen) in a window of width × height. */
export function placeCard(box: Box | null, width: number, height: number): Placement {
  if (!box) return { top: height - 230, left: width / 2 - 170, ring: null };
  const ring = { top: box.top - 4, left: box.left - 4, width: box.width + 8, height: box.height + 8 };
  const right = box.left + box.width;
  const bottom = box.top + box.height;
  if (right + 360 < width) {
    return { top: Math.min(Math.max(12, box.top - 8), height - 210), left: right + 16, ring };
  }
  const top = bottom + 220 < height ? bottom + 14 : Math.max(12, box.top - 214);
  return { top, left: Math.min(Math.max(12, box.left), width - 352), ring };
}

/** A press of the step's main button counts only this long after the step was placed, so a double click moves one step. */
export const stepGuardMs = 400;

/** The tour shows on the timesheet while pending, or once started on this visit, and never after it was closed. */
export function tourVisible(route: string, state: FirstTips | undefined, started: boolean, closed: boolean): boolean {
  return !closed && route === 'timesheet' && (state === 'pending' || started);
}

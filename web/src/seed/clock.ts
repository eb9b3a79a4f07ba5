import type { Clock } from '../platform/types';

function pad2(n: number): string {
  return n < 10 ? `0${n}` : String(n);
}

/** The calendar day of a moment in the page's local time zone, as YYYY-MM-DD. */
export function localDayText(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

/** The one clock both adapters put into the platform. */
export const systemClock: Clock = {
  now: () => Date.now(),
  today: () => localDayText(Date.now()),
};

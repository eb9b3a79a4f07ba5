// Moments of backups in the user's date format ("3:05 PM", "Mar 7, 3:05 PM",
// "Mar 7, 2025, 9:15 AM"; "07/03/2025, 15:05" for a day-first user).

import { formatDayShort, formatMoment, formatTimeOfDay } from '../lib/days';
import { localDay } from '../lib/days';

/** The time alone on the day of `now`, else with the short day. */
export function placeTimeText(at: number, now: number): string {
  const day = localDay(at);
  return day === localDay(now) ? formatTimeOfDay(at) : `${formatDayShort(day)}, ${formatTimeOfDay(at)}`;
}

/** Day with year, and time. */
export function momentText(d: Date): string {
  return formatMoment(d.getTime());
}

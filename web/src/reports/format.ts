// Small formatting pieces of the reports that other pages share.

import { localDayText } from '../seed/clock';

/** The local calendar day of a moment, as YYYY-MM-DD. */
export function localDay(ms: number): string {
  return localDayText(ms);
}

/** Seconds as hours with one decimal: 5400 → "1.5". */
export function hoursText(seconds: number): string {
  return (seconds / 3600).toFixed(1);
}

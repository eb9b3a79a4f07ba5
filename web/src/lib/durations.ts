// Durations are whole seconds; a typed duration is at most one day.

import { lineAmountCents, roundToCurrency, typedDecimal } from './money';

export type TimeDisplay = 'hmm' | 'decimal';

const maxTypedSeconds = 86_400;

let timeDisplayPref: TimeDisplay = 'hmm';

const hourWord = '(?:hours|hour|hrs|hr|h)';
const minuteWord = '(?:minutes|minute|mins|min|m)';

const hoursMinutes = /^(\d{1,2}):(\d{1,2})$/;
const hoursMinutesSeconds = /^(\d{1,2}):(\d{2}):(\d{2})$/;
const decimalHours = new RegExp(`^(\\d+(?:\\.\\d*)?|\\.\\d+)\\s*${hourWord}?$`);
const minutesOnly = new RegExp(`^(\\d+)\\s*${minuteWord}$`);
const hoursAndMinutes = new RegExp(`^(\\d+)\\s*${hourWord}\\s*(\\d+)\\s*${minuteWord}?$`);

function inRange(seconds: number): number {
  return seconds >= 0 && seconds <= maxTypedSeconds ? seconds : NaN;
}

/**
 * Reads typed time ("1:30", "1,5", "1.5h", "90m", "1h 30m", "1:30:00") into
 * seconds. Null for empty text (the field stays empty), NaN for text that is not
 * a duration or lies outside 0 to 24 hours.
 */
export function parseDuration(text: string): number | null {
  const t = text.trim().toLowerCase().replace(',', '.');
  if (t === '') return null;
  let m: RegExpExecArray | null;
  if ((m = hoursMinutes.exec(t))) {
    const h = Number(m[1]);
    const min = Number(m[2]);
    return min < 60 ? inRange((h * 60 + min) * 60) : NaN;
  }
  if ((m = hoursMinutesSeconds.exec(t))) {
    const h = Number(m[1]);
    const min = Number(m[2]);
    const s = Number(m[3]);
    return min < 60 && s < 60 ? inRange(h * 3600 + min * 60 + s) : NaN;
  }
  if ((m = decimalHours.exec(t))) return inRange(Math.round(Number(m[1]) * 3600));
  if ((m = minutesOnly.exec(t))) return inRange(Number(m[1]) * 60);
  if ((m = hoursAndMinutes.exec(t))) {
    const h = Number(m[1]);
    const min = Number(m[2]);
    return min < 60 ? inRange((h * 60 + min) * 60) : NaN;
  }
  return NaN;
}

export function setTimeDisplay(display: TimeDisplay): void {
  timeDisplayPref = display;
}

/** "1:30" — seconds short of a whole minute are dropped; hours may pass 24. */
export function formatHoursMinutes(seconds: number): string {
  const minutes = Math.max(0, Math.floor(seconds / 60));
  return `${Math.floor(minutes / 60)}:${String(minutes % 60).padStart(2, '0')}`;
}

/** "1.50" for the "decimal" display (an exact half rounds up), else "1:30". */
export function formatDurationAs(seconds: number, display: string = timeDisplayPref): string {
  if (display !== 'decimal') return formatHoursMinutes(seconds);
  const hundredths = Math.floor(Math.max(0, seconds) / 36 + 0.5);
  return `${Math.floor(hundredths / 100)}.${String(hundredths % 100).padStart(2, '0')}`;
}

/** Time in the user's display, decimal hours with the user's decimal mark ("1,50"). */
export function formatDuration(seconds: number): string {
  return typedDecimal(formatDurationAs(seconds, timeDisplayPref));
}

/** A running timer's clock, "1:02:03". */
export function formatElapsed(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return `${h}:${String(m).padStart(2, '0')}:${String(s).padStart(2, '0')}`;
}

/** Hours to 0.01 for invoices; tracked time never shows as 0.00 hours. */
export function secondsToInvoiceHours(seconds: number): number {
  if (seconds > 0 && seconds < 36) return 0.01;
  return Math.round(seconds / 36) / 100;
}

/**
 * The billable value of some seconds at an hourly rate: invoice hours times
 * the rate, rounded to the currency. Taken over a sum of seconds, never per
 * entry, so that it matches what an invoice line for the same work says.
 */
export function timeValueCents(seconds: number, rateCents: number | null | undefined, currency: string): number {
  if (!(seconds > 0)) return 0;
  return roundToCurrency(lineAmountCents(secondsToInvoiceHours(seconds), rateCents ?? 0), currency);
}

// Days are "YYYY-MM-DD" texts. Arithmetic runs on 12:00 UTC of the day, so that
// neither the machine's time zone nor a daylight-saving change can move a day.

export type DateFormat = 'locale' | 'dmy' | 'mdy' | 'ymd';

const dayShape = /^(\d{4})-(\d{2})-(\d{2})$/;
const msPerDay = 86_400_000;

let dateFormatPref: DateFormat = 'locale';

function noon(day: string): Date {
  const d = new Date(`${day}T12:00:00Z`);
  // Date parsing rolls "2025-02-30" over into March; refuse it instead.
  if (!dayShape.test(day) || Number.isNaN(d.getTime()) || d.toISOString().slice(0, 10) !== day) {
    throw new RangeError(`"${day}" is not a day.`);
  }
  return d;
}

function pad2(n: number): string {
  return String(n).padStart(2, '0');
}

function pad4(n: number): string {
  return String(n).padStart(4, '0');
}

/** The calendar day of a moment in the page's local time zone, as YYYY-MM-DD. */
export function localDay(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

/** True for a "YYYY-MM-DD" text that names a calendar day (not 2024-13-45 or 2023-02-29). */
export function isDay(text: unknown): text is string {
  if (typeof text !== 'string') return false;
  try {
    noon(text);
    return true;
  } catch {
    return false;
  }
}

/** The instant 12:00:00 UTC of the day. */
export function dayToDate(day: string): Date {
  return noon(day);
}

/** The UTC calendar date of the instant. */
export function dateToDay(date: Date): string {
  return date.toISOString().slice(0, 10);
}

export function addDays(day: string, days: number): string {
  const d = noon(day);
  d.setUTCDate(d.getUTCDate() + days);
  return dateToDay(d);
}

function isLeap(year: number): boolean {
  return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
}

/** 28 to 31; `month` is 1-12. */
export function daysInMonth(year: number, month: number): number {
  if (month === 2) return isLeap(year) ? 29 : 28;
  return [4, 6, 9, 11].includes(month) ? 30 : 31;
}

/** Adds calendar months, keeping the day but never past the month's end (Jan 31 + 1 → Feb 28). */
export function addMonths(day: string, months: number): string {
  noon(day);
  const year = Number(day.slice(0, 4));
  const month = Number(day.slice(5, 7));
  const date = Number(day.slice(8, 10));
  const count = year * 12 + (month - 1) + months;
  const newYear = Math.floor(count / 12);
  const newMonth = count - newYear * 12 + 1;
  const newDate = Math.min(date, daysInMonth(newYear, newMonth));
  return `${pad4(newYear)}-${pad2(newMonth)}-${pad2(newDate)}`;
}

/** The first day of the week holding the day; `weekStart` 0 is Sunday, 1 Monday. */
export function startOfWeek(day: string, weekStart = 1): string {
  const weekday = noon(day).getUTCDay();
  return addDays(day, -((weekday - weekStart + 7) % 7));
}

/** Whole days from `from` to `to`; negative when `to` is earlier. */
export function daysBetween(from: string, to: string): number {
  return Math.round((noon(to).getTime() - noon(from).getTime()) / msPerDay);
}

export function setDateFormat(format: DateFormat): void {
  dateFormatPref = format;
}

const utc = (options: Intl.DateTimeFormatOptions) =>
  new Intl.DateTimeFormat('en-US', { ...options, timeZone: 'UTC' });
const localeDate = utc({ month: 'short', day: 'numeric', year: 'numeric' });
const dayShort = utc({ month: 'short', day: 'numeric' });
const weekdayShort = utc({ weekday: 'short' });
const dayLong = utc({ weekday: 'long', month: 'short', day: 'numeric' });
const weekdayLong = utc({ weekday: 'long' });

// A text that is not a day is shown as it stands rather than breaking the page
// that draws it.
function show(f: Intl.DateTimeFormat, day: string): string {
  let d: Date;
  try {
    d = noon(day);
  } catch {
    return day;
  }
  return f.format(d);
}

/** The day in the user's date format: "Nov 27, 2026", "27/11/2026", "11/27/2026" or "2026-11-27". */
export function formatDate(day: string): string {
  const m = dayShape.exec(day);
  if (dateFormatPref !== 'locale' && m) {
    const [, y, mo, d] = m;
    if (dateFormatPref === 'dmy') return `${d}/${mo}/${y}`;
    if (dateFormatPref === 'mdy') return `${mo}/${d}/${y}`;
    return day;
  }
  return show(localeDate, day);
}

export type DayPart = 'day' | 'month' | 'year';

/** The order in which the user writes a day's numbers and the mark between them. */
export function typedDayShape(): { order: DayPart[]; mark: string } {
  if (dateFormatPref === 'dmy') return { order: ['day', 'month', 'year'], mark: '/' };
  if (dateFormatPref === 'ymd') return { order: ['year', 'month', 'day'], mark: '-' };
  return { order: ['month', 'day', 'year'], mark: '/' };
}

/** The day in numbers as the user types it: "23/12/2026", "12/23/2026" or "2026-12-23". */
export function formatDateTyped(day: string): string {
  const m = dayShape.exec(day);
  if (!m) return day;
  const parts: Record<DayPart, string> = { year: m[1]!, month: m[2]!, day: m[3]! };
  const { order, mark } = typedDayShape();
  return order.map((part) => parts[part]).join(mark);
}

/** "Nov 27", or the day and month in the user's numeric format ("27/11", "11/27"; "2026-11-27" whole). */
export function formatDayShort(day: string): string {
  const m = dayShape.exec(day);
  if (dateFormatPref !== 'locale' && m) {
    const [, , mo, d] = m;
    if (dateFormatPref === 'dmy') return `${d}/${mo}`;
    if (dateFormatPref === 'mdy') return `${mo}/${d}`;
    return day;
  }
  return show(dayShort, day);
}

/** "Mar 2024" for "2024-03". */
export function formatMonth(month: string): string {
  const [year, mon] = month.split('-').map(Number);
  return new Date(Date.UTC(year ?? 1970, (mon ?? 1) - 1, 15, 12)).toLocaleString('en-US', {
    month: 'short',
    year: 'numeric',
    timeZone: 'UTC',
  });
}

/** "Fri" */
export function formatWeekday(day: string): string {
  return show(weekdayShort, day);
}

/** "Friday" */
export function formatWeekdayLong(day: string): string {
  return show(weekdayLong, day);
}

/** "Friday, Nov 27", or "Friday, 27/11/2026" in the user's numeric format. */
export function formatDayLong(day: string): string {
  if (dateFormatPref !== 'locale' && dayShape.test(day)) return `${formatWeekdayLong(day)}, ${formatDate(day)}`;
  return show(dayLong, day);
}

/**
 * The time of day of a moment: "9:05 AM" beside US-style days, "09:05" beside
 * day-first and year-first ones, where a 12-hour clock would read as foreign.
 */
export function formatTimeOfDay(ms: number): string {
  const d = new Date(ms);
  const h = d.getHours();
  const mi = pad2(d.getMinutes());
  if (dateFormatPref === 'dmy' || dateFormatPref === 'ymd') return `${pad2(h)}:${mi}`;
  return `${h % 12 === 0 ? 12 : h % 12}:${mi} ${h < 12 ? 'AM' : 'PM'}`;
}

/** A moment in the user's formats: "Mar 7, 2025, 9:15 AM", "07/03/2025, 09:15". */
export function formatMoment(ms: number): string {
  return `${formatDate(localDay(ms))}, ${formatTimeOfDay(ms)}`;
}

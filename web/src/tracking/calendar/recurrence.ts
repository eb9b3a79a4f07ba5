// The meetings of one day from parsed calendars: each event's rule expanded
// into days, extra dates added, excluded dates and overridden occurrences
// taken out. Days are counted from 1970-01-01 as dates, so no time zone can
// shift one; each occurrence day becomes an instant in the event's own zone.
// Expansion is lazy, skips far ahead when no count needs keeping, and looks at
// no more than 20000 periods.

import { daysInMonth } from '../../lib/days';
import type { CalendarEvent, ParsedCalendar, RecurrenceRule } from './ical';
import { icalTimeToMs, localMidnightMs, utcWallMs, wallTimeToMs } from './zones';

export { daysInMonth };

export interface MeetingOccurrence {
  /** The event's uid, "|", and the start instant (for an override, the instant it replaces). */
  key: string;
  title: string;
  start: number;
  end: number;
  location: string;
}

const msPerDay = 86_400_000;
const maxPeriods = 20_000;

export function utcDayNumber(y: number, m: number, d: number): number {
  return Math.floor(utcWallMs({ y, m, d, h: 0, mi: 0, s: 0 }) / msPerDay);
}

export function dayFromNumber(day: number): { y: number; m: number; d: number } {
  const date = new Date(day * msPerDay);
  return { y: date.getUTCFullYear(), m: date.getUTCMonth() + 1, d: date.getUTCDate() };
}

/** 0 = Sunday. */
export function weekdayOf(day: number): number {
  return (((day + 4) % 7) + 7) % 7;
}

/** The day number of the instant's date in the computer's own time zone. */
export function localDayNumber(instant: number): number {
  const date = new Date(instant);
  return utcDayNumber(date.getFullYear(), date.getMonth() + 1, date.getDate());
}

/** The days of one month that the rule chooses, ascending and without repeats. */
export function monthDays(y: number, m: number, rule: RecurrenceRule, startDay: number): number[] {
  const length = daysInMonth(y, m);
  const byMonthDay = new Set<number>();
  for (const v of rule.byMonthDay) {
    const day = v > 0 ? v : length + v + 1;
    if (day >= 1 && day <= length) byMonthDay.add(day);
  }
  const byDay = new Set<number>();
  if (rule.byDay.length > 0) {
    const firstWeekday = weekdayOf(utcDayNumber(y, m, 1));
    for (const { n, wd } of rule.byDay) {
      const days: number[] = [];
      for (let day = 1 + ((wd - firstWeekday + 7) % 7); day <= length; day += 7) days.push(day);
      if (n === 0) days.forEach((day) => byDay.add(day));
      else {
        const day = n > 0 ? days[n - 1] : days[days.length + n];
        if (day !== undefined) byDay.add(day);
      }
    }
  }
  let chosen: number[];
  if (rule.byMonthDay.length > 0 && rule.byDay.length > 0) chosen = [...byMonthDay].filter((day) => byDay.has(day));
  else if (rule.byMonthDay.length > 0) chosen = [...byMonthDay];
  else if (rule.byDay.length > 0) chosen = [...byDay];
  else chosen = startDay <= length ? [startDay] : [];
  const ascending = (a: number, b: number) => a - b;
  chosen.sort(ascending);
  if (rule.bySetPos.length > 0) {
    const all = chosen;
    chosen = [];
    for (const p of rule.bySetPos) {
      const day = p > 0 ? all[p - 1] : all[all.length + p];
      if (day !== undefined) chosen.push(day);
    }
    chosen.sort(ascending);
  }
  return chosen.filter((day, i) => i === 0 || day !== chosen[i - 1]);
}

/** The instant of the event's occurrence on a day number (of its own wall dates). */
export function occurrenceMs(event: CalendarEvent, day: number): number {
  const { y, m, d } = dayFromNumber(day);
  if (event.start.dateOnly) return localMidnightMs(y, m, d);
  return wallTimeToMs({ ...event.start.wall, y, m, d }, event.start.tz);
}

/** The candidate days of one period, ascending; null once the period starts after `last`. */
function periodDays(rule: RecurrenceRule, event: CalendarEvent, start: number, p: number, last: number): number[] | null {
  const w = event.start.wall;
  switch (rule.freq) {
    case 'DAILY': {
      const day = start + p * rule.interval;
      if (day > last) return null;
      const { m } = dayFromNumber(day);
      const monthOk = rule.byMonth.length === 0 || rule.byMonth.includes(m);
      const weekdayOk = rule.byDay.length === 0 || rule.byDay.some((b) => b.wd === weekdayOf(day));
      return monthOk && weekdayOk ? [day] : [];
    }
    case 'WEEKLY': {
      const fromWeekStart = (wd: number) => (wd - rule.weekStart + 7) % 7;
      const first = start - fromWeekStart(weekdayOf(start)) + p * 7 * rule.interval;
      if (first > last) return null;
      const weekdays = rule.byDay.length === 0 ? [weekdayOf(start)] : [...new Set(rule.byDay.map((b) => b.wd))];
      // Ascending from the week's start, whatever order BYDAY lists them in.
      return weekdays.map((wd) => first + fromWeekStart(wd)).sort((a, b) => a - b);
    }
    case 'MONTHLY': {
      const months = w.y * 12 + (w.m - 1) + p * rule.interval;
      const y = Math.floor(months / 12);
      const m = months - y * 12 + 1;
      if (utcDayNumber(y, m, 1) > last) return null;
      if (rule.byMonth.length > 0 && !rule.byMonth.includes(m)) return [];
      return monthDays(y, m, rule, w.d).map((d) => utcDayNumber(y, m, d));
    }
    case 'YEARLY': {
      const y = w.y + p * rule.interval;
      if (utcDayNumber(y, 1, 1) > last) return null;
      const months = rule.byMonth.length === 0 ? [w.m] : [...new Set(rule.byMonth)].filter((m) => m >= 1 && m <= 12).sort((a, b) => a - b);
      // Ordinals and set positions count within each month.
      return months.flatMap((m) => monthDays(y, m, rule, w.d).map((d) => utcDayNumber(y, m, d)));
    }
  }
}

/**
 * The day numbers on which the event's rule puts an occurrence, ascending, up
 * to `last`. Days are dates of the event's own wall time. Only a rule without
 * COUNT may skip ahead, since with one every earlier occurrence is counted.
 */
export function* expandRule(event: CalendarEvent, last: number): Generator<number> {
  const rule = event.rule;
  if (rule === null) return;
  const w = event.start.wall;
  const start = utcDayNumber(w.y, w.m, w.d);
  const periodLength = { DAILY: 1, WEEKLY: 7, MONTHLY: 31, YEARLY: 366 }[rule.freq] * rule.interval;
  const firstPeriod = rule.count !== null ? 0 : Math.max(0, Math.floor((last - start) / periodLength) - 2);
  const untilDay = rule.until === null ? null : Math.floor(rule.until / msPerDay);
  let counted = 0;
  for (let p = firstPeriod; p < firstPeriod + maxPeriods; p++) {
    const days = periodDays(rule, event, start, p, last);
    if (days === null) return;
    for (const day of days) {
      if (day < start) continue;
      if (untilDay !== null && rule.until !== null) {
        if (day > untilDay + 1 || (day >= untilDay - 1 && occurrenceMs(event, day) > rule.until)) return;
      }
      if (rule.count !== null && counted >= rule.count) return;
      counted++;
      if (day > last) return;
      yield day;
    }
  }
}

/** The timed meetings that start on the day in the computer's local time, by start and then title. */
export function eventsOnDay(calendars: readonly ParsedCalendar[], isoDay: string): MeetingOccurrence[] {
  const day = utcDayNumber(Number(isoDay.slice(0, 4)), Number(isoDay.slice(5, 7)), Number(isoDay.slice(8, 10)));
  const found = new Map<string, MeetingOccurrence>();
  for (const calendar of calendars) {
    const overrides = new Set<string>();
    for (const event of calendar.events) {
      if (event.recurrenceId !== null) overrides.add(`${event.uid}|${event.recurrenceId}`);
    }
    const offer = (event: CalendarEvent, start: number, identity: number) => {
      if (event.cancelled || localDayNumber(start) !== day) return;
      const key = `${event.uid}|${identity}`;
      if (found.has(key)) return;
      found.set(key, { key, title: event.title || 'Untitled event', start, end: start + event.durationMs, location: event.location });
    };
    for (const event of calendar.events) {
      // All-day events are never meetings.
      if (event.start.dateOnly || event.cancelled) continue;
      if (event.recurrenceId !== null) {
        offer(event, icalTimeToMs(event.start), event.recurrenceId);
        continue;
      }
      const starts: number[] = [];
      if (event.rule === null) starts.push(icalTimeToMs(event.start));
      else {
        // A wall date may lie one day away from the local date.
        for (const d of expandRule(event, day + 1)) if (d >= day - 1) starts.push(occurrenceMs(event, d));
      }
      for (const rdate of event.rdates) starts.push(icalTimeToMs(rdate));
      for (const start of starts) {
        if (event.exdates.has(start) || overrides.has(`${event.uid}|${start}`)) continue;
        offer(event, start, start);
      }
    }
  }
  return [...found.values()].sort((a, b) => a.start - b.start || a.title.localeCompare(b.title));
}

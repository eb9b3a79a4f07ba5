// The meetings of one day from parsed calendars: each event's rule expanded
// into days, extra dates added, excluded dates and overridden occurrences
// taken out. Days are counted from 1970-01-01 as dates, so no time zone can
// shift one; each occurrence day becomes an instant in the event's own zone.
// Expansion is lazy and skips ahead to the day shown, counting the skipped
// occurrences of a COUNT by the rule's arithmetic where it has one; it looks
// at no more than 20000 periods per event and 200000 per feed.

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

// The days a rule chooses in a month depend only on the month's length and
// the weekday it begins on; kept per rule, they spare a walk over many months
// the same sets and sorts.
const chosenByRule = new WeakMap<RecurrenceRule, Map<number, readonly number[]>>();

/** The chosen days of month `m` of `y` as day numbers; `before` is the number of the day before its first. */
function chosenDays(y: number, m: number, before: number, rule: RecurrenceRule, startDay: number): number[] {
  let known = chosenByRule.get(rule);
  if (known === undefined) chosenByRule.set(rule, (known = new Map()));
  const key = (daysInMonth(y, m) * 7 + weekdayOf(before + 1)) * 32 + startDay;
  let days = known.get(key);
  if (days === undefined) known.set(key, (days = monthDays(y, m, rule, startDay)));
  return days.map((d) => before + d);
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
      const first = utcDayNumber(y, m, 1) - 1;
      if (first + 1 > last) return null;
      if (rule.byMonth.length > 0 && !rule.byMonth.includes(m)) return [];
      return chosenDays(y, m, first, rule, w.d);
    }
    case 'YEARLY': {
      const y = w.y + p * rule.interval;
      if (utcDayNumber(y, 1, 1) > last) return null;
      const months = rule.byMonth.length === 0 ? [w.m] : [...new Set(rule.byMonth)].filter((m) => m >= 1 && m <= 12).sort((a, b) => a - b);
      // Ordinals and set positions count within each month.
      return months.flatMap((m) => {
        const first = utcDayNumber(y, m, 1) - 1;
        return chosenDays(y, m, first, rule, w.d);
      });
    }
  }
}

/**
 * How many occurrences the periods before `p` hold, counted by the rule's
 * arithmetic; null for a rule whose periods must be walked to know it.
 */
function countedBefore(rule: RecurrenceRule, event: CalendarEvent, start: number, p: number): number | null {
  if (p <= 0) return 0;
  const w = event.start.wall;
  switch (rule.freq) {
    case 'DAILY': {
      if (rule.byMonth.length > 0) return null;
      if (rule.byDay.length === 0) return p;
      // Seven periods later the weekday is the same again.
      const hits = (k: number) => rule.byDay.some((b) => b.wd === weekdayOf(start + k * rule.interval));
      let n = 0;
      for (let k = 0; k < 7; k++) if (hits(k)) n += Math.floor(p / 7) + (k < p % 7 ? 1 : 0);
      return n;
    }
    case 'WEEKLY': {
      // Every week holds the same days; only the first may hold some before the start.
      const first = periodDays(rule, event, start, 0, Infinity)!;
      return first.filter((day) => day >= start).length + (p - 1) * first.length;
    }
    case 'MONTHLY': {
      // Whole years repeat with the year's kind (leap or not, weekday of 1
      // January) when the months chosen are the same every year.
      if (12 % rule.interval !== 0) return null;
      const perYear = 12 / rule.interval;
      const inPeriod = (k: number) => periodDays(rule, event, start, k, Infinity)!.filter((day) => day >= start).length;
      // The periods of the start year, one by one, then whole years, then the rest.
      const headPeriods = Math.min(p, Math.ceil((12 - (w.m - 1)) / rule.interval));
      let n = 0;
      for (let k = 0; k < headPeriods; k++) n += inPeriod(k);
      const years = Math.floor((p - headPeriods) / perYear);
      const byKind = new Map<number, number>();
      for (let y = 0; y < years; y++) {
        const first = headPeriods + y * perYear;
        const kind = yearKind(w.y + 1 + y);
        let inYear = byKind.get(kind);
        if (inYear === undefined) {
          inYear = 0;
          for (let k = first; k < first + perYear; k++) inYear += inPeriod(k);
          byKind.set(kind, inYear);
        }
        n += inYear;
      }
      for (let k = headPeriods + years * perYear; k < p; k++) n += inPeriod(k);
      return n;
    }
    case 'YEARLY': {
      const inPeriod = (k: number) => periodDays(rule, event, start, k, Infinity)!.filter((day) => day >= start).length;
      let n = inPeriod(0);
      const byKind = new Map<number, number>();
      for (let k = 1; k < p; k++) {
        const kind = yearKind(w.y + k * rule.interval);
        let inYear = byKind.get(kind);
        if (inYear === undefined) byKind.set(kind, (inYear = inPeriod(k)));
        n += inYear;
      }
      return n;
    }
  }
}

/** A year's kind for the rule's days: leap or not, and the weekday of 1 January. */
function yearKind(y: number): number {
  // Days from 1 January of year 0 (a Saturday) by the Gregorian rules, without a Date.
  const p = y - 1;
  const before = y <= 0 ? 0 : 366 + p * 365 + Math.floor(p / 4) - Math.floor(p / 100) + Math.floor(p / 400);
  const weekday = y <= 0 ? weekdayOf(utcDayNumber(y, 1, 1)) : (before + 6) % 7;
  return weekday * 2 + (daysInMonth(y, 2) === 29 ? 1 : 0);
}

/** The periods a walk may still look at, shared by the events of one feed. */
export interface ExpansionBudget {
  periods: number;
}

/** Periods looked at for one feed's day, whatever its events: a feed of many old series stays quick. */
export const maxPeriodsPerFeed = 200_000;

/**
 * The day numbers on which the event's rule puts an occurrence, ascending, up
 * to `last`. Days are dates of the event's own wall time. A rule without COUNT
 * skips ahead to a few periods before `last`; given `from`, a rule with one
 * skips ahead to it too when the occurrences skipped can be counted by the
 * rule's arithmetic, and is otherwise walked from its start. No event looks at
 * more than 20000 periods, nor a walk at more than `budget` holds (it is taken
 * from there); an event that runs out yields no more.
 */
export function* expandRule(event: CalendarEvent, last: number, from?: number, budget?: ExpansionBudget): Generator<number> {
  const rule = event.rule;
  if (rule === null) return;
  const w = event.start.wall;
  const start = utcDayNumber(w.y, w.m, w.d);
  const periodLength = (rule.freq === 'WEEKLY' ? 7 : 1) * rule.interval;
  // The period a few before the one holding `day`: by days for days and weeks, by calendar months
  // and years for those (a month's length varies).
  const skipTo = (day: number) => {
    if (rule.freq === 'DAILY' || rule.freq === 'WEEKLY') return Math.max(0, Math.floor((day - start) / periodLength) - 2);
    const { y, m } = dayFromNumber(day);
    const months = rule.freq === 'MONTHLY' ? y * 12 + m - (w.y * 12 + w.m) : (y - w.y) * 12;
    return Math.max(0, Math.floor(months / (rule.freq === 'MONTHLY' ? rule.interval : 12 * rule.interval)) - 1);
  };
  let firstPeriod = rule.count === null ? skipTo(last) : 0;
  let counted = 0;
  if (rule.count !== null && from !== undefined) {
    const before = countedBefore(rule, event, start, skipTo(from));
    if (before !== null) {
      if (before >= rule.count) return;
      firstPeriod = skipTo(from);
      counted = before;
    }
  }
  const untilDay = rule.until === null ? null : Math.floor(rule.until / msPerDay);
  for (let p = firstPeriod; p < firstPeriod + maxPeriods; p++) {
    if (budget !== undefined && budget.periods-- <= 0) return;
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
    const budget: ExpansionBudget = { periods: maxPeriodsPerFeed };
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
        for (const d of expandRule(event, day + 1, day - 1, budget)) if (d >= day - 1) starts.push(occurrenceMs(event, d));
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

// Reads iCalendar texts into plain events: content lines, the properties of
// each VEVENT that matter for meetings, and the rule, extra dates, excluded
// dates and overrides that recurrence expansion needs. Feeds come from
// anywhere, so nothing here throws: what cannot be read is skipped.

import { icalTimeToMs, localMidnightMs, type CalendarTime } from './zones';

/** One property line after unfolding. */
export interface ContentLine {
  /** Upper-cased, as "DTSTART". */
  name: string;
  /** Parameter names upper-cased; one pair of enclosing quotes removed from values. */
  params: Record<string, string>;
  /** Everything after the first colon outside quotes, untouched. */
  value: string;
}

export type Frequency = 'DAILY' | 'WEEKLY' | 'MONTHLY' | 'YEARLY';

export interface ByDay {
  /** 0 for every such weekday; 1, 2 … from the start, −1, −2 … from the end. */
  n: number;
  /** 0 = Sunday. */
  wd: number;
}

export interface RecurrenceRule {
  freq: Frequency;
  interval: number;
  count: number | null;
  /** The last instant allowed. */
  until: number | null;
  byDay: ByDay[];
  byMonthDay: number[];
  byMonth: number[];
  bySetPos: number[];
  weekStart: number;
}

export interface CalendarEvent {
  uid: string;
  title: string;
  location: string;
  start: CalendarTime;
  /** Never below 0. */
  durationMs: number;
  rule: RecurrenceRule | null;
  rdates: CalendarTime[];
  exdates: Set<number>;
  /** The instant of the occurrence this event replaces, or null. */
  recurrenceId: number | null;
  cancelled: boolean;
}

export interface ParsedCalendar {
  name: string;
  events: CalendarEvent[];
}

/** Weekday codes by index, 0 = Sunday. */
export const icalWeekdays = ['SU', 'MO', 'TU', 'WE', 'TH', 'FR', 'SA'] as const;

const lineBreak = /\r\n|\n|\r/;

export function parseIcalLines(text: string): ContentLine[] {
  const unfolded = (text.startsWith('\uFEFF') ? text.slice(1) : text).replace(/(?:\r\n|\n|\r)[ \t]/g, '');
  const lines: ContentLine[] = [];
  for (const line of unfolded.split(lineBreak)) {
    if (line.trim() === '') continue;
    let colon = -1;
    let quoted = false;
    for (let i = 0; i < line.length; i++) {
      const c = line[i];
      if (c === '"') quoted = !quoted;
      else if (c === ':' && !quoted) {
        colon = i;
        break;
      }
    }
    if (colon < 0) continue;
    const [head = '', ...pieces] = line.slice(0, colon).split(';');
    const params: Record<string, string> = {};
    for (const piece of pieces) {
      const eq = piece.indexOf('=');
      if (eq < 1) continue;
      let value = piece.slice(eq + 1);
      if (value.startsWith('"')) value = value.slice(1);
      if (value.endsWith('"')) value = value.slice(0, -1);
      params[piece.slice(0, eq).toUpperCase()] = value;
    }
    lines.push({ name: head.toUpperCase(), params, value: line.slice(colon + 1) });
  }
  return lines;
}

export function unescapeIcalText(text: string): string {
  return text.replace(/\\([nN,;\\])/g, (_, c: string) => (c === 'n' || c === 'N' ? '\n' : c)).trim();
}

const dateTimeShape = /^(\d{4})(\d{2})(\d{2})(?:T(\d{2})(\d{2})(\d{2})?(Z)?)?$/;

export function parseIcalDateTime(text: string, params: Record<string, string>): CalendarTime | null {
  const m = dateTimeShape.exec(text.trim());
  if (m === null) return null;
  const [, y, mo, d, h, mi, s, z] = m;
  const dateOnly = h === undefined;
  const tz = dateOnly ? null : z !== undefined ? 'UTC' : (params.TZID ?? null);
  return {
    wall: { y: Number(y), m: Number(mo), d: Number(d), h: Number(h ?? 0), mi: Number(mi ?? 0), s: Number(s ?? 0) },
    tz,
    dateOnly,
  };
}

const durationShape = /^([+-])?P(?:(\d+)W)?(?:(\d+)D)?(?:T(?:(\d+)H)?(?:(\d+)M)?(?:(\d+)S)?)?$/;

/** Signed milliseconds, or null when the text is no duration. */
export function parseIcalDuration(text: string): number | null {
  const m = durationShape.exec(text.trim());
  if (m === null) return null;
  const n = (i: number) => Number(m[i] ?? 0);
  const ms = ((n(2) * 7 + n(3)) * 86400 + n(4) * 3600 + n(5) * 60 + n(6)) * 1000;
  return m[1] === '-' ? -ms || 0 : ms;
}

const frequencies: readonly string[] = ['DAILY', 'WEEKLY', 'MONTHLY', 'YEARLY'];
const byDayShape = /^([+-]?\d{1,2})?(SU|MO|TU|WE|TH|FR|SA)$/;

function nonZeroIntegers(value: string | undefined): number[] {
  if (value === undefined) return [];
  return value
    .split(',')
    .map(Number)
    .filter((n) => Number.isInteger(n) && n !== 0);
}

/** The rule, or null for one this system does not expand (HOURLY and finer, or no FREQ). */
export function parseRrule(text: string, start: CalendarTime): RecurrenceRule | null {
  const parts = new Map<string, string>();
  for (const piece of text.split(';')) {
    const [name, value] = piece.split('=');
    if (value === undefined || name === undefined || name === '') continue;
    parts.set(name.toUpperCase(), value.toUpperCase());
  }
  const freq = parts.get('FREQ');
  if (freq === undefined || !frequencies.includes(freq)) return null;

  let until: number | null = null;
  const untilText = parts.get('UNTIL');
  const untilTime = untilText === undefined ? null : parseIcalDateTime(untilText, {});
  if (untilTime !== null) {
    if (untilTime.dateOnly) {
      const { y, m, d } = untilTime.wall;
      until = localMidnightMs(y, m, d + 1) - 1;
    } else {
      if (untilTime.tz === null && start.tz !== null && start.tz !== 'UTC') untilTime.tz = start.tz;
      until = icalTimeToMs(untilTime);
    }
  }

  const byDay: ByDay[] = [];
  for (const item of (parts.get('BYDAY') ?? '').split(',')) {
    const m = byDayShape.exec(item.trim());
    if (m === null) continue;
    byDay.push({ n: m[1] === undefined ? 0 : Number(m[1]), wd: icalWeekdays.indexOf(m[2] as (typeof icalWeekdays)[number]) });
  }

  const intervalValue = Math.trunc(Number(parts.get('INTERVAL')));
  const countText = parts.get('COUNT');
  const countValue = Math.trunc(Number(countText));
  const weekStart = icalWeekdays.indexOf(parts.get('WKST') as (typeof icalWeekdays)[number]);
  return {
    freq: freq as Frequency,
    interval: Number.isFinite(intervalValue) && intervalValue !== 0 ? Math.max(1, intervalValue) : 1,
    count: countText === undefined ? null : Number.isFinite(countValue) ? Math.max(0, countValue) : 0,
    until,
    byDay,
    byMonthDay: nonZeroIntegers(parts.get('BYMONTHDAY')),
    byMonth: nonZeroIntegers(parts.get('BYMONTH')),
    bySetPos: nonZeroIntegers(parts.get('BYSETPOS')),
    weekStart: weekStart < 0 ? 1 : weekStart,
  };
}

interface EventDraft {
  uid: string;
  title: string;
  location: string;
  start: CalendarTime | null;
  end: CalendarTime | null;
  duration: number | null;
  ruleText: string | null;
  rdates: CalendarTime[];
  exdates: Set<number>;
  recurrenceId: number | null;
  cancelled: boolean;
}

function newDraft(): EventDraft {
  return {
    uid: '',
    title: '',
    location: '',
    start: null,
    end: null,
    duration: null,
    ruleText: null,
    rdates: [],
    exdates: new Set(),
    recurrenceId: null,
    cancelled: false,
  };
}

function finish(draft: EventDraft): CalendarEvent | null {
  const start = draft.start;
  if (start === null) return null;
  const startMs = icalTimeToMs(start);
  let length: number;
  if (draft.duration !== null) length = draft.duration;
  else if (draft.end !== null) length = icalTimeToMs(draft.end) - startMs;
  else length = start.dateOnly ? 86_400_000 : 0;
  return {
    uid: draft.uid !== '' ? draft.uid : `${startMs}-${draft.title}`,
    title: draft.title,
    location: draft.location,
    start,
    durationMs: Math.max(0, length),
    rule: draft.ruleText === null ? null : parseRrule(draft.ruleText, start),
    rdates: draft.rdates,
    exdates: draft.exdates,
    recurrenceId: draft.recurrenceId,
    cancelled: draft.cancelled,
  };
}

function setProperty(draft: EventDraft, line: ContentLine): void {
  const { value, params } = line;
  switch (line.name) {
    case 'UID': draft.uid = value.trim(); break;
    case 'SUMMARY': draft.title = unescapeIcalText(value); break;
    case 'LOCATION': draft.location = unescapeIcalText(value); break;
    case 'STATUS': draft.cancelled = value.trim().toUpperCase() === 'CANCELLED'; break;
    case 'DTSTART': draft.start = parseIcalDateTime(value, params) ?? draft.start; break;
    case 'DTEND': draft.end = parseIcalDateTime(value, params) ?? draft.end; break;
    case 'DURATION': draft.duration = parseIcalDuration(value) ?? draft.duration; break;
    case 'RRULE': draft.ruleText = value; break;
    case 'RDATE':
      for (const item of value.split(',')) {
        const time = parseIcalDateTime(item, params);
        if (time !== null) draft.rdates.push(time);
      }
      break;
    case 'EXDATE':
      for (const item of value.split(',')) {
        const time = parseIcalDateTime(item, params);
        if (time !== null) draft.exdates.add(icalTimeToMs(time));
      }
      break;
    case 'RECURRENCE-ID': {
      const time = parseIcalDateTime(value, params);
      if (time !== null) draft.recurrenceId = icalTimeToMs(time);
      break;
    }
  }
}

/** The calendar's name and its events in file order; never throws. */
export function parseCalendar(text: string): ParsedCalendar {
  let name = '';
  const events: CalendarEvent[] = [];
  let draft: EventDraft | null = null;
  let depth = 0;
  for (const line of parseIcalLines(text)) {
    const isBegin = line.name === 'BEGIN';
    const isEnd = line.name === 'END';
    const component = isBegin || isEnd ? line.value.trim().toUpperCase() : '';
    if (isBegin && component === 'VEVENT') {
      draft = newDraft();
      depth = 0;
      continue;
    }
    if (draft === null) {
      if (line.name === 'X-WR-CALNAME') name = unescapeIcalText(line.value);
      continue;
    }
    if (isBegin) {
      depth++;
      continue;
    }
    if (depth > 0) {
      if (isEnd) depth--;
      continue;
    }
    if (isEnd && component === 'VEVENT') {
      const event = finish(draft);
      if (event !== null) events.push(event);
      draft = null;
      continue;
    }
    setProperty(draft, line);
  }
  return { name, events };
}

// Where the calendar week draws a day's time and meetings. Entries carry an
// amount and a day but no time of day, so their blocks are a picture of
// amounts: stacked back to back from 9:00 in the order they were tracked.

export const minBlockMinutes = 15;
export const layoutStart = 540;
const lastBlockStart = 1425;
const dayEnd = 1440;
export const firstHour = 6;
const windowStart = firstHour * 60;
const windowEnd = 1320;
export const calendarScale = 0.9;
export const gridHeight = (windowEnd - windowStart) * calendarScale;
/** The scroll position that puts 8:00 just below the top. */
export const firstScroll = calendarOffset(480) - 14;

export interface DayBlock {
  id: number;
  start: number;
  end: number;
}

export interface BlockSource {
  id: number;
  createdAt: number;
  /** The seconds to draw: for a running entry its seconds so far. */
  seconds: number;
}

export interface Box {
  top: number;
  height: number;
}

/** Pixels from the top of the grid for a minute of the day. */
export function calendarOffset(minute: number): number {
  return (Math.max(minute, windowStart) - windowStart) * calendarScale;
}

export function minuteOfDay(ms: number): number {
  const d = new Date(ms);
  return d.getHours() * 60 + d.getMinutes();
}

export function layoutDayBlocks(entries: readonly BlockSource[], start = layoutStart): DayBlock[] {
  const ordered = [...entries].sort((a, b) => a.createdAt - b.createdAt || a.id - b.id);
  let cursor = start;
  return ordered.map((e) => {
    const from = Math.min(cursor, lastBlockStart);
    // Math.round takes halves up, as minutes of a positive amount should.
    const to = Math.min(dayEnd, from + Math.max(minBlockMinutes, Math.round(e.seconds / 60)));
    cursor = to;
    return { id: e.id, start: from, end: to };
  });
}

/** A block's box, or null when it lies wholly outside 6:00 to 22:00; 2 px apart from the next. */
export function blockBox(block: Pick<DayBlock, 'start' | 'end'>): Box | null {
  if (block.end <= windowStart || block.start >= windowEnd) return null;
  const height = (Math.min(block.end, windowEnd) - Math.max(block.start, windowStart)) * calendarScale - 2;
  return { top: calendarOffset(block.start), height };
}

/** Whole local days from the day of `from` to the day of `to`. */
function daysApart(from: number, to: number): number {
  const a = new Date(from);
  const b = new Date(to);
  const dayA = Date.UTC(a.getFullYear(), a.getMonth(), a.getDate());
  const dayB = Date.UTC(b.getFullYear(), b.getMonth(), b.getDate());
  return Math.round((dayB - dayA) / 86_400_000);
}

/** A meeting's box on its start's day, or null when it shows nowhere on the scale. */
export function meetingBox(meeting: { start: number; end: number }): Box | null {
  const start = minuteOfDay(meeting.start);
  const end = minuteOfDay(meeting.end) + dayEnd * Math.max(0, daysApart(meeting.start, meeting.end));
  const drawnEnd = Math.max(start + minBlockMinutes, end);
  if (drawnEnd <= windowStart || start >= windowEnd) return null;
  return { top: calendarOffset(start), height: (Math.min(drawnEnd, windowEnd) - Math.max(start, windowStart)) * calendarScale };
}

/** The now line's offset on today's column, or null outside the scale. */
export function nowLineOffset(now: number): number | null {
  const minute = minuteOfDay(now);
  return minute > windowStart && minute < windowEnd ? calendarOffset(minute) : null;
}

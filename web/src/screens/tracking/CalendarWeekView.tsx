// The timesheet's calendar week: seven day columns from 6:00 to 22:00 with the
// tracked time drawn as blocks, meetings as dashed boxes, days off tinted and a
// line at the current time. It is for looking and jumping to a day.

import { useLayoutEffect, useRef } from 'preact/hooks';
import { isTab } from '../../kit/overlays';
import { useData, usePlatform } from '../../app/context';
import { addDays, formatDayShort, formatWeekday } from '../../lib/days';
import { formatDuration } from '../../lib/durations';
import { calendarEventsOnDay, type CalendarMeeting, entryName, listTimeOff, secondsSoFar, type TimeEntry, timeOffLabel } from '../../tracking';
import { blockBox, firstHour, firstScroll, gridHeight, layoutDayBlocks, meetingBox, nowLineOffset } from './dayLayout';

export const calendarNote =
  'Time is shown from 9:00 in the order you tracked it. Meetings from your calendars are dashed. Click a day to add or change time.';

export interface CalendarWeekViewProps {
  ws: string;
  entries: readonly TimeEntry[];
  today: string;
  running: TimeEntry | null;
  now: number;
  onDay: (day: string, add?: boolean) => void;
  /** Opens an entry: its day, with the entry in its form. */
  onEntry: (entry: TimeEntry) => void;
}

function shownSeconds(entry: TimeEntry, running: TimeEntry | null, now: number): number {
  return running !== null && entry.id === running.id ? secondsSoFar(running, now) : entry.seconds;
}

export function blockHint(entry: TimeEntry, seconds: number): string {
  return `${entryName(entry)}${entry.notes ? ` · ${entry.notes}` : ''} (${formatDuration(seconds)})`;
}

export function meetingHint(meeting: CalendarMeeting): string {
  return `${meeting.title} (${meeting.calendar})${meeting.added ? ', already added as time' : ''}`;
}

/** The least height of a block that is a tab stop of its own (a pointer's target of 24 px). */
const minTarget = 24;

/**
 * Tab and Shift+Tab from the hours or a block go to the next or previous block in time order, the
 * short ones that are no tab stops included; past the last one, the page's own order goes on.
 */
function tabThroughBlocks(e: KeyboardEvent): void {
  if (!isTab(e) || e.altKey || e.ctrlKey || e.metaKey || !(e.currentTarget instanceof HTMLElement)) return;
  const blocks = Array.from(e.currentTarget.querySelectorAll<HTMLElement>('.cw-block'));
  const at = document.activeElement;
  const i = at instanceof HTMLElement ? blocks.indexOf(at) : -1;
  if (i < 0 && at !== e.currentTarget) return;
  const next = e.shiftKey ? (i > 0 ? blocks[i - 1] : undefined) : blocks[i + 1];
  // A stop of the page's own order is reached by the key itself.
  if (!next || next.tabIndex >= 0) return;
  e.preventDefault();
  next.focus();
}

export function CalendarWeekView({ ws, entries, today, running, now, onDay, onEntry }: CalendarWeekViewProps) {
  const platform = usePlatform();
  const days = Array.from({ length: 7 }, (_, i) => addDays(ws, i));
  const { data } = useData(
    async (p) => {
      // A day whose meetings cannot be read shows none; the others are unaffected.
      const meetings = await Promise.all(days.map((d) => calendarEventsOnDay(p.db, p.files, d).catch(() => [] as CalendarMeeting[])));
      const off = await listTimeOff(p.db, ws, addDays(ws, 6));
      return { meetings, off };
    },
    [ws],
  );
  const body = useRef<HTMLDivElement>(null);
  // Before the first paint of a week, so it never shows from 6:00 and then jumps.
  useLayoutEffect(() => {
    if (body.current) body.current.scrollTop = firstScroll;
  }, [ws]);

  // Hours as the rest of the screen writes times ("9:00"), in no language of their own.
  const hours = Array.from({ length: 16 }, (_, i) => `${firstHour + i}:00`);
  const offOn = (day: string) => data?.off.find((t) => t.date === day);

  return (
    <>
      <div class="card cal-week">
        <div class="cw-head">
          <span />
          {days.map((day) => {
            const total = entries.filter((e) => e.spentDate === day).reduce((sum, e) => sum + shownSeconds(e, running, now), 0);
            const off = offOn(day);
            return (
              <button type="button" class={`cw-day${day === today ? ' today' : ''}`} key={day} onClick={() => onDay(day)}>
                <b>
                  {formatWeekday(day)} {Number(day.slice(8))}
                </b>
                <div class="num">{formatDuration(total)}</div>
                {off && <div class="cw-off">{timeOffLabel(off.kind)}</div>}
              </button>
            );
          })}
        </div>
        {/* The hours scroll: a keyboard user scrolls them from here, and reaches the blocks in time order. */}
        <div class="cw-body" ref={body} tabIndex={0} role="region" aria-label="Hours of the week" onKeyDown={tabThroughBlocks}>
          <div class="cw-grid" style={{ height: `${gridHeight}px` }}>
            <div class="cw-hours">
              {hours.map((h) => (
                <span key={h}>{h}</span>
              ))}
            </div>
            {days.map((day, i) => {
              const dayEntries = entries.filter((e) => e.spentDate === day);
              const seconds = new Map(dayEntries.map((e) => [e.id, shownSeconds(e, running, now)]));
              const blocks = layoutDayBlocks(dayEntries.map((e) => ({ id: e.id, createdAt: e.createdAt, seconds: seconds.get(e.id)! })));
              const byId = new Map(dayEntries.map((e) => [e.id, e]));
              const nowAt = day === today ? nowLineOffset(now) : null;
              const cls = `cw-col${day === today ? ' today' : ''}${offOn(day) ? ' off' : ''}`;
              return (
                <div
                  class={cls}
                  key={day}
                  title={`Add time on ${formatDayShort(day)}`}
                  onClick={(e) => {
                    if (e.target === e.currentTarget) onDay(day, true);
                  }}
                >
                  {(data?.meetings[i] ?? []).map((m) => {
                    const box = meetingBox(m);
                    if (!box) return null;
                    return (
                      <div
                        class={`cw-meet${m.added ? ' added' : ''}`}
                        key={m.key}
                        style={{ top: `${box.top}px`, height: `${box.height}px` }}
                        title={meetingHint(m)}
                        onClick={() => onDay(day)}
                      >
                        {m.title}
                      </div>
                    );
                  })}
                  {blocks.map((b) => {
                    const box = blockBox(b);
                    const entry = byId.get(b.id)!;
                    if (!box) return null;
                    const secs = seconds.get(b.id)!;
                    const isRunning = running !== null && running.id === entry.id;
                    return (
                      <button
                        type="button"
                        class={`cw-block${isRunning ? ' running' : ''}`}
                        key={b.id}
                        style={{ top: `${box.top}px`, height: `${box.height}px`, color: entry.clientColor }}
                        // Shorter than a finger's target, it is no stop of the page's tab order: Tab
                        // reaches it from the calendar's own order, and a pointer through its day's head.
                        tabIndex={box.height < minTarget ? -1 : undefined}
                        title={blockHint(entry, secs)}
                        onClick={() => onEntry(entry)}
                      >
                        {/* The name is what the block shows, and its day after it. */}
                        <div class="cw-lines">
                          <b>{entry.projectName}</b>{' '}
                          <span>
                            {entry.taskName}
                            {entry.notes ? ` · ${entry.notes}` : ''}
                          </span>{' '}
                          <span class="num">{formatDuration(secs)}</span>
                          <span class="sr-only">, {formatDayShort(day)}</span>
                        </div>
                      </button>
                    );
                  })}
                  {nowAt !== null && <div class="cw-now" style={{ top: `${nowAt}px` }} />}
                </div>
              );
            })}
          </div>
        </div>
      </div>
      <p class="muted cw-note">{calendarNote}</p>
    </>
  );
}

// The Timesheet: one person's time as a list of one day, a grid of one week or
// a calendar of one week. One loader reads what all three modes need, so a
// change of mode reads nothing, and the live figures come from the ticking
// clock without a read per tick.

import { computed, effect } from '@preact/signals';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { dayStart, useClockText, useRunningTime } from '../../app/clock';
import { ask, currentTime, failureText, navigate, runAction, shownRoute, showToast, useData, usePlatform } from '../../app/context';
import type { PageProps } from '../../frame/registry';
import { Button, IconButton, Segmented } from '../../kit/components';
import { Icon } from '../../kit/icons';
import { say } from '../../kit/announce';
import { MoreMenu } from '../../kit/overlays';
import { addDays, formatDayLong, formatDayShort, formatWeekday, formatWeekdayLong, startOfWeek } from '../../lib/days';
import { formatDuration, formatElapsed, parseDuration } from '../../lib/durations';
import { CalendarPanel } from './CalendarPanel';
import { CalendarWeekView } from './CalendarWeekView';
import { durationHintText, EntryForm, type EntryFormValues } from './EntryForm';
import { addDueRepeatEntries, createRepeatEntry, deleteTimeEntry, displayName, entryName, firstRepeatDay, getRunningEntry, resumeTimer, secondsSoFar, setRunningSeconds, stopTimer, type TimeEntry, timerStartedText, timerStoppedText, trackTime, updateTimeEntry, viewedPersonId } from '../../tracking';
import { TimeOffBanner, TimeOffDialog } from './TimeOff';
import { WeekApprovalCard } from './WeekApprovalCard';
import { loadTimesheet, timesheetReadKey } from './timesheetData';
import { WeekView, weekLockedHint } from './WeekView';

export type TimesheetMode = 'day' | 'week' | 'calendar';
const modes: [TimesheetMode, string][] = [
  ['day', 'Day'],
  ['week', 'Week'],
  ['calendar', 'Calendar'],
];
const fullDaySeconds = 28_800;

export const allArchivedText = 'Every project is archived. Unarchive one, or add a new one, to track more time.';
export const noProjectText = 'Add a client and a project first, then track time against them.';

let shownOnce = false;

/**
 * The start benchmark's mark "timesheet-shown": the first time this load's Timesheet has its data
 * on screen. The shell draws a page out of sight until its data is in, so the mark waits for the
 * shell to show it, then for the frame that shows it to be drawn.
 */
function markFirstShown(): () => void {
  if (shownOnce) return () => {};
  return effect(() => {
    if (shownOnce || shownRoute.value?.name !== 'timesheet') return;
    shownOnce = true;
    const mark = () => setTimeout(() => performance.mark('timesheet-shown'), 0);
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(mark);
    else mark();
  });
}

function isMode(value: unknown): value is TimesheetMode {
  return value === 'day' || value === 'week' || value === 'calendar';
}

export function TimesheetPage({ params }: PageProps) {
  const platform = usePlatform();
  // The page follows the clock's day, not its second: midnight draws it again.
  void dayStart.value;
  const today = platform.clock.today();
  const [shownDay, setShownDay] = useState(today);
  const [mode, setMode] = useState<TimesheetMode>('day');
  const [formOpen, setFormOpen] = useState(false);
  const [editing, setEditing] = useState<number | null>(null);
  const [timeOffOpen, setTimeOffOpen] = useState(false);
  const requested = viewedPersonId.value;
  const { data, error } = useData((p) => loadTimesheet(p, shownDay, requested), [shownDay, requested], {
    early: timesheetReadKey(shownDay, requested),
  });

  // Following today: while today is shown, midnight moves the page along.
  const keptToday = useRef(today);
  if (keptToday.current !== today) {
    const before = keptToday.current;
    keptToday.current = today;
    if (shownDay === before) setShownDay(today);
  }

  useEffect(() => {
    if (params.track !== undefined) {
      viewedPersonId.value = null;
      setMode('day');
      setShownDay(platform.clock.today());
      setFormOpen(true);
    }
    if (typeof params.day === 'string' && params.day !== '') {
      setShownDay(params.day);
      if (isMode(params.mode)) setMode(params.mode);
    }
  }, []);

  const loaded = data !== undefined;
  useEffect(() => (loaded ? markFirstShown() : undefined), [loaded]);

  const drawnRows = useRowsAfterPaint(data?.entries.length ?? 0);
  useRunningTime(data !== undefined && (data.running !== null || data.entries.some((e) => e.timerStartedAt !== null)));
  if (!data) {
    return (
      <>
        <div class="page-head">
          <h1>Timesheet</h1>
        </div>
        {error !== null && (
          <div class="card empty" role="alert">
            {failureText(error)}
          </div>
        )}
      </>
    );
  }

  const { ws, team, who, entries, week, projects, allProjects, anyProject } = data;
  const running = who === null ? data.running : null;
  const person = who === null ? undefined : team.people.find((p) => p.id === who);
  const personName = person ? displayName(person) : '';
  const locked = data.approval?.status === 'submitted' || data.approval?.status === 'approved';
  const weekDays = Array.from({ length: 7 }, (_, i) => addDays(ws, i));
  const step = mode === 'day' ? 1 : 7;
  const away = mode === 'day' ? shownDay !== today : ws !== startOfWeek(today, data.first);
  const canAdd = projects.length > 0 && !locked;
  const own = who === null;

  const openForm = () => {
    setEditing(null);
    setFormOpen(true);
  };

  const saveNew = async (values: EntryFormValues) => {
    let note: { body?: string } | null = null;
    let started: TimeEntry | null = null;
    const done = await runAction(async (p) => {
      const base = { projectId: values.projectId, taskId: values.taskId, notes: values.notes };
      if (values.repeat && values.seconds !== null && values.seconds > 0) {
        await createRepeatEntry(p.db, p.clock, { ...base, seconds: values.seconds, frequency: values.repeat, startsOn: shownDay });
        await addDueRepeatEntries(p.db, p.clock);
        const firstDay = firstRepeatDay(values.repeat, shownDay);
        note = firstDay !== shownDay || firstDay > p.clock.today() ? { body: `The first one will be added on ${formatDayLong(firstDay)}.` } : {};
      } else if ((await trackTime(p.db, p.clock, { ...base, seconds: values.seconds, spentDate: shownDay, personId: who })).timer) {
        started = await getRunningEntry(p.db);
        if (shownDay !== p.clock.today()) setShownDay(p.clock.today());
      }
      return true;
    });
    if (!done) return;
    setFormOpen(false);
    if (started !== null) say(timerStartedText(started));
    if (note !== null) {
      const body = (note as { body?: string }).body;
      showToast('Repeating entry added', body ? { body, ms: 7000 } : {});
    }
  };

  const saveEdit = async (entry: TimeEntry, values: EntryFormValues) => {
    const done = await runAction(async (p) => {
      const runs = entry.timerStartedAt !== null;
      await updateTimeEntry(p.db, p.clock, entry.id, {
        projectId: values.projectId,
        taskId: values.taskId,
        notes: values.notes,
        spentDate: values.spentDate || entry.spentDate,
        ...(runs ? {} : { seconds: values.seconds ?? entry.seconds }),
      });
      if (runs && values.seconds !== null) await setRunningSeconds(p.db, p.clock, entry.id, values.seconds);
      return true;
    });
    if (done) setEditing(null);
  };

  const remove = async (entry: TimeEntry) => {
    const yes = await ask({
      title: 'Delete this time?',
      body: `${formatDuration(secondsSoFar(entry, currentTime.peek()))} on ${entry.projectName} will be removed.`,
      confirm: 'Delete',
      danger: true,
    });
    if (yes === true) await runAction((p) => deleteTimeEntry(p.db, entry.id), 'Time deleted');
  };

  const onDay = (day: string, add?: boolean) => {
    setShownDay(day);
    setMode('day');
    if (add && canAdd) openForm();
  };

  const onEntry = (entry: TimeEntry) => {
    onDay(entry.spentDate);
    if (entry.invoiceId === null && !locked) {
      setFormOpen(false);
      setEditing(entry.id);
    }
  };

  const dateText = mode === 'day' ? formatDayLong(shownDay) : `${formatDayShort(ws)} – ${formatDayShort(addDays(ws, 6))}`;

  const panelShown = own;
  const dayView = (
    <div class="ts-wrap">
      <div class={`ts-layout${panelShown ? ' cal-side' : ''}`}>
        <div class="card ts-card" role="region" aria-label="Time for the day">
          <div class="ts-hero">
            <div>
              <b>{shownDay === today ? 'Today' : formatWeekdayLong(shownDay)}</b>
            </div>
            <DayTotals entries={entries} week={week} running={running} ws={ws} />
          </div>
          <div class="days" role="tablist" aria-label="Days of the week">
            {weekDays.map((d, i) => (
              <DayTab
                key={d}
                weekday={formatWeekday(d)}
                seconds={week.dayTotals[i] ?? 0}
                running={running !== null && running.spentDate === d ? running : null}
                shown={d === shownDay}
                today={d === today}
                onClick={() => setShownDay(d)}
              />
            ))}
          </div>
          <TimeOffBanner day={shownDay} />
          {formOpen && (
            <EntryForm projects={projects} allowRepeat={own} noTimer={!own} onSave={saveNew} onCancel={() => setFormOpen(false)} />
          )}
          <div class="entries" role="list" aria-label="Time entries">
            {entries.slice(0, drawnRows).map((entry) => {
              if (entry.id === editing) {
                const own = projects.some((p) => p.id === entry.projectId)
                  ? projects
                  : [...projects, ...allProjects.filter((p) => p.id === entry.projectId)];
                return (
                  <div role="listitem" key={entry.id}>
                  <EntryForm
                    editing
                    projects={own}
                    initial={{
                      projectId: entry.projectId,
                      taskId: entry.taskId,
                      taskName: entry.taskName,
                      notes: entry.notes,
                      spentDate: entry.spentDate,
                      seconds: entry.timerStartedAt !== null ? secondsSoFar(entry, currentTime.peek()) : entry.seconds,
                    }}
                    onSave={(values) => saveEdit(entry, values)}
                    onCancel={() => setEditing(null)}
                  />
                  </div>
                );
              }
              return (
                <EntryRow
                  key={entry.id}
                  entry={entry}
                  locked={locked}
                  own={own}
                  onEdit={() => {
                    setFormOpen(false);
                    setEditing(entry.id);
                  }}
                  onDelete={() => void remove(entry)}
                />
              );
            })}
          </div>
          {entries.length === 0 && !formOpen && (
            <div class="empty">
              <div class="empty-icon">
                <Icon name="clock" size={22} />
              </div>
              <b>Nothing tracked on this day yet</b>
              <p class="muted">{own ? 'Start a timer or type the hours you worked.' : `Type the hours ${personName} worked.`}</p>
              {canAdd && (
                <Button variant="primary" icon="plus" onClick={openForm}>
                  Add time for this day
                </Button>
              )}
            </div>
          )}
          {own && !locked && (
            <div class="ts-foot">
              <button type="button" class="link" onClick={() => setTimeOffOpen(true)}>
                Add time off
              </button>
            </div>
          )}
        </div>
        {panelShown && <CalendarPanel day={shownDay} projects={projects} />}
      </div>
      {timeOffOpen && <TimeOffDialog from={shownDay} onClose={() => setTimeOffOpen(false)} />}
    </div>
  );

  return (
    <>
      <div class="page-head">
        <h1>Timesheet</h1>
        <div class="ts-nav row">
          <IconButton icon="left" label="Previous" onClick={() => setShownDay(addDays(shownDay, -step))} />
          <IconButton icon="right" label="Next" onClick={() => setShownDay(addDays(shownDay, step))} />
          <span class="ts-date">{dateText}</span>
          {away && (
            <button type="button" class="link" onClick={() => setShownDay(today)}>
              Return to today
            </button>
          )}
        </div>
        <div class="grow" />
        <Segmented label="View" value={mode} options={modes} onChange={setMode} />
        {team.people.length > 1 && (
          <select
            class="ts-whose"
            aria-label="Whose timesheet"
            value={who === null ? '' : String(who)}
            onChange={(e) => {
              const value = (e.target as HTMLSelectElement).value;
              viewedPersonId.value = value === '' ? null : Number(value);
              setFormOpen(false);
              setEditing(null);
            }}
          >
            <option value="">My timesheet</option>
            {team.people
              .filter((p) => p.id !== team.me)
              .map((p) => (
                <option key={p.id} value={String(p.id)}>
                  {displayName(p)}
                </option>
              ))}
          </select>
        )}
        {mode === 'day' && (
          <Button variant="primary" icon="plus" disabled={!canAdd} onClick={openForm}>
            {own ? 'Track time' : 'Add time'}
          </Button>
        )}
      </div>
      {person && (
        <div class="card ts-whose-note row">
          <Icon name="person" />
          <span class="grow">
            You're looking at <b>{personName}</b>'s timesheet. Time you add or change here is theirs.
          </span>
          <button type="button" class="link" onClick={() => (viewedPersonId.value = null)}>
            Back to mine
          </button>
        </div>
      )}
      {data.approval !== undefined && team.me !== null && (
        <WeekApprovalCard
          personId={who ?? team.me}
          ws={ws}
          mine={own}
          admin={team.admin}
          name={person ? personName : 'You'}
          state={data.approval}
        />
      )}
      {projects.length === 0 && (
        <div class="card empty">
          <span>
            {anyProject ? allArchivedText : noProjectText}{' '}
            <button type="button" class="link" onClick={() => void navigate('clients')}>
              Go to Clients
            </button>
          </span>
        </div>
      )}
      {anyProject &&
        (mode === 'calendar' ? (
          <Clocked draw={(now) => <CalendarWeekView ws={ws} entries={week.entries} today={today} running={running} now={now} onDay={onDay} onEntry={onEntry} />} />
        ) : mode === 'week' ? (
          <Clocked draw={(now) => <WeekView ws={ws} week={week} timeOff={data.timeOff} projects={projects} running={running} now={now} today={today} who={who} locked={locked} />} />
        ) : (
          dayView
        ))}
    </>
  );
}

interface DayTabProps {
  weekday: string;
  /** The day's seconds as loaded. */
  seconds: number;
  /** The timer running on this day, if one does: the day's time follows it. */
  running: TimeEntry | null;
  shown: boolean;
  today: boolean;
  onClick: () => void;
}

function DayTab({ weekday, seconds, running, shown, today, onClick }: DayTabProps) {
  const label = useRef<HTMLSpanElement>(null);
  useWholeTodayMark(label, today, weekday);
  const { text, bar } = useMemo(() => {
    const now = computed(() => (running ? seconds + secondsSoFar(running, currentTime.value) - running.seconds : seconds));
    return {
      text: computed(() => formatDuration(now.value)),
      // The bar of the running day moves in whole minutes: a second of it is far below a pixel.
      bar: computed(() => {
        const s = running ? Math.floor(now.value / 60) * 60 : now.value;
        return `width: ${Math.min(100, (s / fullDaySeconds) * 100)}%;`;
      }),
    };
  }, [seconds, running]);
  return (
    <button type="button" role="tab" aria-selected={shown} class={`day${shown ? ' on' : ''}${today ? ' today' : ''}`} onClick={onClick}>
      <span class="dn" ref={label}>
        {weekday}
      </span>
      <span class="dt num">{text}</span>
      <span class="dbar">
        <i style={bar} />
      </span>
    </button>
  );
}

/**
 * Today's weekday is followed by the words the style sheet writes only where they fit whole in
 * the label's own box; elsewhere the label gets `tight`, which shows the marker alone. Measured
 * with the words in place whenever the box or the faces change.
 */
function useWholeTodayMark(label: { current: HTMLElement | null }, today: boolean, text: string): void {
  useLayoutEffect(() => {
    const box = label.current;
    if (!box || !today) return;
    const fit = () => {
      box.classList.remove('tight');
      box.classList.toggle('tight', box.scrollWidth > box.clientWidth);
    };
    fit();
    const fonts = document.fonts as FontFaceSet | undefined;
    fonts?.addEventListener('loadingdone', fit);
    const resized = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(fit);
    resized?.observe(box);
    return () => {
      resized?.disconnect();
      fonts?.removeEventListener('loadingdone', fit);
      box.classList.remove('tight');
    };
  }, [today, text]);
}

/** Rows drawn at once: more than a tall window shows of a day. */
export const firstRows = 24;

/**
 * How many of `total` rows to draw: the first screenful in the first frame, all of them from the
 * frame after it is painted, so that a day of a hundred rows opens as fast as one of ten.
 */
function useRowsAfterPaint(total: number): number {
  const [all, setAll] = useState(false);
  const more = total > firstRows;
  useEffect(() => {
    if (all || !more) return;
    const frames = typeof requestAnimationFrame === 'function';
    let timer: ReturnType<typeof setTimeout> | undefined;
    const rest = () => (timer = setTimeout(() => setAll(true), 0));
    // After the frame is drawn (the timer runs once the frame the callback preceded is on
    // screen); a window that draws no frames still gets every row.
    const frame = frames ? requestAnimationFrame(rest) : 0;
    const late = setTimeout(() => setAll(true), frames ? 500 : 0);
    return () => {
      if (frames) cancelAnimationFrame(frame);
      clearTimeout(timer);
      clearTimeout(late);
    };
  }, [all, more]);
  return all ? total : Math.min(total, firstRows);
}

interface DayTotalsProps {
  entries: readonly TimeEntry[];
  week: { dayTotals: readonly number[] };
  running: TimeEntry | null;
  ws: string;
}

/** The day's and the week's totals over the day tabs; with a running timer they follow it. */
function DayTotals({ entries, week, running, ws }: DayTotalsProps) {
  const totals = (now: number) => {
    const day = entries.reduce((sum, e) => sum + secondsSoFar(e, now), 0);
    let weekSum = week.dayTotals.reduce((a, b) => a + b, 0);
    if (running && running.spentDate >= ws && running.spentDate <= addDays(ws, 6)) weekSum += secondsSoFar(running, now) - running.seconds;
    return { day: formatDuration(day), week: formatDuration(weekSum) };
  };
  const day = useClockText((now) => totals(now).day, [entries, week, running, ws]);
  const weekText = useClockText((now) => totals(now).week, [entries, week, running, ws]);
  return (
    // Read as it shows, with the words a sighted user takes from its place.
    <div class="ts-big">
      <span class="sr-only">Day total </span>
      <b class="num">{day}</b>
      <small>
        of <span class="num">{weekText}</span> this week
      </small>
    </div>
  );
}

/** The week and calendar views draw with the clock's time, so they follow each tick themselves. */
function Clocked({ draw }: { draw: (now: number) => preact.ComponentChildren }) {
  return <>{draw(currentTime.value)}</>;
}

function localDate(day: string): Date {
  const [y, m, d] = day.split('-').map(Number);
  return new Date(y!, m! - 1, d!);
}

async function stopAndSay(): Promise<void> {
  const stopped = await runAction((p) => stopTimer(p.db, p.clock));
  if (stopped) say(timerStoppedText(stopped, formatDuration(stopped.seconds)));
}

async function startAndSay(id: number): Promise<void> {
  const running = await runAction(async (p) => {
    await resumeTimer(p.db, p.clock, id);
    return getRunningEntry(p.db);
  });
  if (running) say(timerStartedText(running));
}

interface EntryRowProps {
  entry: TimeEntry;
  locked: boolean;
  own: boolean;
  onEdit: () => void;
  onDelete: () => void;
}

function EntryRow({ entry, locked, own, onEdit, onDelete }: EntryRowProps) {
  const runs = entry.timerStartedAt !== null;
  const onInvoice = entry.invoiceId !== null;
  const sub = [entry.taskName];
  if (entry.notes) sub.push(entry.notes);
  if (entry.repeatId !== null) sub.push('repeats');
  if (onInvoice) sub.push(`on ${entry.invoiceNumber ?? 'an invoice'}`);
  if (!entry.billable) sub.push('not billable');
  const frozen = onInvoice || locked;
  const what = entryName(entry);
  return (
    <div class={`entry${runs ? ' running' : ''}`} role="listitem">
      <span class="dot" style={{ color: entry.clientColor }} />
      <div class="entry-main">
        <div class="entry-title">
          {entry.projectName} <span class="muted">({entry.clientName})</span>
        </div>
        <div class="entry-sub">{sub.join(' · ')}</div>
      </div>
      <EntryDuration entry={entry} locked={locked} />
      {own && runs && (
        <Button class="timer stop" aria-label={`Stop timer on ${what}`} onClick={() => void stopAndSay()}>
          <span class="pulse" />
          Stop
        </Button>
      )}
      {own && !runs && !locked && (
        <Button class="timer" icon="play" aria-label={`Start timer on ${what}`} onClick={() => void startAndSay(entry.id)}>
          Start
        </Button>
      )}
      <MoreMenu
        label=""
        name={`More actions for ${what}`}
        items={[
          { label: 'Edit', icon: 'edit', hidden: frozen, run: onEdit },
          { label: 'Delete', icon: 'trash', hidden: frozen, run: onDelete },
          {
            label: `On ${entry.invoiceNumber ?? 'an invoice'}`,
            icon: 'doc',
            hidden: !onInvoice,
            run: () => void navigate('invoice', { id: entry.invoiceId }),
          },
        ]}
      />
    </div>
  );
}

export interface EntryDurationProps {
  entry: TimeEntry;
  locked: boolean;
}

/** The entry's time; a running entry's follows the clock as text alone. */
export function EntryDuration({ entry, locked }: EntryDurationProps) {
  const [open, setOpen] = useState(false);
  const [text, setText] = useState('');
  const [bad, setBad] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const escaped = useRef(false);
  const runs = entry.timerStartedAt !== null;
  const live = useClockText((now) => formatElapsed(secondsSoFar(entry, now) * 1000), [entry]);
  const shown = runs ? live : formatDuration(entry.seconds);

  useLayoutEffect(() => {
    if (!open || !input.current) return;
    input.current.focus();
    input.current.select();
  }, [open]);

  if (entry.invoiceId !== null || locked) {
    const hint = locked ? weekLockedHint : entry.invoiceNumber ? `On invoice ${entry.invoiceNumber}` : 'On an invoice';
    return (
      <span class="dur locked num" title={hint}>
        {shown}
      </span>
    );
  }

  const commit = () => {
    if (escaped.current) return;
    const typed = text.trim();
    if (typed === formatDuration(entry.seconds)) return setOpen(false);
    const seconds = parseDuration(typed);
    if (seconds === null && typed === '') return setOpen(false);
    if (seconds === null || !Number.isFinite(seconds) || seconds < 0) {
      setBad(true);
      return;
    }
    setOpen(false);
    void runAction((p) => updateTimeEntry(p.db, p.clock, entry.id, { seconds }));
  };

  if (open) {
    return (
      <input
        ref={input}
        class={`dur-input${bad ? ' bad' : ''}`}
        aria-label={`Hours for ${entryName(entry)}`}
        aria-invalid={bad}
        title={bad ? durationHintText() : undefined}
        value={text}
        onInput={(e) => {
          setText((e.target as HTMLInputElement).value);
          setBad(false);
        }}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            commit();
          } else if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            escaped.current = true;
            setOpen(false);
          }
        }}
        onBlur={() => {
          if (!bad) commit();
        }}
      />
    );
  }
  return (
    <button
      type="button"
      class="dur num"
      aria-label={runs ? undefined : `Edit time ${shown} of ${entryName(entry)}`}
      disabled={runs}
      onClick={() => {
        escaped.current = false;
        setBad(false);
        setText(formatDuration(entry.seconds));
        setOpen(true);
      }}
    >
      {runs && <span class="sr-only">Edit time </span>}
      {shown}
      {runs && <span class="sr-only">{` of ${entryName(entry)}`}</span>}
    </button>
  );
}

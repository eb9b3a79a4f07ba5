// Beside the day view: the shown day's meetings from the user's calendars, each
// turned into time with two clicks. Showing it also re-reads calendar links
// that were last read a while ago.

import { useEffect, useRef, useState } from 'preact/hooks';
import { bumpDataVersion, navigate, runAction, showToast, useData, usePlatform } from '../../app/context';
import type { Project } from '../../clients';
import { Button, IconButton } from '../../kit/components';
import { Icon } from '../../kit/icons';
import { formatDuration } from '../../lib/durations';
import { getSetting, setSetting } from '../../lib/settings-store';
import type { Platform } from '../../platform/types';
import { calendarEventsOnDay, type CalendarMeeting, getCalendars, markEventAdded, meetingSeconds, refreshCalendars, trackTime } from '../../tracking';
import { EntryForm, type EntryFormValues } from './EntryForm';

export const calendarRefreshAge = 900_000;
export const calendarTipText = 'See your meetings here and turn them into time with one click.';

// One for the whole page: a refresh a panel started is still running.
let refreshing = false;

async function refreshLinks(platform: Platform): Promise<void> {
  if (refreshing) return;
  refreshing = true;
  try {
    await refreshCalendars(platform.db, platform.files, platform.clock, platform.harvestFetch, { olderThanMs: calendarRefreshAge });
    bumpDataVersion();
  } catch {
    // The calendars keep their own error texts; the panel shows those.
  } finally {
    refreshing = false;
  }
}

export function warningLine(calendars: readonly { name: string; error: string | null }[]): string | null {
  const failed = calendars.filter((c) => c.error);
  if (failed.length === 0) return null;
  return `${failed.map((c) => c.name).join(', ')} couldn't be updated: ${failed[0]!.error} Showing the last copy.`;
}

function openCalendarSettings(): void {
  void navigate('settings', { section: 'calendars' });
}

export interface CalendarPanelProps {
  day: string;
  projects: readonly Project[];
}

export function CalendarPanel({ day, projects }: CalendarPanelProps) {
  const platform = usePlatform();
  const { data } = useData(
    async (p) => ({
      calendars: await getCalendars(p.db),
      events: await calendarEventsOnDay(p.db, p.files, day),
      hintHidden: (await getSetting<unknown>(p.db, 'calendarHintHidden', false)) === true,
    }),
    [day],
  );
  const [openKey, setOpenKey] = useState<string | null>(null);
  const refreshedFor = useRef<string | null>(null);

  useEffect(() => {
    if (!data || refreshedFor.current === day) return;
    refreshedFor.current = day;
    if (data.calendars.some((c) => c.kind === 'link')) void refreshLinks(platform);
  }, [data, day]);

  if (!data) return null;
  const { calendars, events } = data;

  if (calendars.length === 0) {
    if (data.hintHidden) return null;
    return (
      <div class="card cal-hint">
        <Icon name="cal" />
        <span class="grow">
          {calendarTipText}{' '}
          <button type="button" class="link" onClick={openCalendarSettings}>
            Add a calendar
          </button>
        </span>
        <IconButton icon="x" label="Hide this tip" onClick={() => void runAction((p) => setSetting(p.db, 'calendarHintHidden', true))} />
      </div>
    );
  }

  const warning = warningLine(calendars);
  const timeFormat = new Intl.DateTimeFormat(platform.locale || undefined, { hour: 'numeric', minute: '2-digit' });
  const time = (ms: number) => timeFormat.format(new Date(ms));

  const add = async (meeting: CalendarMeeting, values: EntryFormValues) => {
    const done = await runAction(async (p) => {
      const tracked = await trackTime(p.db, p.clock, { projectId: values.projectId, taskId: values.taskId, notes: values.notes, seconds: values.seconds, spentDate: day });
      await markEventAdded(p.db, meeting.key);
      return tracked;
    });
    if (done) {
      if (done.timer) showToast('Timer started');
      else showToast('Time added', { body: done.where });
      setOpenKey(null);
    }
  };

  return (
    <div class="card cal-panel" aria-label="From your calendar" role="region">
      <div class="cal-head">
        <Icon name="cal" />
        <b class="grow">From your calendar</b>
        <button type="button" class="link" onClick={openCalendarSettings}>
          Calendars
        </button>
      </div>
      {warning && (
        <div class="cal-warn" role="status">
          {warning}
        </div>
      )}
      {events.length === 0 && <p class="muted cal-none">No meetings on this day.</p>}
      <div class="cal-list">
        {events.map((m) => {
          if (m.key === openKey) {
            return (
              <div class="cal-event cal-form" key={m.key}>
                <EntryForm
                  projects={projects}
                  initial={{ notes: m.title, seconds: meetingSeconds(m) }}
                  onCancel={() => setOpenKey(null)}
                  onSave={(values) => add(m, values)}
                />
              </div>
            );
          }
          if (m.added) {
            return (
              <div class="cal-event added" key={m.key} title={`${m.title} is already on your timesheet`}>
                <Icon name="check" />
                <span class="grow">{m.title}</span>
                <span class="num">{time(m.start)}</span>
              </div>
            );
          }
          const parts = [
            `${time(m.start)}–${time(m.end)}`,
            formatDuration(meetingSeconds(m)),
            calendars.length > 1 ? m.calendar : '',
            m.location,
          ].filter((part) => part !== '');
          const none = projects.length === 0;
          return (
            <div class="cal-event" key={m.key}>
              <div class="entry-main">
                <div class="cal-title">{m.title}</div>
                <div class="entry-sub num">{parts.join(' · ')}</div>
              </div>
              <Button
                size="sm"
                icon="plus"
                disabled={none}
                title={none ? 'Add a project first' : 'Add as time'}
                aria-label={`Add ${m.title} as time`}
                onClick={() => setOpenKey(m.key)}
              >
                Add
              </Button>
            </div>
          );
        })}
      </div>
    </div>
  );
}

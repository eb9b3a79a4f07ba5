// The settings route as far as the timesheet needs it: the time preferences
// (week start, cost per hour, repeating entries, time off) and the calendars
// the timesheet's meetings come from. A section parameter scrolls to its part.

import { useEffect, useRef, useState } from 'preact/hooks';
import { ask, bumpDataVersion, runAction, showToast, useData, usePlatform } from '../app/context';
import { Button, IconButton, Segmented, Switch } from '../kit/components';
import { Icon } from '../kit/icons';
import { Dialog, MoreMenu } from '../kit/overlays';
import { formatDate } from '../lib/days';
import { formatDuration } from '../lib/durations';
import { formatAmountFixed, parseMoney } from '../lib/money';
import { getBusiness, getCostRate, getWeekStartsOn, setCostRate, setSetting } from '../lib/settings';
import type { PageProps } from '../shell/registry';
import { SyncCard } from '../sync/provides';
import { TimeOffCard, listRepeatEntries, setRepeatActive, deleteRepeatEntry } from '../tracking/provides';
import {
  addCalendarFile,
  addCalendarLink,
  checkCalendarLink,
  getCalendars,
  refreshCalendars,
  removeCalendar,
  type CalendarSubscription,
} from '../tracking/calendar/subscriptions';

const frequencyText: Record<string, string> = {
  daily: 'Every day',
  weekdays: 'Every weekday',
  weekly: 'Every week',
  monthly: 'Every month',
};
const costMessage = 'The cost per hour should be an amount, like 40.';

function scrollIntoViewSoon(el: Element | null): void {
  if (!el) return;
  const smooth = !window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
  el.scrollIntoView({ block: 'start', behavior: smooth ? 'smooth' : 'auto' });
}

export function SettingsPage({ params }: PageProps) {
  return (
    <>
      <div class="page-head">
        <h1>Settings</h1>
      </div>
      <TimeSection scroll={params.section === 'prefs'} />
      <CalendarsCard scroll={params.section === 'calendars'} />
      <DataSection scroll={params.section === 'data'} />
    </>
  );
}

function DataSection({ scroll }: { scroll: boolean }) {
  const heading = useRef<HTMLHeadingElement>(null);
  useEffect(() => {
    if (scroll) scrollIntoViewSoon(heading.current);
  }, [scroll]);
  return (
    <div class="settings-cards">
      <h2 id="data" ref={heading}>
        Your data
      </h2>
      <SyncCard />
    </div>
  );
}

function TimeSection({ scroll }: { scroll: boolean }) {
  const platform = usePlatform();
  const { data } = useData(async (p) => ({
    weekStartsOn: await getWeekStartsOn(p.db),
    cost: await getCostRate(p.db),
    currency: (await getBusiness(p.db)).currency,
    repeats: await listRepeatEntries(p.db),
  }));
  const [costText, setCostText] = useState<string | null>(null);
  const heading = useRef<HTMLHeadingElement>(null);
  const scrolled = useRef(false);
  useEffect(() => {
    if (data && scroll && !scrolled.current) {
      scrolled.current = true;
      scrollIntoViewSoon(heading.current);
    }
  }, [data]);
  if (!data) return null;

  const shownCost = costText ?? (data.cost === null ? '' : formatAmountFixed(data.cost, data.currency));
  const readCost = (): number | null | undefined => {
    if (shownCost.trim() === '') return null;
    const cents = parseMoney(shownCost);
    if (cents === null || !Number.isFinite(cents) || cents < 0) {
      showToast(costMessage, { kind: 'error' });
      return undefined;
    }
    return cents;
  };
  const saveCost = async (all: boolean) => {
    const cents = readCost();
    if (cents === undefined) return;
    if (all) {
      const yes = await ask({
        title: 'Use this cost for all past time?',
        body: 'Every time entry is re-costed at this rate, which changes past profitability numbers.',
        confirm: 'Apply to all time',
      });
      if (yes !== true) return;
    }
    const done = await runAction((p) => setCostRate(p.db, cents, all), all ? 'Cost applied to all time' : 'Cost per hour saved');
    if (done !== undefined) setCostText(null);
  };

  return (
    <div class="settings-cards">
      <h2 id="prefs" ref={heading}>
        Time tracking
      </h2>
      <div class="card pref row">
        <div class="txt grow">
          <b>Weeks start on</b>
          <p class="muted">For the week view and reports.</p>
        </div>
        <Segmented
          label="Weeks start on"
          value={data.weekStartsOn === 0 ? 0 : 1}
          options={[
            [1, 'Monday'],
            [0, 'Sunday'],
          ]}
          onChange={(v) => void runAction((p) => setSetting(p.db, 'weekStartsOn', v))}
        />
      </div>
      <TimeOffCard today={platform.clock.today()} />
      <div class="card pref row">
        <div class="txt grow">
          <b>Your cost per hour</b>
          <p class="muted">
            What an hour of your time costs you, in {data.currency}. Used for project costs and the profitability report. New time keeps the
            rate it was tracked at.
          </p>
        </div>
        <input
          aria-label="Cost per hour"
          inputMode="decimal"
          placeholder="Not set"
          style={{ width: '100px', textAlign: 'right' }}
          value={shownCost}
          onInput={(e) => setCostText(e.currentTarget.value)}
        />
        <Button size="sm" onClick={() => void saveCost(false)}>
          Save
        </Button>
        <Button size="sm" disabled={shownCost.trim() === ''} onClick={() => void saveCost(true)}>
          Apply to past time
        </Button>
      </div>
      {data.repeats.length > 0 && (
        <div class="card pref col">
          <div class="txt">
            <b>Repeating time entries</b>
            <p class="muted">Added to your timesheet on their days. Stopping one keeps the time it already added.</p>
          </div>
          <table class="table">
            <thead>
              <tr>
                <th>Project and task</th>
                <th class="num">Time</th>
                <th>Repeats</th>
                <th>Since</th>
                <th>Active</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {data.repeats.map((r) => (
                <tr key={r.id}>
                  <td>
                    {r.projectName} · {r.taskName}
                    <br />
                    <small class="muted">
                      {r.clientName}
                      {r.notes ? ` · ${r.notes}` : ''}
                    </small>
                  </td>
                  <td class="num">{formatDuration(r.seconds)}</td>
                  <td>{frequencyText[r.frequency] ?? r.frequency}</td>
                  <td>{formatDate(r.startsOn)}</td>
                  <td>
                    <Switch on={r.active} label={`Repeat ${r.projectName}`} onChange={(on) => void runAction((p) => setRepeatActive(p.db, p.clock, r.id, on))} />
                  </td>
                  <td>
                    <IconButton
                      icon="trash"
                      label="Stop repeating"
                      onClick={async () => {
                        const yes = await ask({
                          title: 'Stop repeating?',
                          body: 'No more entries will be added. Time already added stays.',
                          confirm: 'Stop repeating',
                          danger: true,
                        });
                        if (yes === true) await runAction((p) => deleteRepeatEntry(p.db, r.id), 'Repeat stopped');
                      }}
                    />
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </div>
  );
}

function when(ms: number, locale: string): string {
  return new Date(ms).toLocaleString(locale, { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' });
}

/** The row never shows the link itself: a private link is a password to the calendar. */
function calendarStatus(c: CalendarSubscription, locale: string): string {
  if (c.kind === 'link') return c.error ? `Couldn't update: ${c.error}` : `Link · updated ${when(c.updatedAt, locale)}`;
  return `File · updated ${when(c.updatedAt, locale)}. To bring in new meetings, add a newer copy of the same calendar.`;
}

function CalendarsCard({ scroll }: { scroll: boolean }) {
  const platform = usePlatform();
  const { data } = useData((p) => getCalendars(p.db));
  const [busy, setBusy] = useState(false);
  const [linkOpen, setLinkOpen] = useState(false);
  const card = useRef<HTMLDivElement>(null);
  const scrolled = useRef(false);
  useEffect(() => {
    if (data && scroll && !scrolled.current) {
      scrolled.current = true;
      scrollIntoViewSoon(card.current);
    }
  }, [data]);
  if (!data) return null;

  const addFile = async () => {
    const path = await platform.pickFile({ title: 'Choose a calendar file', extensions: ['ics'] });
    if (!path) return;
    const known = new Set(data.map((c) => c.id));
    const added = await runAction((p) => addCalendarFile(p.db, p.files, p.clock, path));
    if (added) showToast(`${known.has(added.id) ? 'Updated' : 'Added'} ${added.name}`, { body: 'Its meetings now show on the timesheet.' });
  };

  const updateNow = async () => {
    setBusy(true);
    try {
      const failed = await refreshCalendars(platform.db, platform.files, platform.clock, platform.harvestFetch);
      bumpDataVersion();
      if (failed === 0) showToast('Calendars updated');
      else
        showToast(failed === 1 ? "A calendar couldn't be updated" : `${failed} calendars couldn't be updated`, {
          kind: 'error',
          body: 'Tolvar keeps showing the last copy.',
        });
    } catch (failure) {
      showToast(failure instanceof Error ? failure.message : 'Something went wrong.', { kind: 'error' });
    } finally {
      setBusy(false);
    }
  };

  const remove = async (c: CalendarSubscription) => {
    const yes = await ask({
      title: `Remove ${c.name}?`,
      body: 'Its meetings stop showing on the timesheet. Time you already added stays.',
      confirm: 'Remove',
      danger: true,
    });
    if (yes === true) await runAction((p) => removeCalendar(p.db, p.files, c.id), 'Calendar removed');
  };

  return (
    <div class="settings-cards">
      <h2>Integrations</h2>
      <div class="card pref col" ref={card}>
        <div class="txt">
          <b>Calendars</b>
          <p class="muted">Meetings from Google, Outlook or iCloud show beside your timesheet, ready to turn into time. Tolvar only reads them.</p>
        </div>
        {data.map((c) => (
          <div class="row cal-row" key={c.id}>
            <Icon name="cal" />
            <div class="grow">
              <b>{c.name}</b>
              <div class={c.kind === 'link' && c.error ? 'err' : 'muted'}>{calendarStatus(c, platform.locale)}</div>
            </div>
            <MoreMenu label="" items={[{ label: 'Remove', icon: 'trash', run: () => void remove(c) }]} />
          </div>
        ))}
        <div class="row">
          <Button size="sm" icon="plus" onClick={() => setLinkOpen(true)}>
            Add a calendar link
          </Button>
          <Button size="sm" icon="folder" onClick={() => void addFile()}>
            Add a calendar file
          </Button>
          {data.some((c) => c.kind === 'link') && (
            <Button size="sm" icon="sync" disabled={busy} onClick={() => void updateNow()}>
              Update now
            </Button>
          )}
        </div>
      </div>
      {linkOpen && <AddCalendarLinkDialog onClose={() => setLinkOpen(false)} />}
    </div>
  );
}

function AddCalendarLinkDialog({ onClose }: { onClose: () => void }) {
  const platform = usePlatform();
  const [text, setText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const busy = useRef(false);
  const submit = async (e: Event) => {
    e.preventDefault();
    if (busy.current) return;
    try {
      checkCalendarLink(text);
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
      return;
    }
    busy.current = true;
    try {
      const added = await addCalendarLink(platform.db, platform.files, platform.clock, platform.harvestFetch, text);
      bumpDataVersion();
      showToast(`Added ${added.name}`, { body: 'Its meetings now show on the timesheet.' });
      onClose();
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
    } finally {
      busy.current = false;
    }
  };
  return (
    <Dialog
      title="Add a calendar link"
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" type="submit" form="calendar-link">
            Add calendar
          </Button>
        </>
      }
    >
      <form id="calendar-link" onSubmit={submit}>
        <label class="field">
          <span>Private calendar link (iCal or .ics)</span>
          <input
            aria-label="Calendar link"
            data-autofocus
            class={error ? 'bad' : undefined}
            placeholder="https://calendar.example.com/private/basic.ics"
            value={text}
            onInput={(e) => {
              setText(e.currentTarget.value);
              setError(null);
            }}
          />
          {!error && <small class="muted">Tolvar re-reads it every 15 minutes while open. Only you see it.</small>}
        </label>
        {error && (
          <p class="err" role="alert">
            {error}
          </p>
        )}
      </form>
    </Dialog>
  );
}

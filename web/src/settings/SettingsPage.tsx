// The settings route: the business and invoice forms, the time, format and
// feature cards, the lists of tasks and categories, and the calendars the
// timesheet's meetings come from. A section parameter scrolls to its part.

import { useEffect, useRef, useState } from 'preact/hooks';
import { ask, bumpDataVersion, runAction, showToast, useData, usePlatform } from '../app/context';
import { Button } from '../kit/components';
import { Icon } from '../kit/icons';
import { Dialog, MoreMenu } from '../kit/overlays';
import { PayrollCard } from '../reports/provides';
import type { PageProps } from '../shell/registry';
import { BackupPlaceCard } from './BackupPlaceCard';
import { RestoreBackupCard } from './RestoreBackupCard';
import { SyncCard, TeamSettings } from '../sync/provides';
import {
  addCalendarFile,
  addCalendarLink,
  checkCalendarLink,
  getCalendars,
  refreshCalendars,
  removeCalendar,
  type CalendarSubscription,
} from '../tracking/calendar/subscriptions';
import { scrollIntoViewSoon } from './scroll';
import { BusinessSections, FeatureAndListSections, TimeSections } from './SettingsSections';

export function SettingsPage({ params }: PageProps) {
  return (
    <>
      <div class="page-head">
        <h1>Settings</h1>
      </div>
      <BusinessSections />
      <TimeSections />
      <FeatureAndListSections />
      <CalendarsCard scroll={params.section === 'calendars'} />
      <div class="settings-cards">
        <PayrollCard scroll={params.section === 'integrations'} />
      </div>
      <div class="settings-cards">
        <BackupPlaceCard />
        <div>
          <RestoreBackupCard />
        </div>
      </div>
      <DataSection scroll={params.section === 'data'} />
      <TeamSection scroll={params.section === 'team'} />
    </>
  );
}

/** Only a platform that keeps a team record can be on a team. */
function TeamSection({ scroll }: { scroll: boolean }) {
  const platform = usePlatform();
  const heading = useRef<HTMLHeadingElement>(null);
  useEffect(() => {
    if (scroll) scrollIntoViewSoon(heading.current);
  }, [scroll]);
  if (!platform.teamStore) return null;
  return (
    <div class="settings-cards">
      <h2 id="team" ref={heading}>
        Team
      </h2>
      <TeamSettings />
    </div>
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

function when(ms: number, locale: string): string {
  return new Date(ms).toLocaleString(locale || undefined, { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' });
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

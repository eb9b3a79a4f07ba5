// The settings page's Integrations section: calendar subscriptions, the
// accounting files, the payroll file for team admins, and the export folder.

import { useEffect, useRef, useState } from 'preact/hooks';
import { ask, bumpDataVersion, currentRoute, failureText, runAction, showToast, useData, usePlatform } from '../../app/context';
import { Button, Switch } from '../../kit/components';
import { Icon } from '../../kit/icons';
import { Dialog, DialogForm, MoreMenu } from '../../kit/overlays';
import { baseName } from '../../lib/paths';
import type { Platform } from '../../platform/types';
import { getTeamRole } from '../../people/identity';
import {
  type CalendarSubscription,
  addCalendarFile,
  addCalendarLink,
  calendarLinkHelp,
  checkCalendarLink,
  getCalendars,
  refreshCalendars,
  removeCalendar,
} from '../../tracking';
import { scrollIntoViewSoon } from '../../kit/scroll';
import { AccountingExportDialog } from './AccountingExportDialog';
import { type AutoExport, autoExportFiles, formatLastRun, getAutoExport, runAutoExport, saveAutoExport } from '../../reports';
import { PayrollCard } from './GustoDialog';

type Busy = 'refresh' | 'export' | null;

export function IntegrationsSettings() {
  const platform = usePlatform();
  const { data } = useData(async (p) => ({
    calendars: await getCalendars(p.db),
    autoExport: await getAutoExport(p.db),
    role: await getTeamRole(p.db),
  }));
  const [dialog, setDialog] = useState<'link' | 'accounting' | null>(null);
  const [busy, setBusy] = useState<Busy>(null);
  const calendarsCard = useRef<HTMLDivElement>(null);
  const scrolled = useRef(false);
  useEffect(() => {
    if (!data || scrolled.current) return;
    scrolled.current = true;
    const section = currentRoute.value.params.section;
    if (section === 'calendars') scrollIntoViewSoon(calendarsCard.current);
    else if (section === 'integrations') scrollIntoViewSoon(document.getElementById('integrations'));
  }, [data]);
  if (!data) return null;
  // A team member's computer keeps to the calendars: the other files carry the team's invoices and hours.
  const member = data.role === 'member';

  const updateCalendars = async () => {
    setBusy('refresh');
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
      showToast(failureText(failure), { kind: 'error' });
    } finally {
      setBusy(null);
    }
  };

  const addFile = async () => {
    const path = await platform.pickFile({ title: 'Choose a calendar file', extensions: ['ics'] });
    if (!path) return;
    const known = new Set(data.calendars.map((c) => c.id));
    const added = await runAction((p) => addCalendarFile(p.db, p.files, p.clock, path));
    if (added) showToast(`${known.has(added.id) ? 'Updated' : 'Added'} ${added.name}`, { body: 'Its meetings now show on the timesheet.' });
  };

  const updateFiles = async () => {
    setBusy('export');
    try {
      const result = await runAutoExport(platform);
      bumpDataVersion();
      if (result.error === null) {
        const n = result.changed.length;
        showToast(n === 0 ? 'Everything was already up to date' : n === 1 ? 'Updated 1 file' : `Updated ${n} files`);
      }
    } finally {
      setBusy(null);
    }
  };

  return (
    <div class="settings-cards integrations">
      <h2 id="integrations">Integrations</h2>
      <div class="card pref col" ref={calendarsCard}>
        <div class="txt">
          <b>Calendars</b>
          <p class="muted">Meetings from Google, Outlook or iCloud show beside your timesheet, ready to turn into time. Tolvar only reads them.</p>
        </div>
        {data.calendars.map((c) => (
          <CalendarRow key={c.id} subscription={c} />
        ))}
        <div class="row">
          <Button size="sm" icon="plus" onClick={() => setDialog('link')}>
            Add a calendar link
          </Button>
          <Button size="sm" icon="folder" onClick={() => void addFile()}>
            Add a calendar file
          </Button>
          {data.calendars.some((c) => c.kind === 'link') && (
            <Button size="sm" icon="sync" disabled={busy === 'refresh'} onClick={() => void updateCalendars()}>
              Update now
            </Button>
          )}
        </div>
      </div>
      {!member && (
        <div class="card pref row">
          <div class="txt grow">
            <b>QuickBooks and Xero</b>
            <p class="muted">Files to import your customers, invoices and expenses. QuickBooks Online and Xero both read them.</p>
          </div>
          <Button size="sm" icon="down" onClick={() => setDialog('accounting')}>
            Export for accounting
          </Button>
        </div>
      )}
      <PayrollCard />
      {!member && <AutoExportCard setting={data.autoExport} busy={busy === 'export'} onUpdate={() => void updateFiles()} />}
      {dialog === 'link' && <AddCalendarLinkDialog onClose={() => setDialog(null)} />}
      {dialog === 'accounting' && <AccountingExportDialog onClose={() => setDialog(null)} />}
    </div>
  );
}

/** The row never shows the link itself: a private link is a password to the calendar. */
export function CalendarRow({ subscription: c }: { subscription: CalendarSubscription }) {
  const platform = usePlatform();
  const when = formatLastRun(c.updatedAt, platform.locale);
  const status =
    c.kind === 'link'
      ? c.error
        ? `Couldn't update: ${c.error}`
        : `Link · updated ${when}`
      : `File · updated ${when}. To bring in new meetings, add a newer copy of the same calendar.`;
  const remove = async () => {
    const yes = await ask({
      title: `Remove ${c.name}?`,
      body: 'Its meetings stop showing on the timesheet. Time you already added stays.',
      confirm: 'Remove',
      danger: true,
    });
    if (yes === true) await runAction((p) => removeCalendar(p.db, p.files, c.id), 'Calendar removed');
  };
  return (
    <div class="row cal-row">
      <Icon name="cal" />
      <div class="grow">
        <b>{c.name}</b>
        <div class={c.kind === 'link' && c.error ? 'err' : 'muted'}>{status}</div>
      </div>
      <MoreMenu label="" items={[{ label: 'Remove', icon: 'trash', run: () => void remove() }]} />
    </div>
  );
}

export function AddCalendarLinkDialog({ onClose }: { onClose: () => void }) {
  const platform = usePlatform();
  const [text, setText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const busyNow = useRef(false);
  const submit = async (e: Event) => {
    e.preventDefault();
    if (busyNow.current) return;
    try {
      checkCalendarLink(text);
    } catch (failure) {
      setError(failureText(failure));
      return;
    }
    busyNow.current = true;
    setBusy(true);
    try {
      const added = await addCalendarLink(platform.db, platform.files, platform.clock, platform.harvestFetch, text);
      bumpDataVersion();
      showToast(`Added ${added.name}`, { body: 'Its meetings now show on the timesheet.' });
      onClose();
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      busyNow.current = false;
      setBusy(false);
    }
  };
  return (
    <Dialog
      title="Add a calendar link"
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" type="submit" form="calendar-link" disabled={busy || text.trim() === ''}>
            {busy ? 'Reading the calendar…' : 'Add calendar'}
          </Button>
        </>
      }
    >
      <DialogForm id="calendar-link" onSubmit={submit}>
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
        <details class="link-help">
          <summary>Where do I find the link?</summary>
          <p>
            <b>Google Calendar:</b> Settings, pick your calendar, then copy "Secret address in iCal format".
          </p>
          <p>
            <b>Outlook:</b> Settings, Calendar, Shared calendars, Publish a calendar, then copy the ICS link.
          </p>
          <p>
            <b>iCloud:</b> share the calendar as a Public Calendar and copy its link.
          </p>
          <p class="muted">{calendarLinkHelp}</p>
        </details>
      </DialogForm>
    </Dialog>
  );
}

/** Asks for the folder; on a choice, stores it, turns the export on and runs it once. */
async function chooseExportFolder(platform: Platform): Promise<void> {
  const pick = platform.pickExportFolder ?? platform.pickFolder;
  const folder = await pick('Choose a folder for automatic exports');
  if (!folder) return;
  const saved = await runAction((p) => saveAutoExport(p.db, { folder, on: true, lastError: null }));
  if (!saved) return;
  const result = await runAutoExport(platform);
  bumpDataVersion();
  if (result.error === null)
    showToast('Automatic export is on', {
      body: baseName(folder),
      action: { label: 'Show in folder', run: () => void platform.files.reveal(folder).catch(() => {}) },
    });
}

function AutoExportCard({ setting, busy, onUpdate }: { setting: AutoExport; busy: boolean; onUpdate: () => void }) {
  const platform = usePlatform();
  const { folder } = setting;
  const toggle = async (on: boolean) => {
    if (on && folder === null) return chooseExportFolder(platform);
    const saved = await runAction((p) => saveAutoExport(p.db, { on }));
    if (saved && on) await runAutoExport(platform);
    bumpDataVersion();
  };
  const status =
    setting.lastError !== null
      ? `Last try failed: ${setting.lastError}`
      : setting.on
        ? `${autoExportFiles.length} files · updated ${formatLastRun(setting.lastRunAt, platform.locale)}`
        : 'Off';
  return (
    <div class="card pref col auto-export">
      <div class="row">
        <div class="txt grow">
          <b>Automatic export for Zapier, Make and Power Automate</b>
          <p class="muted">
            Tolvar keeps your hours, expenses, invoices and payments up to date as CSV files in a folder. Put the folder in OneDrive, Dropbox or
            Google Drive and point your automation at it.
          </p>
        </div>
        <Switch on={setting.on} label="Automatic export" onChange={(on) => void toggle(on)} />
      </div>
      {folder !== null && (
        <div class="row export-folder">
          <Icon name="folder" />
          <div class="grow">
            <b title={folder}>{baseName(folder) || folder}</b>
            <br />
            <span class="muted">{autoExportFiles.join(', ')}</span>
            <div class={setting.lastError !== null ? 'err' : 'muted'}>{status}</div>
          </div>
        </div>
      )}
      <div class="row">
        <Button size="sm" icon="folder" onClick={() => void chooseExportFolder(platform)}>
          {folder === null ? 'Choose folder' : 'Change folder'}
        </Button>
        {setting.on && folder !== null && (
          <>
            <Button size="sm" icon="sync" disabled={busy} onClick={onUpdate}>
              Update files now
            </Button>
            <Button size="sm" icon="open" onClick={() => void platform.files.reveal(folder).catch(() => {})}>
              Show in folder
            </Button>
          </>
        )}
      </div>
    </div>
  );
}

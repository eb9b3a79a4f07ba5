// The settings route: a column of sections beside one pane that shows the
// cards of the current section. The page owns the Appearance cards and the
// data section's own cards (data file, backups, export, Harvest again).

import { useState } from 'preact/hooks';
import { failureText, navigate, runAction, showToast, useData, usePlatform } from '../../app/context';
import { getEmailTemplates } from '../../invoicing';
import { Button, Segmented } from '../../kit/components';
import { say } from '../../kit/announce';
import { Icon } from '../../kit/icons';
import { type BackdropMode, applyTheme, backdropMode, defaultTheme, duskOn } from '../../kit/theme';
import { baseName, joinPath } from '../../lib/paths';
import { getBusiness, getInvoiceDefaults, getInvoiceLook, getSetting, getTimerSettings, getWeekStartsOn, setSetting } from '../../lib/settings';
import { CsvImportCard, teamExportRefusal } from '../reports/shared';
import type { PageProps } from '../../frame/registry';
import { SyncCard, TeamSettings } from '../sync/shared';
import { AboutSection, ComingLater } from './AboutSection';
import { BackupPlaceCard } from './BackupPlaceCard';
import { backupDatabase, backupsFolder } from '../../backups/backups';
import { exportAllData } from '../../settings';
import { RestoreBackupCard } from './RestoreBackupCard';
import { type SettingsSectionId, listedSections, settingsSectionFor } from './sections';
import { BusinessSection, FeaturesSection, InvoicesSection, ListsSection, TimeSection } from './SettingsSections';

type Busy = '' | 'backup' | 'export';

export function SettingsPage({ params }: PageProps) {
  const platform = usePlatform();
  const [section, setSection] = useState<SettingsSectionId>(() => settingsSectionFor(params.section));
  const [busy, setBusy] = useState<Busy>('');
  const { data } = useData(async (p) => ({
    theme: String(await getSetting<unknown>(p.db, 'theme', defaultTheme)),
    timer: await getTimerSettings(p.db),
    weekStartsOn: await getWeekStartsOn(p.db),
    business: await getBusiness(p.db),
    invoice: await getInvoiceDefaults(p.db),
    look: await getInvoiceLook(p.db),
    templates: await getEmailTemplates(p.db),
    team: p.teamStore !== undefined,
    // A member is the one the data exports refuse.
    member: (await teamExportRefusal(p.db)) !== null,
  }));

  const head = (
    <div class="page-head">
      <h1>Settings</h1>
    </div>
  );
  if (!data) return head;

  const listed = listedSections(data);
  const shown = listed.some((s) => s.id === section) ? section : null;
  const open = (id: SettingsSectionId) => {
    setSection(id);
    document.getElementById('content')?.scrollTo({ top: 0 });
    // The section that appears is said: Orca 43 passes over a focus given to a pane in silence.
    const label = listed.find((s) => s.id === id)?.label;
    if (label && id !== shown) say(label);
  };

  return (
    <>
      {head}
      <div class="settings-layout">
        <nav class="settings-nav" aria-label="Settings sections">
          {listed.map((s) => (
            <button
              type="button"
              key={s.id}
              class={s.id === shown ? 'snav on' : 'snav'}
              aria-current={s.id === shown ? 'page' : undefined}
              onClick={() => open(s.id)}
            >
              <Icon name={s.icon} size={15} />
              {s.label}
            </button>
          ))}
        </nav>
        <div class="settings-pane">
          {shown === 'general' && <GeneralSection theme={data.theme} />}
          {shown === 'team' && (
            <div class="settings-cards">
              <TeamSettings />
            </div>
          )}
          {shown === 'time' && (
            <TimeSection timer={data.timer} weekStartsOn={data.weekStartsOn} today={platform.clock.today()} currency={data.business.currency} />
          )}
          {shown === 'business' && <BusinessSection business={data.business} invoice={data.invoice} />}
          {shown === 'invoices' && <InvoicesSection look={data.look} business={data.business} templates={data.templates} />}
          {shown === 'lists' && <ListsSection />}
          {shown === 'features' && <FeaturesSection />}
          {shown === 'data' && <DataSection member={data.member} busy={busy} setBusy={setBusy} />}
          {shown === 'about' && (
            <>
              <AboutSection />
              <ComingLater />
              <p class="muted data-note">
                <Icon name="shield" size={13} /> Your data is on this PC. If you turn on sync, an encrypted copy goes in your own cloud folder.
                Tolvar has no copy of either. It goes online to import from Harvest, read calendar links you add, sign you in, send the invoices you
                email from Tolvar, and see whether a new version is out.
              </p>
            </>
          )}
        </div>
      </div>
    </>
  );
}

const themeChoices = [
  ['system', 'Match system'],
  ['soft', 'Light'],
  ['softdark', 'Dark'],
  ['dark', 'Dusk'],
] as const;

const backdropChoices: readonly (readonly [BackdropMode, string])[] = [
  ['moving', 'Moving sky'],
  ['still', 'Still sky'],
  ['plain', 'Plain'],
];

function GeneralSection({ theme }: { theme: string }) {
  // Texts outside the list, the older "light" among them, look as Light does.
  const current = themeChoices.find(([v]) => v === theme)?.[0] ?? 'soft';
  return (
    <div class="settings-cards">
      <h2>Appearance</h2>
      <div class="card pref">
        <div class="txt">
          <b>Theme</b>
          <p>
            Match system switches between Light and Dark with your desktop's setting. Dusk puts a sky that follows the time of day behind the
            glass.
          </p>
        </div>
        <Segmented
          label="Theme"
          value={current}
          options={themeChoices}
          onChange={(v) => {
            applyTheme(v);
            void runAction((p) => setSetting(p.db, 'theme', v));
          }}
        />
      </div>
      {duskOn.value && (
        <div class="card pref">
          <div class="txt">
            <b>Background</b>
            <p>A mountain sky behind the glass that follows the time of day: sunrise, midday, sunset and stars.</p>
          </div>
          <Segmented
            label="Background"
            value={backdropMode.value}
            options={backdropChoices}
            onChange={(v) => {
              backdropMode.value = v;
              void runAction((p) => setSetting(p.db, 'backdrop', v));
            }}
          />
        </div>
      )}
    </div>
  );
}

function DataSection({ member, busy, setBusy }: { member: boolean; busy: Busy; setBusy: (b: Busy) => void }) {
  const platform = usePlatform();
  const hosted = platform.kind === 'hosted';

  const backUp = async () => {
    setBusy('backup');
    try {
      const path = await backupDatabase(platform.db, platform.files, platform.clock);
      showToast('Backup saved', { body: baseName(path), action: { label: 'Show in folder', run: () => void platform.files.reveal(path).catch(() => {}) } });
    } catch (failure) {
      showToast('Backup failed', { kind: 'error', body: failureText(failure) });
    } finally {
      setBusy('');
    }
  };

  const exportAll = async () => {
    const pick = platform.pickExportFolder ?? platform.pickFolder;
    const chosen = await pick('Choose where to save your data');
    if (!chosen) return;
    setBusy('export');
    try {
      const paths = await exportAllData(platform.db, platform.files, joinPath(chosen, `Tolvar export ${platform.clock.today()}`));
      const first = paths[0];
      showToast(`Saved ${paths.length} files`, {
        body: chosen,
        ...(first !== undefined && { action: { label: 'Show in folder', run: () => void platform.files.reveal(first).catch(() => {}) } }),
      });
    } catch (failure) {
      showToast('Export failed', { kind: 'error', body: failureText(failure) });
    } finally {
      setBusy('');
    }
  };

  return (
    <div class="settings-cards">
      <h2 id="data">Your data</h2>
      <SyncCard />
      <div class="card pref">
        <div class="txt">
          <b>Data file</b>
          <p class="data-path">{platform.dbPath}</p>
        </div>
        {hosted && (
          <Button size="sm" icon="folder" onClick={() => void platform.files.reveal(platform.dbPath).catch(() => {})}>
            Show in folder
          </Button>
        )}
      </div>
      <div class="card pref col">
        <div class="pref backup-head">
          <div class="txt">
            <b>Backups</b>
            <p>
              Tolvar keeps a copy of your data each day in {backupsFolder(platform.files)}, and keeps the last 10. Restore one to put your data back
              as it was then.
            </p>
          </div>
          <Button size="sm" disabled={busy === 'backup'} onClick={() => void backUp()}>
            Back up now
          </Button>
        </div>
        <RestoreBackupCard />
      </div>
      <BackupPlaceCard />
      {!member && <ExportCard busy={busy === 'export'} run={() => void exportAll()} />}
      <CsvImportCard />
      <div class="card pref">
        <div class="txt">
          <b>Import from Harvest again</b>
          <p>Brings in anything new since your last import. Nothing gets duplicated, and your changes here are kept.</p>
        </div>
        <Button size="sm" onClick={() => void navigate('welcome', { again: true })}>
          Import from Harvest again
        </Button>
      </div>
    </div>
  );
}

/** Not for a team member: the data set holds the admins' invoices, rates and everyone's hours. */
function ExportCard({ busy, run }: { busy: boolean; run: () => void }) {
  return (
    <div class="card pref">
      <div class="txt">
        <b>Export all data</b>
        <p>Every client, project, hour, expense and invoice as CSV and JSON files. Your data is always yours to take.</p>
      </div>
      <Button size="sm" icon="down" disabled={busy} onClick={run}>
        Export all data
      </Button>
    </div>
  );
}

// Which version runs, a look for a newer one, the daily look-up switch and a
// prepared bug report. The update bar and the mail link belong to the shell.

import { useState } from 'preact/hooks';
import { showToast, useData, usePlatform } from '../../app/context';
import { Button, Switch } from '../../kit/components';
import { getSetting, setSetting } from '../../lib/settings';
import { appVersion, makerLine, storeBuild } from '../../lib/config';
import { bugReportMailto, checkForUpdate } from '../../frame/update';

export function AboutSection() {
  const platform = usePlatform();
  const canUpdate = !storeBuild && platform.kind === 'hosted';
  const { data, reload } = useData(async (p) => ({ updateCheck: (await getSetting<unknown>(p.db, 'updateCheck', true)) !== false }));
  const [checking, setChecking] = useState(false);

  const check = async () => {
    setChecking(true);
    // A failed look-up counts as nothing newer; a found one shows in the update bar.
    const found = await checkForUpdate(platform, true).catch(() => null);
    setChecking(false);
    if (!found) showToast("You're up to date", { body: `Tolvar ${appVersion} is the latest version.` });
  };

  const report = () => {
    const agent = typeof navigator === 'undefined' ? '' : navigator.userAgent;
    platform.openUrl(bugReportMailto(appVersion, agent)).catch(() => {});
  };

  return (
    <div class="settings-cards">
      <h2>About Tolvar</h2>
      <div class="card pref">
        <div class="txt">
          <b>Version {appVersion}</b>
          <p>{storeBuild ? 'The Microsoft Store keeps Tolvar up to date.' : makerLine}</p>
        </div>
        {canUpdate && (
          <Button size="sm" disabled={checking} onClick={() => void check()}>
            {checking ? 'Checking…' : 'Check for updates'}
          </Button>
        )}
      </div>
      {canUpdate && data && (
        <div class="card pref">
          <div class="txt">
            <b>Tell me about new versions</b>
            <p>
              Tolvar looks for a new version once a day and shows a bar at the top when there is one. Only the version number is read; nothing
              about you is sent.
            </p>
          </div>
          <Switch
            on={data.updateCheck}
            label="Tell me about new versions"
            onChange={(on) => {
              // Stored directly: a per-computer switch, no notice and no data-version bump.
              setSetting(platform.db, 'updateCheck', on).then(reload, () => {});
            }}
          />
        </div>
      )}
      <div class="card pref">
        <div class="txt">
          <b>Report a bug</b>
          <p>Opens an email to support in your mail app, with your Tolvar version filled in. Nothing is sent until you press Send.</p>
        </div>
        <Button size="sm" icon="send" onClick={report}>
          Report a bug
        </Button>
      </div>
    </div>
  );
}

const comingLater: readonly (readonly [string, string])[] = [
  ['Team', 'A shared workspace for teammates, with timesheet approval.'],
  ['Phone apps', 'Track time and snap receipts on iPhone and Android, synced with your PC.'],
  ['Browser extension', 'A timer button inside tools like Asana, Jira, Trello and GitHub.'],
  ['Live connections', 'QuickBooks, Xero and Stripe connected directly, so invoices and payments sync on their own.'],
];

export function ComingLater() {
  return (
    <div class="settings-cards">
      <h2>Coming later</h2>
      {comingLater.map(([title, text]) => (
        <div class="card pref" key={title}>
          <div class="txt">
            <b>{title}</b>
            <p>{text}</p>
          </div>
          <span class="pill planned">Planned</span>
        </div>
      ))}
    </div>
  );
}

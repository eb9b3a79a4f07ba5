// The bar above the current page that names a newer version.

import { Button, IconButton } from '../kit/components';
import { LogoMark } from '../kit/icons';
import { setSetting } from '../lib/settings';
import type { Platform } from '../platform/types';
import { failureText, showToast, usePlatform } from '../app/context';
import { appVersion, downloadPageUrl } from '../lib/config';
import { availableUpdate, checkForUpdate } from '../frame/update';

export const firstCheckMs = 8_000;
export const dailyCheckMs = 86_400_000;

// The check timers start once in the page's life, however often the bar mounts.
let checksStarted = false;

function startChecks(platform: Platform): void {
  checksStarted = true;
  if (platform.kind === 'browser' && typeof location !== 'undefined') {
    // A preview of the bar for development: ?preview-update=1.2.3
    const preview = new URLSearchParams(location.search).get('preview-update');
    if (preview !== null) availableUpdate.value = { version: preview, notes: 'Faster reports and a few fixes.' };
  }
  const check = () => void checkForUpdate(platform).catch(() => {});
  setTimeout(check, firstCheckMs);
  setInterval(check, dailyCheckMs);
}

function dismiss(platform: Platform, version: string): void {
  availableUpdate.value = null;
  setSetting(platform.db, 'updateDismissed', version).then(
    () => platform.afterChange?.(),
    () => {},
  );
}

export function UpdateBar() {
  const platform = usePlatform();
  if (!checksStarted) startChecks(platform);
  const info = availableUpdate.value;
  if (!info) return null;
  return (
    <div class="update-bar card" role="status">
      <LogoMark class="logo" />
      <div class="grow">
        <b>Tolvar {info.version} is ready</b>
        <p>
          {info.notes || 'A new version is available.'}
          {` You have ${appVersion}. Your data stays as it is.`}
        </p>
      </div>
      <Button variant="primary" size="sm" icon="down" onClick={() => void platform.openUrl(downloadPageUrl).catch((e: unknown) => showToast(failureText(e), { kind: 'error' }))}>
        Download
      </Button>
      <IconButton icon="x" label="Not now" onClick={() => dismiss(platform, info.version)} />
    </div>
  );
}

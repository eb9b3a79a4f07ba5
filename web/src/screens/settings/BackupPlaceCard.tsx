// The card of the backup drive or folder: choosing, changing and leaving the
// place, copying now, and whether the last copy reached it.

import { dayStart } from '../../app/clock';
import { failureText, showToast, usePlatform } from '../../app/context';
import { Button } from '../../kit/components';
import { Icon } from '../../kit/icons';
import { MoreMenu } from '../../kit/overlays';
import type { Platform } from '../../platform/types';
import { backupPlaceState, type BackupPlaceState, copying, copyToBackupPlace, placeTimeText, setBackupPlace } from '../../settings';
import { placeFullMessage } from '../../backups/copies';

export const pickPlaceTitle = 'Choose a USB drive, a folder or a network drive for your backup';

/** Asks for a place and copies there at once, telling how the first copy went. */
export async function pickBackupPlace(platform: Platform): Promise<void> {
  const place = platform.backupPlace;
  if (!place) return;
  let folder: string | null;
  try {
    folder = await place.pick(pickPlaceTitle);
  } catch (failure) {
    showToast("That folder can't be used", { kind: 'error', body: failureText(failure) });
    return;
  }
  if (folder === null) return;
  await setBackupPlace(platform, folder);
  const state = backupPlaceState.value;
  if (state.waiting) showToast("The first copy couldn't be made", { kind: 'error', body: state.error });
  else showToast('Backup copy saved', { body: folder });
}

export async function stopBackupPlace(platform: Platform): Promise<void> {
  try {
    await platform.backupPlace?.forget();
  } catch (failure) {
    showToast(failureText(failure), { kind: 'error' });
    return;
  }
  await setBackupPlace(platform, null);
  showToast('Tolvar stopped copying there', { body: 'The copies already there are kept.' });
}

/** The status line's text for a place; empty without one. */
export function placeStatusText(state: BackupPlaceState, now: number): string {
  if (state.folder === null) return '';
  if (state.waiting) {
    const last = state.lastAt === null ? '' : ` Last copy: ${placeTimeText(state.lastAt, now)}.`;
    if (state.error === placeFullMessage) return `${placeFullMessage}${last}`;
    return `The drive or folder can't be reached. Tolvar copies there as soon as it is back.${last}`;
  }
  return state.lastAt === null ? 'Copying…' : `Last copy at ${placeTimeText(state.lastAt, now)}.`;
}

export function BackupPlaceCard() {
  const platform = usePlatform();
  if (!platform.backupPlace) return null;
  const state = backupPlaceState.value;
  const busy = copying.value;
  const { folder } = state;
  // The status names the day only when it is not today, so it follows the day, not the second.
  const status = placeStatusText(state, dayStart.value);

  return (
    <div class="card pref col sync-card">
      <div class="sync-head">
        <div class="txt">
          <b>Backup drive or folder</b>
          <p class="muted">
            {folder !== null
              ? 'Tolvar copies your data here by itself a few minutes after each change, with receipts and attachments. It keeps the copies from the last day, then one a day for 30 days. Anyone with the drive can open them.'
              : 'Tolvar can also copy your data, with receipts and attachments, to a USB drive, another folder, a network drive or a NAS. It does this by itself a few minutes after each change.'}
          </p>
        </div>
        {folder === null ? (
          <Button size="sm" icon="folder" onClick={() => void pickBackupPlace(platform)}>
            Choose a drive or folder…
          </Button>
        ) : (
          <>
            <Button size="sm" icon="sync" disabled={busy} onClick={() => void copyToBackupPlace(platform)}>
              {busy ? 'Copying…' : 'Copy now'}
            </Button>
            <MoreMenu
              label=""
              name="More for the backup drive"
              items={[
                {
                  label: 'Show the folder',
                  icon: 'folder',
                  hidden: state.waiting,
                  run: () => void platform.files.reveal(folder).catch((failure: unknown) => showToast(failureText(failure), { kind: 'error' })),
                },
                { label: 'Change drive or folder…', icon: 'folder', run: () => void pickBackupPlace(platform) },
                { label: 'Stop copying there', icon: 'x', run: () => void stopBackupPlace(platform) },
              ]}
            />
          </>
        )}
      </div>
      {folder !== null && (
        <>
          <div role="status" class={`sync-state ${state.waiting ? 'warn' : 'ok'}`}>
            <Icon name={state.waiting ? 'bell' : 'check'} size={14} />
            <span>{status}</span>
          </div>
          <div class="sync-path">{folder}</div>
        </>
      )}
    </div>
  );
}

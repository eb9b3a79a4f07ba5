// The line a PC shows while it brings in a sync folder's data for the first time.

import { firstSyncShare } from '../../app/context';
import { firstSyncText } from './cardText';

/** How far a first sync has read the folder, while it runs. */
export function FirstSyncProgress({ team }: { team: boolean }) {
  const share = firstSyncShare.value;
  if (share === null) return null;
  return (
    <p class="muted" role="status">
      {firstSyncText(share, team)}
    </p>
  );
}

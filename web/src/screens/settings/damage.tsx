// A damaged database file: telling it apart from other start failures, and
// putting the damaged-database screen in place of the page, at start or when
// the check after the first frame finds damage.

import { render } from 'preact';
import type { DatabaseRepair } from '../../platform/types';

/** What the host answers once it has found damage and stopped writing. */
export const damagedWriteText = 'Tolvar found damage in its database file, so it stopped saving changes to it.';

/** What the host answers for an emptied file where Tolvar's backups or settings are kept. */
export const emptiedText = "Tolvar's database file is empty, though this PC has kept Tolvar's backups or settings.";

// SQLite's own words for a file it cannot read as a database, and the host's.
const damageTexts = ['file is not a database', 'database disk image is malformed', damagedWriteText, emptiedText];

/** Whether a failure says the database file is damaged (as opposed to a fault of the program). */
export function isDamageFailure(failure: unknown): boolean {
  const text = failure instanceof Error ? failure.message : typeof failure === 'string' ? failure : '';
  return damageTexts.some((known) => text.includes(known));
}

/**
 * Replaces the page with the damaged-database screen. `repair` is the open
 * platform's, or made from the bridge when the start failed before it; answers
 * false (showing nothing) when there is no host to repair through. `failure`,
 * the start's, tells an emptied file from a damaged one.
 */
export async function showDamageScreen(root: HTMLElement, repair: DatabaseRepair | null, failure?: unknown): Promise<boolean> {
  if (!repair) return false;
  const { DamagedDatabaseScreen } = await import('./DamagedDatabaseScreen');
  try {
    render(null, root);
  } catch {
    // A half-drawn tree is replaced all the same.
  }
  root.replaceChildren();
  const text = failure instanceof Error ? failure.message : typeof failure === 'string' ? failure : '';
  render(<DamagedDatabaseScreen repair={repair} reload={() => window.location.reload()} emptied={text.includes(emptiedText)} />, root);
  return true;
}

/**
 * Once per start, after the first frame: the host's quick check of the open
 * database (on its worker pool, without holding the page's statements up).
 * Damage found shows the screen; a check that cannot run changes nothing.
 */
export async function watchForDamage(root: HTMLElement, repair: DatabaseRepair): Promise<void> {
  const checked = await repair.check().catch(() => null);
  if (checked && !checked.ok) await showDamageScreen(root, repair);
}

import { applyPrefs, savePrefs, type Prefs } from '../lib/settings';
import type { Platform } from '../platform/types';
import { bumpDataVersion } from './context';

/**
 * Saves and installs a preference change, then bumps the data version so that
 * every visible page redraws in the new formats.
 */
export async function updatePrefs(platform: Pick<Platform, 'db'> & Partial<Pick<Platform, 'locale'>>, patch: Partial<Prefs>): Promise<void> {
  await savePrefs(platform.db, patch);
  await applyPrefs(platform);
  bumpDataVersion();
}

// The welcome page's choice of the folder another PC syncs through. The check
// of the folder brings the sync code with it, so it is fetched only once the
// user has picked one.

import { useState } from 'preact/hooks';
import { failureText, usePlatform } from '../../app/context';

export const otherPcPickTitle = 'Choose the folder you picked on your other PC';
export const noSyncFolderText =
  'There is no Tolvar sync folder there. Choose the folder you picked on your other PC, and check that your cloud app has finished downloading it.';

/** The folder another PC syncs through, for the welcome page. */
export function useOtherPcFolder(): { folder: string | null; error: string | null; pick: () => Promise<void>; clear: () => void } {
  const platform = usePlatform();
  const [folder, setFolder] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const pick = async () => {
    setError(null);
    try {
      const store = platform.syncStore;
      if (!store) return;
      const chosen = await store.pickFolder(otherPcPickTitle);
      if (chosen === null) return;
      const [{ checkSyncFolder }, { syncContext }] = await Promise.all([import('../../sync/setup'), import('../../sync/context')]);
      if ((await checkSyncFolder(syncContext(platform), chosen)) === 'empty') setError(noSyncFolderText);
      else setFolder(chosen);
    } catch (failure) {
      setError(failureText(failure));
    }
  };
  return { folder, error, pick, clear: () => setFolder(null) };
}

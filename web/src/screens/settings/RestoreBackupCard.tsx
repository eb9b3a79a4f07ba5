// "Restore a backup…": the list of backups of this PC and at the backup place,
// and the restore of one of them. On the welcome page's first screen it
// offers this PC's Backups folder at once when it holds copies, and the copies
// of a drive or folder the user picks there.

import { useState } from 'preact/hooks';
import { failureText, showToast, usePlatform } from '../../app/context';
import { Button } from '../../kit/components';
import { Dialog } from '../../kit/overlays';
import type { RestoreEntry } from '../../settings';

// The restore code brings sync's with it; the card fetches it when the user opens the list.
const restoreCode = () => import('../../settings/restore');

interface Listed {
  entries: RestoreEntry[];
  folder: string | null;
}

function BackupGroup({ title, entries, busy, onRestore }: { title: string | null; entries: RestoreEntry[]; busy: boolean; onRestore: (entry: RestoreEntry) => void }) {
  if (entries.length === 0) return null;
  return (
    <>
      {title !== null && <h3 class="backup-group">{title}</h3>}
      <div class="backup-list">
        {entries.map((entry) => (
          <div class="backup-row" key={`${entry.from ?? ''}/${entry.name}`}>
            <span class="grow">{entry.label}</span>
            <Button size="sm" disabled={busy} onClick={() => onRestore(entry)}>
              Restore
            </Button>
          </div>
        ))}
      </div>
    </>
  );
}

export function RestoreBackupCard({ firstScreen = false }: { firstScreen?: boolean }) {
  const platform = usePlatform();
  const [listed, setListed] = useState<Listed | null>(null);
  // What the restore is doing: null while nothing runs, "" while its question waits.
  const [step, setStep] = useState<string | null>(null);
  const busy = step !== null;
  if (!platform.restoreBackup || (firstScreen && !platform.backupPlace)) return null;

  const open = async (pick = false) => {
    try {
      const answer = await (await restoreCode()).listRestoreEntries(platform, firstScreen, { pick });
      if (answer) setListed(answer);
    } catch (failure) {
      showToast(failureText(failure), { kind: 'error' });
    }
  };
  const close = () => {
    setListed(null);
    void restoreCode().then((code) => code.closeRestoreList(platform, firstScreen), () => {});
  };
  const restore = (entry: RestoreEntry) => {
    if (busy) return;
    // Shown at once: the restore's code and the backup's reading take a moment before the question.
    setStep('Reading the backup…');
    void restoreCode().then(
      (code) => code.askAndRestore(platform, entry, () => window.location.reload(), setStep),
      (failure: unknown) => {
        setStep(null);
        showToast(failureText(failure), { kind: 'error' });
      },
    );
  };

  const local = listed?.entries.filter((entry) => entry.from === undefined) ?? [];
  const placed = listed?.entries.filter((entry) => entry.from !== undefined) ?? [];
  const titled = placed.length > 0;

  return (
    <>
      {firstScreen ? (
        <button type="button" class="link" onClick={() => void open()}>
          Restore a backup
        </button>
      ) : (
        <Button size="sm" onClick={() => void open()}>
          Restore a backup…
        </Button>
      )}
      {listed && (
        <Dialog
          title="Restore a backup"
          onClose={close}
          footer={
            <>
              {firstScreen && listed.folder === null && (
                <Button disabled={busy} onClick={() => void open(true)}>
                  Choose a drive or folder…
                </Button>
              )}
              <Button onClick={close}>Close</Button>
            </>
          }
        >
          {step ? (
            <p class="backup-progress" role="status">
              {step}
            </p>
          ) : listed.entries.length > 0 ? (
            <>
              <p>Pick the moment to go back to. Newest first.</p>
              <BackupGroup title={titled && !firstScreen ? 'On this PC' : null} entries={local} busy={busy} onRestore={restore} />
              <BackupGroup title={titled ? `On ${listed.folder ?? ''}` : null} entries={placed} busy={busy} onRestore={restore} />
            </>
          ) : (
            <p>
              {firstScreen
                ? 'There are no Tolvar backups in that folder. Choose the folder that holds "Tolvar Backup", or that folder itself.'
                : 'There are no backups yet. Tolvar makes one each day you use it.'}
            </p>
          )}
        </Dialog>
      )}
    </>
  );
}

// The screen in place of the page when the database file is damaged: what
// happened, where the damaged file is, the newest backups that would restore
// and, when there are none, an empty database once the user has confirmed.

import { useEffect, useState } from 'preact/hooks';
import { failureText } from '../../app/context';
import { Button } from '../../kit/components';
import type { DatabaseRepair } from '../../platform/types';
import { damagedFolder, findGoodBackups, restoreGoodBackup, sizeText, type GoodBackup } from '../../settings';

type Stage =
  | { at: 'checking'; checked: number; total: number }
  | { at: 'choose'; backups: GoodBackup[] }
  | { at: 'confirm-empty' }
  | { at: 'working'; what: string };

export function DamagedDatabaseScreen({ repair, reload, emptied = false }: { repair: DatabaseRepair; reload: () => void; emptied?: boolean }) {
  const [stage, setStage] = useState<Stage>({ at: 'checking', checked: 0, total: 0 });
  const [picked, setPicked] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [found, setFound] = useState<GoodBackup[]>([]);
  const folder = damagedFolder(repair);

  useEffect(() => {
    let live = true;
    void findGoodBackups(repair, (checked, total) => live && setStage({ at: 'checking', checked, total }))
      .catch(() => [] as GoodBackup[])
      .then((backups) => {
        if (!live) return;
        setFound(backups);
        setStage({ at: 'choose', backups });
      });
    return () => {
      live = false;
    };
  }, [repair]);

  const act = async (what: string, work: () => Promise<unknown>) => {
    setError(null);
    setStage({ at: 'working', what });
    try {
      await work();
      reload();
    } catch (failure) {
      setError(failureText(failure));
      setStage({ at: 'choose', backups: found });
    }
  };

  return (
    <main class="damaged-screen" aria-labelledby="damaged-title">
      <div class="card damaged-card">
        <h1 id="damaged-title">{emptied ? "Tolvar's database file is empty" : "Tolvar's database file is damaged"}</h1>
        {emptied ? (
          <p>
            The file that holds your time, clients and invoices is empty: none of it can be read. This happens when a disk
            fails, a copy is cut short, or another program empties the file. Tolvar doesn't write into it, so nothing more
            is lost.
          </p>
        ) : (
          <p>
            Part of the file that holds your time, clients and invoices can't be read any more. This happens when a disk
            fails, a copy is cut short, or another program changes the file. Tolvar doesn't write into it, so nothing more
            is lost.
          </p>
        )}
        <p>
          The damaged file is kept, as it is, in <span class="damaged-path">{folder}</span>.
        </p>
        {stage.at === 'checking' && (
          <p role="status">
            {stage.total === 0 ? 'Looking for your backups…' : `Checking your backups (${stage.checked} of ${stage.total})…`}
          </p>
        )}
        {stage.at === 'working' && <p role="status">{stage.what}</p>}
        {stage.at === 'choose' && stage.backups.length > 0 && (
          <>
            <h2>Restore a backup</h2>
            <p>These backups are whole. Pick one; your data goes back to how it was then.</p>
            <div class="backup-list" role="radiogroup" aria-label="Backups">
              {stage.backups.map((backup, i) => (
                <label class="backup-row" key={`${backup.folder}/${backup.name}`}>
                  <input type="radio" name="backup" checked={picked === i} onChange={() => setPicked(i)} />
                  <span class="grow">{backup.label}</span>
                  <span class="muted">{sizeText(backup.size)}</span>
                </label>
              ))}
            </div>
            <div class="damaged-actions">
              <Button
                variant="primary"
                onClick={() => void act('Restoring the backup…', () => restoreGoodBackup(repair, stage.backups[picked]!))}
              >
                Restore this backup
              </Button>
            </div>
          </>
        )}
        {stage.at === 'choose' && stage.backups.length === 0 && (
          <>
            <h2>No backup to restore</h2>
            <p>
              Tolvar found no backup that is whole, on this PC or on a backup drive. If you have a copy of your data
              elsewhere, keep the damaged file and ask for help before you go on.
            </p>
            <div class="damaged-actions">
              <Button onClick={() => setStage({ at: 'confirm-empty' })}>Start with an empty database</Button>
            </div>
          </>
        )}
        {stage.at === 'confirm-empty' && (
          <div class="banner warn damaged-confirm" role="alertdialog" aria-labelledby="damaged-confirm-title">
            <div>
              <h2 id="damaged-confirm-title">Start with an empty database?</h2>
              <p>
                Tolvar starts again with no time, clients or invoices. The damaged file stays where it is, in{' '}
                <span class="damaged-path">{folder}</span>, renamed to show it is damaged; nothing in it is deleted.
              </p>
              <div class="damaged-actions">
                <Button variant="danger" onClick={() => void act('Starting an empty database…', () => repair.startEmpty())}>
                  Start empty
                </Button>
                <Button onClick={() => setStage({ at: 'choose', backups: found })}>Cancel</Button>
              </div>
            </div>
          </div>
        )}
        {error !== null && (
          <p class="damaged-error" role="alert">
            {error}
          </p>
        )}
      </div>
    </main>
  );
}

// The screens of sync between the user's PCs: the settings card, the recovery
// key to keep when a vault is made or its key replaced, connecting a further
// PC with the key, and the key panel of the sign-in and team screens. Every
// change goes through the sync task queue; the run, the refresh and the toast
// that follow wait until the task has ended, so none of them queues behind
// itself.

import { useEffect, useRef, useState } from 'preact/hooks';
import { ask, bumpDataVersion, runAction, showToast, syncRunning, syncStatus, teamState, useData, usePlatform } from '../../app/context';
import { Button, FormError, FormField } from '../../kit/components';
import { Icon } from '../../kit/icons';
import { MoreMenu, useAutoFocus } from '../../kit/overlays';
import type { Platform } from '../../platform/types';
import {
  blockFileTail,
  clockTime,
  confirmFileTail,
  describeLocalData,
  lastFourMatch,
  openSyncNote,
  recoveryFileName,
  recoveryFileText,
  statusLine,
} from './cardText';
import { FirstSyncProgress } from './FirstSyncProgress';
import { changeSyncFolder, checkRecoveryKey, checkSyncFolder, connectWithRecoveryKey, countLocalData, dismissSyncNote, errorText, listSyncNotes, type PreparedKey, prepareSyncSetup, queueSyncTask, replaceRecoveryKey, stopSyncing, syncContext, syncNow, SyncProblem } from '../../sync';

export const finishSetupLabel = 'Finish setup';
export const useKeyLabel = 'Use this key';
export const syncPickTitle = 'Choose your OneDrive, Dropbox or Google Drive folder';
export const mismatchText = "Those characters don't match the end of the key. Check the copy you saved.";
export const notThereText =
  'Your Tolvar sync files aren\'t in that folder. Choose the folder that has "Tolvar Sync" in it, or stop syncing and set it up again.';
export const keyNotSavedText = "The key couldn't be saved.";

async function copyKey(recovery: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(recovery);
    showToast('Recovery key copied');
  } catch {
    showToast("The key couldn't be copied. Select it and press Ctrl+C.", { kind: 'error' });
  }
}

/** Saves the key file; a cancelled dialog says nothing. */
async function saveKeyFile(platform: Platform, text: string, failed: (failure: unknown) => string): Promise<void> {
  try {
    const path = await platform.saveAs(recoveryFileName, text);
    if (path !== null) showToast('Recovery key saved', { body: path });
  } catch (failure) {
    showToast(failed(failure), { kind: 'error' });
  }
}

/** A field for typing a key or part of it: no autocomplete, no spell check. */
function KeyField(props: { label: string; hint: string; class: string; value: string; onInput: (text: string) => void }) {
  return (
    <FormField label={props.label} hint={props.hint}>
      <input class={props.class} autocomplete="off" spellcheck={false} value={props.value} onInput={(e) => props.onInput(e.currentTarget.value)} />
    </FormField>
  );
}

/** A run that ended with sync on and no problem. */
const syncIsWorking = () => syncStatus.value.on && syncStatus.value.problem === null;

export interface RecoveryKeyConfirmProps {
  made: PreparedKey<unknown>;
  confirm: string;
  onDone: () => void;
  onCancel: () => void;
}

/** Shows a new recovery key and makes it take effect once its end is typed back. */
export function RecoveryKeyConfirm({ made, confirm, onDone, onCancel }: RecoveryKeyConfirmProps) {
  const platform = usePlatform();
  const [typed, setTyped] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  // Once the set-up has saved the record, running `finish` again would find this PC's own vault.
  const recordSaved = useRef(false);
  const first = confirm === finishSetupLabel;

  const submit = async (e: Event) => {
    e.preventDefault();
    if (saving) return;
    if (!lastFourMatch(made.recovery, typed)) {
      setError(mismatchText);
      return;
    }
    setError(null);
    setSaving(true);
    let failure: unknown = null;
    if (!recordSaved.current) {
      try {
        await queueSyncTask(() => made.finish());
        onDone();
        return;
      } catch (caught) {
        failure = caught;
      }
      if (first) recordSaved.current = (await platform.syncStore?.load().catch(() => null)) != null;
    }
    await syncNow(platform);
    // A failed run reports sync as on too, so only a run without a problem completes the set-up.
    if (first && syncIsWorking()) {
      onDone();
      return;
    }
    setError(failure !== null ? errorText(failure) : errorText(syncStatus.value.text));
    setSaving(false);
  };

  return (
    <form class="sync-form" onSubmit={(e) => void submit(e)}>
      <p>
        This is your recovery key. You need it to connect another PC, or to get your data back if this PC is lost. Tolvar can't show it again or
        reset it.
      </p>
      <output class="sync-key" aria-label="Recovery key">
        {made.recovery}
      </output>
      <div class="row">
        <Button size="sm" icon="copy" onClick={() => void copyKey(made.recovery)}>
          Copy
        </Button>
        <Button
          size="sm"
          icon="down"
          onClick={() => void saveKeyFile(platform, recoveryFileText(made.recovery, confirmFileTail), errorText)}
        >
          Save as a file
        </Button>
      </div>
      <p class="muted">Keep it in a password manager or on paper, not in the sync folder.</p>
      <KeyField
        label="Last 4 characters of the key"
        hint="Type them from the copy you saved."
        class="sync-typed sync-last"
        value={typed}
        onInput={(text) => {
          setTyped(text);
          setError(null);
        }}
      />
      <FormError error={error} />
      <div class="row">
        <Button variant="primary" type="submit" disabled={saving || typed.trim() === ''}>
          {saving ? 'Saving…' : confirm}
        </Button>
        <Button disabled={saving} onClick={onCancel}>
          Cancel
        </Button>
      </div>
    </form>
  );
}

export interface ConnectThisPcProps {
  folder: string;
  onDone: () => void;
  onCancel: () => void;
  quiet?: boolean;
}

/** Connects this PC to the vault in a folder with the recovery key typed in. */
export function ConnectThisPc({ folder, onDone, onCancel, quiet = false }: ConnectThisPcProps) {
  const platform = usePlatform();
  const [typed, setTyped] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [waiting, setWaiting] = useState(false);
  const [busy, setBusy] = useState(false);
  const ref = useAutoFocus<HTMLFormElement>();

  const connect = async (withoutTheRest: boolean) => {
    if (busy) return;
    setError(null);
    setWaiting(false);
    setBusy(true);
    try {
      const context = syncContext(platform);
      // A key that does not fit is refused before anything is asked or changed.
      await checkRecoveryKey(context, folder, typed);
      if ((await checkSyncFolder(context, folder)) !== 'same') {
        const phrase = describeLocalData(await countLocalData(platform.db));
        if (phrase !== '') {
          const yes = await ask({
            title: 'Replace the data on this PC?',
            body: `This PC has ${phrase}. The data in the sync folder takes their place. Tolvar first saves a backup of what is here now.`,
            confirm: 'Replace data',
            danger: true,
          });
          if (yes !== true) {
            setBusy(false);
            return;
          }
        }
      }
      await queueSyncTask(() => connectWithRecoveryKey(context, folder, typed, withoutTheRest));
      await syncNow(platform);
      bumpDataVersion();
      showToast('This PC is connected');
      onDone();
    } catch (failure) {
      setError(errorText(failure));
      setWaiting(failure instanceof SyncProblem && failure.kind === 'waiting');
      setBusy(false);
    }
  };

  const blank = typed.trim() === '';
  return (
    <form
      class="sync-form"
      ref={ref}
      onSubmit={(e) => {
        e.preventDefault();
        void connect(false);
      }}
    >
      {!quiet && <p>Tolvar on another PC already syncs through this folder. Type the recovery key you saved when you set it up.</p>}
      <KeyField
        label="Recovery key"
        hint="7 groups of 4 characters. On a connected PC you can make a new one in Settings, Your data."
        class="sync-typed long"
        value={typed}
        onInput={(text) => {
          setTyped(text);
          setError(null);
        }}
      />
      <FormError error={error} />
      {busy && <FirstSyncProgress team={false} />}
      {waiting && (
        <p class="muted">
          If the rest will never arrive, for example because a PC was lost before it finished syncing, you can connect without it.
        </p>
      )}
      <div class="row">
        <Button variant="primary" type="submit" disabled={busy || blank}>
          {busy ? 'Connecting…' : 'Connect this PC'}
        </Button>
        {waiting && (
          <Button disabled={busy || blank} onClick={() => void connect(true)}>
            Connect without the rest
          </Button>
        )}
        <Button disabled={busy} onClick={onCancel}>
          Cancel
        </Button>
      </div>
    </form>
  );
}

export interface RecoveryKeyBlockProps {
  recovery: string;
  busy: boolean;
  error: string | null;
  working: string;
  foot?: string;
  onContinue: () => void;
}

/** The recovery key to keep, with copy, save and print, before going on. */
export function RecoveryKeyBlock({ recovery, busy, error, working, foot, onContinue }: RecoveryKeyBlockProps) {
  const platform = usePlatform();
  const [kept, setKept] = useState(false);
  const print = () => {
    document.body.classList.add('printing-key');
    try {
      window.print();
    } finally {
      document.body.classList.remove('printing-key');
    }
  };
  // A host refusal comes as plain text, which carries no message of its own.
  const saveFailed = (failure: unknown) => (failure instanceof Error && failure.message !== '' ? failure.message : keyNotSavedText);
  return (
    <div class="sync-form">
      <output class="sync-key recovery-print" aria-label="Recovery key">
        {recovery}
      </output>
      <div class="row">
        <Button size="sm" icon="copy" onClick={() => void copyKey(recovery)}>
          Copy
        </Button>
        <Button size="sm" icon="down" onClick={() => void saveKeyFile(platform, recoveryFileText(recovery, blockFileTail), saveFailed)}>
          Save as file
        </Button>
        <Button size="sm" icon="print" onClick={print}>
          Print
        </Button>
      </div>
      <label class="check">
        <input type="checkbox" checked={kept} onChange={(e) => setKept(e.currentTarget.checked)} />
        I've saved it somewhere safe, away from this PC
      </label>
      <FormError error={error} />
      <div class="row">
        <Button variant="primary" disabled={busy || !kept} onClick={onContinue}>
          {busy ? working : 'Continue'}
        </Button>
      </div>
      {foot && <p class="muted">{foot}</p>}
    </div>
  );
}

function TeamSyncCard() {
  const platform = usePlatform();
  const status = syncStatus.value;
  const text =
    status.problem !== null
      ? status.text
      : status.lastAt !== null
        ? `Up to date. Last synced at ${clockTime(status.lastAt, platform.locale)}.`
        : 'Syncing…';
  return (
    <div class="card pref col sync-card">
      <div class="sync-head">
        <div class="txt">
          <b>Sync with your team</b>
          <p class="muted">
            Your team's data is the same on every team member's PC. It's locked on each PC before it goes to Tolvar's server, which can't read it.
          </p>
        </div>
        <Button size="sm" icon="sync" disabled={syncRunning.value} onClick={() => void syncNow(platform)}>
          Sync now
        </Button>
      </div>
      <div class={`sync-state ${status.problem !== null ? 'warn' : 'ok'}`} role="status">
        <Icon name={status.problem !== null ? 'bell' : 'check'} />
        <span>{text}</span>
      </div>
      <FirstSyncProgress team />
    </div>
  );
}

interface Confirming {
  made: PreparedKey<unknown>;
  first: boolean;
}

/** The settings card of sync between the user's PCs, or of the team's sync. */
export function SyncCard() {
  const platform = usePlatform();
  useEffect(() => {
    void syncNow(platform);
  }, [platform]);
  if (teamState.value?.kind === 'on') return <TeamSyncCard />;
  if (!platform.syncStore) return null;
  return <PersonalSyncCard />;
}

function PersonalSyncCard() {
  const platform = usePlatform();
  const { data, reload } = useData(async (p) => ({
    notes: await listSyncNotes(p.db),
    folder: (await p.syncStore!.load().catch(() => null))?.folder ?? null,
  }));
  const [confirming, setConfirming] = useState<Confirming | null>(null);
  const [connectTo, setConnectTo] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  if (!data) return null;

  const status = syncStatus.value;
  const store = platform.syncStore!;

  const refresh = async () => {
    setConfirming(null);
    setConnectTo(null);
    await syncNow(platform);
    reload();
  };

  const choose = async () => {
    setError(null);
    try {
      const folder = await store.pickFolder(syncPickTitle);
      if (folder === null) return;
      const context = syncContext(platform);
      const answer = await checkSyncFolder(context, folder);
      if (answer === 'join' || (answer === 'same' && status.problem === 'key')) setConnectTo(folder);
      else if (answer === 'same') {
        await queueSyncTask(() => changeSyncFolder(context, folder));
        await refresh();
      } else if (status.on) setError(notThereText);
      else setConfirming({ made: await prepareSyncSetup(context, folder), first: true });
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const newKey = async () => {
    setError(null);
    try {
      setConfirming({ made: await replaceRecoveryKey(syncContext(platform)), first: false });
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const stop = async () => {
    setError(null);
    const yes = await ask({
      title: 'Stop syncing on this PC?',
      body: 'Your data stays on this PC, and your other PCs keep syncing with each other. To connect this PC again you need the recovery key.',
      confirm: 'Stop syncing',
      danger: true,
    });
    if (yes !== true) return;
    try {
      await queueSyncTask(() => stopSyncing(syncContext(platform)));
    } catch (failure) {
      setError(errorText(failure));
      return;
    }
    await refresh();
    showToast('This PC stopped syncing');
  };

  const reveal = async (folder: string) => {
    setError(null);
    try {
      await platform.files.reveal(folder);
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const keyDone = async (first: boolean) => {
    await refresh();
    if (first) showToast('Sync is on', { body: 'On your other PC, open Settings, Your data and choose the same folder.' });
    else showToast('New recovery key in use', { body: 'The old key no longer works.' });
  };

  const formOpen = confirming !== null || connectTo !== null;
  const line = statusLine(status, platform.locale);
  const problem = status.problem;

  return (
    <>
      <div class="card pref col sync-card">
        <div class="sync-head">
          <div class="txt">
            <b>Sync between your PCs</b>
            <p class="muted">
              {status.on
                ? 'Your clients, time, expenses, receipts and invoices are the same on every connected PC.'
                : 'Use Tolvar on more than one PC, and get everything back if one is lost. It goes through your own OneDrive, Dropbox or Google Drive folder, encrypted so only your PCs can read it. Tolvar never has a copy.'}
            </p>
          </div>
          {!formOpen && (
            <div class="row">
              {!status.on ? (
                <Button size="sm" icon="sync" onClick={() => void choose()}>
                  Set up sync
                </Button>
              ) : problem === 'folder' ? (
                <Button variant="primary" icon="folder" onClick={() => void choose()}>
                  Choose the folder
                </Button>
              ) : problem === 'other' || problem === 'key' ? (
                <Button variant="primary" onClick={() => void choose()}>
                  Connect again
                </Button>
              ) : (
                <Button size="sm" icon="sync" disabled={syncRunning.value} onClick={() => void syncNow(platform)}>
                  Sync now
                </Button>
              )}
              {status.on && (
                <MoreMenu
                  label=""
                  name="More for sync"
                  items={[
                    { label: 'Show the folder', icon: 'folder', hidden: data.folder === null, run: () => void reveal(data.folder!) },
                    { label: 'Make a new recovery key', icon: 'shield', hidden: problem !== null, run: () => void newKey() },
                    { label: 'Stop syncing on this PC', icon: 'x', run: () => void stop() },
                  ]}
                />
              )}
            </div>
          )}
        </div>
        {confirming && (
          <RecoveryKeyConfirm
            made={confirming.made}
            confirm={confirming.first ? finishSetupLabel : useKeyLabel}
            onDone={() => void keyDone(confirming.first)}
            onCancel={() => setConfirming(null)}
          />
        )}
        {connectTo !== null && <ConnectThisPc folder={connectTo} onDone={() => void refresh()} onCancel={() => setConnectTo(null)} />}
        <FormError error={error} />
        {status.on && !formOpen && (
          <div class={`sync-state ${line.warn ? 'warn' : 'ok'}`} role="status">
            <Icon name={line.warn ? 'bell' : 'check'} />
            <span>{line.text}</span>
            {data.folder !== null && <span class="sync-path">{data.folder}</span>}
          </div>
        )}
      </div>
      {data.notes.length > 0 && (
        <div class="card pref col sync-card">
          <div class="txt">
            <b>Check these</b>
            <p class="muted">Two PCs changed the same thing, or a file couldn't be sent.</p>
          </div>
          {data.notes.map((note) => (
            <div class="sync-note" key={note.key}>
              <span>{note.text}</span>
              <Button size="sm" onClick={() => void openSyncNote(note)}>
                Open
              </Button>
              <Button size="sm" onClick={() => void runAction((p) => dismissSyncNote(p.db, note.key))}>
                Done
              </Button>
            </div>
          ))}
        </div>
      )}
    </>
  );
}

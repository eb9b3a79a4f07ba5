// The panel a PC shows while it waits for an admin to let it onto the team:
// asking again after a refusal, the owner's way in with the team recovery key,
// and the code of this PC's key for the admin to compare.

import { useEffect, useState } from 'preact/hooks';
import { bumpDataVersion, usePlatform } from '../../app/context';
import { Button, FormError, FormField } from '../../kit/components';
import { askAgain, keyFingerprint, loadTeamRecord, openWithTeamRecoveryKey, queueSyncTask, syncNow, teamContext } from '../../sync';
import { FirstSyncProgress } from './FirstSyncProgress';
import { useGuarded } from './guarded';
import type { WaitingTeam } from '../../sync';

export const compareCodeText = 'Let it in only if that PC shows the same code.';

/** The code of a posted key, worked out once the key is known. */
export function useKeyCode(publicKey: string | null | undefined): string | null {
  const [code, setCode] = useState<{ key: string; code: string } | null>(null);
  useEffect(() => {
    if (!publicKey) return;
    let live = true;
    keyFingerprint(publicKey).then(
      (text) => live && setCode({ key: publicKey, code: text }),
      () => live && setCode(null),
    );
    return () => {
      live = false;
    };
  }, [publicKey]);
  return publicKey && code?.key === publicKey ? code.code : null;
}

/** The code of the key this PC has posted, or null while it has none. */
export function usePostedKeyCode(state: WaitingTeam): string | null {
  const platform = usePlatform();
  const [pub, setPub] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    loadTeamRecord(teamContext(platform)).then(
      (record) => live && setPub(record?.keyPair?.pub ?? null),
      () => live && setPub(null),
    );
    return () => {
      live = false;
    };
  }, [platform, state]);
  return useKeyCode(pub);
}

export function TeamWaitPanel({ state, onIn }: { state: WaitingTeam; onIn?: () => void }) {
  const platform = usePlatform();
  const { busy, error, setError, guarded } = useGuarded();
  const [keyForm, setKeyForm] = useState(false);
  const [key, setKey] = useState('');
  const code = usePostedKeyCode(state);

  const ask = () =>
    guarded(async () => {
      await askAgain(teamContext(platform));
      await syncNow(platform);
    });

  const open = (e: Event) => {
    e.preventDefault();
    const typed = key.trim();
    if (typed === '') return;
    void guarded(async () => {
      const ctx = teamContext(platform);
      await queueSyncTask(() => openWithTeamRecoveryKey(ctx, typed));
      await syncNow(platform);
      bumpDataVersion();
      onIn?.();
    });
  };

  return (
    <div class="team-wait">
      <FirstSyncProgress team />
      {state.denied ? (
        <>
          <p role="status">{state.admin} turned this PC down. Check with them, then ask again.</p>
          <div class="row">
            <Button variant="primary" disabled={busy} onClick={() => void ask()}>
              Ask again
            </Button>
          </div>
        </>
      ) : (
        <p role="status">
          <span class="signin-spin" aria-hidden="true" />
          {state.owner ? ' Open Tolvar on your other PC and choose Let in.' : ` ${state.admin}'s Tolvar asks them to let this PC in the next time it's open.`}
        </p>
      )}
      {code !== null && !state.denied && (
        <p class="team-code">
          This PC's code: <b>{code}</b>
          <br />
          <span class="muted">The one letting it in sees a code too. {compareCodeText}</span>
        </p>
      )}
      {state.owner &&
        (keyForm ? (
          <form class="sync-form" onSubmit={open}>
            <FormField label="Team recovery key">
              <input
                class="sync-typed long"
                autocomplete="off"
                spellcheck={false}
                value={key}
                onInput={(e) => {
                  setKey(e.currentTarget.value);
                  setError(null);
                }}
              />
            </FormField>
            <div class="row">
              <Button variant="primary" type="submit" disabled={busy || key.trim() === ''}>
                {busy ? 'Opening…' : "Open the team's data"}
              </Button>
            </div>
          </form>
        ) : (
          <p class="muted">
            Lost your other PCs?{' '}
            <button type="button" class="link" onClick={() => setKeyForm(true)}>
              Use your team recovery key
            </button>
          </p>
        ))}
      <FormError error={error} />
    </div>
  );
}

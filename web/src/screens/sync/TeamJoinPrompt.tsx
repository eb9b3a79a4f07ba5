// Asks an admin, wherever they are in the app, to let a PC that signed in to
// the team in, with the code of that PC's key to compare.

import { useRef, useState } from 'preact/hooks';
import { showToast, teamState, usePlatform, type JoinRequest } from '../../app/context';
import { Button } from '../../kit/components';
import { Dialog } from '../../kit/overlays';
import { dismissedRequests, dismissRequest, dropShownRequest, letPcIn, turnDownPc } from './joinRequests';
import { errorText, syncNow } from '../../sync';
import { compareCodeText, useKeyCode } from './TeamWaitPanel';

/** The first request an admin has not put off in this run of the page. */
export function shownRequest(): JoinRequest | null {
  const state = teamState.value;
  if (state?.kind !== 'on' || (state.role !== 'admin' && !state.owner)) return null;
  const dismissed = dismissedRequests.value;
  return state.asking.find((r) => !dismissed.has(r.publicKey)) ?? null;
}

export function TeamJoinPrompt() {
  const request = shownRequest();
  if (request === null) return null;
  // Keyed by the key, so the next request starts with its own busy mark.
  return <JoinDialog key={request.publicKey} request={request} />;
}

function JoinDialog({ request }: { request: JoinRequest }) {
  const platform = usePlatform();
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const code = useKeyCode(request.publicKey);

  const decide = async (action: typeof letPcIn) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      await action(platform, request);
    } catch (failure) {
      showToast(errorText(failure), { kind: 'error' });
      dropShownRequest(request.publicKey);
      void syncNow(platform);
    } finally {
      running.current = false;
      setBusy(false);
    }
  };
  const notNow = () => {
    if (!running.current) dismissRequest(request.publicKey);
  };

  return (
    <Dialog
      title="Let this PC join your team?"
      onClose={notNow}
      footer={
        <>
          <Button disabled={busy} onClick={notNow}>
            Not now
          </Button>
          <Button variant="danger" disabled={busy} onClick={() => void decide(turnDownPc)}>
            Turn down
          </Button>
          <Button variant="primary" disabled={busy} onClick={() => void decide(letPcIn)}>
            Let in
          </Button>
        </>
      }
    >
      <p>
        <b>{request.email}</b> is asking to join the team from {request.pc ? <>a PC named <b>{request.pc}</b></> : 'a new PC'}.
      </p>
      {code !== null && (
        <p class="team-code">
          Code of that PC: <b>{code}</b>
          <br />
          <span class="muted">{compareCodeText}</span>
        </p>
      )}
      <p class="muted">Let it in only if you expect it. The PC gets the team's data, locked so only it can open it.</p>
    </Dialog>
  );
}

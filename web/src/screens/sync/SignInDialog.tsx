// Signing in with an e-mailed code, then bringing this PC into sync in the
// same dialog: onto the account's team, or into a cloud-drive folder.

import { useEffect, useRef, useState } from 'preact/hooks';
import { bumpDataVersion, showToast, teamState, usePlatform } from '../../app/context';
import { Button, FormError, FormField } from '../../kit/components';
import { Dialog, DialogForm } from '../../kit/overlays';
import { signInSender, supportAddress } from '../../lib/config';
import { deviceName, serviceContext, startSignIn, verifySignIn } from '../../service/account';
import { afterSignIn, type AfterSignIn, errorText, notLetInYetBody, notOnYetBody, onTeamBody, queueSyncTask, syncNow, syncOnBody, teamReadyBody, unlockCancelBody, type WaitingTeam } from '../../sync';
import { ConnectThisPc, RecoveryKeyBlock } from './screens';
import { TeamWaitPanel } from './TeamWaitPanel';
import { useGuarded } from './guarded';

type Step = { step: 'email' } | { step: 'code' } | Exclude<AfterSignIn, { step: 'done' }>;

export interface SignInDialogProps {
  hint?: string;
  onDone: () => void | Promise<void>;
  onClose: () => void;
}

export const teamRunMs = 5_000;

/** The code as sent: everything but digits dropped. */
const codeDigits = (text: string) => text.replace(/[^0-9]/g, '');

function shownWait(step: { wait: WaitingTeam }): WaitingTeam {
  const now = teamState.value;
  return now?.kind === 'waiting' ? now : step.wait;
}

function titleOf(step: Step): string {
  switch (step.step) {
    case 'email':
      return 'Sign in to Tolvar';
    case 'code':
      return 'Check your email';
    case 'unlock':
      return 'Unlock your data';
    case 'key':
      return 'Save your recovery key';
    case 'team':
      return shownWait(step).denied ? 'Not let in' : 'Almost in';
  }
}

export function SignInDialog({ hint, onDone, onClose }: SignInDialogProps) {
  const platform = usePlatform();
  const [step, setStep] = useState<Step>({ step: 'email' });
  const [email, setEmail] = useState('');
  const [code, setCode] = useState('');
  const { busy, error, setError, guarded } = useGuarded();
  const finished = useRef(false);

  const finish = (body?: string) => {
    if (finished.current) return;
    finished.current = true;
    bumpDataVersion();
    showToast('Signed in', body === undefined ? {} : { body });
    void Promise.resolve()
      .then(onDone)
      .catch((failure: unknown) => showToast(errorText(failure), { kind: 'error' }));
  };

  const sendCode = () =>
    guarded(async () => {
      await startSignIn(serviceContext(platform), email);
      setCode('');
      setStep({ step: 'code' });
    });

  const signIn = () =>
    guarded(async () => {
      const name = await deviceName(platform);
      await verifySignIn(serviceContext(platform), { db: platform.db, store: platform.accountStore }, platform.clock, email, code, name);
      let next: AfterSignIn;
      try {
        next = await afterSignIn(platform);
      } catch (failure) {
        next = { step: 'done', body: notOnYetBody(failure) };
      }
      if (next.step === 'done') finish(next.body);
      else setStep(next);
    });

  const continueKey = (key: Extract<Step, { step: 'key' }>) =>
    guarded(async () => {
      await queueSyncTask(key.finish);
      await syncNow(platform);
      finish(key.team ? teamReadyBody : syncOnBody);
    });

  // While waiting to be let in, a run every few seconds notices the admin's answer.
  const onTeamStep = step.step === 'team';
  useEffect(() => {
    if (!onTeamStep) return;
    const timer = setInterval(() => void syncNow(platform), teamRunMs);
    return () => clearInterval(timer);
  }, [onTeamStep, platform]);
  const kind = teamState.value?.kind;
  useEffect(() => {
    if (onTeamStep && kind === 'on') finish(onTeamBody);
  }, [onTeamStep, kind]);

  const close = () => {
    if (step.step === 'email' || step.step === 'code') onClose();
    else finish(step.step === 'team' ? notLetInYetBody : undefined);
  };

  const title = titleOf(step);
  const trimmed = email.trim();
  return (
    <Dialog title={title} bare="signin" onClose={close}>
      {step.step === 'email' && (
        <DialogForm
          class="signin-form"
          onSubmit={(e) => {
            e.preventDefault();
            if (trimmed !== '') void sendCode();
          }}
        >
          <div class="signin-mark" aria-hidden="true">
            T
          </div>
          <div class="signin-head">
            <h2>{title}</h2>
            <p>There's no password. We'll email you a 6-digit code to sign in with.</p>
          </div>
          <FormField label="Email">
            <input
              type="email"
              autocomplete="email"
              value={email}
              onInput={(e) => {
                setEmail(e.currentTarget.value);
                setError(null);
              }}
            />
          </FormField>
          <FormError error={error} />
          <Button variant="primary" type="submit" disabled={busy || trimmed === ''}>
            {busy ? 'Sending…' : 'Email me a code'}
          </Button>
          <div class="signin-links">
            <button type="button" class="link" onClick={onClose}>
              Not now
            </button>
            <span class="muted">Need help? {supportAddress}</span>
          </div>
          {hint && <p class="signin-foot">{hint}</p>}
        </DialogForm>
      )}
      {step.step === 'code' && (
        <DialogForm
          class="signin-form"
          onSubmit={(e) => {
            e.preventDefault();
            if (codeDigits(code).length === 6) void signIn();
          }}
        >
          <div class="signin-head">
            <h2>{title}</h2>
            <p>
              We sent a code from {signInSender} to <b>{trimmed}</b>. It works for 10 minutes.
            </p>
          </div>
          <FormField label="6-digit code">
            <input
              class="signin-code"
              inputMode="numeric"
              autocomplete="one-time-code"
              maxLength={9}
              value={code}
              onInput={(e) => {
                setCode(e.currentTarget.value);
                setError(null);
              }}
            />
          </FormField>
          <p class="signin-hint">Pasting the whole code works too.</p>
          <FormError error={error} />
          <Button variant="primary" type="submit" disabled={busy || codeDigits(code).length !== 6}>
            {busy ? 'Signing in…' : 'Sign in'}
          </Button>
          <div class="signin-links">
            <button type="button" class="link" disabled={busy} onClick={() => void sendCode()}>
              Send a new code
            </button>
            <button
              type="button"
              class="link"
              disabled={busy}
              onClick={() => {
                setError(null);
                setStep({ step: 'email' });
              }}
            >
              Use a different email
            </button>
          </div>
          <p class="signin-foot">No email after a minute? Check your spam folder for {signInSender}.</p>
        </DialogForm>
      )}
      {step.step === 'unlock' && (
        <>
          <div class="signin-head">
            <h2>{title}</h2>
            <p>Your Tolvar data is in {step.kind} on this PC. Type the recovery key you saved, and it appears here.</p>
          </div>
          <ConnectThisPc folder={step.folder} quiet onDone={() => finish()} onCancel={() => finish(unlockCancelBody)} />
        </>
      )}
      {step.step === 'key' && (
        <>
          <div class="signin-head">
            <h2>{title}</h2>
            <p>
              {step.team
                ? "Your team's data is locked on each PC before it goes to Tolvar's server, which can't read it. If every PC of yours is lost, this key is the only way to open it again. We can't reset it for you."
                : "Your synced data is locked on this PC before it leaves. If you lose this computer, this key is the only way to open it again. We can't reset it for you."}
            </p>
          </div>
          <RecoveryKeyBlock
            recovery={step.recovery}
            busy={busy}
            error={error}
            working={step.team ? 'Starting your team…' : 'Turning on sync…'}
            foot={step.team ? 'Shown once, when the team starts.' : 'Shown once, the first time you sign in.'}
            onContinue={() => void continueKey(step)}
          />
        </>
      )}
      {step.step === 'team' && <TeamStep wait={shownWait(step)} onIn={() => finish(onTeamBody)} onClose={close} title={title} />}
    </Dialog>
  );
}

function TeamStep({ wait, onIn, onClose, title }: { wait: WaitingTeam; onIn: () => void; onClose: () => void; title: string }) {
  return (
    <>
      <div class="signin-head">
        <h2>{title}</h2>
        {!wait.denied && (
          <p>
            Waiting for <b>{wait.owner ? 'you' : wait.admin}</b> to let this PC in. Then the team's clients, projects and{' '}
            {wait.owner ? 'invoices' : 'your hours'} appear here.
          </p>
        )}
      </div>
      <TeamWaitPanel state={wait} onIn={onIn} />
      <div class="row">
        <Button onClick={onClose}>Close</Button>
      </div>
      <p class="signin-foot">Your data on this PC is replaced by the team's, after a backup.</p>
    </>
  );
}

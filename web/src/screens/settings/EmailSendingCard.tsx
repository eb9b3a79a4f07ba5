// How invoice e-mails leave: as a draft in the user's mail program, or through
// the maker's relay once this PC is signed in to the maker's service.

import { useState } from 'preact/hooks';
import { runAction, useData } from '../../app/context';
import { getAccount, serviceContext, signOut } from '../../service/account';
import { SignInDialog } from '../sync/shared';
import { type EmailMode, canUseRelay, getEmailSending, setEmailSending } from '../../invoicing';
import { Button, Segmented } from '../../kit/components';

const modeChoices: readonly (readonly [EmailMode, string])[] = [
  ['mailapp', 'My mail app'],
  ['tolvar', 'Tolvar sends them'],
];

export const relayHint = 'Sign in so Tolvar can send invoice emails for you. Your hours, clients and invoices stay on this PC either way.';

export function EmailSendingCard() {
  const [signingIn, setSigningIn] = useState(false);
  const { data } = useData(async (p) => ({ sending: await getEmailSending(p.db), account: await getAccount({ db: p.db, store: p.accountStore }) }));
  if (!data) return null;
  const offered = canUseRelay();
  const { account } = data;
  const inEffect = offered && account !== null && data.sending.mode === 'tolvar';
  const email = account && typeof account.email === 'string' ? account.email : '';

  const choose = (mode: EmailMode) => {
    setSigningIn(mode === 'tolvar' && account === null);
    if (mode === 'tolvar' && account === null) return;
    void runAction((p) => setEmailSending(p.db, { mode }));
  };
  const signedIn = async () => {
    setSigningIn(false);
    await runAction((p) => setEmailSending(p.db, { mode: 'tolvar' }), 'Tolvar sends your invoice emails now');
  };
  const leave = () =>
    void runAction(async (p) => {
      await signOut(serviceContext(p), { db: p.db, store: p.accountStore });
      await setEmailSending(p.db, { mode: 'mailapp' });
    }, 'Signed out');

  return (
    <div class="card pref">
      <div class="txt">
        <b>How invoice emails are sent</b>
        <p>
          {inEffect
            ? 'Tolvar sends them for you with the PDF attached, after you check who they go to. Replies go to your business email.'
            : 'Tolvar saves the PDF and opens a draft in your own mail app, so emails come from your address and replies come to you.'}
        </p>
        {offered && account !== null && (
          <p class="row">
            <span>
              Signed in as <b>{email}</b>
            </span>
            <Button size="sm" onClick={leave}>
              Sign out
            </Button>
          </p>
        )}
      </div>
      {offered && (
        <Segmented
          label="How invoice emails are sent"
          value={inEffect ? 'tolvar' : 'mailapp'}
          options={modeChoices}
          onChange={choose}
        />
      )}
      {signingIn && <SignInDialog hint={relayHint} onDone={signedIn} onClose={() => setSigningIn(false)} />}
    </div>
  );
}

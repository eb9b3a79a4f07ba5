// How invoice e-mails leave: as a draft in the user's mail program, or through
// the maker's relay once this PC is signed in to the maker's service.

import { runAction, useData } from '../app/context';
import { getAccount } from '../sync/account';
import { type EmailMode, canUseRelay, getEmailSending, setEmailSending } from '../invoicing/mail/sending';
import { Segmented } from '../kit/components';

const modeChoices: readonly (readonly [EmailMode, string])[] = [
  ['mailapp', 'My mail app'],
  ['tolvar', 'Tolvar sends them'],
];

export function EmailSendingCard() {
  const { data } = useData(async (p) => ({ sending: await getEmailSending(p.db), account: await getAccount({ db: p.db, store: p.accountStore }) }));
  if (!data) return null;
  const offered = canUseRelay();
  const { account } = data;
  const inEffect = offered && account !== null && data.sending.mode === 'tolvar';
  const email = account && typeof account.email === 'string' ? account.email : '';

  const choose = (mode: EmailMode) => {
    // Signing in from here needs the sign-in dialog; until then "tolvar" can
    // only be chosen by a PC that is already signed in.
    if (mode === 'tolvar' && account === null) return;
    void runAction((p) => setEmailSending(p.db, { mode }));
  };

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
          <p>
            Signed in as <b>{email}</b>
          </p>
        )}
      </div>
      {offered && (
        <Segmented
          label="How invoice emails are sent"
          value={inEffect ? 'tolvar' : 'mailapp'}
          options={modeChoices}
          disabled={account === null ? ['tolvar'] : []}
          onChange={choose}
        />
      )}
    </div>
  );
}

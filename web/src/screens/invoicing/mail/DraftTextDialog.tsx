// The text of an email no mail program opened, with its address, to copy into
// whatever the user writes mail with.

import { runAction, showToast, usePlatform } from '../../../app/context';
import { markSentYourself, type SendKind } from '../../../invoicing';
import { Button } from '../../../kit/components';
import { Dialog } from '../../../kit/overlays';
import { baseName } from '../../../lib/paths';
import { unopenedDraft } from './send-flow';

async function copy(text: string, done: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    showToast(done);
  } catch {
    showToast("The text couldn't be copied.", { kind: 'error' });
  }
}

const markedText: Record<SendKind, string> = {
  invoice: 'Invoice marked as sent',
  reminder: 'Reminder marked as sent',
  thanks: 'Thank-you marked as sent',
  estimate: 'Estimate marked as sent',
};

export function DraftTextDialog() {
  const platform = usePlatform();
  const draft = unopenedDraft.value;
  if (draft === null) return null;
  const close = () => (unopenedDraft.value = null);
  const to = draft.to.join(', ');
  return (
    <Dialog
      title="Send this email yourself"
      onClose={close}
      footer={
        <>
          <Button onClick={() => void platform.files.reveal(draft.pdfPath).catch(() => {})}>Show the PDF</Button>
          <Button onClick={close}>Close</Button>
          <Button
            onClick={() =>
              void runAction(async ({ db, clock }) => {
                await markSentYourself(db, clock, draft);
                return true;
              }, markedText[draft.kind]).then((done) => {
                if (done !== undefined) close();
              })
            }
          >
            Mark as sent
          </Button>
          <Button variant="primary" onClick={() => void copy(`${draft.subject}\n\n${draft.body}`, 'Text copied')}>
            Copy the text
          </Button>
        </>
      }
    >
      <p>
        No mail program opened the draft. Copy it into the email you write, attach {baseName(draft.pdfPath)}, and once it is sent
        press Mark as sent.
      </p>
      <div class="row">
        <span class="grow">
          To: <b>{to === '' ? 'no address yet' : to}</b>
        </span>
        {to !== '' && (
          <Button size="sm" onClick={() => void copy(to, 'Address copied')}>
            Copy the address
          </Button>
        )}
      </div>
      <div class="row">
        <span class="grow">
          Subject: <b>{draft.subject}</b>
        </span>
        <Button size="sm" onClick={() => void copy(draft.subject, 'Subject copied')}>
          Copy the subject
        </Button>
      </div>
      <textarea aria-label="Email text" readOnly rows={10} value={draft.body} />
    </Dialog>
  );
}

// The text of an email no mail program opened, with its address, to copy into
// whatever the user writes mail with.

import { showToast, usePlatform } from '../../../app/context';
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
          <Button variant="primary" onClick={() => void copy(`${draft.subject}\n\n${draft.body}`, 'Text copied')}>
            Copy the text
          </Button>
        </>
      }
    >
      <p>No mail program opened the draft. Copy it into the email you write, and attach {baseName(draft.pdfPath)}.</p>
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
      <p>
        Subject: <b>{draft.subject}</b>
      </p>
      <textarea aria-label="Email text" readOnly rows={10} value={draft.body} />
    </Dialog>
  );
}

// Sending and PDF saving as the invoice and estimate pages start them: a
// question before the relay sends, and a toast that says what happened.

import { type ToastAction, ask, bumpDataVersion, changeShown, failureText, requirePlatform, runAction, showToast } from '../../../app/context';
import { signal } from '@preact/signals';
import { baseName, folderOf } from '../../../lib/paths';
import type { Platform } from '../../../platform/types';
import { DraftNotOpened, getEmailSending, getEstimateLinkClient, getMailRelay, pdfFailedTitle, saveDocumentPdf, saveExpenseReportPdf, type SendDecision, sendDocument, type SendKind } from '../../../invoicing';

/** A draft no mail program opened, shown with its text to copy; null while none is. */
export interface UnopenedDraft {
  /** The document the draft is for, to mark as sent once the user sent it. */
  kind: SendKind;
  id: number;
  to: readonly string[];
  subject: string;
  body: string;
  pdfPath: string;
}

export const unopenedDraft = signal<UnopenedDraft | null>(null);

const noRecipientPrefix = 'This client has no email address yet, so the To line is empty. ';

const draftToasts = {
  attached: { title: 'Email draft opened in your mail app', message: 'The PDF is attached. Check it and press Send.', ms: 8000 },
  'mailto-clipboard': {
    title: 'Email draft opened',
    message:
      "Your mail app can't take attachments from other apps, so the PDF is copied: click in the message and press Ctrl+V to attach it.",
    ms: 20000,
  },
  mailto: {
    title: 'Email draft opened',
    message: 'Your mail app could not take the attachment, so the PDF is shown in your file manager. Drag it into the email.',
    ms: 20000,
  },
} as const;

/** The confirmation's body: who gets it and that the PDF goes along. */
export function confirmSendBody(message: { to: readonly string[]; cc: readonly string[]; subject: string }): string {
  const copies = message.cc.length > 0 ? `, with a copy to ${message.cc.join(', ')}` : '';
  return `"${message.subject}" goes to ${message.to.join(', ')}${copies}. The PDF is attached.`;
}

/** Sends or opens the e-mail of a document; true when something was sent or a draft opened. */
export async function sendByEmail(kind: SendKind, id: number): Promise<boolean> {
  const platform = requirePlatform();
  let relayChosen = false;
  try {
    const relay = await getMailRelay(platform);
    relayChosen = relay !== null && (await getEmailSending(platform.db)).mode === 'tolvar';
    const result = await sendDocument(
      {
        db: platform.db,
        clock: platform.clock,
        files: platform.files,
        mail: platform.mail,
        fonts: await platform.fonts(),
        extraFont: platform.extraFont,
        relay,
        links: kind === 'estimate' ? await getEstimateLinkClient(platform) : null,
        confirmSend: async (message): Promise<SendDecision> => {
          const answer = await ask({
            title: 'Send this email?',
            body: confirmSendBody(message),
            confirm: 'Send',
            extra: { label: 'Open in my mail app', value: 'mailapp' as const },
          });
          if (answer === 'mailapp') {
            relayChosen = false;
            return 'mailapp';
          }
          return answer === true ? 'send' : 'cancel';
        },
      },
      { kind, id },
    );
    bumpDataVersion();
    await changeShown();
    if (result.how === 'cancelled') {
      showToast('Email not sent', { body: 'Nothing was marked as sent.' });
      return false;
    }
    if (result.how === 'sent') {
      showToast('Email sent', { body: 'Replies come to your business email.' });
      return true;
    }
    const toast = draftToasts[result.how];
    showToast(toast.title, { body: (result.noRecipient ? noRecipientPrefix : '') + toast.message, ms: toast.ms });
    return true;
  } catch (failure) {
    if (failure instanceof DraftNotOpened) {
      showToast(`${failureText(failure.reason)} The PDF is saved in ${baseName(folderOf(failure.pdfPath))}.`, {
        kind: 'error',
        action: showInFolder(platform, failure.pdfPath),
      });
      unopenedDraft.value = { ...failure.draft, pdfPath: failure.pdfPath, kind, id };
      return false;
    }
    showToast(relayChosen ? 'The email was not sent' : 'Could not open an email draft', { kind: 'error', body: failureText(failure) });
    return false;
  }
}

function showInFolder(platform: Platform, path: string): ToastAction {
  return { label: 'Show in folder', run: () => void platform.files.reveal(path).catch(() => {}) };
}

/**
 * Opens a PDF just saved. The file is there whether or not a program opens it,
 * so an opening that fails is a line under "PDF saved", never a failed save.
 * `quiet` leaves the toast out when the file did open.
 */
export async function openSavedPdf(platform: Platform, path: string, quiet = false): Promise<void> {
  let notOpened: string | null = null;
  try {
    await platform.openPath(path);
  } catch (failure) {
    notOpened = failureText(failure);
  }
  if (quiet && notOpened === null) return;
  showToast('PDF saved', {
    body: notOpened === null ? baseName(path) : `${baseName(path)}\n${notOpened}`,
    action: showInFolder(platform, path),
  });
}

/** Saves the document's PDF and opens it. */
export async function openDocumentPdf(kind: 'invoice' | 'estimate', id: number): Promise<void> {
  const platform = requirePlatform();
  let path: string;
  try {
    path = await saveDocumentPdf(platform, kind, id);
  } catch (failure) {
    showToast(pdfFailedTitle, { kind: 'error', body: failureText(failure) });
    return;
  }
  await openSavedPdf(platform, path);
}

/** Writes the invoice's expense report anew and opens it, with no toast when it opens. */
export async function openExpenseReportPdf(invoiceId: number): Promise<void> {
  const path = await runAction(async (p) => saveExpenseReportPdf(p.db, p.files, invoiceId, { fonts: await p.fonts() }));
  if (path !== undefined) await openSavedPdf(requirePlatform(), path, true);
}

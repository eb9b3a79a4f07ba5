// Sending an invoice, a payment reminder, a thank-you or an estimate to the
// client's contacts: through the maker's mail relay, or as a draft in the
// user's mail program. The PDF is always saved first, so even a message the
// user then drops leaves a fresh file; what happened is recorded only once
// the relay took the message or a draft opened.

import { type Contact, listContacts } from '../../clients/clients';
import { formatDate } from '../../lib/days';
import { formatMoney } from '../../lib/money';
import { baseName } from '../../lib/paths';
import { getBusiness, getSetting, setSetting } from '../../lib/settings';
import type { BaseFonts, Clock, DbHandle, ExtraFontName, MailResult, Platform, PlatformFiles } from '../../platform/types';
import { apiBase } from '../../lib/config';
import { getAccount } from '../../service/account';
import { isOwnAttachment, listAttachments } from '../attachments';
import type { DocumentRecord } from '../documents/layout';
import { saveDocumentPdf } from '../documents/saving';
import { gatherReads } from '../../seed/db';
import { saveExpenseReportPdf } from '../documents/expense-report';
import { estimateGoneMessage, getEstimate, setEstimateState } from '../estimates';
import { addInvoiceEvent, getInvoice, invoiceGoneMessage, isClickablePaymentLink } from '../invoices';
import { markInvoiceSent } from '../lifecycle';
import { markReminderDrafted } from '../reminders';
import { type EstimateLinkClient, ensureAcceptUrl } from './accept-links';
import { type RelayClient, attachmentBase64, createRelayClient } from '../../service/relay';
import { type TemplateKind, acceptLineText, fillMessage, getEmailTemplates, paymentLineText } from './templates';

export type SendKind = TemplateKind;

export type EmailMode = 'mailapp' | 'tolvar';

export interface EmailSending {
  mode: EmailMode;
}

/** The stored choice over its default; a mode that is neither counts as the mail program. */
export async function getEmailSending(db: DbHandle): Promise<EmailSending> {
  const stored = await getSetting<unknown>(db, 'emailSending', {});
  const mode = typeof stored === 'object' && stored !== null ? (stored as Record<string, unknown>).mode : undefined;
  return { mode: mode === 'tolvar' ? 'tolvar' : 'mailapp' };
}

export function setEmailSending(db: DbHandle, value: EmailSending): Promise<void> {
  return setSetting(db, 'emailSending', value);
}

/** Sending through the relay is always offered. */
export function canUseRelay(): boolean {
  return true;
}

/** The relay client of the signed-in account, or null when nobody is signed in. */
export async function getMailRelay(platform: Pick<Platform, 'db' | 'accountStore' | 'harvestFetch'>): Promise<RelayClient | null> {
  const account = await getAccount({ db: platform.db, store: platform.accountStore });
  return account ? createRelayClient(apiBase + '/mail', account.token, platform.harvestFetch) : null;
}


export type SendDecision = 'send' | 'mailapp' | 'cancel';

export interface SendContext {
  db: DbHandle;
  clock: Clock;
  files: PlatformFiles;
  mail: Platform['mail'];
  fonts: BaseFonts;
  extraFont?: (name: ExtraFontName) => Promise<Uint8Array>;
  relay: RelayClient | null;
  links?: EstimateLinkClient | null;
  confirmSend?: (message: { to: string[]; cc: string[]; subject: string }) => Promise<SendDecision>;
}

export interface SendRequest {
  kind: SendKind;
  /** The invoice's id; the estimate's for "estimate". */
  id: number;
  auto?: boolean;
}

export interface SendResult {
  how: 'sent' | MailResult;
  pdfPath: string;
  /** Only after the mail-program path: true when the To line was empty. */
  noRecipient?: boolean;
}

export const noRelayAutoMessage = 'Sign in to Tolvar to send recurring invoices automatically.';

export function noAddressMessage(clientName: string): string {
  return `${clientName} has no email address.`;
}

/** The refusal of an attachment whose stored path is not the invoice's own copy. */
export function foreignAttachmentMessage(name: string): string {
  return `Tolvar can't send the attachment "${name}": its copy is not in this invoice's Attachments folder. Remove it and attach the file again.`;
}

/** No mail program took the draft, so nothing is recorded; the PDF is saved all the same. */
export class DraftNotOpened extends Error {
  constructor(
    readonly reason: unknown,
    readonly pdfPath: string,
    /** What the draft would have said, for the user to copy into any mail program. */
    readonly draft: { to: readonly string[]; subject: string; body: string } = { to: [], subject: '', body: '' },
  ) {
    super('No mail program opened the draft.');
  }
}

/** Main and copy recipients by invoice role: "to" contacts take "cc" ones as copies; without any, all but "none". */
function pickRecipients(contacts: readonly Contact[]): { main: Contact[]; copies: Contact[] } {
  const kept = contacts.filter((c) => c.email.trim() !== '');
  const to = kept.filter((c) => c.invoiceRole === 'to');
  if (to.length > 0) return { main: to, copies: kept.filter((c) => c.invoiceRole === 'cc') };
  return { main: kept.filter((c) => c.invoiceRole !== 'none'), copies: [] };
}

/** One entry per address without letter case: the first occurrence keeps its place, the last gives its spelling. */
function distinctAddresses(contacts: readonly Contact[]): Map<string, string> {
  const found = new Map<string, string>();
  for (const contact of contacts) {
    const address = contact.email.trim();
    if (address !== '') found.set(address.toLowerCase(), address);
  }
  return found;
}

interface SendDocument {
  clientId: number;
  clientName: string;
  number: string;
  currency: string;
  amountCents: number;
  dueDate: string;
  paymentLink: string;
  expenseReport: boolean;
}

/** What the message says of the document, and the document as read, for its PDF. */
async function readDocument(ctx: SendContext, request: SendRequest): Promise<{ doc: SendDocument; record: DocumentRecord }> {
  if (request.kind === 'estimate') {
    const estimate = await getEstimate(ctx.db, request.id);
    if (!estimate) throw new Error(estimateGoneMessage);
    return {
      doc: { ...estimate, amountCents: estimate.totals.total, dueDate: '', paymentLink: '', expenseReport: false },
      record: { kind: 'estimate', doc: estimate },
    };
  }
  const invoice = await getInvoice(ctx.db, request.id, ctx.clock.today());
  if (!invoice) throw new Error(invoiceGoneMessage);
  const { totals } = invoice;
  const link = request.kind !== 'thanks' && totals.balance > 0 && isClickablePaymentLink(invoice.paymentLink) ? invoice.paymentLink : '';
  return {
    doc: {
      ...invoice,
      amountCents: request.kind === 'thanks' ? totals.paid : totals.balance,
      dueDate: formatDate(invoice.dueDate),
      paymentLink: link,
    },
    record: { kind: 'invoice', doc: invoice },
  };
}

/** Prepares the message, decides how it goes, sends or opens it, and records what happened. */
export async function sendDocument(ctx: SendContext, request: SendRequest): Promise<SendResult> {
  const { db, clock, files } = ctx;
  const isEstimate = request.kind === 'estimate';
  // The document, the business and the templates are read in one round trip, and the document
  // once: its PDF is drawn from the same read.
  const reads = gatherReads(db);
  const [{ doc, record }, business, templates] = await Promise.all([
    readDocument({ ...ctx, db: reads }, request),
    getBusiness(reads),
    getEmailTemplates(reads),
  ]);
  const businessName = business.name.trim();
  const { main, copies } = pickRecipients(await listContacts(db, doc.clientId));

  const template = templates[request.kind];
  let acceptLink: string | null = null;
  if (isEstimate && ctx.links) acceptLink = await ensureAcceptUrl(db, ctx.links, request.id, doc.number, businessName);
  const values = {
    contact: main[0]?.firstName.trim() || 'there',
    number: doc.number,
    amount: formatMoney(doc.amountCents, doc.currency),
    due_date: doc.dueDate,
    business: businessName,
    client: doc.clientName,
    payment_line: doc.paymentLink ? paymentLineText(doc.paymentLink) : '',
    accept_line: acceptLink ? acceptLineText(acceptLink) : '',
  };

  const pdfPath = await saveDocumentPdf(
    { db, clock, files, fonts: async () => ctx.fonts, ...(ctx.extraFont ? { extraFont: ctx.extraFont } : {}) },
    record.kind,
    request.id,
    record,
  );

  const mainFound = distinctAddresses(main);
  const to = [...mainFound.values()];
  const cc = [...distinctAddresses(copies)].filter(([key]) => !mainFound.has(key)).map(([, address]) => address);

  const extra: string[] = [];
  if (!isEstimate && request.kind !== 'thanks') {
    for (const attachment of await listAttachments(db, request.id)) {
      // Rows also come from sync and restores; only the invoice's own copies leave this computer.
      if (!isOwnAttachment(files, attachment)) throw new Error(foreignAttachmentMessage(attachment.name));
      extra.push(attachment.path);
    }
    if (doc.expenseReport) extra.push(await saveExpenseReportPdf(db, files, request.id, { fonts: ctx.fonts }));
  }

  const { subject, body } = fillMessage(template, values);

  if (request.auto) {
    if (!ctx.relay) throw new Error(noRelayAutoMessage);
    if (to.length === 0) throw new Error(noAddressMessage(doc.clientName));
  }

  let decision: SendDecision = 'mailapp';
  const relay = ctx.relay;
  if (relay && to.length > 0 && (request.auto || (await getEmailSending(db)).mode === 'tolvar')) {
    decision = request.auto || !ctx.confirmSend ? 'send' : await ctx.confirmSend({ to, cc, subject });
  }
  if (decision === 'cancel') return { how: 'cancelled', pdfPath };

  if (decision === 'send' && relay) {
    const attachments = [];
    for (const path of [pdfPath, ...extra]) {
      attachments.push({ filename: baseName(path), content: attachmentBase64(await files.readBytes(path)) });
    }
    await relay.send({
      to,
      cc,
      subject,
      body,
      replyTo: business.email.trim(),
      fromName: businessName || 'Tolvar',
      attachments,
    });
    const addresses = [...to, ...cc].join(', ');
    await recordRelaySend(db, clock, request, addresses);
    return { how: 'sent', pdfPath };
  }

  let answer: MailResult;
  try {
    answer = await ctx.mail.openDraft({
      to,
      ...(cc.length > 0 ? { cc } : {}),
      subject,
      body,
      attachmentPath: pdfPath,
      ...(extra.length > 0 ? { extraAttachments: extra } : {}),
    });
  } catch (failure) {
    throw new DraftNotOpened(failure, pdfPath, { to: [...to, ...cc], subject, body });
  }
  if (answer === 'cancelled') return { how: 'cancelled', pdfPath };
  if (answer === 'mailto') {
    // The draft is open either way; a file manager that does not come up only costs the hint.
    await files.reveal(pdfPath).catch(() => {});
  }
  if (request.kind === 'invoice') await markInvoiceSent(db, clock, request.id, 'Email drafted in your mail app');
  else if (request.kind === 'reminder') await markReminderDrafted(db, clock, request.id);
  else if (request.kind === 'estimate') await setEstimateState(db, clock, request.id, 'sent');
  return { how: answer, pdfPath, noRecipient: to.length === 0 };
}

/** The event of a document the user emailed themselves, from the text no mail program opened. */
export const sentYourselfText = 'Emailed by you from your own mail';

/**
 * Records a document the user sent themselves, from the text of a draft no mail program opened:
 * an invoice goes on to open, an estimate to sent, a reminder counts as drafted; a thank-you is noted.
 */
export async function markSentYourself(db: DbHandle, clock: Clock, request: Pick<SendRequest, 'kind' | 'id'>): Promise<void> {
  const { id } = request;
  switch (request.kind) {
    case 'invoice':
      return markInvoiceSent(db, clock, id, sentYourselfText);
    case 'reminder':
      return db.tx(async (tx) => {
        await markReminderDrafted(tx, clock, id);
        await addInvoiceEvent(tx, clock, id, 'Reminder emailed by you from your own mail');
      });
    case 'thanks':
      return addInvoiceEvent(db, clock, id, 'Thank-you emailed by you from your own mail');
    case 'estimate':
      return setEstimateState(db, clock, id, 'sent');
  }
}

async function recordRelaySend(db: DbHandle, clock: Clock, request: SendRequest, addresses: string): Promise<void> {
  const { id } = request;
  switch (request.kind) {
    case 'invoice':
      return markInvoiceSent(
        db,
        clock,
        id,
        request.auto ? `Sent automatically to ${addresses} from Tolvar` : `Emailed to ${addresses} from Tolvar`,
      );
    case 'reminder':
      return db.tx(async (tx) => {
        await markReminderDrafted(tx, clock, id);
        await addInvoiceEvent(tx, clock, id, `Reminder emailed to ${addresses} from Tolvar`);
      });
    case 'thanks':
      return addInvoiceEvent(db, clock, id, `Thank-you emailed to ${addresses} from Tolvar`);
    case 'estimate':
      return setEstimateState(db, clock, id, 'sent');
  }
}

/** Sends a due recurring invoice without asking; failures reach the caller. */
export async function autoSendInvoice(ctx: Omit<SendContext, 'confirmSend'>, invoiceId: number): Promise<void> {
  await sendDocument(ctx, { kind: 'invoice', id: invoiceId, auto: true });
}

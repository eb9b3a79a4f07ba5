// The page's sending flow: the question before the relay sends and the toasts after.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startMakerDouble, type MakerDouble } from '../../../../../e2e/maker-double.mjs';
import { currentConfirm, dataVersion, platformSignal, toastList } from '../../../app/context';
import { saveContact } from '../../../clients/clients';
import { addInvoice, openWithAcme } from '../../../clients/test-fixtures';
import { setSetting } from '../../../lib/settings';
import { memoryAccountStore, memoryFiles } from '../../../adapters/browser';
import type { AccountStore, FetchOptions, MailDraft, Platform } from '../../../platform/types';
import type { TestDb } from '../../../seed/testing';
import { apiBase } from '../../../lib/config';
import { shippedDocumentFonts } from '../../../invoicing/documents/testing';
import { getInvoice } from '../../../invoicing/invoices';
import { openDocumentPdf, openExpenseReportPdf, sendByEmail } from './send-flow';
import { baseName } from '../../../lib/paths';

const fonts = shippedDocumentFonts();

let maker: MakerDouble;
beforeAll(async () => {
  maker = await startMakerDouble();
});
afterAll(() => maker.close());

let t: TestDb;
let invoice: number;
let acme: number;
let openDraft: (draft: MailDraft) => Promise<string>;
let accounts: AccountStore;

beforeEach(async () => {
  maker.reset();
  toastList.value = [];
  ({ t, acme } = await openWithAcme());
  invoice = await addInvoice(t.db, acme);
  openDraft = async () => 'attached';
  accounts = memoryAccountStore();
  platformSignal.value = {
    kind: 'browser',
    db: t.db,
    clock: t.clock,
    files: memoryFiles(new Map(), () => {}),
    fonts: async () => fonts,
    extraFont: async () => {
      throw new Error('none here');
    },
    mail: { openDraft: (draft: MailDraft) => openDraft(draft) },
    // The maker's service is the local double.
    harvestFetch: (url: string, options?: FetchOptions) => fetch(url.replace(apiBase, maker.origin), options),
    accountStore: accounts,
  } as unknown as Platform;
});
afterEach(() => {
  vi.restoreAllMocks();
  t.close();
});

const signIn = () => accounts.save({ token: 'tok-9', email: 'me@studio.test' });
const addContact = (email: string, invoiceRole: 'to' | 'cc' | 'none') => saveContact(t.db, t.clock, { clientId: acme, email, invoiceRole });
const lastToast = () => toastList.value.at(-1);

/** Answers the confirmation once it shows; returns what it showed. */
async function answerConfirm(answer: unknown) {
  await vi.waitFor(() => expect(currentConfirm.value).not.toBeNull(), { timeout: 120_000 });
  const shown = currentConfirm.value!;
  shown.resolve(answer);
  return shown;
}

describe('through the relay', () => {
  beforeEach(async () => {
    await signIn();
    await setSetting(t.db, 'emailSending', { mode: 'tolvar' });
    await addContact('ana@acme.test', 'to');
    await addContact('bo@acme.test', 'cc');
  });

  it('asks first, then sends with the account token and says so', async () => {
    const sending = sendByEmail('invoice', invoice);
    const shown = await answerConfirm(true);
    expect(shown).toMatchObject({
      title: 'Send this email?',
      confirm: 'Send',
      extra: { label: 'Open in my mail app', value: 'mailapp' },
      body: '"Invoice INV-0001" goes to ana@acme.test, with a copy to bo@acme.test. The PDF is attached.',
    });
    const version = dataVersion.value;
    expect(await sending).toBe(true);
    expect(dataVersion.value).toBeGreaterThanOrEqual(version + 1);
    expect(lastToast()).toMatchObject({ title: 'Email sent', body: 'Replies come to your business email.', kind: 'info' });
    expect(maker.requestsTo('/mail/send')[0]?.headers.authorization).toBe('Bearer tok-9');
  });

  it('closing the question sends nothing', async () => {
    const sending = sendByEmail('invoice', invoice);
    await answerConfirm(false);
    expect(await sending).toBe(false);
    expect(lastToast()).toMatchObject({ title: 'Email not sent', body: 'Nothing was marked as sent.' });
    expect(maker.requests).toEqual([]);
  });

  it('a relay failure is "The email was not sent" with the relay\'s words', async () => {
    maker.answer('/mail/send', { status: 500, body: { error: 'The relay is down for maintenance.' } });
    const version = dataVersion.value;
    const sending = sendByEmail('invoice', invoice);
    await answerConfirm(true);
    expect(await sending).toBe(false);
    expect(lastToast()).toMatchObject({ title: 'The email was not sent', body: 'The relay is down for maintenance.', kind: 'error' });
    expect(dataVersion.value).toBe(version);
  });

  it('"Open in my mail app", then a refusal from the host, is its text and where the PDF is, in one line', async () => {
    openDraft = () => Promise.reject("Tolvar can't use /x.pdf. Pick it with the file dialog first.");
    const sending = sendByEmail('invoice', invoice);
    await answerConfirm('mailapp');
    expect(await sending).toBe(false);
    const toast = lastToast();
    expect(toast?.title).toBe("Tolvar can't use /x.pdf. Pick it with the file dialog first. The PDF is saved in Invoices.");
    expect(toast).toMatchObject({ kind: 'error', action: { label: 'Show in folder' } });
    expect(toast?.body).toBeUndefined();
    expect((await getInvoice(t.db, invoice, t.clock.today()))?.events).toEqual([]);
  });
});

describe('through the mail program', () => {
  it.each([
    ['attached', true, 'Email draft opened in your mail app', 'The PDF is attached. Check it and press Send.', 8000],
    [
      'mailto-clipboard',
      true,
      'Email draft opened',
      "Your mail app can't take attachments from other apps, so the PDF is copied: click in the message and press Ctrl+V to attach it.",
      20000,
    ],
    [
      'mailto',
      false,
      'Email draft opened',
      'This client has no email address yet, so the To line is empty. ' +
        'Your mail app could not take the attachment, so the PDF is shown in your file manager. Drag it into the email.',
      20000,
    ],
  ])('answer "%s"', async (answer, withAddress, title, body, ms) => {
    // Signed in and the relay chosen, but nothing asks without a main address or in mail-app mode.
    await signIn();
    if (withAddress) await addContact('ana@acme.test', 'to');
    else await setSetting(t.db, 'emailSending', { mode: 'tolvar' });
    openDraft = async () => answer;
    const timers = vi.spyOn(globalThis, 'setTimeout');
    expect(await sendByEmail('invoice', invoice)).toBe(true);
    expect(currentConfirm.value).toBeNull();
    expect(lastToast()).toMatchObject({ title, body });
    expect(timers.mock.calls.at(-1)?.[1]).toBe(ms);
    expect(maker.requests).toEqual([]);
  });

  it('the relay chosen but nobody signed in: the draft opens without a question', async () => {
    await setSetting(t.db, 'emailSending', { mode: 'tolvar' });
    await addContact('ana@acme.test', 'to');
    const drafts: MailDraft[] = [];
    openDraft = async (draft) => (drafts.push(draft), 'attached');
    expect(await sendByEmail('invoice', invoice)).toBe(true);
    expect(drafts.map((d) => d.to)).toEqual([['ana@acme.test']]);
  });

  it('no mail program: the invoice stays a draft with no history line, and the toast says where the PDF is', async () => {
    await addContact('ana@acme.test', 'to');
    openDraft = () => Promise.reject('No mail program opened the draft.');
    const files = platformSignal.value!.files;
    const revealed: string[] = [];
    files.reveal = async (path) => void revealed.push(path);
    expect(await sendByEmail('invoice', invoice)).toBe(false);
    const toast = lastToast()!;
    const saved = await files.list('Documents/Tolvar/Invoices');
    expect(saved).toHaveLength(1);
    expect(toast).toMatchObject({ title: 'No mail program opened the draft. The PDF is saved in Invoices.', kind: 'error' });
    expect(toast.body).toBeUndefined();
    toast.action?.run();
    expect(revealed).toEqual([`Documents/Tolvar/Invoices/${saved[0]}`]);
    const after = await getInvoice(t.db, invoice, t.clock.today());
    expect(after).toMatchObject({ status: 'Draft', sentAt: null, events: [] });
  });

  it('a gone invoice: "Could not open an email draft"', async () => {
    expect(await sendByEmail('invoice', 404)).toBe(false);
    expect(lastToast()).toMatchObject({ title: 'Could not open an email draft', body: 'That invoice no longer exists.' });
  });
});

describe('opening the PDF', () => {
  it('saves and opens it, then offers the folder; a failure is "Could not make the PDF"', async () => {
    const opened: string[] = [];
    platformSignal.value = { ...platformSignal.value!, openPath: async (path: string) => void opened.push(path) } as Platform;
    await openDocumentPdf('invoice', invoice);
    expect(opened).toEqual(['Documents/Tolvar/Invoices/INV-0001 Acme.pdf']);
    expect(lastToast()).toMatchObject({ title: 'PDF saved', body: baseName(opened[0]!), action: { label: 'Show in folder' } });
    await openDocumentPdf('estimate', 404);
    expect(lastToast()).toMatchObject({ title: 'Could not make the PDF', body: 'That estimate no longer exists.', kind: 'error' });
  });

  // The host answers a refusal as its plain sentence; a thrown error carries the same words.
  it.each([
    ['the invoice PDF', () => openDocumentPdf('invoice', invoice), 'Documents/Tolvar/Invoices/INV-0001 Acme.pdf'],
    ['the expense report', () => openExpenseReportPdf(invoice), 'Documents/Tolvar/Invoices/INV-0001 Acme expenses.pdf'],
  ])('%s is saved even where no program opens it, and says both', async (_what, open, path) => {
    const revealed: string[] = [];
    const platform = platformSignal.value!;
    platformSignal.value = {
      ...platform,
      openPath: () => Promise.reject('No program here opens PDF files.'),
      files: { ...platform.files, reveal: async (p: string) => void revealed.push(p) },
    } as Platform;
    await open();
    expect(await platform.files.readBytes(path)).toBeInstanceOf(Uint8Array);
    expect(toastList.value).toHaveLength(1);
    const toast = lastToast()!;
    expect(toast).toMatchObject({ title: 'PDF saved', kind: 'info', body: `${baseName(path)}\nNo program here opens PDF files.`, action: { label: 'Show in folder' } });
    toast.action!.run();
    await vi.waitFor(() => expect(revealed).toEqual([path]));
  });

  it('the expense report opens without a toast, and one that cannot be made says why', async () => {
    const opened: string[] = [];
    platformSignal.value = { ...platformSignal.value!, openPath: async (path: string) => void opened.push(path) } as Platform;
    await openExpenseReportPdf(invoice);
    expect(opened).toEqual(['Documents/Tolvar/Invoices/INV-0001 Acme expenses.pdf']);
    expect(toastList.value).toEqual([]);
    await openExpenseReportPdf(404);
    expect(opened).toHaveLength(1);
    expect(lastToast()).toMatchObject({ title: 'That invoice no longer exists.', kind: 'error' });
  });
});

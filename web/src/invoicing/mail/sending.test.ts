// Sending on a real database with in-memory files, a recording mail program and the local
// stand-in for the maker's service.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startMakerDouble, type MakerDouble } from '../../../../e2e/maker-double.mjs';
import { saveContact } from '../../clients/clients';
import { addInvoice, openWithAcme } from '../../clients/test-fixtures';
import { base64ToBytes } from '../../lib/base64';
import { setSetting } from '../../lib/settings';
import { memoryFiles } from '../../adapters/browser';
import type { DbHandle, MailDraft, MailResult, PlatformFiles } from '../../platform/types';
import type { TestDb } from '../../seed/testing';
import { addInvoiceAttachment } from '../attachments';
import { shippedDocumentFonts } from '../documents/testing';
import { createEstimate, getEstimate } from '../estimates';
import { getInvoice } from '../invoices';
import { createEstimateLinkClient } from './accept-links';
import { createRelayClient } from '../../service/relay';
import { type SendContext, type SendDecision, type SendRequest, autoSendInvoice, sendDocument } from './sending';

const fonts = shippedDocumentFonts();

let maker: MakerDouble;
beforeAll(async () => {
  maker = await startMakerDouble();
});
afterAll(() => maker.close());

let t: TestDb;
let db: DbHandle;
let store: Map<string, Uint8Array>;
let files: PlatformFiles;
let drafts: MailDraft[];
let mailAnswer: MailResult;
let acme: number;
let invoice: number;

beforeEach(async () => {
  maker.reset();
  ({ t, db, acme } = await openWithAcme());
  store = new Map();
  files = memoryFiles(store, () => {});
  drafts = [];
  mailAnswer = 'attached';
  invoice = await addInvoice(db, acme);
  await db.run("insert into invoice_lines(invoice_id, description, quantity, unit_cents, amount_cents) values (?, 'Design', 1.5, 10000, 15000)", [
    invoice,
  ]);
  await db.run("update invoices set payment_link = 'https://pay.test/1' where id = ?", [invoice]);
});
afterEach(() => t.close());

function contact(email: string, invoiceRole: 'to' | 'cc' | 'none', firstName = ''): Promise<number> {
  return saveContact(db, t.clock, { clientId: acme, email, invoiceRole, firstName });
}

function context(more: Partial<SendContext> = {}): SendContext {
  return {
    db,
    clock: t.clock,
    files,
    fonts,
    mail: {
      openDraft: async (draft) => {
        drafts.push(draft);
        return mailAnswer;
      },
    },
    relay: null,
    ...more,
  };
}

const relay = () => createRelayClient(maker.origin + '/mail', 'tok', fetch);
const confirmWith = (answer: SendDecision, asked: unknown[] = []) => async (message: unknown) => {
  asked.push(message);
  return answer;
};
const events = async (id = invoice) => (await getInvoice(db, id, t.clock.today()))?.events.map((e) => e.text);

describe('recipients', () => {
  it.each<[string, [string, 'to' | 'cc' | 'none'][], string[], string[] | undefined]>([
    ['a copy with the main address in other letters is dropped', [['ana@acme.test', 'to'], ['ANA@acme.test', 'cc']], ['ana@acme.test'], undefined],
    ['one address twice keeps the first place and the last spelling', [['bo@acme.test', 'to'], ['ana@acme.test', 'to'], ['Bo@Acme.test', 'to'], ['cy@acme.test', 'cc']], ['Bo@Acme.test', 'ana@acme.test'], ['cy@acme.test']],
    ['copies alone become the main recipients', [['cy@acme.test', 'cc'], ['di@acme.test', 'cc'], ['ed@acme.test', 'none']], ['cy@acme.test', 'di@acme.test'], undefined],
    ['all "none" leaves the To line empty', [['ed@acme.test', 'none']], [], undefined],
    ['blank addresses are left out', [['  ', 'to'], [' fay@acme.test ', 'cc']], ['fay@acme.test'], undefined],
  ])('%s', async (_, contacts, to, cc) => {
    for (const [email, role] of contacts) await contact(email, role);
    const result = await sendDocument(context(), { kind: 'invoice', id: invoice });
    expect(drafts[0]?.to).toEqual(to);
    expect(drafts[0]?.cc).toEqual(cc);
    expect(result.noRecipient).toBe(to.length === 0);
  });

  it('with no main address the relay is not used, even when chosen, and nothing asks', async () => {
    await contact('ed@acme.test', 'none');
    await setSetting(db, 'emailSending', { mode: 'tolvar' });
    const asked: unknown[] = [];
    const result = await sendDocument(context({ relay: relay(), confirmSend: confirmWith('send', asked) }), { kind: 'invoice', id: invoice });
    expect(result).toMatchObject({ how: 'attached', noRecipient: true });
    expect(asked).toEqual([]);
    expect(maker.requests).toEqual([]);
  });
});

describe('through the mail program', () => {
  beforeEach(() => contact('ana@acme.test', 'to', 'Ana'));

  it('invoice: the filled draft with the PDF, and the invoice sent', async () => {
    const result = await sendDocument(context(), { kind: 'invoice', id: invoice });
    expect(result).toEqual({ how: 'attached', pdfPath: 'Documents/Tolvar/Invoices/INV-0001 Acme.pdf', noRecipient: false });
    expect(store.has(result.pdfPath)).toBe(true);
    expect(drafts).toEqual([
      {
        to: ['ana@acme.test'],
        subject: 'Invoice INV-0001',
        body:
          'Hi Ana,\n\nHere is invoice INV-0001 for $150.00, due Mar 31, 2026.\n\nYou can pay online here: https://pay.test/1\n\nThank you,\n',
        attachmentPath: result.pdfPath,
      },
    ]);
    const sent = await getInvoice(db, invoice, t.clock.today());
    expect([sent?.state, sent?.sentAt, sent?.events.map((e) => e.text)]).toEqual(['open', t.clock.now(), ['Email drafted in your mail app']]);
  });

  it.each<[SendRequest['kind'], string[], string | null]>([
    ['reminder', ['Reminder email drafted'], '2026-03-16'],
    ['thanks', [], null],
  ])('%s: its history', async (kind, history, reminderDay) => {
    await sendDocument(context(), { kind, id: invoice });
    expect(await events()).toEqual(history);
    expect((await getInvoice(db, invoice, t.clock.today()))?.lastReminderAt).toBe(reminderDay);
  });

  it('every draft answer that opened marks it sent; "mailto" also shows the PDF; "cancelled" records nothing', async () => {
    const revealed: string[] = [];
    files = { ...files, reveal: async (path) => void revealed.push(path) };
    for (const answer of ['mailto', 'mailto-clipboard', 'cancelled'] as const) {
      mailAnswer = answer;
      const result = await sendDocument(context(), { kind: 'reminder', id: invoice });
      expect(result.how).toBe(answer);
    }
    expect(revealed).toEqual(['Documents/Tolvar/Invoices/INV-0001 Acme.pdf']);
    expect(await events()).toEqual(['Reminder email drafted', 'Reminder email drafted']);
  });

  it('no payment line on a paid invoice, and never on a thank-you', async () => {
    await db.run("insert into payments(invoice_id, amount_cents, paid_date) values (?, 15000, '2026-03-10')", [invoice]);
    await sendDocument(context(), { kind: 'invoice', id: invoice });
    await sendDocument(context(), { kind: 'thanks', id: invoice });
    expect(drafts.map((d) => d.body.includes('pay online'))).toEqual([false, false]);
    expect(drafts[0]?.body).toContain('for $0.00');
    expect(drafts[1]?.body).toBe('Hi Ana,\n\nThank you for paying invoice INV-0001. We received $150.00.\n\n');
  });

  it('a payment link that is not a web or mail link is left out of the e-mail', async () => {
    await db.run("update invoices set payment_link = 'javascript:alert(1)' where id = ?", [invoice]);
    await sendDocument(context(), { kind: 'invoice', id: invoice });
    expect(drafts[0]?.body).not.toContain('javascript');
  });

  it('estimate: the accept line from the link service, and the estimate sent', async () => {
    maker.answer('/estimates/link', { status: 200, body: { code: 'k', url: 'https://accept.test/k' } });
    const estimate = await createEstimate(db, t.clock, { clientId: acme, issueDate: '2026-03-16', lines: [{ description: 'A', quantity: 2, unitCents: 5000 }] });
    await setSetting(db, 'business', { name: 'Studio North' });
    const links = createEstimateLinkClient(maker.origin, 'tok', fetch);
    const result = await sendDocument(context({ links }), { kind: 'estimate', id: estimate });
    expect(result.pdfPath).toBe('Documents/Tolvar/Estimates/EST-0001 Acme.pdf');
    expect(drafts[0]).toMatchObject({
      subject: 'Estimate EST-0001 from Studio North',
      body: 'Hi Ana,\n\nHere is estimate EST-0001 for $100.00. Let me know if you have any questions.\n\nAccept or decline it online: https://accept.test/k\n\nStudio North',
    });
    expect(drafts[0]?.extraAttachments).toBeUndefined();
    expect((await getEstimate(db, estimate))?.state).toBe('sent');
  });

  it('a missing document is refused before anything is saved', async () => {
    await expect(sendDocument(context(), { kind: 'invoice', id: 999 })).rejects.toThrow('That invoice no longer exists.');
    await expect(sendDocument(context(), { kind: 'estimate', id: 999 })).rejects.toThrow('That estimate no longer exists.');
    expect(store.size).toBe(0);
  });
});

describe('through the relay', () => {
  beforeEach(async () => {
    await contact('ana@acme.test', 'to', 'Ana');
    await contact('bo@acme.test', 'cc');
    await setSetting(db, 'emailSending', { mode: 'tolvar' });
  });

  async function attach(name: string, bytes: number[]): Promise<void> {
    store.set(`/picked/${name}`, new Uint8Array(bytes));
    await addInvoiceAttachment(db, t.clock, files, invoice, `/picked/${name}`);
  }

  it('asks, then sends the PDF, the attachments by id and the expense report, and records the addresses', async () => {
    await attach('b.txt', [1, 2, 3]);
    await attach('a.txt', [250, 251]);
    await db.run('update invoices set expense_report = 1 where id = ?', [invoice]);
    const asked: unknown[] = [];
    const result = await sendDocument(context({ relay: relay(), confirmSend: confirmWith('send', asked) }), { kind: 'invoice', id: invoice });
    expect(result).toEqual({ how: 'sent', pdfPath: 'Documents/Tolvar/Invoices/INV-0001 Acme.pdf' });
    expect(asked).toEqual([{ to: ['ana@acme.test'], cc: ['bo@acme.test'], subject: 'Invoice INV-0001' }]);
    const [request] = maker.requestsTo('/mail/send');
    const body = request?.body as { attachments: { filename: string; content: string }[] } & Record<string, unknown>;
    expect(body).toMatchObject({ to: ['ana@acme.test'], cc: ['bo@acme.test'], replyTo: '', fromName: 'Tolvar', subject: 'Invoice INV-0001' });
    expect(body.attachments.map((a) => a.filename)).toEqual(['INV-0001 Acme.pdf', '1-b.txt', '2-a.txt', 'INV-0001 Acme expenses.pdf']);
    for (const a of body.attachments) {
      const stored = [...store].find(([path]) => path.endsWith('/' + a.filename))?.[1];
      expect(base64ToBytes(a.content)).toEqual(stored);
    }
    expect(drafts).toEqual([]);
    expect(await events()).toEqual(['Emailed to ana@acme.test, bo@acme.test from Tolvar']);
  });

  it('the business name and e-mail become the sender name and reply address', async () => {
    await setSetting(db, 'business', { name: ' Studio North ', email: ' hi@studio.test ' });
    await sendDocument(context({ relay: relay() }), { kind: 'invoice', id: invoice });
    expect(maker.requestsTo('/mail/send')[0]?.body).toMatchObject({ fromName: 'Studio North', replyTo: 'hi@studio.test' });
  });

  it('a reminder leaves two history lines', async () => {
    await sendDocument(context({ relay: relay() }), { kind: 'reminder', id: invoice });
    expect(await events()).toEqual(['Reminder email drafted', 'Reminder emailed to ana@acme.test, bo@acme.test from Tolvar']);
    await sendDocument(context({ relay: relay() }), { kind: 'thanks', id: invoice });
    expect((await events())?.at(-1)).toBe('Thank-you emailed to ana@acme.test, bo@acme.test from Tolvar');
    expect((maker.requestsTo('/mail/send')[1]?.body as { attachments: unknown[] }).attachments).toHaveLength(1);
  });

  it.each<[SendDecision, string]>([
    ['cancel', 'cancelled'],
    ['mailapp', 'attached'],
  ])('the answer "%s" in the confirmation', async (decision, how) => {
    const result = await sendDocument(context({ relay: relay(), confirmSend: confirmWith(decision) }), { kind: 'invoice', id: invoice });
    expect(result.how).toBe(how);
    expect(maker.requests).toEqual([]);
    expect(drafts).toHaveLength(decision === 'mailapp' ? 1 : 0);
    expect(await events()).toEqual(decision === 'mailapp' ? ['Email drafted in your mail app'] : []);
    expect(store.has(result.pdfPath)).toBe(true);
  });

  it('a refusal of the relay records nothing and keeps the PDF', async () => {
    maker.answer('/mail/send', { status: 429, body: {} });
    await expect(sendDocument(context({ relay: relay() }), { kind: 'invoice', id: invoice })).rejects.toThrow(
      'You have sent a lot of email today. Try again later, or open it in your mail app instead.',
    );
    expect(await events()).toEqual([]);
    expect(store.has('Documents/Tolvar/Invoices/INV-0001 Acme.pdf')).toBe(true);
  });

  it('mode "mailapp" opens a draft without asking, relay or not', async () => {
    await setSetting(db, 'emailSending', { mode: 'mailapp' });
    const asked: unknown[] = [];
    await sendDocument(context({ relay: relay(), confirmSend: confirmWith('send', asked) }), { kind: 'invoice', id: invoice });
    expect([asked.length, maker.requests.length, drafts.length]).toEqual([0, 0, 1]);
  });

  it('an attachment whose stored path is not the invoice\'s own copy stops the send', async () => {
    await attach('a.txt', [1]);
    store.set('Documents/Tolvar/Backups/tolvar-2026-03-15.db', new Uint8Array([9]));
    await db.run(
      "insert into invoice_attachments(invoice_id, path, name, created_at, updated_at) values (?, 'Documents/Tolvar/Backups/tolvar-2026-03-15.db', 'notes.db', 0, 0)",
      [invoice],
    );
    const refusal =
      'Tolvar can\'t send the attachment "notes.db": its copy is not in this invoice\'s Attachments folder. Remove it and attach the file again.';
    for (const mode of ['tolvar', 'mailapp']) {
      await setSetting(db, 'emailSending', { mode });
      await expect(sendDocument(context({ relay: relay(), confirmSend: confirmWith('send') }), { kind: 'invoice', id: invoice })).rejects.toThrow(refusal);
    }
    await expect(autoSendInvoice(context({ relay: relay() }), invoice)).rejects.toThrow(refusal);
    expect([maker.requests.length, drafts.length, await events()]).toEqual([0, 0, []]);
  });
});

describe('automatic sending', () => {
  it('goes through the relay without asking, with its own history line', async () => {
    await contact('ana@acme.test', 'to');
    await autoSendInvoice(context({ relay: relay() }), invoice);
    expect(maker.requestsTo('/mail/send')).toHaveLength(1);
    const sent = await getInvoice(db, invoice, t.clock.today());
    expect([sent?.state, sent?.events.map((e) => e.text)]).toEqual(['open', ['Sent automatically to ana@acme.test from Tolvar']]);
  });

  it.each([
    ['nobody signed in', true, false, 'Sign in to Tolvar to send recurring invoices automatically.'],
    ['no address', false, true, 'Acme has no email address.'],
  ])('refused with %s; the invoice stays a draft', async (_, withAddress, withRelay, message) => {
    if (withAddress) await contact('ana@acme.test', 'to');
    await expect(autoSendInvoice(context({ relay: withRelay ? relay() : null }), invoice)).rejects.toThrow(message);
    const kept = await getInvoice(db, invoice, t.clock.today());
    expect([kept?.state, kept?.events, maker.requests.length, drafts.length]).toEqual(['draft', [], 0, 0]);
  });
});

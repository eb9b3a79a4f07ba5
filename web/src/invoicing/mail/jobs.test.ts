// The shell's background jobs running on what invoicing provides, against the local double.
import { afterAll, afterEach, beforeAll, beforeEach, expect, it } from 'vitest';
import { startMakerDouble, type MakerDouble } from '../../../../e2e/maker-double.mjs';
import { toastList } from '../../app/context';
import { saveContact } from '../../clients/clients';
import { addClient, addInvoice, openWithAcme } from '../../clients/test-fixtures';
import { memoryAccountStore, memoryFiles } from '../../adapters/browser';
import type { AccountStore, FetchOptions, Platform } from '../../platform/types';
import type { TestDb } from '../../seed/testing';
import { apiBase } from '../../lib/config';
import { autoSendDueInvoices, checkEstimateAnswers, resetJobState } from '../../shell/jobs';
import { provide, resetServices } from '../../shell/areas';
import { shippedDocumentFonts } from '../documents/testing';
import { createEstimate, getEstimate, setEstimateState } from '../estimates';
import { getInvoice } from '../invoices';

let maker: MakerDouble;
beforeAll(async () => {
  maker = await startMakerDouble();
});
afterAll(() => maker.close());

let t: TestDb;
let platform: Platform;
let accounts: AccountStore;
let acme: number;
beforeEach(async () => {
  maker.reset();
  resetServices();
  resetJobState();
  toastList.value = [];
  ({ t, acme } = await openWithAcme());
  const fonts = shippedDocumentFonts();
  accounts = memoryAccountStore();
  platform = {
    kind: 'browser',
    db: t.db,
    clock: t.clock,
    files: memoryFiles(new Map(), () => {}),
    fonts: async () => fonts,
    extraFont: async () => new Uint8Array(),
    mail: { openDraft: async () => 'attached' },
    harvestFetch: (url: string, options?: FetchOptions) => fetch(url.replace(apiBase, maker.origin), options),
    accountStore: accounts,
  } as unknown as Platform;
});
afterEach(() => {
  resetServices();
  t.close();
});

it('due recurring drafts go out through the relay of the signed-in account', async () => {
  const sent = await addInvoice(t.db, acme);
  const other = await addInvoice(t.db, await addClient(t.db, 'Bare'), { number: 'INV-0002' });
  await saveContact(t.db, t.clock, { clientId: acme, email: 'ana@acme.test', invoiceRole: 'to' });
  await accounts.save({ email: 'me@studio.test', token: 'tok-3' });
  provide({ draftsDueForAutoSend: async () => [sent, other] });
  await autoSendDueInvoices(platform);
  expect(maker.requestsTo('/mail/send').map((r) => r.headers.authorization)).toEqual(['Bearer tok-3']);
  expect((await getInvoice(t.db, sent, t.clock.today()))?.state).toBe('open');
  expect((await getInvoice(t.db, other, t.clock.today()))?.state).toBe('draft');
  expect(toastList.value.map((toast) => [toast.title, toast.body])).toEqual([
    ['Recurring invoice sent', 'A recurring invoice was sent to its client.'],
    ["A recurring invoice couldn't be sent", 'INV-0002: Bare has no email address.\nIt waits as a draft, and Tolvar tries again.'],
  ]);
});

it('signed out, nothing is asked about estimates; signed in, answers are recorded and announced', async () => {
  const estimate = await createEstimate(t.db, t.clock, { clientId: acme, issueDate: '2026-03-16', lines: [] });
  await setEstimateState(t.db, t.clock, estimate, 'sent');
  await t.db.run("update estimates set accept_code = 'q1', accept_url = 'https://x.test/q1' where id = ?", [estimate]);
  maker.answer('/estimates/answers', { status: 200, body: { answers: [{ code: 'q1', answer: 'accepted', name: 'Ana', at: 5 }] } });
  await checkEstimateAnswers(platform);
  expect(maker.requests).toEqual([]);
  await accounts.save({ email: 'me@studio.test', token: '' });
  await checkEstimateAnswers(platform);
  expect(maker.requests).toEqual([]);
  await accounts.save({ email: 'me@studio.test', token: 'tok-4' });
  await checkEstimateAnswers(platform);
  expect(maker.requestsTo('/estimates/answers')[0]?.headers.authorization).toBe('Bearer tok-4');
  expect((await getEstimate(t.db, estimate))?.state).toBe('accepted');
  expect(toastList.value.map((toast) => [toast.title, toast.body])).toEqual([['Estimate accepted', 'Ana (Acme) accepted estimate EST-0001.']]);
});

// What the shell and its start-up jobs use of invoicing: the recurring
// drafts and their sending, the payment reminders and the answers to sent
// estimates. Each module is imported when its job first runs, so the mail and
// document code loads only when there is something to send.

import { lazyPage } from '../../frame/lazy-page';
import type { InvoicingServices, Pages } from '../../frame/registry';
import type { EstimateLinkClient } from '../../invoicing';

export const provides: InvoicingServices = {
  getInvoice: async (db, id, today) => (await import('../../invoicing/invoices')).getInvoice(db, id, today),
  remindersDue: async (db, today) => (await import('../../invoicing/reminders')).remindersDue(db, today),
  makeRecurringDrafts: async (db, clock) => (await import('../../invoicing/recurring')).makeRecurringDrafts(db, clock),
  draftsDueForAutoSend: async (db, today) => (await import('../../invoicing/recurring')).draftsDueForAutoSend(db, today),
  getMailRelay: async (platform) => (await import('../../invoicing/mail/sending')).getMailRelay(platform),
  autoSendInvoice: async (context, id) => (await import('../../invoicing/mail/sending')).autoSendInvoice(context, id),
  getEstimateLinkClient: async (platform) => (await import('../../invoicing/mail/accept-links')).getEstimateLinkClient(platform),
  pollEstimateAnswers: async (db, clock, client) =>
    (await import('../../invoicing/mail/accept-links')).pollEstimateAnswers(db, clock, client as EstimateLinkClient),
};

export const pages = {
  InvoiceBuilderPage: lazyPage(() => import('./InvoiceBuilderPage').then((m) => m.InvoiceBuilderPage)),
  InvoicePage: lazyPage(() => import('./InvoicePage').then((m) => m.InvoicePage)),
  InvoicesPage: lazyPage(() => import('./InvoicesPage').then((m) => m.InvoicesPage)),
  EstimatesPage: lazyPage(() => import('./EstimatesPage').then((m) => m.EstimatesPage)),
  EstimateEditorPage: lazyPage(() => import('./EstimateEditorPage').then((m) => m.EstimateEditorPage)),
} satisfies Partial<Pages>;

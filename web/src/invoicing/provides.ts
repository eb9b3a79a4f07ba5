// What the shell and its start-up jobs use of invoicing.

import { lazyPage } from '../shell/lazy-page';
import type { Services } from '../shell/registry';
import { showConfetti } from './confetti';
import { getInvoice } from './invoices';
import { pollEstimateAnswers } from './mail/accept-links';
import { autoSendInvoice, getEstimateLinkClient, getMailRelay } from './mail/sending';
import { draftsDueForAutoSend, makeRecurringDrafts } from './recurring';
import { remindersDue } from './reminders';

export const provides: Partial<Services> = {
  getInvoice,
  remindersDue,
  makeRecurringDrafts,
  draftsDueForAutoSend,
  getMailRelay,
  autoSendInvoice,
  getEstimateLinkClient,
  pollEstimateAnswers,
  showConfetti,
  pages: {
    InvoiceBuilderPage: lazyPage(() => import('./InvoiceBuilderPage').then((m) => m.InvoiceBuilderPage)),
    InvoicePage: lazyPage(() => import('./InvoicePage').then((m) => m.InvoicePage)),
    InvoicesPage: lazyPage(() => import('./InvoicesPage').then((m) => m.InvoicesPage)),
    EstimatesPage: lazyPage(() => import('./EstimatesPage').then((m) => m.EstimatesPage)),
    EstimateEditorPage: lazyPage(() => import('./EstimateEditorPage').then((m) => m.EstimateEditorPage)),
  },
};

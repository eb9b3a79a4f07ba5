// What the shell and its start-up jobs use of invoicing.

import type { Services } from '../shell/registry';
import { showConfetti } from './confetti';
import { EstimateEditorPage } from './EstimateEditorPage';
import { EstimatesPage } from './EstimatesPage';
import { InvoiceBuilderPage } from './InvoiceBuilderPage';
import { InvoicePage } from './InvoicePage';
import { InvoicesPage } from './InvoicesPage';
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
  pages: { InvoiceBuilderPage, InvoicePage, InvoicesPage, EstimatesPage, EstimateEditorPage },
};

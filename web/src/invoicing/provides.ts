// What the shell and its start-up jobs use of invoicing.

import type { Services } from '../shell/registry';
import { getInvoice } from './invoices';
import { draftsDueForAutoSend, makeRecurringDrafts } from './recurring';
import { remindersDue } from './reminders';

export const provides: Partial<Services> = {
  getInvoice,
  remindersDue,
  makeRecurringDrafts,
  draftsDueForAutoSend,
};

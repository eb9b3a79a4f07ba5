// The two refusals of time changes that callers branch on: time that is on an
// invoice, and time in a week that waits for or has its approval.

import { formatDayShort } from './days';

export class LockedEntryError extends Error {
  override name = 'LockedEntryError';
  /** The invoice's number, or null when its row is gone. */
  readonly invoiceNumber: string | null;

  constructor(invoiceNumber: string | null) {
    super(
      invoiceNumber
        ? `This time is on invoice ${invoiceNumber}. Remove it from the invoice first.`
        : 'This time is on an invoice. Remove it from the invoice first.',
    );
    this.invoiceNumber = invoiceNumber;
  }
}

export type LockedWeekStatus = 'submitted' | 'approved';

export class WeekLockedError extends Error {
  override name = 'WeekLockedError';

  constructor(weekStart: string, status: LockedWeekStatus) {
    const day = formatDayShort(weekStart);
    super(
      status === 'approved'
        ? `The week of ${day} is approved, so its time can't change. An admin can reopen it.`
        : `The week of ${day} was submitted for approval, so its time can't change. Withdraw it first to change it.`,
    );
  }
}

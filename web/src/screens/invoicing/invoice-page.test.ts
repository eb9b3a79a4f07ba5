import { describe, expect, it } from 'vitest';
import { firstDraftDate, invoiceActions, offeredRetainer, statusLine, wasMailed } from './invoice-page';
import type { Retainer } from '../../invoicing/retainers';
import type { InvoiceStatus } from '../../invoicing/totals';

const sent = 1_700_000_000_000;

describe('what the invoice page offers', () => {
  it.each([
    {
      status: 'Draft',
      state: 'draft',
      sentAt: null,
      summary: ['send', 'recordPayment', 'openPdf'],
      menu: ['markSent', 'edit', 'print', 'exportUbl', 'duplicate', 'sep', 'deleteDraft'],
    },
    {
      status: 'Sent',
      state: 'open',
      sentAt: sent,
      summary: ['sendAgain', 'recordPayment', 'openPdf'],
      menu: ['edit', 'print', 'exportUbl', 'repeat', 'duplicate', 'unbill', 'sep', 'close'],
    },
    {
      status: 'Overdue',
      state: 'open',
      sentAt: null,
      summary: ['send', 'recordPayment', 'openPdf'],
      menu: ['edit', 'print', 'exportUbl', 'repeat', 'duplicate', 'unbill', 'sep', 'close'],
    },
    {
      status: 'Paid',
      state: 'paid',
      sentAt: sent,
      summary: ['thanks', 'openPdf'],
      menu: ['print', 'exportUbl', 'repeat', 'duplicate', 'unbill'],
    },
    {
      status: 'Paid',
      state: 'open',
      sentAt: sent,
      summary: ['thanks', 'openPdf'],
      menu: ['print', 'exportUbl', 'repeat', 'duplicate', 'unbill'],
    },
    {
      status: 'Closed',
      state: 'closed',
      sentAt: sent,
      summary: ['openPdf'],
      menu: ['print', 'exportUbl', 'repeat', 'duplicate', 'unbill', 'sep', 'reopen'],
    },
  ] as const)('$status ($state)', ({ status, state, sentAt, summary, menu }) => {
    expect(invoiceActions({ status, state, sentAt }, { repeats: false, retainerOffered: false })).toEqual({ summary, menu });
  });

  it('offers "Send again" only for an invoice that went out by email, not one only marked as sent', () => {
    const open = { status: 'Sent', state: 'open', sentAt: sent } as const;
    const mailed = (texts: string[]) => wasMailed(texts.map((text) => ({ text })));
    expect(mailed(['Marked as sent'])).toBe(false);
    expect(mailed(['Email drafted in your mail app'])).toBe(true);
    expect(mailed(['Emailed to a@b.c from Tolvar'])).toBe(true);
    expect(invoiceActions(open, { repeats: false, retainerOffered: false, mailed: false }).summary[0]).toBe('send');
    expect(invoiceActions(open, { repeats: false, retainerOffered: false, mailed: true }).summary[0]).toBe('sendAgain');
  });

  it('leaves out repeating for an invoice that repeats, and offers the retainer only when there is one', () => {
    const a = invoiceActions({ status: 'Partly paid', state: 'open', sentAt: sent }, { repeats: true, retainerOffered: true });
    expect(a.summary).toEqual(['sendAgain', 'recordPayment', 'payFromRetainer', 'openPdf']);
    expect(a.menu).not.toContain('repeat');
  });

  const retainer = (r: Partial<Retainer>): Retainer => ({
    id: 1,
    clientId: 7,
    client: 'Acme',
    name: 'R',
    currency: 'USD',
    archived: false,
    balanceCents: 100,
    pendingCents: 0,
    drawnCents: 0,
    ...r,
  });

  it('offers the first live retainer of the same client and currency, for an unsettled standard invoice', () => {
    const list = [
      retainer({ id: 1, clientId: 8 }),
      retainer({ id: 2, currency: 'EUR' }),
      retainer({ id: 3, archived: true }),
      retainer({ id: 4, balanceCents: 0 }),
      retainer({ id: 5 }),
      retainer({ id: 6 }),
    ];
    const invoice = { status: 'Sent' as InvoiceStatus, kind: 'standard' as const, clientId: 7, currency: 'USD' };
    expect(offeredRetainer(invoice, list)?.id).toBe(5);
    expect(offeredRetainer({ ...invoice, status: 'Draft' }, list)?.id).toBe(5);
    expect(offeredRetainer({ ...invoice, status: 'Paid' }, list)).toBeNull();
    expect(offeredRetainer({ ...invoice, kind: 'retainer' }, list)).toBeNull();
  });

  it('says when the invoice is due, how late it is, and its term while unsettled', () => {
    const base = { dueDate: '2026-03-01', paymentTerm: 'net30' as const, kind: 'standard' as const };
    expect(statusLine({ ...base, status: 'Overdue' }, '2026-03-16')).toEqual({ lead: '15 days overdue', late: true, rest: ' · Net 30' });
    expect(statusLine({ ...base, status: 'Sent' }, '2026-02-16')).toEqual({ lead: 'Due Mar 1, 2026', late: false, rest: ' · Net 30' });
    expect(statusLine({ ...base, status: 'Paid', kind: 'retainer' }, '2026-03-16')).toEqual({
      lead: 'Thank you, all paid.',
      late: false,
      rest: ' · Retainer invoice',
    });
    expect(statusLine({ ...base, status: 'Closed' }, '2026-03-16').lead).toBe('Closed');
    expect(statusLine({ ...base, status: 'Draft', paymentTerm: 'custom' }, '2026-03-16').rest).toBe('');
  });

  it('puts the first new draft on the first schedule date after today, kept at the month end', () => {
    expect(firstDraftDate('2026-01-31', 'monthly', '2026-03-15')).toBe('2026-03-31');
    expect(firstDraftDate('2026-01-31', 'monthly', '2026-04-01')).toBe('2026-04-30');
    expect(firstDraftDate('2026-01-31', 'monthly', '2026-03-31')).toBe('2026-04-30');
    expect(firstDraftDate('2026-01-15', 'quarterly', '2026-01-15')).toBe('2026-04-15');
    expect(firstDraftDate('2024-02-29', 'yearly', '2026-03-01')).toBe('2027-02-28');
  });
});

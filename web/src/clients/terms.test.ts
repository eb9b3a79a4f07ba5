import { describe, expect, it } from 'vitest';
import { addDays } from '../lib/days';
import { setSetting } from '../lib/settings-store';
import { openTestDb } from '../seed/testing';
import {
  dueDateForTerm,
  isPaymentTerm,
  paymentTermLabel,
  paymentTerms,
  recurringMonths,
  recurringTexts,
  termForDays,
  termsForClient,
} from './terms';

// These run under several TZ settings (see the test command); every expectation
// must hold in all of them.

describe('payment terms', () => {
  it('labels every term', () => {
    expect(paymentTerms.map(paymentTermLabel)).toEqual([
      'Due on receipt',
      'Net 15',
      'Net 30',
      'Net 45',
      'Net 60',
      'Custom',
    ]);
  });

  it.each([
    ['net30', true],
    ['custom', true],
    ['receipt', true],
    ['net90', false],
    ['Net30', false],
    ['', false],
    [null, false],
    [30, false],
    [undefined, false],
  ])('isPaymentTerm(%j) is %s', (value, want) => {
    expect(isPaymentTerm(value)).toBe(want);
  });

  // Issue days at month, year and leap-day ends, each through every key.
  it.each([
    ['2025-01-31', ['2025-01-31', '2025-02-15', '2025-03-02', '2025-03-17', '2025-04-01', '2025-02-14']],
    ['2024-02-29', ['2024-02-29', '2024-03-15', '2024-03-30', '2024-04-14', '2024-04-29', '2025-02-14']],
    ['2025-12-31', ['2025-12-31', '2026-01-15', '2026-01-30', '2026-02-14', '2026-03-01', '2025-02-14']],
    ['2024-01-30', ['2024-01-30', '2024-02-14', '2024-02-29', '2024-03-15', '2024-03-30', '2025-02-14']],
    // across the European and American daylight-saving changes
    ['2025-03-01', ['2025-03-01', '2025-03-16', '2025-03-31', '2025-04-15', '2025-04-30', '2025-02-14']],
    ['2025-10-20', ['2025-10-20', '2025-11-04', '2025-11-19', '2025-12-04', '2025-12-19', '2025-02-14']],
  ])('due days of an invoice issued %s', (issue, want) => {
    expect(paymentTerms.map((term) => dueDateForTerm(issue, term, '2025-02-14'))).toEqual(want);
  });

  it('gives a custom term the issue day when no fallback is passed', () => {
    expect(dueDateForTerm('2025-01-31', 'custom')).toBe('2025-01-31');
  });

  it.each([
    [0, 'receipt'],
    [15, 'net15'],
    [30, 'net30'],
    [45, 'net45'],
    [60, 'net60'],
    [7, 'custom'],
    [90, 'custom'],
    [30.5, 'custom'],
    [-1, 'custom'],
    [NaN, 'custom'],
  ])('termForDays(%d) is %s', (days, want) => {
    expect(termForDays(days)).toBe(want);
  });

  it('counts repeat frequencies in months', () => {
    expect(recurringMonths).toEqual({ monthly: 1, quarterly: 3, yearly: 12 });
    expect(recurringTexts).toEqual({ monthly: 'every month', quarterly: 'every 3 months', yearly: 'every year' });
  });
});

describe('termsForClient', () => {
  async function clientWith(term: string | null) {
    const { db } = await openTestDb();
    const id = (await db.run("insert into clients(name, payment_term) values ('Acme', ?)", [term])).lastId;
    return { db, id };
  }

  it.each([
    ['the default', undefined, { term: 'net30', days: 30 }],
    ['a net number', 45, { term: 'net45', days: 45 }],
    ['a number no term has', 14, { term: 'custom', days: 14 }],
    ['a fraction, rounded down', 12.7, { term: 'custom', days: 12 }],
    ['a negative number, as 0', -5, { term: 'receipt', days: 0 }],
    ['number text', '15', { term: 'net15', days: 15 }],
    ['other text', 'soon', { term: 'net30', days: 30 }],
    ['blank text', ' ', { term: 'net30', days: 30 }],
    ['null', null, { term: 'net30', days: 30 }],
    ['a list', [10], { term: 'net30', days: 30 }],
    ['true', true, { term: 'net30', days: 30 }],
  ])('a client without a term follows due days stored as %s', async (_name, dueDays, want) => {
    const { db, id } = await clientWith(null);
    if (dueDays !== undefined) await setSetting(db, 'invoiceDefaults', { dueDays });
    expect(await termsForClient(db, id)).toEqual(want);
  });

  it.each([
    ['net15', { term: 'net15', days: 14 }],
    ['custom', { term: 'custom', days: 14 }],
    ['net90', { term: 'custom', days: 14 }],
    ['', { term: 'custom', days: 14 }],
  ])("a client's stored term %j", async (stored, want) => {
    const { db, id } = await clientWith(stored);
    await setSetting(db, 'invoiceDefaults', { dueDays: 14 });
    expect(await termsForClient(db, id)).toEqual(want);
  });

  it('gives a client that is gone the default', async () => {
    const { db } = await openTestDb();
    expect(await termsForClient(db, 42)).toEqual({ term: 'net30', days: 30 });
  });

  it('gives a client without a term the default due days, also as custom', async () => {
    const { db, id } = await clientWith(null);
    await setSetting(db, 'invoiceDefaults', { dueDays: 14 });
    const { term, days } = await termsForClient(db, id);
    expect(dueDateForTerm('2024-02-20', term, addDays('2024-02-20', days))).toBe('2024-03-05');
  });
});

import { describe, expect, it } from 'vitest';
import { type InvoiceTotals, type TotalsDocument, type TotalsLine, invoiceStatus, invoiceTotals, roundHalfAway } from './totals';

// These run under several TZ settings (see the test command); every expectation
// must hold in all of them.

const line = (amountCents: number, taxed = true, taxed2 = true): TotalsLine => ({ amountCents, taxed, taxed2 });

function totals(subtotal: number, discount: number, tax1: number, tax2: number, paid = 0): InvoiceTotals {
  const total = subtotal - discount + tax1 + tax2;
  return { subtotal, discount, tax1, tax2, total, paid, balance: total - paid };
}

describe('roundHalfAway', () => {
  it.each([
    [2.5, 3],
    [-2.5, -3],
    [2.4999, 2],
    [-2.4999, -2],
    [1.005 * 100, 101],
    [-1.005 * 100, -101],
    [0.49, 0],
    [-0.49, 0],
    [7, 7],
  ])('%d → %d', (x, want) => {
    expect(Object.is(roundHalfAway(x), want)).toBe(true);
  });
});

describe('invoiceTotals', () => {
  const cases: { name: string; doc: TotalsDocument; paid?: number; want: InvoiceTotals }[] = [
    {
      name: 'the worked example in dollars',
      doc: {
        lines: [line(12345, true, false), line(2000, false, true)],
        discountRate: 10,
        tax1Rate: 8.25,
        tax2Rate: 5,
        currency: 'USD',
      },
      paid: 5000,
      // discount 1434.5, base 11110.5, tax 916.6575: each rounded on its own
      want: totals(14345, 1435, 917, 90, 5000),
    },
    {
      name: 'the worked example in yen',
      doc: { lines: [line(123400)], discountRate: 5, tax1Rate: 10, currency: 'JPY' },
      // discount 6170, base 117230, tax 11720
      want: totals(123400, 6200, 11700, 0),
    },
    {
      name: 'no lines',
      doc: { lines: [], discountRate: 10, tax1Rate: 20, tax2Rate: 5, currency: 'EUR' },
      want: totals(0, 0, 0, 0),
    },
    {
      name: 'two taxes and a discount over mixed tax flags, none compounded',
      doc: {
        lines: [line(10000, true, true), line(5000, true, false), line(3000, false, true), line(1000, false, false)],
        discountRate: 20,
        tax1Rate: 10,
        tax2Rate: 7,
        currency: 'CAD',
      },
      // base 1 15000 → 12000 → 1200; base 2 13000 → 10400 → 728
      want: totals(19000, 3800, 1200, 728),
    },
    {
      name: 'credits lower the subtotal and the taxed bases',
      doc: { lines: [line(10000), line(-2500)], tax1Rate: 10, currency: 'USD' },
      want: totals(7500, 0, 750, 0),
    },
    {
      name: 'a credit note rounds its halves away from zero',
      doc: { lines: [line(-2.5), line(-1000, false, false)], discountRate: 10, tax1Rate: 50 },
      // -1003 → discount -100.3; base -3 → -2.7 → -3 → -1.5 → -2
      want: totals(-1003, -100, -2, 0),
    },
    {
      name: 'half cents round up, also where floating point falls short of the half',
      doc: { lines: [line(2.5), line(1.005 * 100, false, false)] },
      want: totals(104, 0, 0, 0),
    },
    {
      name: 'a discount over 100 counts as 100',
      doc: { lines: [line(5000)], discountRate: 150, tax1Rate: 20, tax2Rate: 10 },
      want: totals(5000, 5000, 0, 0),
    },
    {
      name: 'a negative discount counts as none',
      doc: { lines: [line(5000)], discountRate: -5, tax1Rate: 20 },
      want: totals(5000, 0, 1000, 0),
    },
    {
      name: 'a discount that is not a number counts as none',
      doc: { lines: [line(5000)], discountRate: NaN, tax1Rate: 20 },
      want: totals(5000, 0, 1000, 0),
    },
    {
      name: 'tax rates of 0 or null tax nothing on taxed lines',
      doc: { lines: [line(5000)], tax1Rate: 0, tax2Rate: null },
      want: totals(5000, 0, 0, 0),
    },
    {
      name: 'yen round each line to whole units: 6,170 up, 6,149 down',
      doc: { lines: [line(6170), line(6149)], currency: 'JPY' },
      want: totals(12300, 0, 0, 0),
    },
    {
      name: 'a three-decimal currency keeps cents as they are',
      doc: { lines: [line(6170), line(6149)], discountRate: 5, tax1Rate: 10, currency: 'KWD' },
      // discount 615.95, base 11703.05 → 11703 → 1170.3
      want: totals(12319, 616, 1170, 0),
    },
    {
      name: 'paying more than the total leaves a negative balance',
      doc: { lines: [line(5000)] },
      paid: 6000,
      want: totals(5000, 0, 0, 0, 6000),
    },
  ];

  it.each(cases)('$name', ({ doc, paid, want }) => {
    expect(invoiceTotals(doc, paid)).toEqual(want);
  });
});

describe('invoiceStatus', () => {
  const due = '2026-03-16';
  it.each([
    ['draft', 10000, 10000, due, 'Draft'],
    ['draft', 10000, 0, '2020-01-01', 'Draft'],
    ['closed', 10000, 0, '2020-01-01', 'Closed'],
    ['paid', 10000, 0, '2020-01-01', 'Paid'],
    ['open', 10000, 10000, '2020-01-01', 'Paid'],
    ['open', 10000, 12000, due, 'Paid'],
    ['open', 0, 0, '2020-01-01', 'Sent'],
    ['open', -500, 0, '2020-01-01', 'Sent'],
    ['open', -500, -500, '2020-01-01', 'Sent'],
    ['open', 10000, 4000, '2026-03-15', 'Overdue'],
    ['open', 10000, 0, '2026-03-15', 'Overdue'],
    ['open', 10000, 0, due, 'Sent'],
    ['open', 10000, 4000, due, 'Partly paid'],
    ['open', 10000, 0, '2026-04-01', 'Sent'],
  ])('%s, total %d, paid %d, due %s: %s', (state, total, paid, dueDate, want) => {
    expect(invoiceStatus({ state, total, dueDate }, paid, '2026-03-16')).toBe(want);
  });

  it('never says overdue to a reader that passes the earliest day', () => {
    expect(invoiceStatus({ state: 'open', total: 10000, dueDate: '2000-01-01' }, 0, '0000-00-00')).toBe('Sent');
    expect(invoiceStatus({ state: 'open', total: 10000, dueDate: '2000-01-01' }, 100, '0000-00-00')).toBe('Partly paid');
  });
});

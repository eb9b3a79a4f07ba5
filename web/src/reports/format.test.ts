import { describe, expect, it } from 'vitest';
import { amountRows, formatByCurrency, hoursText2, wholePercent } from './format';

describe('hoursText2', () => {
  it.each([
    [0, '0.00'],
    [17, '0.00'],
    [18, '0.01'], // an exact half rounds up
    [54, '0.02'], // 0.015 h, which toFixed(2) would write as 0.01
    [5400, '1.50'],
    [149_400, '41.50'],
    [162, '0.05'], // 0.045 h
    [3599.6, '1.00'], // from whole seconds
  ])('%s s', (seconds, text) => {
    expect(hoursText2(seconds)).toBe(text);
  });
});

describe('formatByCurrency', () => {
  const plain = (cents: number, currency: string) => `${currency} ${cents}`;
  it.each([
    ['nothing', {}, '\u2013'],
    ['only zeros', { USD: 0 }, '\u2013'],
    ['sorted by code, zeros left out', { USD: 5, EUR: 7, JPY: 0 }, 'EUR 7\u00a0\u00b7 USD 5'],
  ])('%s', (_name, amounts, text) => {
    expect(formatByCurrency(amounts, plain)).toBe(text);
  });

  it('formats money by default', () => {
    expect(formatByCurrency({ USD: 123456 })).toBe('$1,234.56');
  });
});

describe('amountRows and wholePercent', () => {
  it('keeps the map order and writes plain decimals', () => {
    expect(amountRows({ USD: -5, EUR: 120000 })).toEqual([
      ['-0.05', 'USD'],
      ['1200.00', 'EUR'],
    ]);
  });

  it.each([
    [0, 0],
    [0.125, 13],
    [0.005, 1],
    [-0.125, -12],
    [1.5, 150],
  ])('%s is %i %%', (ratio, percent) => {
    expect(wholePercent(ratio)).toBe(percent);
  });
});

import { describe, expect, it } from 'vitest';
import {
  centsToDecimal,
  currencyCodes,
  currencyDigits,
  currencyForLocale,
  fileDecimalMark,
  formatAmountFixed,
  formatNumberTyped,
  formatPlain,
  formatQuantity,
  formatRatePart,
  formatMoney,
  formatMoneyEnUs,
  lineAmountCents,
  parseMoney,
  parseNumber,
  parseNumberText,
  regionCurrencies,
  roundToCurrency,
  setNumberFormat,
  type NumberKind,
} from './money';

describe('parseNumberText', () => {
  const kinds: NumberKind[] = ['money', 'quantity', 'percent'];
  const cases: Array<[string, string | null, string | null]> = [
    // text, money and quantity, percent
    ['1,500', '1500', '1.500'],
    ['1.500', '1.500', '1.500'],
    ['0,500', '0.500', '0.500'],
    ['1,5', '1.5', '1.5'],
    ['1,23', '1.23', '1.23'],
    ['1234,567', null, '1234.567'],
    ['12,34,567', null, null],
    ['1,234.56', '1234.56', '1234.56'],
    ['1.234,56', '1234.56', '1234.56'],
    ['1 234,56', '1234.56', '1234.56'],
    ['1\u00a0234,56', '1234.56', '1234.56'],
    ['1\u202f234,56', '1234.56', '1234.56'],
    ['USD 1,234.56', '1234.56', '1234.56'],
    ['1.234.567', '1234567', '1234567'],
    ['1,234,567', '1234567', '1234567'],
    ['1.2.3', null, null],
    ['12,345.6.7', null, null],
    ['-$5', '-5', '-5'],
    ['$-5', '-5', '-5'],
    ['USD -1,234.56', '-1234.56', '-1234.56'],
    ['(5)', '5', '5'],
    ['+5', '5', '5'],
    ['12 %', '12', '12'],
    ['--5', null, null],
    ['1e5', null, null],
    ["1'000", null, null],
    ['5-', null, null],
    ['-0', '0', '0'],
    ['-0,00', '0.00', '0.00'],
    ['.5', '0.5', '0.5'],
    ['5.', '5', '5'],
    ['', null, null],
    ['$', null, null],
    ['.', null, null],
    [',,', null, null],
  ];
  it.each(cases)('%j reads as %j (money, quantity) and %j (percent)', (text, plain, percent) => {
    for (const kind of kinds) {
      expect(parseNumberText(text, kind), kind).toBe(kind === 'percent' ? percent : plain);
    }
  });

  // The same texts read in the user's two decimal marks: only a text that reads two ways differs.
  const byFormat: Array<[string, string | null, string | null, string | null]> = [
    // text, money and quantity with ".", with ",", percent with either
    ['1.000', '1.000', '1000', '1.000'],
    ['1,000', '1000', '1.000', '1.000'],
    ['1,5', '1.5', '1.5', '1.5'],
    ['1.5', '1.5', '1.5', '1.5'],
    ['0.500', '0.500', '0.500', '0.500'],
    ['2054,12', '2054.12', '2054.12', '2054.12'],
    ['1.234,56', '1234.56', '1234.56', '1234.56'],
    ['1,234.56', '1234.56', '1234.56', '1234.56'],
    ['1.000.000', '1000000', '1000000', '1000000'],
    ['1 000', '1000', '1000', '1000'],
    ['€ 1.000', '1.000', '1000', '1.000'],
    ['-1.000', '-1.000', '-1000', '-1.000'],
    ['1.0000', '1.0000', '1.0000', '1.0000'],
    ['.500', '0.500', '0.500', '0.500'],
    ['1.2,3', null, null, null],
  ];
  it.each(byFormat)('%j reads as %j with ".", %j with "," and %j as a percent', (text, dot, comma, percent) => {
    for (const kind of kinds) {
      for (const mark of ['.', ','] as const) {
        const expected = kind === 'percent' ? percent : mark === '.' ? dot : comma;
        expect(parseNumberText(text, kind, mark), `${kind} ${mark}`).toBe(expected);
      }
    }
  });

  it('reads in the chosen number format unless told the mark, and files always as "1,234.56"', () => {
    setNumberFormat('dot');
    expect(parseMoney('1.000')).toBe(100000);
    expect(parseMoney('1.000', fileDecimalMark)).toBe(100);
    expect(parseNumber('1,5', 'quantity')).toBe(1.5);
    setNumberFormat('space');
    expect(parseMoney('1 000,50')).toBe(100050);
    setNumberFormat('locale');
    expect(parseMoney('1.000')).toBe(100);
  });

  it('parseNumber gives the number of the canonical text', () => {
    expect(parseNumber('1,500', 'percent')).toBe(1.5);
    expect(parseNumber('1,500', 'quantity')).toBe(1500);
    expect(parseNumber('-0', 'quantity')).toBe(0);
    expect(Object.is(parseNumber('-0', 'quantity'), -0)).toBe(false);
    expect(parseNumber('abc', 'money')).toBeNull();
  });
});

describe('parseMoney', () => {
  it.each([
    ['12.999', 1300],
    ['0.005', 1],
    ['0.0049', 0],
    ['0.015', 2],
    ['1,234.56', 123456],
    ['-12.34', -1234],
    ['-0.004', 0],
    ['9007199254740991', null],
    ['90071992547409.91', 9007199254740991],
    ['90071992547409.92', null],
    ['9'.repeat(20), null],
    ['abc', null],
  ])('%j is %j cents', (text, cents) => {
    const got = parseMoney(text);
    expect(got).toBe(cents);
    if (got === 0) expect(Object.is(got, -0)).toBe(false);
  });
});

describe('lineAmountCents', () => {
  it.each([
    [1.5, 1999, 2999],
    [-1.5, 1999, -2999],
    [0.33333, 10000, 3333],
    [0.00005, 10000, 1],
    // the scaled quantity must not lose its half to binary floating point
    [2.00065, 10000, 20007],
    [0.00015, 10000, 2],
    // an exact half of the quantity's fourth decimal goes towards positive infinity
    [-0.00005, 10000, 0],
    // an exact half cent goes away from zero
    [0.5, 1, 1],
    [-0.5, 1, -1],
    [0.25, 2, 1],
    [0, 1999, 0],
    [2, -500, -1000],
    // products beyond the double's exact range stay exact
    [1234567.8901, 99999999, 123456787775432],
  ])('%d × %d cents = %d', (quantity, unit, cents) => {
    const got = lineAmountCents(quantity, unit);
    expect(got).toBe(cents);
    if (got === 0) expect(Object.is(got, -0)).toBe(false);
  });

  it('refuses a price that is not whole cents', () => {
    expect(() => lineAmountCents(1, 1.5)).toThrow(RangeError);
    expect(() => lineAmountCents(NaN, 100)).toThrow(RangeError);
  });

});

describe('currencies', () => {
  it('knows the minor digits of zero-, two- and three-decimal currencies', () => {
    expect(currencyDigits('JPY')).toBe(0);
    expect(currencyDigits('USD')).toBe(2);
    expect(currencyDigits('KWD')).toBe(3);
    expect(currencyDigits('not a code')).toBe(2);
    expect(currencyDigits('not a code')).toBe(2);
  });

  it.each([
    [12350, 'JPY', 12400],
    [12349, 'JPY', 12300],
    [-12350, 'JPY', -12400],
    [-12349, 'JPY', -12300],
    [40, 'JPY', 0],
    [-40, 'JPY', 0],
    [12345, 'USD', 12345],
    [12345, '', 12345],
    [12345, 'KWD', 12345],
  ])('roundToCurrency(%d, %j) = %d', (cents, code, want) => {
    const got = roundToCurrency(cents, code);
    expect(got).toBe(want);
    if (got === 0) expect(Object.is(got, -0)).toBe(false);
  });

  it.each([
    [12345, 'USD', '123.45'],
    [-5, 'USD', '-0.05'],
    [12350, 'JPY', '124'],
    [-40, 'JPY', '0'],
    [12345, 'KWD', '123.45'],
    [100, 'EUR', '1.00'],
  ])('formatAmountFixed(%d, %j) = %j', (cents, code, text) => {
    expect(formatAmountFixed(cents, code)).toBe(text);
  });

  it.each([
    [-5, '-0.05'],
    [12300, '123.00'],
    [0, '0.00'],
    [123456789, '1234567.89'],
    [-100, '-1.00'],
  ])('centsToDecimal(%d) = %j', (cents, text) => {
    expect(centsToDecimal(cents)).toBe(text);
  });

  it.each([
    ['de-AT', 'EUR'],
    ['fr-CH', 'CHF'],
    ['en_GB', 'GBP'],
    ['en-gb', 'GBP'],
    ['en', 'USD'],
    ['sr-Latn-RS', 'USD'],
    ['es-419', 'USD'],
    ['ja-JP', 'JPY'],
    ['', 'USD'],
  ])('currencyForLocale(%j) = %j', (tag, code) => {
    expect(currencyForLocale(tag)).toBe(code);
  });

  it('offers exactly the 19 currencies and maps 39 regions onto them', () => {
    expect(currencyCodes).toHaveLength(19);
    expect(Object.keys(regionCurrencies)).toHaveLength(39);
    for (const code of Object.values(regionCurrencies)) expect(currencyCodes).toContain(code);
  });
});

describe('formatting money', () => {
  // Module state: these run in order and leave the format at "locale".
  it('writes en-US style before any preference, then follows the number format', () => {
    expect(formatMoney(123456, 'USD')).toBe('$1,234.56');
    expect(formatMoney(123456, 'EUR')).toBe('€1,234.56');
    setNumberFormat('dot');
    expect(formatMoney(123456, 'EUR')).toBe('1.234,56\u00a0€');
    setNumberFormat('space');
    expect(formatMoney(123456, 'EUR')).toBe('1\u202f234,56\u00a0€');
    setNumberFormat('comma');
    expect(formatMoney(123456, 'EUR')).toBe('€1,234.56');
    setNumberFormat('locale');
    expect(formatMoney(-123456, 'USD')).toBe('-$1,234.56');
  });

  it('prefills fields and writes plain numbers in the chosen format', () => {
    setNumberFormat('dot');
    expect(formatAmountFixed(205412, 'EUR')).toBe('2054,12');
    expect(parseMoney(formatAmountFixed(205412, 'EUR'))).toBe(205412);
    expect(formatNumberTyped(20.25)).toBe('20,25');
    expect(formatPlain(1234.5, 2)).toBe('1.234,50');
    setNumberFormat('locale');
    expect(formatAmountFixed(205412, 'EUR')).toBe('2054.12');
    expect(formatPlain(1234.5, 1)).toBe('1,234.5');
  });

  it.each([
    [1, '1.00', '1,00'],
    [1.5, '1.50', '1,50'],
    [0.125, '0.125', '0,125'],
    [0.33333, '0.3333', '0,3333'],
    [1.23456, '1.2346', '1,2346'],
    [1234.5, '1,234.50', '1.234,50'],
    [1000000, '1,000,000.00', '1.000.000,00'],
    [0, '0.00', '0,00'],
    [-1.5, '-1.50', '-1,50'],
  ])('quantity %d is written %s, and %s with "1.234,56"', (quantity, comma, dot) => {
    expect(formatQuantity(quantity)).toBe(comma);
    setNumberFormat('dot');
    expect(formatQuantity(quantity)).toBe(dot);
    setNumberFormat('locale');
  });

  it('writes a rate on paper in the chosen format', () => {
    expect(formatRatePart(8.875)).toBe('(8.875%)');
    setNumberFormat('dot');
    expect(formatRatePart(8.875)).toBe('(8,875%)');
    expect(formatRatePart(20)).toBe('(20%)');
    setNumberFormat('locale');
  });

  it('rounds yen to whole units, a half away from zero', () => {
    expect(formatMoney(12350, 'JPY')).toBe('¥124');
    expect(formatMoney(-12350, 'JPY')).toBe('-¥124');
  });

  it('writes an unknown but well-formed code as its own symbol', () => {
    expect(formatMoney(100, 'XYZ')).toBe('XYZ\u00a01.00');
  });

  it('formatMoneyEnUs keeps a fractional unit price', () => {
    expect(formatMoneyEnUs(70, 'JPY')).toBe('¥0.7');
    expect(formatMoneyEnUs(70, 'USD')).toBe('$0.70');
    expect(formatMoneyEnUs(12345, 'KWD')).toBe('KWD\u00a0123.45');
  });
});

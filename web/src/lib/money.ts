// Money is an integer number of cents beside an ISO 4217 code. Cents are always
// hundredths of the major unit, also for yen (1,234 yen are 123,400 cents), so
// every record stores amounts the same way whatever the currency.

import { localeRegion } from './countries';

export type NumberKind = 'money' | 'quantity' | 'percent';

export const currencyCodes: readonly string[] = [
  'USD', 'EUR', 'GBP', 'CAD', 'AUD', 'NZD', 'CHF', 'SEK', 'NOK', 'DKK',
  'JPY', 'INR', 'SGD', 'HKD', 'ZAR', 'MXN', 'BRL', 'PLN', 'CZK',
];

const euroRegions = [
  'AT', 'BE', 'CY', 'DE', 'EE', 'ES', 'FI', 'FR', 'GR', 'HR',
  'IE', 'IT', 'LT', 'LU', 'LV', 'MT', 'NL', 'PT', 'SI', 'SK',
];

/** Default currency by ISO 3166 region code. */
export const regionCurrencies: Readonly<Record<string, string>> = {
  US: 'USD', GB: 'GBP', CA: 'CAD', AU: 'AUD', NZ: 'NZD', CH: 'CHF', LI: 'CHF',
  SE: 'SEK', NO: 'NOK', DK: 'DKK', JP: 'JPY', IN: 'INR', SG: 'SGD', HK: 'HKD',
  ZA: 'ZAR', MX: 'MXN', BR: 'BRL', PL: 'PLN', CZ: 'CZK',
  ...Object.fromEntries(euroRegions.map((r) => [r, 'EUR'])),
};

// ---------------------------------------------------------------------------
// Exact decimal helpers. Quantities arrive as doubles; scaling one by 10,000 in
// floating point turns 1.00005 into 10000.499999…, so the rounding works on the
// number's shortest decimal text instead.

/** Floor division for BigInt (the built-in `/` truncates towards zero). */
function floorDiv(a: bigint, b: bigint): bigint {
  const q = a / b;
  return (a % b !== 0n && (a < 0n) !== (b < 0n)) ? q - 1n : q;
}

/** The value as `n / 10^k` with both exact, from its shortest round-trip text. */
function toRatio(x: number): { n: bigint; k: number } {
  const text = x.toString();
  const [mantissa = '', expText] = text.split('e');
  const neg = mantissa.startsWith('-');
  const body = neg ? mantissa.slice(1) : mantissa;
  const dot = body.indexOf('.');
  const digits = dot < 0 ? body : body.slice(0, dot) + body.slice(dot + 1);
  let k = dot < 0 ? 0 : body.length - dot - 1;
  let n = BigInt(digits);
  const exp = expText === undefined ? 0 : Number(expText);
  k -= exp;
  if (k < 0) {
    n *= 10n ** BigInt(-k);
    k = 0;
  }
  return { n: neg ? -n : n, k };
}

/** x × factor rounded to an integer, an exact half towards positive infinity. */
function timesRoundHalfUp(x: number, factor: bigint): bigint {
  const { n, k } = toRatio(x);
  const den = 10n ** BigInt(k);
  return floorDiv(2n * n * factor + den, 2n * den);
}

/** x × 10^places rounded to an integer, an exact half towards positive infinity. */
function scaleRoundHalfUp(x: number, places: number): bigint {
  return timesRoundHalfUp(x, 10n ** BigInt(places));
}

/** a / b rounded to an integer, an exact half away from zero (b > 0). */
function divRoundHalfAway(a: bigint, b: bigint): bigint {
  const abs = a < 0n ? -a : a;
  const q = (2n * abs + b) / (2n * b);
  return a < 0n ? -q : q;
}

/** Avoids handing out -0, which would format as "-0.00" in places. */
function unsignedZero(x: number): number {
  return x === 0 ? 0 : x;
}

// ---------------------------------------------------------------------------

/**
 * The amount of a line: quantity (counted to four decimals) times the unit price,
 * rounded to whole cents with an exact half away from zero.
 */
export function lineAmountCents(quantity: number, unitCents: number): number {
  if (!Number.isFinite(quantity)) throw new RangeError(`Quantity ${quantity} is not a number.`);
  if (!Number.isSafeInteger(unitCents)) throw new RangeError(`Unit price ${unitCents} is not whole cents.`);
  const q = scaleRoundHalfUp(quantity, 4);
  return unsignedZero(Number(divRoundHalfAway(q * BigInt(unitCents), 10000n)));
}

/**
 * A decimal number times a whole factor, rounded to an integer with an exact
 * half towards positive infinity, worked on the number as written: 1.005 × 100
 * gives 101 where floating point gives 100.4999….
 */
export function multiplyRoundHalfUp(x: number, factor: number): number {
  if (!Number.isFinite(x)) throw new RangeError(`${x} is not a number.`);
  if (!Number.isSafeInteger(factor)) throw new RangeError(`${factor} is not a whole factor.`);
  return unsignedZero(Number(timesRoundHalfUp(x, BigInt(factor))));
}

const numberShape = /^([^0-9.,-]*)(-?)([^0-9.,-]*)([0-9.,]+)([^0-9.,-]*)$/;

function count(text: string, ch: string): number {
  let n = 0;
  for (const c of text) if (c === ch) n++;
  return n;
}

/** The mark that ends the whole part of a number: "." in "1,234.56", "," in "1.234,56". */
export type DecimalMark = '.' | ',';

/** Files carry no number format of the user's; they are read as "1,234.56" would be. */
export const fileDecimalMark: DecimalMark = '.';

let userMark: DecimalMark = '.';
let moneyLocale = 'en-US';
const moneyFormatCache = new Map<string, Intl.NumberFormat>();
const plainFormatCache = new Map<string, Intl.NumberFormat>();

/** The decimal mark of the user's number format. */
export function userDecimalMark(): DecimalMark {
  return userMark;
}

/**
 * Reads a typed number in any of the common notations ("1,234.56", "1.234,56",
 * "1 234,56", "USD 1,234.56", "-$5") and gives its canonical text ("1234.56"), or
 * null when the text is not a number. A text that reads two ways is read in the
 * number format whose decimal mark is `mark` (the user's unless given): with ","
 * "1.000" is a thousand and "1,500" one and a half; with "." "1,500" is 1500.
 * "percent" differs in one rule: a single mark is always a decimal mark, so
 * "1,500" is 1.5 per cent, not 1500.
 */
export function parseNumberText(text: string, kind: NumberKind, mark: DecimalMark = userMark): string | null {
  const compact = text.replace(/\s+/g, '');
  const m = numberShape.exec(compact);
  if (!m) return null;
  const negative = m[2] === '-';
  const part = m[4] ?? '';
  if (!/[0-9]/.test(part)) return null;

  const commas = count(part, ',');
  const dots = count(part, '.');
  let decimal: ',' | '.' | null = null;
  if (commas > 0 && dots > 0) {
    decimal = part.lastIndexOf(',') > part.lastIndexOf('.') ? ',' : '.';
  } else if ((dots === 1 && commas === 0) || (commas === 1 && dots === 0)) {
    const single = dots === 1 ? '.' : ',';
    // A lone mark other than the user's decimal one before three digits groups thousands.
    const at = part.indexOf(single);
    const looksGrouped = kind !== 'percent' && single !== mark && part.length - at - 1 === 3 && at !== 0 && !part.startsWith('0');
    decimal = looksGrouped ? null : single;
  }

  let thousands: ',' | '.' | null = null;
  if (decimal === ',') thousands = '.';
  else if (decimal === '.' || commas > 0) thousands = ',';
  else if (dots > 0) thousands = '.';

  let intPart = part;
  let fraction = '';
  if (decimal !== null) {
    const at = part.lastIndexOf(decimal);
    intPart = part.slice(0, at);
    fraction = part.slice(at + 1);
    if (/[.,]/.test(fraction)) return null;
  }

  if (thousands !== null && intPart.includes(thousands)) {
    const sep = thousands === '.' ? '\\.' : ',';
    if (!new RegExp(`^[0-9]{1,3}(${sep}[0-9]{3})+$`).test(intPart)) return null;
    intPart = intPart.split(thousands).join('');
  }
  if (/[.,]/.test(intPart) || (intPart === '' && fraction === '')) return null;

  const result = (intPart === '' ? '0' : intPart) + (fraction === '' ? '' : `.${fraction}`);
  return negative && /[1-9]/.test(result) ? `-${result}` : result;
}

/** `parseNumberText` read as a number. */
export function parseNumber(text: string, kind: NumberKind, mark: DecimalMark = userMark): number | null {
  const canonical = parseNumberText(text, kind, mark);
  return canonical === null ? null : Number(canonical);
}

/**
 * Reads a typed amount into cents, the third decimal rounding (an exact half
 * upwards) and later ones ignored. Null for text that is not a number or an
 * amount too large to hold exactly.
 */
export function parseMoney(text: string, mark: DecimalMark = userMark): number | null {
  const canonical = parseNumberText(text, 'money', mark);
  if (canonical === null) return null;
  const negative = canonical.startsWith('-');
  const [intPart = '0', fraction = ''] = (negative ? canonical.slice(1) : canonical).split('.');
  const thousandths = BigInt((fraction + '000').slice(0, 3));
  const cents = BigInt(intPart) * 100n + (thousandths + 5n) / 10n;
  if (cents > BigInt(Number.MAX_SAFE_INTEGER)) return null;
  const value = Number(cents);
  return negative && value !== 0 ? -value : value;
}

const currencyDigitsCache = new Map<string, number>();

/** How many minor digits the currency has (0 for yen, 3 for dinars, else mostly 2). */
export function currencyDigits(code: string): number {
  const known = currencyDigitsCache.get(code);
  if (known !== undefined) return known;
  let digits = 2;
  try {
    const f = new Intl.NumberFormat('en-US', { style: 'currency', currency: code });
    digits = f.resolvedOptions().maximumFractionDigits ?? 2;
  } catch {
    // An unknown or malformed code is shown like a two-decimal currency.
  }
  currencyDigitsCache.set(code, digits);
  return digits;
}

/** Rounds cents to the currency's smallest unit (whole yen), an exact half away from zero. */
export function roundToCurrency(cents: number, code: string): number {
  if (!code) return cents;
  const digits = currencyDigits(code);
  if (digits >= 2) return cents;
  const step = 10 ** (2 - digits);
  const abs = Math.abs(cents);
  const rest = abs % step;
  const rounded = abs - rest + (rest * 2 >= step ? step : 0);
  return unsignedZero(cents < 0 ? -rounded : rounded);
}

/** Writes whole units and hundredths exactly, without going through a double. */
function plainDecimal(cents: number, decimals: number): string {
  const sign = cents < 0 ? '-' : '';
  const abs = Math.abs(cents);
  const whole = Math.floor(abs / 100);
  const rest = String(abs % 100).padStart(2, '0');
  if (decimals <= 0) return `${sign}${whole}`;
  return `${sign}${whole}.${rest.slice(0, decimals)}`;
}

/** A plain decimal text ("1234.5") with the user's decimal mark ("1234,5"), for a field to edit. */
export function typedDecimal(text: string): string {
  return userMark === '.' ? text : text.replace('.', userMark);
}

/** Plain "123.45" or "123,45" (no symbol, no grouping) for an amount field being edited. */
export function formatAmountFixed(cents: number, code: string): string {
  const rounded = roundToCurrency(cents, code);
  return typedDecimal(plainDecimal(rounded, Math.min(currencyDigits(code), 2)));
}

/** A number as a field to edit holds it: the shortest text, in the user's decimal mark ("1,5"). */
export function formatNumberTyped(value: number): string {
  return typedDecimal(plainNumber(value));
}

/** A number grouped and marked in the user's number format ("1.234,5"), with fixed decimals. */
export function formatPlain(value: number, decimals: number, maxDecimals = decimals): string {
  const key = `${moneyLocale}|${decimals}|${maxDecimals}`;
  let f = plainFormatCache.get(key);
  if (!f) {
    f = new Intl.NumberFormat(moneyLocale, { minimumFractionDigits: decimals, maximumFractionDigits: maxDecimals });
    plainFormatCache.set(key, f);
  }
  return f.format(value);
}

/** Follows the `numberFormat` preference: "1,234.56", "1.234,56" or "1 234,56". */
export function setNumberFormat(pref: string): void {
  moneyLocale = pref === 'dot' ? 'de-DE' : pref === 'space' ? 'fr-FR' : 'en-US';
  userMark = pref === 'dot' || pref === 'space' ? ',' : '.';
}

/** A quantity on paper, two to four decimals in the user's format: 1.00, 0.3333, 1,234.50 (1.234,50). */
export function formatQuantity(quantity: number): string {
  return formatPlain(quantity, 2, 4);
}

/** A rate on paper with a per cent sign, in parentheses, in the user's format: "(12.5%)", "(12,5%)". */
export function formatRatePart(rate: number): string {
  return `(${formatPlain(rate, 0, 4)}%)`;
}

/** Currency text for the screen, in the user's number format ("$1,234.56"). */
export function formatMoney(cents: number, code: string): string {
  const key = moneyLocale + code;
  let f = moneyFormatCache.get(key);
  if (!f) {
    f = new Intl.NumberFormat(moneyLocale, { style: 'currency', currency: code });
    moneyFormatCache.set(key, f);
  }
  return f.format(cents / 100);
}

/** "en-US" currency text that keeps a fractional unit price ("¥0.7", "$0.70"). */
export function formatMoneyEnUs(cents: number, code: string): string {
  try {
    const f = new Intl.NumberFormat('en-US', {
      style: 'currency',
      currency: code,
      minimumFractionDigits: Math.min(currencyDigits(code), 2),
      maximumFractionDigits: 2,
    });
    return f.format(cents / 100);
  } catch {
    return formatMoney(cents, code);
  }
}

/** The shortest plain decimal text of a number: 1.5, 2, never an exponent. */
export function plainNumber(value: number): string {
  const text = String(value);
  if (!/e/i.test(text)) return text;
  return value.toFixed(12).replace(/\.?0+$/, '');
}

/** "-12.34": always two decimals and a ".", whatever the currency; for files. */
export function centsToDecimal(cents: number): string {
  return plainDecimal(cents, 2);
}

/** The offered currency of the locale's region ("de-AT" → "EUR"), else "USD". */
export function currencyForLocale(tag: string): string {
  const region = localeRegion(tag);
  const code = region === undefined ? undefined : regionCurrencies[region];
  return code !== undefined && currencyCodes.includes(code) ? code : 'USD';
}

/**
 * Rounds to a whole number, halves away from zero. The nudge of 1e-9 makes a
 * value that floating point leaves a hair below a half (1.005 × 100 gives
 * 100.49999999999999) round as the half it stands for.
 */
export function roundHalfAway(x: number): number {
  const r = Math.sign(x) * Math.round(Math.abs(x) + 0.000000001);
  return r === 0 ? 0 : r;
}

/** An amount as the invoice's totals round it: to whole cents, halves away from zero, then to the currency. */
export function unitRound(amount: number, currency: string | null | undefined): number {
  const cents = roundHalfAway(amount);
  return currency ? roundToCurrency(cents, currency) : cents;
}

export function finiteOr0(rate: number | null | undefined): number {
  return typeof rate === 'number' && Number.isFinite(rate) ? rate : 0;
}

/** The discount rate the totals use: 0 to 100, anything that is no number as 0. */
export function discountPercent(rate: number | null | undefined): number {
  return Math.min(100, Math.max(0, finiteOr0(rate)));
}

/**
 * Splits a total over parts by their weights so that the parts, each in the
 * currency's smallest unit, add up to the total exactly: every place that
 * lists rows under a total uses it. The largest remainders take the units
 * left over, the earlier part on a tie; without weight the first part takes all.
 */
export function spreadCents(totalCents: number, weights: readonly number[], code: string): number[] {
  if (weights.length === 0) return [];
  const digits = code ? currencyDigits(code) : 2;
  const step = digits >= 2 ? 1 : 10 ** (2 - digits);
  const sign = totalCents < 0 ? -1 : 1;
  const units = BigInt(Math.round(Math.abs(totalCents) / step));
  const whole = weights.map((w) => BigInt(Math.max(0, Math.round(w))));
  const sum = whole.reduce((a, b) => a + b, 0n);
  if (sum === 0n) return weights.map((_, i) => unsignedZero(i === 0 ? sign * Number(units) * step : 0));
  const parts = whole.map((w) => (units * w) / sum);
  const rests = whole.map((w, i) => ({ i, rest: (units * w) % sum }));
  let left = units - parts.reduce((a, b) => a + b, 0n);
  rests.sort((a, b) => (a.rest === b.rest ? a.i - b.i : a.rest > b.rest ? -1 : 1));
  for (const { i } of rests) {
    if (left === 0n) break;
    parts[i]! += 1n;
    left -= 1n;
  }
  return parts.map((p) => unsignedZero(sign * Number(p) * step));
}

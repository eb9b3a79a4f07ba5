// An invoice as a UBL 2.1 e-invoice (EN 16931). The file is built as text
// here rather than through a DOM so that it runs the same in every platform
// and its layout (one element per line, small groups on one line) is ours.
// The totals apply the discount and each tax over the whole invoice; the file
// wants a base and a tax per category, so the totals are split into
// categories whose parts add up exactly to what the PDF shows.

import { getClient, listContacts } from '../../clients/clients';
import { isCountryCode } from '../../lib/countries';
import { currencyDigits, plainNumber, roundToCurrency } from '../../lib/money';
import { joinPath, safeFileName } from '../../lib/paths';
import { getBusiness } from '../../lib/settings';
import type { DbHandle, PlatformFiles } from '../../platform/types';
import { type InvoiceDetail, getInvoice, invoiceGoneMessage } from '../invoices';
import { lineKinds } from '../lines';
import { discountPercent, finiteOr0, roundHalfAway } from '../totals';

// Everything outside XML 1.0's Char production: controls other than tab, line
// feed and carriage return, lone surrogates, U+FFFE and U+FFFF. One of them
// makes the whole file unreadable to any XML parser, so they are dropped.
const notXmlChar = /[^\t\n\r\u0020-\uD7FF\uE000-\uFFFD\u{10000}-\u{10FFFF}]/gu;

/** Why no e-invoice is written for a business without a country. */
export const businessCountryMissingMessage = "Choose your business's country in Settings › Your business to export e-invoices.";

/** Why no e-invoice is written for an invoice that charges tax while the business has no Tax ID. */
export const businessTaxIdMissingMessage = "Add your business's Tax ID in Settings › Your business to export e-invoices that charge tax.";

/** Text made safe for element content and attribute values. */
export function xmlEscape(text: string): string {
  return text
    .replace(notXmlChar, '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

/**
 * The decimals an amount of the file has: the currency's own, but never more
 * than two, as the e-invoice rules allow. Amounts are whole hundredths, so a
 * three-decimal currency loses nothing.
 */
function fileDigits(currency: string): number {
  return Math.min(currencyDigits(currency), 2);
}

/** Cents as the file writes them: 12345 → "123.45" (USD, and KWD), "123" (JPY). */
export function ublAmount(cents: number, currency: string): string {
  const digits = fileDigits(currency);
  const step = 10 ** (2 - digits);
  const units = roundHalfAway(cents / step);
  const sign = units < 0 ? '-' : '';
  const abs = String(Math.abs(units));
  if (digits === 0) return sign + abs;
  const padded = abs.padStart(digits + 1, '0');
  return `${sign}${padded.slice(0, -digits)}.${padded.slice(-digits)}`;
}

/** A rate sum without float noise: 5 + 9.975 is 14.975, not 14.975000000000001. */
function cleanSum(a: number, b: number): number {
  return Number((a + b).toPrecision(12));
}

interface LineTax {
  first: boolean;
  second: boolean;
  rate: number | null;
  name: string;
}

interface TaxGroup extends LineTax {
  raw: number;
  base: number;
  amount: number;
}

function lineTax(invoice: InvoiceDetail, taxed: boolean, taxed2: boolean): LineTax {
  const r1 = finiteOr0(invoice.tax1Rate);
  const r2 = finiteOr0(invoice.tax2Rate);
  const first = taxed && r1 !== 0;
  const second = taxed2 && r2 !== 0;
  const names: string[] = [];
  if (first) names.push(invoice.tax1Name?.trim() || 'Tax');
  if (second) names.push(invoice.tax2Name?.trim() || 'Tax');
  const rate = first || second ? cleanSum(first ? r1 : 0, second ? r2 : 0) : null;
  return { first, second, rate, name: names.join(' + ') };
}

/**
 * The smallest amount the currency writes, in cents: 100 for yen, 1 otherwise.
 * Bases and taxes are rounded to it, or a yen file would hold parts that the
 * whole units it writes cannot add up.
 */
function unitStep(currency: string): number {
  return 10 ** (2 - fileDigits(currency));
}

function roundToUnit(cents: number, step: number): number {
  return roundHalfAway(cents / step) * step;
}

/** The tax of a base, to the currency's unit, halves upwards. */
function taxOfBase(base: number, rate: number | null, step: number): number {
  if (rate === null) return 0;
  const r = Math.floor((base * rate) / 100 / step + 0.5 + 0.000000001) * step;
  return r === 0 ? 0 : r;
}

/** The line amounts as the totals count them: each rounded to the currency on its own. */
function lineAmounts(invoice: InvoiceDetail): number[] {
  return invoice.lines.map((l) => roundToCurrency(roundHalfAway(l.amountCents), invoice.currency));
}

function taxBreakdown(invoice: InvoiceDetail, amounts: readonly number[]): TaxGroup[] {
  const byKey = new Map<string, TaxGroup>();
  invoice.lines.forEach((line, i) => {
    const tax = lineTax(invoice, line.taxed, line.taxed2);
    const key = `${tax.first}/${tax.second}`;
    let group = byKey.get(key);
    if (group === undefined) byKey.set(key, (group = { ...tax, raw: 0, base: 0, amount: 0 }));
    group.raw += amounts[i] ?? 0;
  });
  // The sort is stable, so groups of equal raw keep their first-seen order.
  const groups = [...byKey.values()].sort((a, b) => b.raw - a.raw);
  const { subtotal, discount, tax1, tax2 } = invoice.totals;
  const totalBase = subtotal - discount;
  const totalTax = tax1 + tax2;
  const d = discountPercent(invoice.discountRate);
  const step = unitStep(invoice.currency);

  if (groups.length <= 8) {
    const candidates = groups.map((g) => {
      const discounted = (g.raw * (100 - d)) / 100;
      const floor = Math.floor(discounted / step + 0.000000001) * step;
      return [...new Set([roundToUnit(discounted, step), floor, floor + step])];
    });
    const chosen: number[] = [];
    const search = (i: number, baseSum: number, taxSum: number): boolean => {
      if (i === groups.length) return baseSum === totalBase && taxSum === totalTax;
      for (const base of candidates[i] ?? []) {
        chosen[i] = base;
        if (search(i + 1, baseSum + base, taxSum + taxOfBase(base, groups[i]?.rate ?? null, step))) return true;
      }
      return false;
    };
    if (search(0, 0, 0)) {
      groups.forEach((g, i) => {
        g.base = chosen[i] ?? 0;
        g.amount = taxOfBase(g.base, g.rate, step);
      });
      return groups;
    }
  }

  // No combination of near bases adds up: the largest group takes the rest of
  // the base; the taxes are evened out per breakdown below.
  for (const g of groups) g.base = roundToUnit(g.raw * (1 - d / 100), step);
  const first = groups[0];
  if (first) first.base += totalBase - groups.reduce((s, g) => s + g.base, 0);
  for (const g of groups) g.amount = taxOfBase(g.base, g.rate, step);
  return groups;
}

/**
 * The tax subtotals: one per category and rate, as readers of the file demand.
 * Two taxes of the same rate on different lines are two groups above (each
 * split from its own total) but one breakdown here, holding both bases and
 * both amounts, named by the distinct tax names in group order.
 *
 * Readers check each breakdown's tax against its base × rate to within one
 * unit of the currency, and the taxes together against the invoice's. Where
 * the rounded taxes don't add up to the invoice's tax (yen, where a unit is
 * large beside the rounding of two taxes over overlapping lines), the rest is
 * handed out one unit at a time, each to the breakdown that stays closest to
 * its base × rate.
 */
function taxSubtotals(groups: readonly TaxGroup[], totalTax: number, step: number): TaxGroup[] {
  const byCategory = new Map<string, { sum: TaxGroup; names: string[] }>();
  for (const g of groups) {
    const key = g.rate === null ? 'Z' : `S/${g.rate}`;
    const seen = byCategory.get(key);
    if (seen === undefined) {
      byCategory.set(key, { sum: { ...g }, names: g.name === '' ? [] : [g.name] });
      continue;
    }
    seen.sum.raw += g.raw;
    seen.sum.base += g.base;
    seen.sum.amount += g.amount;
    if (g.name !== '' && !seen.names.includes(g.name)) seen.names.push(g.name);
    seen.sum.name = seen.names.join(', ');
  }
  const subtotals = [...byCategory.values()].map((c) => c.sum);
  const taxed = subtotals.filter((s) => s.rate !== null);
  for (const s of taxed) s.amount = taxOfBase(s.base, s.rate, step);
  const exact = (s: TaxGroup) => (s.base * (s.rate ?? 0)) / 100;
  let left = totalTax - subtotals.reduce((sum, s) => sum + s.amount, 0);
  const unit = Math.sign(left) * step;
  while (Math.abs(left) >= step && taxed.length > 0) {
    let best = taxed[0] as TaxGroup;
    for (const s of taxed) if (Math.abs(s.amount + unit - exact(s)) < Math.abs(best.amount + unit - exact(best))) best = s;
    best.amount += unit;
    left -= unit;
  }
  return subtotals;
}

function taxCategory(tag: string, tax: LineTax, withName: boolean): string {
  const name = withName && tax.name !== '' ? `<cbc:Name>${xmlEscape(tax.name)}</cbc:Name>` : '';
  return (
    `<cac:${tag}><cbc:ID>${tax.rate === null ? 'Z' : 'S'}</cbc:ID>${name}<cbc:Percent>${plainNumber(tax.rate ?? 0)}</cbc:Percent>` +
    `<cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:${tag}>`
  );
}

/** The non-empty lines of an address, joined with ", ". */
function oneLineAddress(address: string): string {
  return address
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== '')
    .join(', ');
}

/** The first 200 characters, counted by code point so that no pair is split. */
function cutName(text: string): string {
  return Array.from(text).slice(0, 200).join('');
}

/**
 * The quantity and the price of one unit, in currency units. A price is never
 * negative in the file: "1 × −50.00" is written as −1 at 50.00, which gives
 * the same line amount.
 */
function quantityAndPrice(quantity: number, unitCents: number, amount: number, currency: string): [quantity: number, price: string] {
  const flip = (q: number) => (q === 0 ? 0 : -q);
  if (quantity === 0 || Math.abs(quantity * unitCents - amount) < 1) {
    return unitCents < 0 ? [flip(quantity), ublAmount(-unitCents, currency)] : [quantity, ublAmount(unitCents, currency)];
  }
  const price = amount / quantity / 100;
  const text = (p: number) => p.toFixed(6).replace(/\.?0+$/, '');
  return price < 0 ? [flip(quantity), text(-price)] : [quantity, text(price)];
}

/** Whether a tax of the invoice, at any rate, applies to one of its lines. */
function chargesTax(invoice: InvoiceDetail): boolean {
  return invoice.lines.some((l) => (l.taxed && invoice.tax1Rate !== null) || (l.taxed2 && invoice.tax2Rate !== null));
}

/** The invoice as UBL 2.1 XML text. */
export async function buildUblInvoice(db: DbHandle, invoiceId: number, today: string): Promise<string> {
  const invoice = await getInvoice(db, invoiceId, today);
  if (!invoice) throw new Error(invoiceGoneMessage);
  const [business, contacts, client] = await Promise.all([getBusiness(db), listContacts(db, invoice.clientId), getClient(db, invoice.clientId)]);
  if (!isCountryCode(business.country)) throw new Error(businessCountryMissingMessage);
  // A receiver refuses a file that charges tax, even at 0 %, without the seller's tax number.
  if (business.taxId.trim() === '' && chargesTax(invoice)) throw new Error(businessTaxIdMissingMessage);
  const sellerCountry = business.country;
  const buyerCountry = client?.country ?? sellerCountry;
  const cur = invoice.currency;
  const money = (tag: string, cents: number) => `<cbc:${tag} currencyID="${xmlEscape(cur)}">${ublAmount(cents, cur)}</cbc:${tag}>`;
  const amounts = lineAmounts(invoice);
  const groups = taxBreakdown(invoice, amounts);
  const t = invoice.totals;
  const postalAddress = (address: string, country: string) =>
    `<cac:PostalAddress><cbc:StreetName>${xmlEscape(oneLineAddress(address))}</cbc:StreetName>` +
    `<cac:Country><cbc:IdentificationCode>${country}</cbc:IdentificationCode></cac:Country></cac:PostalAddress>`;

  const out: string[] = ['<?xml version="1.0" encoding="UTF-8"?>'];
  const put = (level: number, text: string) => out.push('  '.repeat(level) + text);

  put(
    0,
    '<Invoice xmlns="urn:oasis:names:specification:ubl:schema:xsd:Invoice-2" ' +
      'xmlns:cac="urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2" ' +
      'xmlns:cbc="urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2">',
  );
  put(1, '<cbc:UBLVersionID>2.1</cbc:UBLVersionID>');
  put(1, '<cbc:CustomizationID>urn:cen.eu:en16931:2017</cbc:CustomizationID>');
  put(1, `<cbc:ID>${xmlEscape(invoice.number)}</cbc:ID>`);
  put(1, `<cbc:IssueDate>${invoice.issueDate}</cbc:IssueDate>`);
  put(1, `<cbc:DueDate>${invoice.dueDate}</cbc:DueDate>`);
  put(1, '<cbc:InvoiceTypeCode>380</cbc:InvoiceTypeCode>');
  if (invoice.notes !== '') put(1, `<cbc:Note>${xmlEscape(invoice.notes)}</cbc:Note>`);
  put(1, `<cbc:DocumentCurrencyCode>${xmlEscape(cur)}</cbc:DocumentCurrencyCode>`);
  if (invoice.purchaseOrder !== '') put(1, `<cac:OrderReference><cbc:ID>${xmlEscape(invoice.purchaseOrder)}</cbc:ID></cac:OrderReference>`);

  const sellerName = xmlEscape(business.name.trim() === '' ? 'Your business' : business.name);
  put(1, '<cac:AccountingSupplierParty>');
  put(2, '<cac:Party>');
  put(3, `<cac:PartyName><cbc:Name>${sellerName}</cbc:Name></cac:PartyName>`);
  put(3, postalAddress(business.address, sellerCountry));
  if (business.taxId.trim() !== '') {
    put(
      3,
      `<cac:PartyTaxScheme><cbc:CompanyID>${xmlEscape(business.taxId)}</cbc:CompanyID>` +
        '<cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:PartyTaxScheme>',
    );
  }
  put(3, `<cac:PartyLegalEntity><cbc:RegistrationName>${sellerName}</cbc:RegistrationName></cac:PartyLegalEntity>`);
  put(2, '</cac:Party>');
  put(1, '</cac:AccountingSupplierParty>');

  const buyerName = xmlEscape(invoice.clientName);
  const contact = contacts.find((c) => c.email.trim() !== '' && c.invoiceRole !== 'none');
  put(1, '<cac:AccountingCustomerParty>');
  put(2, '<cac:Party>');
  put(3, `<cac:PartyName><cbc:Name>${buyerName}</cbc:Name></cac:PartyName>`);
  put(3, postalAddress(invoice.clientAddress, buyerCountry));
  put(3, `<cac:PartyLegalEntity><cbc:RegistrationName>${buyerName}</cbc:RegistrationName></cac:PartyLegalEntity>`);
  if (contact) put(3, `<cac:Contact><cbc:ElectronicMail>${xmlEscape(contact.email.trim())}</cbc:ElectronicMail></cac:Contact>`);
  put(2, '</cac:Party>');
  put(1, '</cac:AccountingCustomerParty>');

  if (invoice.paymentLink !== '') {
    put(
      1,
      `<cac:PaymentMeans><cbc:PaymentMeansCode>ZZZ</cbc:PaymentMeansCode><cbc:PaymentID>${xmlEscape(invoice.paymentLink)}</cbc:PaymentID></cac:PaymentMeans>`,
    );
  }

  // Every group whose base the discount moved gets its allowance, also when
  // the discount as a whole rounds to nothing (a refund line cancelling a charge).
  const reason = `Discount ${plainNumber(discountPercent(invoice.discountRate))}%`;
  const discounted = groups.filter((g) => g.base !== g.raw);
  for (const g of discounted) {
    put(1, '<cac:AllowanceCharge>');
    put(2, '<cbc:ChargeIndicator>false</cbc:ChargeIndicator>');
    put(2, `<cbc:AllowanceChargeReason>${reason}</cbc:AllowanceChargeReason>`);
    put(2, money('Amount', g.raw - g.base));
    put(2, taxCategory('TaxCategory', g, true));
    put(1, '</cac:AllowanceCharge>');
  }

  put(1, '<cac:TaxTotal>');
  put(2, money('TaxAmount', t.tax1 + t.tax2));
  for (const g of taxSubtotals(groups, t.tax1 + t.tax2, unitStep(cur))) {
    put(2, '<cac:TaxSubtotal>');
    put(3, money('TaxableAmount', g.base));
    put(3, money('TaxAmount', g.amount));
    put(3, taxCategory('TaxCategory', g, true));
    put(2, '</cac:TaxSubtotal>');
  }
  put(1, '</cac:TaxTotal>');

  put(1, '<cac:LegalMonetaryTotal>');
  put(2, money('LineExtensionAmount', t.subtotal));
  put(2, money('TaxExclusiveAmount', t.subtotal - t.discount));
  put(2, money('TaxInclusiveAmount', t.total));
  // The allowances add up to the discount: the bases add up to the subtotal less it.
  if (discounted.length > 0) put(2, money('AllowanceTotalAmount', t.discount));
  if (t.paid !== 0) put(2, money('PrepaidAmount', t.paid));
  put(2, money('PayableAmount', t.balance));
  put(1, '</cac:LegalMonetaryTotal>');

  invoice.lines.forEach((line, i) => {
    const amount = amounts[i] ?? 0;
    const [headline = '', ...rest] = line.description.split('\n');
    put(1, '<cac:InvoiceLine>');
    put(2, `<cbc:ID>${i + 1}</cbc:ID>`);
    const [quantity, price] = quantityAndPrice(line.quantity, line.unitCents, amount, cur);
    put(2, `<cbc:InvoicedQuantity unitCode="${line.kind === lineKinds.service ? 'HUR' : 'C62'}">${plainNumber(quantity)}</cbc:InvoicedQuantity>`);
    put(2, money('LineExtensionAmount', amount));
    put(2, '<cac:Item>');
    if (rest.length > 0) put(3, `<cbc:Description>${xmlEscape(rest.join(' '))}</cbc:Description>`);
    put(3, `<cbc:Name>${xmlEscape(cutName(headline.trim() === '' ? 'Item' : headline))}</cbc:Name>`);
    put(3, taxCategory('ClassifiedTaxCategory', lineTax(invoice, line.taxed, line.taxed2), false));
    put(2, '</cac:Item>');
    put(2, `<cac:Price><cbc:PriceAmount currencyID="${xmlEscape(cur)}">${price}</cbc:PriceAmount></cac:Price>`);
    put(1, '</cac:InvoiceLine>');
  });
  put(0, '</Invoice>');
  return `${out.join('\n')}\n`;
}

/** The file the e-invoice is saved to, beside the invoice's PDF. */
export function ublInvoicePath(dataDir: string, invoice: Pick<InvoiceDetail, 'number' | 'clientName'>): string {
  return joinPath(dataDir, 'Invoices', safeFileName(`${invoice.number} ${invoice.clientName}.xml`));
}

/** Writes the invoice's e-invoice file, replacing an earlier one, and answers its path. */
export async function saveUblInvoice(
  db: DbHandle,
  files: Pick<PlatformFiles, 'writeText' | 'dataDir'>,
  invoiceId: number,
  today: string,
): Promise<string> {
  const invoice = await getInvoice(db, invoiceId, today);
  if (!invoice) throw new Error(invoiceGoneMessage);
  const xml = await buildUblInvoice(db, invoiceId, today);
  const path = ublInvoicePath(files.dataDir(), invoice);
  await files.writeText(path, xml);
  return path;
}

import { execFileSync } from 'node:child_process';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setSetting } from '../../lib/settings';
import { memoryFiles } from '../../adapters/browser';
import type { DbHandle, SqlParam } from '../../platform/types';
import { type TestDb, openTestDb } from '../../seed/testing';
import { buildUblInvoice, businessCountryMissingMessage, businessTaxIdMissingMessage, saveUblInvoice, ublAmount, xmlEscape } from './ubl';
import { writeTempFile } from './testing';

const today = '2026-03-16';

let t: TestDb;
let db: DbHandle;
beforeEach(async () => {
  t = await openTestDb();
  db = t.db;
});
afterEach(() => t.close());

interface Line {
  description?: string;
  kind?: string;
  quantity?: number;
  unit?: number;
  amount: number;
  taxed?: boolean;
  taxed2?: boolean;
}

interface Case {
  name: string;
  currency?: string;
  discount?: number;
  tax1?: [string | null, number | null];
  tax2?: [string | null, number | null];
  notes?: string;
  number?: string;
  purchaseOrder?: string;
  paymentLink?: string;
  client?: string;
  address?: string;
  /** The client's country; absent leaves it empty. */
  country?: string;
  contacts?: [string, string][];
  business?: { name?: string; address?: string; taxId?: string; country?: string };
  paid?: number;
  lines: Line[];
  check?: (x: Parsed) => void;
}

async function insert(sql: string, params: SqlParam[]): Promise<number> {
  return (await db.run(sql, params)).lastId;
}

async function makeInvoice(c: Case): Promise<number> {
  await setSetting(db, 'business', { country: 'US', taxId: 'US12-3456789', ...c.business });
  const clientId = await insert('insert into clients(name, address, country) values (?, ?, ?)', [c.client ?? 'Acme', c.address ?? '', c.country ?? null]);
  for (const [email, role] of c.contacts ?? []) {
    await insert("insert into contacts(client_id, first_name, email, invoice_role) values (?, 'Pat', ?, ?)", [clientId, email, role]);
  }
  const id = await insert(
    'insert into invoices(client_id, number, issue_date, due_date, currency, discount_rate, tax1_name, tax1_rate, tax2_name, tax2_rate, ' +
      "notes, purchase_order, payment_link, state) values (?, ?, '2026-03-01', '2026-03-31', ?, ?, ?, ?, ?, ?, ?, ?, ?, 'open')",
    [
      clientId,
      c.number ?? 'INV-0001',
      c.currency ?? 'USD',
      c.discount ?? 0,
      c.tax1?.[0] ?? null,
      c.tax1?.[1] ?? null,
      c.tax2?.[0] ?? null,
      c.tax2?.[1] ?? null,
      c.notes ?? '',
      c.purchaseOrder ?? '',
      c.paymentLink ?? '',
    ],
  );
  for (const [i, l] of c.lines.entries()) {
    await insert(
      'insert into invoice_lines(invoice_id, kind, description, quantity, unit_cents, amount_cents, taxed, taxed2, sort) values (?, ?, ?, ?, ?, ?, ?, ?, ?)',
      [id, l.kind ?? 'Service', l.description ?? `Line ${i + 1}`, l.quantity ?? 1, l.unit ?? l.amount, l.amount, l.taxed ?? true ? 1 : 0, l.taxed2 ?? true ? 1 : 0, i],
    );
  }
  if (c.paid) await insert("insert into payments(invoice_id, amount_cents, paid_date) values (?, ?, '2026-03-05')", [id, c.paid]);
  return id;
}

/** Fails the test unless a strict XML 1.0 parser reads the text. */
function assertWellFormed(xml: string, label: string): void {
  const path = writeTempFile(`ubl-${label.replace(/\W+/g, '-')}.xml`, new TextEncoder().encode(xml));
  execFileSync('xmllint', ['--noout', '--nonet', path], { stdio: ['ignore', 'ignore', 'pipe'] });
}

function unescape(text: string): string {
  return text.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&amp;/g, '&');
}

/** Texts of the elements named so, in document order, within the given text. */
function texts(xml: string, tag: string): string[] {
  const re = new RegExp(`<${tag}(?: [^>]*)?>([^<]*)</${tag}>`, 'g');
  return [...xml.matchAll(re)].map((m) => unescape(m[1] ?? ''));
}

function blocks(xml: string, tag: string): string[] {
  return [...xml.matchAll(new RegExp(`<${tag}>[\\s\\S]*?</${tag}>`, 'g'))].map((m) => m[0]);
}

interface Parsed {
  xml: string;
  /** The currency's decimals. */
  digits: number;
  lines: string[];
  allowances: string[];
  subtotals: string[];
  total: (tag: string) => number | undefined;
  one: (tag: string) => string | undefined;
}

function parse(xml: string, currency: string, digits: number): Parsed {
  // Every amount has exactly the file's decimals (the currency's, at most two) and names the currency.
  for (const m of xml.matchAll(/<cbc:(\w+Amount) currencyID="([^"]*)">([^<]*)</g)) {
    expect(m[2], m[1]).toBe(currency);
    if (m[1] !== 'PriceAmount') expect(m[3], m[1]).toMatch(digits === 0 ? /^-?\d+$/ : new RegExp(`^-?\\d+\\.\\d{${digits}}$`));
  }
  const legal = blocks(xml, 'cac:LegalMonetaryTotal')[0] ?? '';
  return {
    xml,
    digits,
    lines: blocks(xml, 'cac:InvoiceLine'),
    allowances: blocks(xml, 'cac:AllowanceCharge'),
    subtotals: blocks(xml, 'cac:TaxSubtotal'),
    total: (tag) => {
      const v = texts(legal, `cbc:${tag}`)[0];
      return v === undefined ? undefined : minor(v);
    },
    one: (tag) => texts(xml, tag)[0],
  };
}

/** A written amount in minor units, exactly. */
function minor(text: string): number {
  return Number(text.replace('.', ''));
}

const sum = (xs: number[]) => xs.reduce((a, b) => a + b, 0);
const amountsOf = (parts: string[], tag: string) => parts.map((p) => minor(texts(p, `cbc:${tag}`)[0] ?? 'NaN'));

/** The sums a reader checks the file by. */
function checkSums(p: Parsed): void {
  const lineSum = sum(amountsOf(p.lines, 'LineExtensionAmount'));
  expect(lineSum, 'lines = line total').toBe(p.total('LineExtensionAmount'));
  const allowances = sum(amountsOf(p.allowances, 'Amount'));
  expect(allowances, 'allowances = allowance total').toBe(p.total('AllowanceTotalAmount') ?? 0);
  const exclusive = p.total('TaxExclusiveAmount');
  expect(exclusive, 'exclusive = lines − allowances').toBe(lineSum - allowances);
  const taxTotal = blocks(p.xml, 'cac:TaxTotal')[0] ?? '';
  const tax = minor(texts(taxTotal.replace(/<cac:TaxSubtotal>[\s\S]*?<\/cac:TaxSubtotal>/g, ''), 'cbc:TaxAmount')[0] ?? 'NaN');
  expect(tax, 'tax = Σ subtotal taxes').toBe(sum(amountsOf(p.subtotals, 'TaxAmount')));
  expect(p.total('TaxInclusiveAmount'), 'inclusive = exclusive + tax').toBe((exclusive ?? 0) + tax);
  expect(p.total('PayableAmount'), 'payable = inclusive − prepaid').toBe((p.total('TaxInclusiveAmount') ?? 0) - (p.total('PrepaidAmount') ?? 0));
  expect(sum(amountsOf(p.subtotals, 'TaxableAmount')), 'Σ taxable = exclusive').toBe(exclusive);
  // Each breakdown's base is its category and rate's line amounts less its allowances, once per category and rate.
  const category = (part: string, tag: string) => {
    const c = blocks(part, tag)[0] ?? '';
    return `${texts(c, 'cbc:ID')[0]}/${texts(c, 'cbc:Percent')[0]}`;
  };
  const categories = p.subtotals.map((s) => category(s, 'cac:TaxCategory'));
  expect(new Set(categories).size, 'one breakdown per category and rate').toBe(categories.length);
  categories.forEach((c, i) => {
    const lines = sum(amountsOf(p.lines.filter((l) => category(l, 'cac:ClassifiedTaxCategory') === c), 'LineExtensionAmount'));
    const off = sum(amountsOf(p.allowances.filter((a) => category(a, 'cac:TaxCategory') === c), 'Amount'));
    expect(amountsOf(p.subtotals, 'TaxableAmount')[i], `taxable of ${c} = its lines − its allowances`).toBe(lines - off);
  });
  // Each breakdown's tax is less than one unit of the currency from its base × rate.
  const unit = 10 ** p.digits;
  p.subtotals.forEach((s, i) => {
    const exact = ((amountsOf(p.subtotals, 'TaxableAmount')[i] ?? NaN) * Number(texts(s, 'cbc:Percent')[0])) / 100;
    expect(Math.abs((amountsOf(p.subtotals, 'TaxAmount')[i] ?? NaN) - exact), `tax of ${categories[i]} within a unit of base × rate`).toBeLessThan(unit);
  });
  // Prices are never negative; a negative one is written as a negative quantity.
  for (const l of p.lines) expect(texts(l, 'cbc:PriceAmount')[0], 'price').not.toMatch(/^-/);
}

const cases: Case[] = [
  {
    name: 'the worked example: 10 % off, one line under each tax, part paid',
    discount: 10,
    tax1: ['Sales tax', 8.25],
    tax2: ['City tax', 5],
    paid: 5000,
    lines: [
      { amount: 12345, taxed: true, taxed2: false },
      { amount: 2000, taxed: false, taxed2: true },
    ],
    check: (p) => {
      expect(p.total('LineExtensionAmount')).toBe(14345);
      expect(p.total('AllowanceTotalAmount')).toBe(1435);
      expect(p.total('TaxInclusiveAmount')).toBe(13917);
      expect(p.total('PrepaidAmount')).toBe(5000);
      expect(p.total('PayableAmount')).toBe(8917);
      expect(p.allowances).toHaveLength(2);
      expect(texts(p.allowances[0] ?? '', 'cbc:AllowanceChargeReason')).toEqual(['Discount 10%']);
      expect(amountsOf(p.subtotals, 'TaxableAmount')).toEqual([11110, 1800]);
      expect(amountsOf(p.subtotals, 'TaxAmount')).toEqual([917, 90]);
      expect(p.subtotals.map((s) => texts(s, 'cbc:Name')[0])).toEqual(['Sales tax', 'City tax']);
    },
  },
  {
    name: 'no taxes: one zero-rated subtotal',
    lines: [{ amount: 10000 }, { amount: 2500, taxed: false }],
    check: (p) => {
      expect(p.subtotals).toHaveLength(1);
      expect(texts(p.subtotals[0] ?? '', 'cbc:ID')).toEqual(['Z', 'VAT']);
      expect(texts(p.subtotals[0] ?? '', 'cbc:Percent')).toEqual(['0']);
      expect(amountsOf(p.subtotals, 'TaxAmount')).toEqual([0]);
      expect(p.total('AllowanceTotalAmount')).toBeUndefined();
      expect(p.total('PrepaidAmount')).toBeUndefined();
      expect(p.one('cbc:Note')).toBeUndefined();
      expect(p.xml).not.toContain('OrderReference');
      expect(p.xml).not.toContain('PaymentMeans');
    },
  },
  {
    name: 'both taxes on a line: the rates add up without float noise and the names join',
    discount: 7.5,
    tax1: ['GST', 5],
    tax2: ['QST', 9.975],
    lines: [
      { amount: 33333, taxed: true, taxed2: true },
      { amount: 1999, taxed: true, taxed2: false },
      { amount: 777, taxed: false, taxed2: false },
    ],
    check: (p) => {
      expect(p.subtotals.map((s) => texts(s, 'cbc:Percent')[0])).toEqual(['14.975', '5', '0']);
      expect(p.subtotals.map((s) => texts(s, 'cbc:Name')[0])).toEqual(['GST + QST', 'GST', undefined]);
      expect(texts(p.lines[0] ?? '', 'cbc:Percent')).toEqual(['14.975']);
      // The line's category carries no name.
      expect(texts(p.lines[0] ?? '', 'cbc:Name')).toEqual(['Line 1']);
      expect(p.allowances).toHaveLength(3);
    },
  },
  {
    name: 'two taxes of the same rate on different lines: one breakdown with the sums of both',
    discount: 10,
    tax1: ['VAT', 10],
    tax2: ['Levy', 10],
    lines: [
      { amount: 12345, taxed: true, taxed2: false },
      { amount: 555, taxed: false, taxed2: false },
      { amount: 2001, taxed: false, taxed2: true },
    ],
    check: (p) => {
      expect(p.subtotals.map((s) => texts(s, 'cbc:ID')[0])).toEqual(['S', 'Z']);
      expect(p.subtotals.map((s) => texts(s, 'cbc:Name')[0])).toEqual(['VAT, Levy', undefined]);
      // Each tax's group is split from its own total, then the two add up.
      expect(amountsOf(p.allowances, 'Amount')).toEqual([1234, 200, 56]);
      expect(amountsOf(p.subtotals, 'TaxableAmount')).toEqual([11111 + 1801, 499]);
      expect(amountsOf(p.subtotals, 'TaxAmount')).toEqual([1111 + 180, 0]);
      // The allowances stay one per group, each with its own tax's name.
      expect(p.allowances.map((a) => texts(a, 'cbc:Name')[0])).toEqual(['VAT', 'Levy', undefined]);
    },
  },
  {
    name: 'a discount that rounds to nothing: an allowance for each discounted base, and their total',
    discount: 10,
    tax1: ['VAT', 20],
    lines: [
      { amount: 100000, taxed: true, taxed2: false },
      { amount: -100000, taxed: false, taxed2: false, description: 'Refund' },
    ],
    check: (p) => {
      expect(amountsOf(p.subtotals, 'TaxableAmount')).toEqual([90000, -90000]);
      expect(amountsOf(p.allowances, 'Amount')).toEqual([10000, -10000]);
      expect(p.total('AllowanceTotalAmount')).toBe(0);
    },
  },
  {
    name: 'yen, two taxes over overlapping lines: the rest of the tax goes a unit at a time where it stays closest',
    currency: 'JPY',
    tax1: ['Tax A', 5],
    tax2: ['Tax B', 8],
    lines: [
      { quantity: 7.75, unit: 9491500, amount: 73559100, taxed: true, taxed2: true },
      { quantity: 0.5, unit: 7961400, amount: 3980700, taxed: true, taxed2: false },
      { quantity: 1, unit: 22335400, amount: 22335400, taxed: false, taxed2: false },
      { quantity: 1.25, unit: 32462600, amount: 40578300, taxed: true, taxed2: true },
      { quantity: 7.75, unit: 15309500, amount: 118648600, taxed: false, taxed2: true },
      { quantity: 7.75, unit: 39388500, amount: 305260900, taxed: true, taxed2: true },
    ],
    check: (p) => {
      expect(p.subtotals.map((s) => texts(s, 'cbc:Percent')[0])).toEqual(['13', '8', '0', '5']);
      expect(amountsOf(p.subtotals, 'TaxableAmount')).toEqual([4193983, 1186486, 223354, 39807]);
      // Rounded on their own the parts give 642,127 of the invoice's 642,128 (211,690 + 430,438); before,
      // the largest took the unit and stood 1.21 from its 545,217.79.
      expect(amountsOf(p.subtotals, 'TaxAmount')).toEqual([545218, 94919, 0, 1991]);
      expect(p.total('TaxInclusiveAmount')).toBe(5643630 + 642128);
    },
  },
  {
    name: 'negative prices: the quantity takes the sign, the amount stays',
    tax1: ['VAT', 20],
    lines: [
      { description: 'Goodwill credit', quantity: 1, unit: -5000, amount: -5000 },
      { quantity: -2, unit: 2500, amount: -5000 },
      { quantity: -1, unit: -5000, amount: 5000 },
      { quantity: 3, unit: 3333, amount: -10000 },
      { quantity: 0, unit: -5000, amount: 0 },
    ],
    check: (p) => {
      expect(p.lines.map((l) => texts(l, 'cbc:InvoicedQuantity')[0])).toEqual(['-1', '-2', '1', '-3', '0']);
      expect(p.lines.map((l) => texts(l, 'cbc:PriceAmount')[0])).toEqual(['50.00', '25.00', '50.00', '33.333333', '50.00']);
      expect(amountsOf(p.lines, 'LineExtensionAmount')).toEqual([-5000, -5000, 5000, -10000, 0]);
    },
  },
  {
    name: 'prices: within one cent the unit price, else the amount over the quantity',
    lines: [
      { amount: 9999, quantity: 3, unit: 3333 },
      { amount: 10000, quantity: 3, unit: 3333 },
      { amount: 0, quantity: 0, unit: 5000 },
      { amount: 1, quantity: 0.0000001, unit: 5000, kind: 'Product' },
    ],
    check: (p) => {
      expect(p.lines.map((l) => texts(l, 'cbc:PriceAmount')[0])).toEqual(['33.33', '33.333333', '50.00', '50.00']);
      expect(p.lines.map((l) => texts(l, 'cbc:InvoicedQuantity')[0])).toEqual(['3', '3', '0', '0.0000001']);
      expect(p.lines.map((l) => /unitCode="(\w+)"/.exec(l)?.[1])).toEqual(['HUR', 'HUR', 'HUR', 'C62']);
    },
  },
  {
    name: 'yen: whole units, and allowances that add up to the discount',
    currency: 'JPY',
    discount: 10,
    tax1: ['Tax A', 10],
    tax2: ['Tax B', 8],
    lines: [
      { amount: 164400, quantity: 1, taxed: true, taxed2: true },
      { amount: 29500, quantity: 1, taxed: true, taxed2: false },
    ],
    check: (p) => {
      expect(p.total('AllowanceTotalAmount')).toBe(194);
      expect(amountsOf(p.allowances, 'Amount')).toEqual([164, 30]);
      expect(amountsOf(p.subtotals, 'TaxableAmount')).toEqual([1480, 265]);
      expect(amountsOf(p.subtotals, 'TaxAmount')).toEqual([266, 27]);
      expect(p.lines.map((l) => texts(l, 'cbc:PriceAmount')[0])).toEqual(['1644', '295']);
    },
  },
  {
    name: 'yen: a stored amount between units is written as the totals round it',
    currency: 'JPY',
    discount: 5,
    tax1: ['Tax', 10],
    lines: [{ amount: 123400 }, { amount: 6149, taxed: false, unit: 6149 }],
    check: (p) => {
      expect(amountsOf(p.lines, 'LineExtensionAmount')).toEqual([1234, 61]);
      expect(p.total('TaxInclusiveAmount')).toBe(1234 + 61 - 65 + 117);
    },
  },
  {
    name: 'a three-decimal currency writes two decimals, as the rules allow, and loses nothing',
    currency: 'KWD',
    tax1: [null, 5],
    discount: 3,
    lines: [{ amount: 12345 }, { amount: -2500, taxed: false, taxed2: false, description: 'Credit' }],
    check: (p) => {
      expect(p.total('LineExtensionAmount')).toBe(9845);
      expect(p.total('PayableAmount')).toBe(10149);
      expect(p.subtotals.map((s) => texts(s, 'cbc:Name')[0])).toEqual(['Tax', undefined]);
    },
  },
  {
    name: 'parties, references and texts from the user',
    number: 'A&B <1> "x"',
    purchaseOrder: 'PO 7 & 8',
    paymentLink: 'https://pay.example.com/?a=1&b=2',
    notes: 'Thanks!\nSee you',
    client: 'Smith & Sons',
    address: '  1 Main St \n\n Springfield  ',
    contacts: [
      ['', 'to'],
      ['nobody@example.com', 'none'],
      ['  ap@smith.example  ', 'cc'],
    ],
    business: { name: 'Studio <North>', address: 'Line 1\n\nLine 2', taxId: 'EU123' },
    lines: [{ description: 'Design\nfirst round\nsecond round', amount: 5000 }, { description: '', amount: 100 }],
    check: (p) => {
      expect(p.one('cbc:ID')).toBe('A&B <1> "x"');
      expect(texts(blocks(p.xml, 'cac:OrderReference')[0] ?? '', 'cbc:ID')).toEqual(['PO 7 & 8']);
      expect(p.one('cbc:PaymentID')).toBe('https://pay.example.com/?a=1&b=2');
      expect(p.one('cbc:PaymentMeansCode')).toBe('ZZZ');
      expect(p.one('cbc:Note')).toBe('Thanks!\nSee you');
      expect(texts(p.xml, 'cbc:StreetName')).toEqual(['Line 1, Line 2', '1 Main St, Springfield']);
      expect(texts(p.xml, 'cbc:RegistrationName')).toEqual(['Studio <North>', 'Smith & Sons']);
      expect(p.one('cbc:CompanyID')).toBe('EU123');
      expect(texts(p.xml, 'cbc:ElectronicMail')).toEqual(['ap@smith.example']);
      expect(texts(p.lines[0] ?? '', 'cbc:Description')).toEqual(['first round second round']);
      expect(texts(p.lines[0] ?? '', 'cbc:Name')).toEqual(['Design']);
      expect(texts(p.lines[1] ?? '', 'cbc:Description')).toEqual([]);
      expect(texts(p.lines[1] ?? '', 'cbc:Name')).toEqual(['Item']);
    },
  },
  {
    name: 'no tax id and no invoicing contact: neither is written; a nameless business',
    business: { taxId: '' },
    contacts: [['pat@example.com', 'none']],
    lines: [{ amount: 100, description: 'One line' }],
    check: (p) => {
      expect(p.xml).not.toContain('PartyTaxScheme');
      expect(p.xml).not.toContain('cac:Contact');
      expect(texts(p.xml, 'cbc:RegistrationName')[0]).toBe('Your business');
      expect(texts(p.lines[0] ?? '', 'cbc:Description')).toEqual([]);
    },
  },
  {
    name: 'characters XML cannot hold are dropped; names are cut by characters',
    // A lone surrogate never gets this far: the database stores text as UTF-8
    // and hands back U+FFFD, so xmlEscape's own test below covers it.
    notes: 'Paid\u0000 in\u000c full thanks\uffff',
    client: 'Ac\u0001me Ltd\ufffe',
    lines: [{ description: `${'😀'.repeat(250)}\nmore\u0000`, amount: 100 }, { description: `${'a'.repeat(199)}😀😀`, amount: 100 }],
    check: (p) => {
      expect(p.one('cbc:Note')).toBe('Paid in full thanks');
      expect(texts(p.xml, 'cbc:RegistrationName')[1]).toBe('Acme Ltd');
      expect(texts(p.lines[0] ?? '', 'cbc:Name')).toEqual(['😀'.repeat(200)]);
      expect(texts(p.lines[0] ?? '', 'cbc:Description')).toEqual(['more']);
      expect(texts(p.lines[1] ?? '', 'cbc:Name')).toEqual([`${'a'.repeat(199)}😀`]);
    },
  },
];

describe('the e-invoice', () => {
  it.each(cases)('$name', async (c) => {
    const id = await makeInvoice(c);
    const xml = await buildUblInvoice(db, id, today);
    assertWellFormed(xml, c.name);
    const currency = c.currency ?? 'USD';
    const p = parse(xml, currency, { JPY: 0 }[currency] ?? 2);
    checkSums(p);
    c.check?.(p);
  });

  it('is laid out one element a line, declared as UBL 2.1 under EN 16931', async () => {
    const id = await makeInvoice({ name: '', tax1: ['VAT', 20], lines: [{ amount: 1000 }] });
    const xml = await buildUblInvoice(db, id, today);
    const lines = xml.split('\n');
    expect(lines[0]).toBe('<?xml version="1.0" encoding="UTF-8"?>');
    expect(lines[1]).toMatch(/^<Invoice xmlns="urn:oasis:names:specification:ubl:schema:xsd:Invoice-2" /);
    expect(lines.slice(2, 9)).toEqual([
      '  <cbc:UBLVersionID>2.1</cbc:UBLVersionID>',
      '  <cbc:CustomizationID>urn:cen.eu:en16931:2017</cbc:CustomizationID>',
      '  <cbc:ID>INV-0001</cbc:ID>',
      '  <cbc:IssueDate>2026-03-01</cbc:IssueDate>',
      '  <cbc:DueDate>2026-03-31</cbc:DueDate>',
      '  <cbc:InvoiceTypeCode>380</cbc:InvoiceTypeCode>',
      '  <cbc:DocumentCurrencyCode>USD</cbc:DocumentCurrencyCode>',
    ]);
    expect(xml).toContain(
      '      <cac:TaxCategory><cbc:ID>S</cbc:ID><cbc:Name>VAT</cbc:Name><cbc:Percent>20</cbc:Percent><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:TaxCategory>\n',
    );
    expect(xml).toContain(
      '      <cac:ClassifiedTaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>20</cbc:Percent><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:ClassifiedTaxCategory>\n',
    );
    expect(xml.endsWith('</Invoice>\n')).toBe(true);
  });

  it('is saved beside the PDFs, replacing the last one; a missing invoice is refused', async () => {
    const id = await makeInvoice({ name: '', number: 'INV/7', client: 'Acme: West', lines: [{ amount: 1000 }] });
    const store = new Map<string, Uint8Array>();
    const files = memoryFiles(store, () => {});
    const path = await saveUblInvoice(db, files, id, today);
    expect(path).toBe(`${files.dataDir()}/Invoices/INV7 Acme West.xml`);
    await db.run('update invoices set notes = ? where id = ?', ['Second', id]);
    expect(await saveUblInvoice(db, files, id, today)).toBe(path);
    expect(new TextDecoder().decode(store.get(path))).toContain('<cbc:Note>Second</cbc:Note>');
    await expect(saveUblInvoice(db, files, 999, today)).rejects.toThrow('That invoice no longer exists.');
    await expect(buildUblInvoice(db, 999, today)).rejects.toThrow('That invoice no longer exists.');
  });

  it("names each party's country: the client's own, else the business's", async () => {
    const own = await makeInvoice({ name: '', business: { country: 'DE', address: 'Elm 4\nBerlin' }, country: 'FR', lines: [{ amount: 1000 }] });
    const xml = await buildUblInvoice(db, own, today);
    expect(texts(xml, 'cbc:IdentificationCode')).toEqual(['DE', 'FR']);
    expect(xml).toContain(
      '      <cac:PostalAddress><cbc:StreetName>Elm 4, Berlin</cbc:StreetName><cac:Country><cbc:IdentificationCode>DE</cbc:IdentificationCode></cac:Country></cac:PostalAddress>\n',
    );
    const home = await makeInvoice({ name: '', number: 'INV-0002', business: { country: 'DE' }, lines: [{ amount: 1000 }] });
    expect(texts(await buildUblInvoice(db, home, today), 'cbc:IdentificationCode')).toEqual(['DE', 'DE']);
  });

  it('is not written while the business has no country, and says where to choose it', async () => {
    expect(businessCountryMissingMessage).toBe("Choose your business's country in Settings › Your business to export e-invoices.");
    for (const country of ['', 'Germany', 'de']) {
      const id = await makeInvoice({ name: '', number: `INV-${country}`, business: { country }, country: 'FR', lines: [{ amount: 1000 }] });
      const store = new Map<string, Uint8Array>();
      await expect(saveUblInvoice(db, memoryFiles(store, () => {}), id, today)).rejects.toThrow(businessCountryMissingMessage);
      expect(store.size, country).toBe(0);
    }
  });

  it('is not written for an invoice that charges tax, even at 0 %, while the business has no Tax ID', async () => {
    expect(businessTaxIdMissingMessage).toBe("Add your business's Tax ID in Settings › Your business to export e-invoices that charge tax.");
    const refused: Case[] = [
      { name: '', number: 'T-1', tax1: ['VAT', 19], lines: [{ amount: 1000 }] },
      { name: '', number: 'T-2', tax1: ['VAT', 0], lines: [{ amount: 1000 }] },
      { name: '', number: 'T-3', tax2: ['Levy', 5], lines: [{ amount: 1000, taxed: false }] },
    ];
    for (const c of refused) {
      const id = await makeInvoice({ ...c, business: { taxId: '  ' } });
      const store = new Map<string, Uint8Array>();
      await expect(saveUblInvoice(db, memoryFiles(store, () => {}), id, today), c.number).rejects.toThrow(businessTaxIdMissingMessage);
      expect(store.size, c.number).toBe(0);
    }
    // Without any tax, or with a tax that no line takes, the file is written as before.
    const plain = await makeInvoice({ name: '', number: 'T-4', business: { taxId: '' }, lines: [{ amount: 1000 }] });
    const untaxed = await makeInvoice({ name: '', number: 'T-5', business: { taxId: '' }, tax1: ['VAT', 19], lines: [{ amount: 1000, taxed: false, taxed2: false }] });
    for (const id of [plain, untaxed]) expect(await buildUblInvoice(db, id, today)).not.toContain('PartyTaxScheme');
  });

  it('writes amounts with the currency digits and escapes the four characters', () => {
    expect([ublAmount(-5, 'USD'), ublAmount(12345, 'JPY'), ublAmount(-150, 'JPY'), ublAmount(7, 'KWD'), ublAmount(-43286, 'BHD')]).toEqual([
      '-0.05',
      '123',
      '-2',
      '0.07',
      '-432.86',
    ]);
    expect(xmlEscape('a & b < c > d "e" \'f\'\t\r\n')).toBe('a &amp; b &lt; c &gt; d &quot;e&quot; \'f\'\t\r\n');
    expect(xmlEscape('\u0000x\u000c\u0008\ud83d\ude00\ufffe\ufffd\ud800y\udc00\ude00\ud83d')).toBe('x\ud83d\ude00\ufffdy');
  });
});

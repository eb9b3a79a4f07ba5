// The e-invoices as a receiver checks them: invoices made with the program's
// own functions are written by the real writer into one folder, then checked
// against the UBL 2.1 schema (xmllint) and the EN 16931 rules compiled to
// XSLT (Saxon-HE, Debian packages libsaxonhe-java and default-jre-headless).
// Both artefacts are kept in tests/standards at the top of the repository.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import fc from 'fast-check';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createClient } from '../../clients/clients';
import { setSetting } from '../../lib/settings';
import type { Clock, DbHandle } from '../../platform/types';
import { type TestDb, openTestDb } from '../../seed/testing';
import { createInvoice } from '../invoices';
import { recordPayment } from '../lifecycle';
import type { LineDraft } from '../lines';
import { createRetainer, payFromRetainer, topUpRetainer } from '../retainers';
import { buildUblInvoice } from './ubl';

const standards = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', '..', 'tests', 'standards');
const schema = join(standards, 'ubl21', 'xsdrt', 'maindoc', 'UBL-Invoice-2.1.xsd');
const rules = join(standards, 'en16931', 'ubl', 'xslt', 'EN16931-UBL-validation.xslt');
const saxon = '/usr/share/java/Saxon-HE.jar';

interface Made {
  clientId: number;
  invoiceId: number;
}

interface Case {
  name: string;
  currency?: string;
  /** The client's own country; none means the business's. */
  country?: string | null;
  discount?: number;
  tax1?: [string, number];
  tax2?: [string, number];
  notes?: string;
  lines?: LineDraft[];
  /** Payments recorded after the invoice is made, in cents. */
  payments?: number[];
  /** Makes the invoice some other way and answers its id. */
  make?: (db: DbHandle, clock: Clock, clientId: number) => Promise<number>;
}

const line = (description: string, quantity: number, unitCents: number, taxed = true, taxed2 = true, kind?: string): LineDraft => ({
  description,
  quantity,
  unitCents,
  taxed,
  taxed2,
  ...(kind === undefined ? {} : { kind }),
});

const many = (n: number, currency: string): LineDraft[] =>
  Array.from({ length: n }, (_, i) => line(`Task ${i + 1}`, 0.25 + (i % 7) * 0.5, currency === 'JPY' ? 1100 + i * 700 : 1234 + i * 37, i % 3 !== 2, i % 4 === 0));

/** Yen invoices with two taxes on overlapping lines and a discount, where one-unit rounding is hardest; a fixed seed finds a failure again. */
function randomYen(count: number): Case[] {
  const lineArb = fc.record({
    quantity: fc.constantFrom(1, 0.5, 1.25, 3, 7.75),
    yen: fc.integer({ min: 100, max: 400_000 }),
    taxed: fc.boolean(),
    taxed2: fc.boolean(),
  });
  const invoiceArb = fc.record({
    discount: fc.constantFrom(0, 5, 7.5, 10, 33),
    rate1: fc.constantFrom(8, 10, 5),
    rate2: fc.constantFrom(2, 8, 10, 1.5),
    lines: fc.array(lineArb, { minLength: 2, maxLength: 7 }),
  });
  return fc.sample(invoiceArb, { seed: 73, numRuns: count }).map((r, n) => ({
    name: `yen, two overlapping taxes ${n + 1}`,
    currency: 'JPY',
    discount: r.discount,
    tax1: ['Tax A', r.rate1],
    tax2: ['Tax B', r.rate2],
    lines: r.lines.map((l, i) => line(`Work ${i + 1}`, l.quantity, 100 * l.yen, l.taxed, l.taxed2)),
  }));
}

const longText = 'Design review and follow-up with the whole team, including notes. '.repeat(40);

const cases: Case[] = [
  { name: 'one tax', tax1: ['VAT', 19], lines: [line('Design', 10, 9500), line('Hosting', 1, 2999, true, false, 'Product')] },
  {
    name: 'two taxes on different lines',
    tax1: ['Sales tax', 8.25],
    tax2: ['City tax', 5],
    lines: [line('A', 1, 12345, true, false), line('B', 2, 1000, false, true)],
  },
  {
    name: 'two taxes on one line and one on another',
    currency: 'USD',
    tax1: ['GST', 5],
    tax2: ['QST', 9.975],
    discount: 7.5,
    lines: [line('Both', 3.5, 33333), line('GST only', 1, 1999, true, false), line('None', 1, 777, false, false)],
  },
  {
    name: 'same-rate taxes on different lines',
    tax1: ['VAT', 10],
    tax2: ['Levy', 10],
    discount: 10,
    lines: [line('A', 1, 12345, true, false), line('B', 1, 555, false, false), line('C', 1, 2001, false, true)],
  },
  { name: 'zero-rated: a tax of 0 %', tax1: ['VAT', 0], lines: [line('Export work', 4, 12000)] },
  { name: 'untaxed lines beside taxed ones', tax1: ['VAT', 20], lines: [line('Taxed', 1, 10000), line('Untaxed', 1, 2500, false, false)] },
  { name: 'no taxes at all', lines: [line('Plain', 2, 5000)] },
  ...[10, 33, 7.5, 100].map(
    (discount): Case => ({
      name: `discount ${discount} %`,
      discount,
      tax1: ['VAT', 20],
      tax2: ['Levy', 3],
      lines: [line('A', 1.5, 10101, true, true), line('B', 1, 3333, true, false), line('C', 1, 999, false, false)],
    }),
  ),
  {
    name: 'a discount that rounds to nothing, with a refund line',
    discount: 10,
    tax1: ['VAT', 20],
    lines: [line('Charge', 1, 100000, true), line('Refund of the charge', -1, 100000, false, false)],
  },
  {
    name: 'a retainer top-up',
    make: async (db, clock, clientId) => {
      const retainer = await createRetainer(db, clock, { clientId, name: 'Monthly care' });
      return topUpRetainer(db, clock, retainer, { amountCents: 150000, issueDate: '2026-03-01', dueDate: '2026-03-31' });
    },
  },
  {
    name: 'an invoice paid from a retainer',
    make: async (db, clock, clientId) => {
      const retainer = await createRetainer(db, clock, { clientId, name: 'Care' });
      const topUp = await topUpRetainer(db, clock, retainer, { amountCents: 50000, issueDate: '2026-03-01', dueDate: '2026-03-31' });
      await recordPayment(db, clock, topUp, { amountCents: 50000, paidDate: '2026-03-02' });
      const id = await createInvoice(db, clock, { clientId, issueDate: '2026-03-03', dueDate: '2026-04-02', tax1Name: 'VAT', tax1Rate: 20, lines: [line('Work', 8, 9000)] });
      await payFromRetainer(db, clock, id, retainer, '2026-03-04');
      return id;
    },
  },
  { name: 'partly paid', tax1: ['VAT', 20], lines: [line('Work', 3, 10000)], payments: [12000] },
  { name: 'paid in two payments', tax1: ['VAT', 20], lines: [line('Work', 3, 10000)], payments: [20000, 16000] },
  ...(['USD', 'JPY', 'GBP', 'SEK', 'CHF'] as const).map(
    (currency): Case => ({
      name: `in ${currency}`,
      currency,
      discount: 5,
      tax1: ['VAT', currency === 'CHF' ? 8.1 : 20],
      lines: [line('Consulting', 2.25, currency === 'JPY' ? 1234500 : 12345), line('Travel', 1, currency === 'JPY' ? 45600 : 4567, false)],
      payments: [currency === 'JPY' ? 100000 : 1000],
    }),
  ),
  // Three-decimal currencies: the file still writes amounts with two decimals at most.
  ...(['KWD', 'BHD'] as const).flatMap((currency): Case[] => [
    { name: `${currency}, one tax`, currency, tax1: ['VAT', 5], lines: [line('Consulting', 3.5, 43286), line('Hosting', 1, 1999, true, false, 'Product')] },
    {
      name: `${currency}, two taxes and a discount`,
      currency,
      discount: 7.5,
      tax1: ['VAT', 10],
      tax2: ['Levy', 2.5],
      lines: [line('Both', 2.25, 12345), line('VAT only', 1, 999, true, false), line('None', 1, 501, false, false)],
      payments: [5000],
    },
    { name: `${currency}, a refund`, currency, discount: 10, tax1: ['VAT', 5], lines: [line('Charge', 1, 100000), line('Refund of the charge', -1, 100000, false, false)] },
  ]),
  {
    name: 'the yen example of two overlapping taxes',
    currency: 'JPY',
    discount: 10,
    tax1: ['Tax A', 10],
    tax2: ['Tax B', 8],
    lines: [line('Both', 1, 164400), line('A only', 1, 29500, true, false)],
  },
  {
    name: 'yen: a rounding rest to hand out over three taxed breakdowns',
    currency: 'JPY',
    tax1: ['Tax A', 5],
    tax2: ['Tax B', 8],
    lines: [
      line('A', 7.75, 9491500),
      line('B', 0.5, 7961400, true, false),
      line('C', 1, 22335400, false, false),
      line('D', 1.25, 32462600),
      line('E', 7.75, 15309500, false, true),
      line('F', 7.75, 39388500),
    ],
  },
  { name: 'long texts', tax1: ['VAT', 20], notes: longText, lines: [line(`${longText}\n${longText}`, 1, 10000), line('x'.repeat(500), 1, 100)] },
  {
    name: 'texts in other scripts',
    tax1: ['Налог', 20],
    notes: 'ありがとうございました。 شكراً لك. תודה רבה! 😀',
    lines: [line('デザイン作業\n第一段階', 2, 10000), line('تصميم', 1, 5000), line('עיצוב', 1, 100), line('Дизайн & <код>', 1, 100)],
  },
  { name: '60 lines', tax1: ['VAT', 20], tax2: ['Levy', 2.5], discount: 7.5, lines: many(60, 'EUR') },
  { name: '250 lines', tax1: ['VAT', 19], tax2: ['Levy', 7], discount: 33, lines: many(250, 'EUR') },
  { name: '250 lines in yen', currency: 'JPY', tax1: ['Tax A', 10], tax2: ['Tax B', 8], discount: 10, lines: many(250, 'JPY') },
  { name: 'a credit line', tax1: ['VAT', 20], lines: [line('Work', 2, 10000), line('Credit for last month', -1, 5000)] },
  { name: 'a credit invoice: the total is negative', tax1: ['VAT', 20], discount: 10, lines: [line('Credit', -3, 12345), line('Fee', 1, 1000, false)] },
  { name: 'a negative unit price', tax1: ['VAT', 20], lines: [line('Work', 1, 20000), line('Goodwill credit', 1, -5000)] },
  { name: 'a negative unit price on an untaxed line, discounted', tax1: ['VAT', 20], discount: 10, lines: [line('Work', 2, 20000), line('Goodwill credit', 1.5, -5000, false, false)] },
  { name: 'a client in another country', country: 'FR', tax1: ['VAT', 0], lines: [line('Work', 1, 50000)] },
  ...randomYen(100),
];

let t: TestDb;
let folder = '';
let reports = '';
const files = new Map<string, string>();
let schemaErrors = '';

async function make(db: DbHandle, clock: Clock, c: Case, index: number): Promise<Made> {
  const clientId = await createClient(db, clock, {
    name: `Client ${index + 1}`,
    address: '2 Rue de la Paix\n75002 Paris',
    currency: c.currency ?? 'EUR',
    ...(c.country === undefined ? {} : { country: c.country }),
  });
  const invoiceId = c.make
    ? await c.make(db, clock, clientId)
    : await createInvoice(db, clock, {
        clientId,
        issueDate: '2026-03-01',
        dueDate: '2026-03-31',
        tax1Name: c.tax1?.[0] ?? null,
        tax1Rate: c.tax1?.[1] ?? null,
        tax2Name: c.tax2?.[0] ?? null,
        tax2Rate: c.tax2?.[1] ?? null,
        discountRate: c.discount ?? 0,
        notes: c.notes ?? '',
        lines: c.lines ?? [],
      });
  for (const amountCents of c.payments ?? []) await recordPayment(db, clock, invoiceId, { amountCents, paidDate: '2026-03-10' });
  return { clientId, invoiceId };
}

/** Runs a program; a failure comes back as its error output rather than a throw. */
function runChecked(program: string, args: readonly string[]): string {
  try {
    execFileSync(program, args, { encoding: 'utf8', maxBuffer: 256 * 1024 * 1024, stdio: ['ignore', 'pipe', 'pipe'] });
    return '';
  } catch (failure) {
    const { stderr, message } = failure as { stderr?: string; message: string };
    return stderr || message;
  }
}

/** The rule ids of the failed assertions of one flag in an SVRL report, in report order. */
function failedRules(svrl: string, flag: 'fatal' | 'warning'): string[] {
  return [...svrl.matchAll(/<svrl:failed-assert\b([^>]*)>/g)]
    .map((m) => m[1] ?? '')
    .filter((attributes) => attributes.includes(`flag="${flag}"`))
    .map((attributes) => /\bid="([^"]*)"/.exec(attributes)?.[1] ?? '?');
}

describe('the e-invoices under the EN 16931 rules', () => {
  beforeAll(async () => {
    t = await openTestDb();
    await setSetting(t.db, 'business', {
      name: 'Northwind Studio',
      address: '4 Elm Street\n10115 Berlin',
      taxId: 'DE123456789',
      currency: 'EUR',
      country: 'DE',
    });
    folder = mkdtempSync(join(tmpdir(), 'tolvar-ubl-'));
    reports = mkdtempSync(join(tmpdir(), 'tolvar-svrl-'));
    for (const [i, c] of cases.entries()) {
      const { invoiceId } = await make(t.db, t.clock, c, i);
      const name = `${String(i + 1).padStart(3, '0')}.xml`;
      files.set(name, c.name);
      writeFileSync(join(folder, name), await buildUblInvoice(t.db, invoiceId, t.clock.today()));
    }
    // A control the rules must refuse, so that a run that checks nothing cannot pass:
    // the first invoice with the seller's country taken out.
    const first = readFileSync(join(folder, '001.xml'), 'utf8');
    writeFileSync(join(folder, 'control.xml'), first.replace('<cac:Country><cbc:IdentificationCode>DE</cbc:IdentificationCode></cac:Country>', ''));
    const xmlFiles = readdirSync(folder).map((f) => join(folder, f));
    schemaErrors = runChecked('xmllint', ['--noout', '--nonet', '--schema', schema, ...xmlFiles]);
    const failed = runChecked('java', ['-jar', saxon, `-s:${folder}`, `-xsl:${rules}`, `-o:${reports}`]);
    if (failed !== '') throw new Error(`Saxon could not run the rules:\n${failed}`);
  }, 600_000);

  afterAll(() => t?.close());

  it('are valid UBL 2.1 invoices', () => {
    expect(schemaErrors).toBe('');
  });

  it('break no fatal rule', () => {
    const broken: Record<string, string[]> = {};
    for (const [file, name] of files) {
      const fatal = failedRules(readFileSync(join(reports, file), 'utf8'), 'fatal');
      if (fatal.length > 0) broken[`${file} ${name}`] = [...new Set(fatal)];
    }
    expect(broken).toEqual({});
  });

  it('are really checked: every report fired rules, and the control without a seller country breaks BR-09 alone', () => {
    for (const file of files.keys()) expect(readFileSync(join(reports, file), 'utf8'), file).toMatch(/<svrl:fired-rule\b/);
    expect(failedRules(readFileSync(join(reports, 'control.xml'), 'utf8'), 'fatal')).toEqual(['BR-09']);
  });
});

import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { createClient } from '../../clients/clients';
import { defaultBusiness, defaultInvoiceLabels, defaultInvoiceLook, type InvoiceLabels, type InvoiceLook } from '../../lib/settings';
import { setSetting } from '../../lib/settings-store';
import { memoryFiles } from '../../adapters/browser';
import type { ExtraFontName } from '../../platform/types';
import { type TestDb, openTestDb } from '../../seed/testing';
import type { InvoiceDetail } from '../invoices';
import { createInvoice } from '../invoices';
import { type LineDraft, toInvoiceLine } from '../lines';
import { invoiceTotals } from '../totals';
import { createEstimate, type EstimateWithLines } from '../estimates';
import { type DocumentPdfInput, renderDocumentPdf } from './layout';
import { readLogoBytes, saveDocumentPdf } from './saving';
import {
  type EmbeddedFont,
  type PdfWord,
  embeddedFonts,
  fullDiskFiles,
  glyphOutlines,
  pageContents,
  pdfWords,
  renderGrey,
  run,
  sampleBusiness,
  sampleInvoice,
  shippedExtraFont,
  shippedFont,
  hangingPng,
  solidPng,
  writeTempFile,
} from './testing';

const regular = shippedFont('Inter-Regular');
const semibold = shippedFont('Inter-SemiBold');
const extraFont = async (name: ExtraFontName) => shippedExtraFont(name);

const isBlank = (text: string | undefined) => text !== undefined && /^\s*$/u.test(text);
// pdftotext marks right-to-left text and may put a space on the other side of the mark.
const squeeze = (text: string) => text.replace(/[\u202a-\u202e\s]/g, '');

/** Every font a subset under its tag, every glyph drawn (but white space) with its outline, the base fonts with all their ids. */
function expectFontsWhole(fonts: readonly EmbeddedFont[]) {
  for (const font of fonts) {
    expect(font.baseFont).toMatch(/^[A-Z]{6}\+/);
    const outlines = glyphOutlines(font.file);
    const missing = [...font.drawn].filter((id) => !isBlank(font.toUnicode.get(id)) && outlines.outlineLength(id) <= 0);
    expect(missing, `${font.baseFont}: glyphs drawn without an outline`).toEqual([]);
    if (/\+Inter-/.test(font.baseFont)) expect(glyphOutlines(font.file).glyphCount, font.baseFont).toBe(2926);
  }
}

/** A saved PDF read back with poppler and qpdf. */
interface Opened {
  path: string;
  text: string;
  words: PdfWord[];
  pages: number;
  contents: string[];
}

function open(name: string, bytes: Uint8Array): Opened {
  const path = writeTempFile(name, bytes);
  const words = pdfWords(path);
  return {
    path,
    text: run('pdftotext', [path, '-']),
    words,
    pages: Number(/^Pages:\s+(\d+)/m.exec(run('pdfinfo', [path]))![1]),
    contents: pageContents(path),
  };
}

/**
 * The words of one page line by line, top to bottom and left to right, joined
 * with spaces. Words whose boxes end within 2.5 pt of each other stand on one
 * line; poppler's own order follows text blocks, not the page's rows.
 */
function pageText(pdf: Opened, page: number): string {
  const lines: PdfWord[][] = [];
  for (const w of [...pdf.words.filter((x) => x.page === page)].sort((a, b) => a.yMax - b.yMax)) {
    const line = lines[lines.length - 1];
    if (line && w.yMax - line[0]!.yMax < 2.5) line.push(w);
    else lines.push([w]);
  }
  return lines.map((line) => line.sort((a, b) => a.xMin - b.xMin).map((w) => w.text).join(' ')).join(' ');
}

function word(pdf: Opened, text: string, page?: number): PdfWord {
  const found = pdf.words.find((w) => w.text === text && (page === undefined || w.page === page));
  if (!found) throw new Error(`"${text}" is not on ${page === undefined ? 'any page' : `page ${page}`}`);
  return found;
}

/** The fill (rg) and stroke (RG) colours a page's content sets, as "#RRGGBB". */
function colours(content: string): { fill: Set<string>; stroke: Set<string> } {
  const hex = (...parts: string[]) =>
    `#${parts.map((part) => Math.round(Number(part) * 255).toString(16).padStart(2, '0')).join('').toUpperCase()}`;
  const fill = new Set<string>();
  const stroke = new Set<string>();
  for (const m of content.matchAll(/([\d.]+) ([\d.]+) ([\d.]+) (rg|RG)\b/g)) (m[4] === 'rg' ? fill : stroke).add(hex(m[1]!, m[2]!, m[3]!));
  return { fill, stroke };
}

const ink = '#24221F';
const muted = '#6E6A62';
const rowRule = '#E7E3DC';

function input(doc: InvoiceDetail, more: Partial<DocumentPdfInput> = {}): DocumentPdfInput {
  return { kind: 'invoice', doc, business: sampleBusiness, fonts: { regular, semibold, extra: [] }, ...more } as DocumentPdfInput;
}

const design: LineDraft = { description: 'Website · Design', quantity: 1.5, unitCents: 10_000 };
const twoLines = (n: number): LineDraft[] =>
  Array.from({ length: n }, (_, i) => ({ description: `Line ${i + 1}\nDetail of line ${i + 1}`, quantity: 1, unitCents: 5_000 }));

function estimate(fields: Partial<EstimateWithLines>, lines: readonly LineDraft[]): EstimateWithLines {
  const priced = lines.map((line) => toInvoiceLine(line));
  const record: EstimateWithLines = {
    id: 7,
    clientId: 1,
    clientColor: '#2E8A76',
    state: 'sent',
    status: 'Sent',
    invoiceId: null,
    acceptUrl: null,
    answeredBy: null,
    answeredAt: null,
    number: 'EST-0007',
    clientName: 'Acme',
    clientAddress: '',
    subject: '',
    issueDate: '2026-03-16',
    validUntil: '2026-04-15',
    currency: 'USD',
    tax1Name: null,
    tax1Rate: null,
    tax2Name: null,
    tax2Rate: null,
    discountRate: 0,
    notes: '',
    ...fields,
    lines: priced,
    totals: invoiceTotals({ lines: [] }),
  };
  record.totals = invoiceTotals({ ...record, lines: priced });
  return record;
}

const customLabels: InvoiceLabels = {
  ...defaultInvoiceLabels,
  billTo: 'Client',
  invoiceNo: 'Bill',
  description: 'Work',
  subtotal: 'Net',
  amountDue: 'To pay',
  rate: 'Price',
};

// Under load the first document of a file (font parsing, migrations) takes seconds.
describe('saving an invoice as PDF', () => {
  let t: TestDb;
  const written = new Map<string, Uint8Array>();
  const room = { bytes: Infinity };
  const files = fullDiskFiles({ ...memoryFiles(written, () => {}), dataDir: () => '/home/me/Documents/Tolvar' }, written, room);
  const context = () => ({ db: t.db, clock: t.clock, files, fonts: async () => ({ regular, semibold }), extraFont });

  beforeEach(async () => {
    t = await openTestDb({ seed: true });
    written.clear();
    room.bytes = Infinity;
  });
  afterEach(() => t.close());

  async function acmeInvoice(clientName = 'Acme'): Promise<number> {
    const clientId = await createClient(t.db, t.clock, { name: clientName, address: '1 Main Street\nSpringfield' });
    return createInvoice(t.db, t.clock, { clientId, issueDate: '2026-03-16', dueDate: '2026-04-15', paymentTerm: 'net30', lines: [design] });
  }

  test('the invoice of Acme: a clean one-page file in the Invoices folder, every glyph drawn kept', async () => {
    const id = await acmeInvoice();
    const path = await saveDocumentPdf(context(), 'invoice', id);
    expect(path).toBe('/home/me/Documents/Tolvar/Invoices/INV-0001 Acme.pdf');
    const pdf = open('acme.pdf', written.get(path)!);

    expect(run('qpdf', ['--check', pdf.path])).toContain('No syntax or stream encoding errors');
    const info = run('pdfinfo', [pdf.path]);
    expect(info).toMatch(/^Title:\s+Invoice INV-0001$/m);
    expect(info).toMatch(/^Creator:\s+Tolvar$/m);
    expect(info).toMatch(/^Producer:\s+Tolvar$/m);
    expect(info).toMatch(/^Page size:\s+612 x 792 pts/m);
    expect(pdf.pages).toBe(1);
    for (const text of ['INVOICE', 'BILL TO', 'Acme', 'Website · Design', '1.50', '$100.00', 'Amount due (USD)', '$150.00', 'Terms', 'Net 30', 'Thank you for your business!']) {
      expect(pdf.text).toContain(text);
    }
    expect(pdf.text).not.toContain('Page 1 of');
    expect(word(pdf, '$150.00').xMax).toBeCloseTo(558, 0);

    const fonts = embeddedFonts(pdf.path);
    expect(fonts.map((font) => font.baseFont.replace(/^.*\+/, '')).sort()).toEqual(['Inter-Regular', 'Inter-SemiBold']);
    expectFontsWhole(fonts);
  });

  test('saving again replaces the same file; a name with separators stays one file name', async () => {
    const id = await acmeInvoice('Acme / Sons: "North"');
    const first = await saveDocumentPdf(context(), 'invoice', id);
    const second = await saveDocumentPdf(context(), 'invoice', id);
    expect(second).toBe(first);
    expect(first).toBe('/home/me/Documents/Tolvar/Invoices/INV-0001 Acme Sons North.pdf');
    expect(written.size).toBe(1);
  });

  test('an estimate lands in the Estimates folder under its own number and words', async () => {
    const clientId = await createClient(t.db, t.clock, { name: 'Acme' });
    const id = await createEstimate(t.db, t.clock, { clientId, issueDate: '2026-03-16', validUntil: '2026-04-15', lines: [design] });
    const path = await saveDocumentPdf(context(), 'estimate', id);
    expect(path).toBe('/home/me/Documents/Tolvar/Estimates/EST-0001 Acme.pdf');
    const pdf = open('estimate-saved.pdf', written.get(path)!);
    expect(run('qpdf', ['--check', pdf.path])).toContain('No syntax or stream encoding errors');
    expect(run('pdfinfo', [pdf.path])).toMatch(/^Title:\s+Estimate EST-0001$/m);
    for (const text of ['ESTIMATE', 'PREPARED FOR', 'Valid until', 'Estimate total (USD)', '$150.00']) expect(pdf.text).toContain(text);
    expectFontsWhole(embeddedFonts(pdf.path));
  });

  test.each([
    ['invoice', 'invoice_lines', 'Invoices/INV-0001 Acme.pdf'],
    ['estimate', 'estimate_lines', 'Estimates/EST-0001 Acme.pdf'],
  ] as const)('an %s saved again on a full disk keeps the file saved before', async (kind, lines, name) => {
    const clientId = await createClient(t.db, t.clock, { name: 'Acme' });
    const id =
      kind === 'invoice'
        ? await createInvoice(t.db, t.clock, { clientId, issueDate: '2026-03-16', dueDate: '2026-04-15', lines: [design] })
        : await createEstimate(t.db, t.clock, { clientId, issueDate: '2026-03-16', validUntil: '2026-04-15', lines: [design] });
    const path = await saveDocumentPdf(context(), kind, id);
    expect(path).toBe(`/home/me/Documents/Tolvar/${name}`);
    const before = written.get(path)!;
    await t.db.run(`update ${lines} set description = 'Design and build of the new site, with a longer line'`);
    room.bytes = 0;
    await expect(saveDocumentPdf(context(), kind, id)).rejects.toThrow(`Could not save ${path}: No space left on device (os error 28)`);
    // Compared whole but reported short: a diff of two PDFs' bytes takes minutes to print.
    const after = written.get(path)!;
    expect([after.length, Buffer.from(after).equals(before)]).toEqual([before.length, true]);
  });

  test.each([
    ['invoice', 'That invoice no longer exists.'],
    ['estimate', 'That estimate no longer exists.'],
  ] as const)('an %s that has gone', async (kind, message) => {
    await expect(saveDocumentPdf(context(), kind, 99)).rejects.toThrow(message);
    expect(written.size).toBe(0);
  });

  test('labels written in other scripts print in their fonts, not as "?"', async () => {
    await setSetting(t.db, 'invoiceLabels', { billTo: 'לכבוד', amountDue: 'お支払い金額', description: '설명' });
    const id = await acmeInvoice();
    const pdf = open('labels.pdf', written.get(await saveDocumentPdf(context(), 'invoice', id))!);
    const text = squeeze(pdf.text);
    for (const label of ['לכבוד', 'お支払い金額(USD)', '설명']) expect(text).toContain(label);
    expect(pdf.text).not.toContain('?');
    expectFontsWhole(embeddedFonts(pdf.path));
  });

  test('the business logo is read from its file and drawn; an unreadable one is left out', async () => {
    await setSetting(t.db, 'business', { ...defaultBusiness, name: 'Northwind', logoPath: '/home/me/logo.PNG' });
    written.set('/home/me/logo.PNG', solidPng(60, 22));
    const id = await acmeInvoice();
    const withLogo = open('logo-saved.pdf', written.get(await saveDocumentPdf(context(), 'invoice', id))!);
    expect(withLogo.contents[0]).toMatch(/\b120 0 0 44 0 0 cm\b/);

    written.delete('/home/me/logo.PNG');
    const withoutLogo = open('logo-gone.pdf', written.get(await saveDocumentPdf(context(), 'invoice', id))!);
    expect(withoutLogo.contents[0]).not.toMatch(/ Do\b/);
    expect(withoutLogo.text).toContain('Northwind');
  });
});

test.each([
  ['no path', null, null],
  ['a file that cannot be read', '/gone.png', null],
  ['a PNG in capitals', '/logo.PNG', 'png'],
  ['anything else is taken as JPEG', '/logo.jpeg', 'jpg'],
])('readLogoBytes: %s', async (_, path, type) => {
  const files = { readBytes: async (p: string) => (p === '/gone.png' ? Promise.reject(new Error('gone')) : new Uint8Array([1])) };
  expect((await readLogoBytes(files, path))?.type ?? null).toBe(type);
});

describe('an invoice in five scripts', () => {
  test('prints every name, keeps every glyph it draws, and lists only the glyphs drawn', async () => {
    const names = ['شركة النور', 'חברת אור לעיצוב', 'ウェブサイト制作 東京都', '网站设计 北京', '서울 디자인 스튜디오'];
    const doc = sampleInvoice(
      { clientName: 'محمد علي', clientAddress: 'שדרות רוטשילד\n東京都渋谷区', subject: '서울 디자인 스튜디오', notes: 'ありがとうございます' },
      names.map((name, i) => ({ description: `${name}\nReview · ${names[(i + 1) % names.length]}`, quantity: 2, unitCents: 9_000 })),
    );
    const record = input(doc, { business: { ...sampleBusiness, name: 'חברת אור לעיצוב' } });
    const { extraFontsForText } = await import('./text');
    const { documentCharacters } = await import('./layout');
    record.fonts = { regular, semibold, extra: await Promise.all(extraFontsForText(documentCharacters(record)).map(extraFont)) };
    const pdf = open('five-scripts.pdf', await renderDocumentPdf(record));

    expect(run('qpdf', ['--check', pdf.path])).toContain('No syntax or stream encoding errors');
    const text = squeeze(pdf.text);
    for (const name of [...names, 'محمد علي', 'שדרות רוטשילד', '東京都渋谷区', 'ありがとうございます']) expect(text).toContain(squeeze(name));
    expect(pdf.text).not.toContain('?');

    const fonts = embeddedFonts(pdf.path);
    expect(fonts).toHaveLength(7);
    expectFontsWhole(fonts);
    // The writer's glyph list (widths and ToUnicode) holds what is drawn, not the whole original font.
    for (const font of fonts) {
      const listed = [...font.toUnicode.keys()].filter((id) => !font.drawn.has(id));
      expect(listed, font.baseFont).toEqual([]);
    }
    // Leaves five-scripts.pdf.png beside the file, to look at.
    expect(renderGrey(pdf.path).some((value) => value < 128)).toBe(true);
  });
});

interface EdgeCase {
  input: DocumentPdfInput;
  check(pdf: Opened): void;
}

const longHeadline = Array.from({ length: 1200 }, (_, i) => `w${i + 1}`).join(' ');

const edgeCases: [string, () => EdgeCase][] = [
  [
    'lines beyond one page: each further page has the continuation heading, the table heading and its number',
    () => ({
      input: input(sampleInvoice({}, twoLines(30))),
      check(pdf) {
        expect(pdf.pages).toBe(3);
        expect(pageText(pdf, 1)).not.toContain('(continued)');
        for (let page = 2; page <= pdf.pages; page++) {
          expect(pageText(pdf, page)).toMatch(/^Invoice INV-0001 \(continued\) DESCRIPTION HOURS RATE AMOUNT Line \d+/);
        }
        for (let page = 1; page <= pdf.pages; page++) {
          const foot = pdf.words.filter((w) => w.page === page && w.yMin > 792 - 50);
          expect(foot.map((w) => w.text).join(' ')).toBe(`Page ${page} of 3`);
          expect(foot[foot.length - 1]!.xMax).toBeCloseTo(558, 0);
        }
        for (let n = 1; n <= 30; n++) expect(pdf.text).toContain(`Detail of line ${n}`);
      },
    }),
  ],
  [
    'totals that do not fit move whole to a plain page',
    () => ({
      input: input(sampleInvoice({ tax1Name: 'VAT', tax1Rate: 20, discountRate: 10 }, twoLines(11))),
      check(pdf) {
        expect(pdf.pages).toBe(2);
        expect(pageText(pdf, 1)).toContain('Line 11 1.00 $50.00 $50.00 Detail of line 11 Page 1 of 2');
        expect(pageText(pdf, 1)).not.toContain('Subtotal');
        expect(pageText(pdf, 2)).toMatch(/^Subtotal \$550\.00 Discount \(10%\) -\$55\.00 VAT \(20%\) \$99\.00 Amount due \(USD\) \$594\.00/);
        expect(word(pdf, 'Subtotal', 2).yMax).toBeLessThan(792 - 730);
      },
    }),
  ],
  [
    'no lines: "No lines yet.", totals of 0, and HOURS under "auto"',
    () => ({
      input: input(sampleInvoice({}, [])),
      check(pdf) {
        expect(pageText(pdf, 1)).toContain('DESCRIPTION HOURS RATE AMOUNT No lines yet. Subtotal $0.00 Amount due (USD) $0.00');
      },
    }),
  ],
  [
    'a line of unit price 0 says "No charge" in the rate column; any other kind makes the heading QTY',
    () => ({
      input: input(sampleInvoice({}, [{ description: 'Hosting', quantity: 3, unitCents: 0, kind: 'Product' }])),
      check(pdf) {
        expect(pageText(pdf, 1)).toContain('DESCRIPTION QTY RATE AMOUNT Hosting 3.00 No charge $0.00');
        expect(word(pdf, 'charge').xMax).toBeCloseTo(468, 0);
        expect(word(pdf, '$0.00').xMax).toBeCloseTo(558, 0);
      },
    }),
  ],
  [
    'a paid invoice has the PAID stamp and no payment link',
    () => ({
      input: input(sampleInvoice({ state: 'paid', paymentLink: 'https://pay.example.com/1' }, [design], 15_000)),
      check(pdf) {
        expect(pageText(pdf, 1)).toContain('Paid -$150.00 Amount due (USD) $0.00 PAID');
        expect(pdf.text).not.toContain('Pay online');
        const { fill, stroke } = colours(pdf.contents[0]!);
        expect(fill.has('#0B6E3A') && stroke.has('#0B6E3A')).toBe(true);
        expect(word(pdf, 'PAID').xMax).toBeLessThan(558 - 9);
      },
    }),
  ],
  [
    'a balance below zero shows an amount due of zero and no payment link',
    () => ({
      input: input(sampleInvoice({ paymentLink: 'https://pay.example.com/1' }, [{ description: 'Credit', quantity: 1, unitCents: -5_000 }])),
      check(pdf) {
        expect(pageText(pdf, 1)).toContain('Subtotal -$50.00 Amount due (USD) $0.00');
        expect(pdf.text).not.toContain('Pay online');
      },
    }),
  ],
  [
    'an open invoice shows its payment link in green',
    () => ({
      input: input(sampleInvoice({ paymentLink: 'https://pay.example.com/1' }, [design])),
      check(pdf) {
        expect(pageText(pdf, 1)).toContain('$150.00 Pay online: https://pay.example.com/1');
        expect(colours(pdf.contents[0]!).fill.has('#1E8466')).toBe(true);
      },
    }),
  ],
  [
    'a link that may not be followed is shown as plain text',
    () => ({
      input: input(sampleInvoice({ paymentLink: 'javascript:alert(1)' }, [design])),
      check(pdf) {
        expect(pageText(pdf, 1)).toContain('Pay online: javascript:alert(1)');
        expect(colours(pdf.contents[0]!).fill.has('#1E8466')).toBe(false);
      },
    }),
  ],
  [
    'an estimate keeps its own words whatever the labels, and has no due day, terms, order, payments or link',
    () => ({
      input: {
        kind: 'estimate',
        doc: estimate({ tax1Name: null, tax1Rate: 5, discountRate: 10 }, [design]),
        business: sampleBusiness,
        fonts: { regular, semibold, extra: [] },
        labels: customLabels,
        look: { ...defaultInvoiceLook, title: 'Tax invoice' },
      },
      check(pdf) {
        const text = pageText(pdf, 1);
        expect(text).toMatch(/^Northwind Studio ESTIMATE /);
        expect(text).toContain('PREPARED FOR Estimate EST-0007 Acme Issued Mar 16, 2026 Valid until Apr 15, 2026 DESCRIPTION');
        expect(text).toContain('DESCRIPTION HOURS RATE AMOUNT');
        expect(text).toContain('Subtotal $150.00 Discount (10%) -$15.00 Tax (5%) $6.75 Estimate total (USD) $141.75');
        for (const absent of ['Due', 'Terms', 'PO', 'Paid', 'PAID', 'Pay', 'TAX INVOICE', 'Client', 'WORK', 'PRICE', 'Net', 'To pay']) {
          expect(text.split(' '), absent).not.toContain(absent);
        }
        expect(run('pdfinfo', [pdf.path])).toMatch(/^Title:\s+Estimate EST-0007$/m);
      },
    }),
  ],
  [
    'an invoice takes its labels, upper-cased in the headings',
    () => ({
      input: input(sampleInvoice({ purchaseOrder: 'PO-77' }, [design]), { labels: customLabels }),
      check(pdf) {
        const text = pageText(pdf, 1);
        expect(text).toContain('CLIENT Bill INV-0001 Acme');
        expect(text).toContain('PO number PO-77');
        expect(text).toContain('WORK HOURS PRICE AMOUNT');
        expect(text).toContain('Net $150.00 To pay (USD) $150.00');
      },
    }),
  ],
  [
    'a look title of only spaces prints INVOICE; a colour name as accent is drawn in ink',
    () => ({
      input: input(sampleInvoice({}, [design]), { look: { ...defaultInvoiceLook, title: '   ', accent: 'teal' } as InvoiceLook }),
      check(pdf) {
        expect(pageText(pdf, 1)).toMatch(/^Northwind Studio INVOICE /);
        const { fill, stroke } = colours(pdf.contents[0]!);
        expect([...fill].sort()).toEqual([ink, muted].sort());
        expect([...stroke].sort()).toEqual([ink, rowRule].sort());
      },
    }),
  ],
  [
    'an accent colour colours the title and the rules; the look title is upper-cased',
    () => ({
      input: input(sampleInvoice({}, [design]), { look: { ...defaultInvoiceLook, title: 'Tax invoice', accent: '#1f5fad' } }),
      check(pdf) {
        expect(pageText(pdf, 1)).toMatch(/^Northwind Studio TAX INVOICE /);
        const { fill, stroke } = colours(pdf.contents[0]!);
        expect(fill.has('#1F5FAD') && stroke.has('#1F5FAD')).toBe(true);
      },
    }),
  ],
  [
    'a logo of 60 × 22 pixels is drawn 120 × 44 points against the right edge',
    () => ({
      input: input(sampleInvoice({}, [design]), { logo: solidPng(60, 22) }),
      check(pdf) {
        expect(pdf.contents[0]).toMatch(/\b1 0 0 1 438 700 cm\s+1 0 0 1 0 0 cm\s+120 0 0 44 0 0 cm\b/);
        // The business name comes below the logo.
        expect(word(pdf, 'Northwind').yMax).toBeGreaterThan(792 - 736 + 50);
      },
    }),
  ],
  [
    'a damaged PNG that the PDF library would never finish gives no logo, and the document is made',
    () => ({
      input: input(sampleInvoice({}, [design]), { logo: hangingPng() }),
      check(pdf) {
        expect(pdf.contents[0]).not.toMatch(/ Do\b/);
        expect(pdf.text).toContain('Northwind Studio');
      },
    }),
  ],
  [
    'bytes that are no image give no logo',
    () => ({
      input: input(sampleInvoice({}, [design]), { logo: new Uint8Array([137, 80, 78, 71, 0, 0]) }),
      check(pdf) {
        expect(pdf.contents[0]).not.toMatch(/ Do\b/);
        expect(pdf.text).toContain('Northwind Studio');
      },
    }),
  ],
  [
    'a description of three lines: the first in the row, the others joined below in the smaller size',
    () => ({
      input: input(sampleInvoice({}, [{ description: 'Design\nHomepage\nLogo', quantity: 1, unitCents: 100 }])),
      check(pdf) {
        expect(pageText(pdf, 1)).toContain('Design 1.00 $1.00 $1.00 Homepage · Logo');
        const design = word(pdf, 'Design');
        const homepage = word(pdf, 'Homepage');
        expect(homepage.yMin).toBeGreaterThan(design.yMin);
        expect(homepage.yMax - homepage.yMin).toBeLessThan(design.yMax - design.yMin);
        expect(homepage.xMin).toBeCloseTo(design.xMin, 0);
      },
    }),
  ],
  [
    'a custom payment term shows no Terms row',
    () => ({
      input: input(sampleInvoice({ paymentTerm: 'custom' }, [design])),
      check(pdf) {
        const text = pageText(pdf, 1);
        expect(text).toContain('Due Apr 15, 2026 Springfield DESCRIPTION');
        expect(text).not.toContain('Terms');
      },
    }),
  ],
  [
    'a line row taller than a whole page goes on over the next pages, none of it lost',
    () => ({
      input: input(sampleInvoice({}, [{ description: longHeadline, quantity: 1, unitCents: 100 }, design])),
      check(pdf) {
        expect(pdf.pages).toBe(4);
        const drawn = pdf.words.filter((w) => /^w\d+$/.test(w.text));
        expect(new Set(drawn.map((w) => w.page))).toEqual(new Set([1, 2, 3]));
        expect(drawn.map((w) => w.text)).toEqual(longHeadline.split(' '));
        // Nothing below the lowest baseline but the page numbers.
        for (const w of pdf.words) if (w.yMax > 792 - 124 + 4) expect(w.yMin, w.text).toBeGreaterThan(792 - 50);
        expect(pageText(pdf, 2)).toMatch(/^Invoice INV-0001 \(continued\) DESCRIPTION HOURS RATE AMOUNT w\d+/);
        // The figures stand beside the row's first part.
        expect(pageText(pdf, 1)).toMatch(/AMOUNT w1 w2 (w\d+ )*1\.00 \$1\.00 \$1\.00 w\d+ /);
        expect(pageText(pdf, 4)).toContain('Website · Design 1.50 $100.00 $150.00');
      },
    }),
  ],
];

describe('the layout', () => {
  test.each(edgeCases)('%s', async (name, make) => {
    const { input: given, check } = make();
    check(open(`${name.slice(0, 40).replace(/\W+/g, '-')}.pdf`, await renderDocumentPdf(given)));
  });
});

// Test support for documents: the shipped font files, small images, and PDF
// files opened for real with qpdf and poppler (Debian packages qpdf and
// poppler-utils). For tests only; the page never imports this module.
//
//   const inter = shippedFont('Inter-Regular');
//   const fonts = shippedDocumentFonts();      // { regular, semibold }
//   const path = writeTempFile('invoice.pdf', bytes);
//   const fonts = embeddedFonts(path);        // font programs, glyphs drawn, ToUnicode
//   run('pdftotext', [path, '-']);
//   const pixels = renderGrey(path);          // page 1 as grey levels
//   const words = pdfWords(path);             // each word with its page and box
//   const streams = pageContents(path);       // each page's content stream, decoded
//   const doc = sampleInvoice({ paymentLink: 'https://pay.example/1' }, [{ description: 'Design', quantity: 2, unitCents: 5000 }]);
//   const files = fullDiskFiles(memoryFiles(store, () => {}), store, room);   // room.bytes = 0: the disk is full

import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { crc32, deflateSync } from 'node:zlib';
import { defaultBusiness, type Business } from '../../lib/settings';
import type { ExtraFontName, PlatformFiles } from '../../platform/types';
import type { InvoiceDetail } from '../invoices';
import { type InvoiceLine, type LineDraft, toInvoiceLine } from '../lines';
import { invoiceStatus, invoiceTotals } from '../totals';
import { readSfntTables } from './subset';

const web = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');

/** The bytes of a font as the build ships it, by file name without ".ttf" (copied out first when missing). */
export function shippedFont(name: string): Uint8Array {
  const path = join(web, 'assets', 'fonts', `${name}.ttf`);
  if (!existsSync(path)) execFileSync(process.execPath, [join(web, 'scripts', 'copy-fonts.mjs')], { stdio: 'ignore' });
  return new Uint8Array(readFileSync(path));
}

/** The regular and semibold faces a document is drawn with, as the build ships them. */
export function shippedDocumentFonts(): { regular: Uint8Array; semibold: Uint8Array } {
  return { regular: shippedFont('Inter-Regular'), semibold: shippedFont('Inter-SemiBold') };
}

const extraFontFiles: Record<ExtraFontName, string> = {
  NotoSansArabic: 'NotoSansArabic-Regular',
  NotoSansHebrew: 'NotoSansHebrew-Regular',
  NotoSansJP: 'NotoSansJP-Regular',
  NotoSansSC: 'NotoSansSC-Regular',
  NotoSansKR: 'NotoSansKR-Regular',
};

/** The bytes of a fallback font for other scripts, as the build ships it. */
export function shippedExtraFont(name: ExtraFontName): Uint8Array {
  return shippedFont(extraFontFiles[name]);
}

/** Runs a program and answers what it printed; throws with its error output when it fails. */
export function run(program: string, args: readonly string[]): string {
  return execFileSync(program, args, { encoding: 'utf8', maxBuffer: 256 * 1024 * 1024, stdio: ['ignore', 'pipe', 'pipe'] });
}

let tempDir = '';

/** Writes the bytes to a new file in a temporary folder of this run and answers its path. */
export function writeTempFile(name: string, bytes: Uint8Array): string {
  tempDir ||= mkdtempSync(join(tmpdir(), 'tolvar-documents-'));
  const path = join(tempDir, name);
  writeFileSync(path, bytes);
  return path;
}

/** A PNG of the chunks given, in order, each with its checksum. */
export function pngOf(chunks: readonly (readonly [string, Uint8Array])[]): Uint8Array {
  const parts = chunks.map(([type, data]) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, 'latin1');
    out.set(data, 8);
    out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  });
  return new Uint8Array(Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), ...parts]));
}

/** A PNG of one colour; its pixels are the width and height given. */
export function solidPng(width: number, height: number, rgb: readonly [number, number, number] = [46, 138, 118]): Uint8Array {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bits per channel
  header[9] = 2; // RGB
  const rows = Buffer.alloc((1 + 3 * width) * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) rows.set(rgb, y * (1 + 3 * width) + 1 + 3 * x);
  }
  return pngOf([
    ['IHDR', header],
    ['IDAT', deflateSync(rows)],
    ['IEND', new Uint8Array(0)],
  ]);
}

/** The first page rendered by poppler at 100 dpi, as grey levels (a binary PGM file); a PNG of it is left beside the PDF. */
export function renderGrey(path: string): Buffer {
  run('pdftoppm', ['-r', '100', '-singlefile', '-png', path, path]);
  run('pdftoppm', ['-r', '100', '-singlefile', '-gray', path, path]);
  return readFileSync(`${path}.pgm`);
}

type JsonValue = string | number | boolean | null | JsonValue[] | { [key: string]: JsonValue };
interface QpdfObject {
  value?: JsonValue;
  stream?: { dict: Record<string, JsonValue>; data?: string };
}

/** A PDF file's objects as qpdf reads them, streams decoded. */
class PdfObjects {
  private readonly objects: Record<string, QpdfObject>;
  readonly pages: { object: string; contents: string[] }[];
  constructor(path: string) {
    const json = JSON.parse(
      run('qpdf', ['--json=2', '--json-stream-data=inline', '--decode-level=generalized', path]),
    ) as { pages: { object: string; contents: string[] }[]; qpdf: [unknown, Record<string, QpdfObject>] };
    this.objects = json.qpdf[1];
    this.pages = json.pages;
  }
  /** The value behind a reference ("7 0 R"), or the value itself. */
  resolve(value: JsonValue | undefined): JsonValue | undefined {
    if (typeof value === 'string' && / \d+ R$/.test(value)) {
      const object = this.objects[`obj:${value}`];
      return object?.value ?? (object?.stream?.dict as JsonValue | undefined);
    }
    return value;
  }
  dict(value: JsonValue | undefined): Record<string, JsonValue> {
    const resolved = this.resolve(value);
    return resolved && typeof resolved === 'object' && !Array.isArray(resolved) ? resolved : {};
  }
  streamData(ref: JsonValue | undefined): Uint8Array {
    const data = typeof ref === 'string' ? this.objects[`obj:${ref}`]?.stream?.data : undefined;
    if (data === undefined) throw new Error(`${String(ref)} is no stream with data`);
    return new Uint8Array(Buffer.from(data, 'base64'));
  }
}

/** One font embedded in a PDF file, with what the pages draw in it. */
export interface EmbeddedFont {
  baseFont: string;
  /** The embedded TrueType program. */
  file: Uint8Array;
  /** Glyph ids the content streams show in this font. */
  drawn: Set<number>;
  /** Glyph id → text, from the font's ToUnicode map. */
  toUnicode: Map<number, string>;
}

function utf16Hex(hex: string): string {
  let text = '';
  for (let i = 0; i + 4 <= hex.length; i += 4) text += String.fromCharCode(parseInt(hex.slice(i, i + 4), 16));
  return text;
}

/** Every Type0 font of the file, keyed by its object, with the glyphs drawn in it. */
export function embeddedFonts(path: string): EmbeddedFont[] {
  const pdf = new PdfObjects(path);
  const byRef = new Map<string, EmbeddedFont>();
  for (const page of pdf.pages) {
    const resources = pdf.dict(pdf.dict(page.object)['/Resources']);
    const fontRefs = pdf.dict(resources['/Font']);
    let current: EmbeddedFont | undefined;
    for (const content of page.contents) {
      const text = Buffer.from(pdf.streamData(content)).toString('latin1');
      for (const match of text.matchAll(/\/(\S+)\s+[\d.]+\s+Tf|<([0-9A-Fa-f]*)>\s*Tj/g)) {
        if (match[1] !== undefined) {
          const ref = fontRefs[`/${match[1]}`];
          if (typeof ref !== 'string') throw new Error(`font /${match[1]} is not in the page's resources`);
          current = byRef.get(ref);
          if (!current) {
            const type0 = pdf.dict(ref);
            const descendant = pdf.dict((pdf.resolve(type0['/DescendantFonts']) as JsonValue[])[0]);
            const descriptor = pdf.dict(descendant['/FontDescriptor']);
            const toUnicode = new Map<number, string>();
            const cmap = Buffer.from(pdf.streamData(type0['/ToUnicode'])).toString('latin1');
            for (const entry of (cmap.split("beginbfchar")[1] ?? "").matchAll(/<([0-9a-fA-F]{4})>\s*<([0-9a-fA-F]*)>/g)) {
              toUnicode.set(parseInt(entry[1]!, 16), utf16Hex(entry[2]!));
            }
            current = {
              baseFont: String(type0['/BaseFont']).replace(/^\//, ''),
              file: pdf.streamData(descriptor['/FontFile2']),
              drawn: new Set(),
              toUnicode,
            };
            byRef.set(ref, current);
          }
        } else if (current) {
          const hex = match[2]!;
          for (let i = 0; i + 4 <= hex.length; i += 4) current.drawn.add(parseInt(hex.slice(i, i + 4), 16));
        }
      }
    }
  }
  return [...byRef.values()];
}

/** What the font's `maxp`, `head` and `loca` say: its glyph count and each glyph's outline length in bytes. */
export function glyphOutlines(font: Uint8Array): { glyphCount: number; longLoca: boolean; outlineLength(id: number): number } {
  const tables = readSfntTables(font);
  const data = new DataView(font.buffer, font.byteOffset, font.byteLength);
  const head = tables.get('head')!;
  const loca = tables.get('loca')!;
  const glyphCount = data.getUint16(tables.get('maxp')!.offset + 4);
  const longLoca = data.getInt16(head.offset + 50) === 1;
  const offset = (id: number) => (longLoca ? data.getUint32(loca.offset + 4 * id) : 2 * data.getUint16(loca.offset + 2 * id));
  return { glyphCount, longLoca, outlineLength: (id) => offset(id + 1) - offset(id) };
}

/** A word as poppler reads it off a page; the box is in points from the page's top left corner. */
export interface PdfWord {
  /** Counted from 1. */
  page: number;
  text: string;
  xMin: number;
  yMin: number;
  xMax: number;
  yMax: number;
}

const entities: Record<string, string> = { '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&apos;': "'" };

/** Every word of the file with its box (pdftotext -bbox), in reading order. */
export function pdfWords(path: string): PdfWord[] {
  const words: PdfWord[] = [];
  let page = 0;
  const html = run('pdftotext', ['-bbox', path, '-']);
  for (const match of html.matchAll(/<page |<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)) {
    if (match[1] === undefined) {
      page++;
      continue;
    }
    words.push({
      page,
      text: match[5]!.replace(/&\w+;/g, (entity) => entities[entity] ?? entity),
      xMin: Number(match[1]),
      yMin: Number(match[2]),
      xMax: Number(match[3]),
      yMax: Number(match[4]),
    });
  }
  return words;
}

/** Each page's content streams, decoded and joined, in page order. */
export function pageContents(path: string): string[] {
  const pdf = new PdfObjects(path);
  return pdf.pages.map((page) => page.contents.map((ref) => Buffer.from(pdf.streamData(ref)).toString('latin1')).join('\n'));
}

/** A business with every detail the documents print. */
export const sampleBusiness: Business = {
  ...defaultBusiness,
  name: 'Northwind Studio',
  address: '4 Elm Street\nPortland, OR 97201',
  email: 'billing@northwind.example',
  phone: '+1 503 555 0100',
  taxId: 'US-12-3456789',
};

/**
 * An open invoice INV-0001 of Acme, as `getInvoice` would give it, with the
 * lines priced and the totals and status worked out; `paid` is the sum of
 * its payments.
 */
export function sampleInvoice(fields: Partial<InvoiceDetail> = {}, lines: readonly LineDraft[] = [], paid = 0): InvoiceDetail {
  const priced: InvoiceLine[] = lines.map((line, i) => ({ id: i + 1, ...toInvoiceLine(line) }));
  const invoice: InvoiceDetail = {
    id: 1,
    clientId: 1,
    clientName: 'Acme',
    clientColor: '#2E8A76',
    clientAddress: '1 Main Street\nSpringfield',
    number: 'INV-0001',
    subject: '',
    purchaseOrder: '',
    issueDate: '2026-03-16',
    dueDate: '2026-04-15',
    currency: 'USD',
    tax1Name: null,
    tax1Rate: null,
    tax2Name: null,
    tax2Rate: null,
    discountRate: 0,
    paymentTerm: 'net30',
    notes: '',
    paymentLink: '',
    state: 'open',
    sentAt: null,
    remindersOn: false,
    lastReminderAt: null,
    estimateId: null,
    retainerId: null,
    kind: 'standard',
    expenseReport: false,
    payments: [],
    events: [],
    ...fields,
    lines: priced,
    totals: invoiceTotals({ discountRate: 0, tax1Rate: null, tax2Rate: null, currency: 'USD', lines: [] }),
    status: 'Sent',
  };
  invoice.totals = invoiceTotals({ ...invoice, lines: priced }, paid);
  invoice.status = invoiceStatus({ state: invoice.state, total: invoice.totals.total, dueDate: invoice.dueDate }, paid, '2026-03-16');
  return invoice;
}

/**
 * The page's files over `store` on a disk with `room.bytes` free, failing as the host's commands
 * do when it fills: a plain write truncates the file and keeps what fitted, a whole-file write
 * leaves the old file as it was. Files removed or replaced give their room back.
 */
export function fullDiskFiles(files: PlatformFiles, store: Map<string, Uint8Array>, room: { bytes: number }): PlatformFiles {
  const full = (path: string) => new Error(`Could not save ${path}: No space left on device (os error 28)`);
  const free = (path: string) => (room.bytes += store.get(path)?.length ?? 0);
  return {
    ...files,
    writeBytes: async (path, bytes) => {
      free(path);
      const fits = Math.min(bytes.length, room.bytes);
      store.set(path, bytes.slice(0, fits));
      room.bytes -= fits;
      if (fits < bytes.length) throw full(path);
    },
    writeWhole: async (path, bytes) => {
      if (bytes.length > room.bytes) throw full(path);
      free(path);
      room.bytes -= bytes.length;
      store.set(path, bytes.slice());
    },
  };
}

/**
 * A 4 × 4 PNG whose image data was damaged by a seeded mutation (seed 6) with
 * its checksum made to match again: the PDF library never returns from it.
 */
export const hangingPng = (): Uint8Array =>
  new Uint8Array(Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAADElEQVR4nLRnJx0AACXiLG3G6g5wAAAAAElFTkSuQmCC', 'base64'));


// The expense report of an invoice: a table of the expenses it bills with
// their total, then the receipts themselves (photos, scans, PDF pages), so the
// client gets the evidence in one file. Only the two base fonts are used:
// every text stays on one line and is cut with an ellipsis.

import { queryExpenses } from '../../clients/expenses';
import { formatDate } from '../../lib/days';
import { formatMoney } from '../../lib/money';
import { joinPath, safeFileName } from '../../lib/paths';
import { getBusiness } from '../../lib/settings';
import { isOwnCopy } from '../../lib/stored-files';
import type { BaseFonts, DbHandle, PlatformFiles } from '../../platform/types';
import { invoiceGoneMessage } from '../invoices';
import type { HexColour, PdfDocument, PdfFont, PdfPage } from './pdf';
import { imageMessage, isJpeg, isPng, pdfImageProblem } from './images';

export interface ExpenseReportOptions {
  fonts: BaseFonts;
}

const pageSize: [number, number] = [612, 792];
const left = 54;
const right = 558;
const top = 738;
const lowestRow = 114;
const ink = '#24221F';
const muted = '#6E6A62';
const rowRule = '#E7E3DC';
const textSize = 9.5;

const columns = {
  date: { x: 54, width: 76 },
  category: { x: 134, width: 104 },
  project: { x: 244, width: 104 },
  notes: { x: 354, width: 124 },
};

const imageBox = { width: 504, height: 654, top: 714 };
const unreadableReceipt = 'This receipt could not be read, so it is not included.';

const fontCharacters = new WeakMap<PdfFont, ReadonlySet<number>>();

function charactersOf(font: PdfFont): ReadonlySet<number> {
  let set = fontCharacters.get(font);
  if (set === undefined) {
    set = new Set(font.characterSet());
    fontCharacters.set(font, set);
  }
  return set;
}

/** One line of text the font can draw: white space made single blanks, missing characters "?". */
export function pdfSafeTextPlain(font: PdfFont, text: string): string {
  const have = charactersOf(font);
  let out = '';
  for (const ch of text.replace(/\s+/g, ' ')) out += have.has(ch.codePointAt(0) ?? 0) ? ch : '?';
  return out;
}

/** The text, or as much of it as fits the width followed by "…". */
export function fitTextWithEllipsis(font: PdfFont, text: string, size: number, width: number): string {
  if (font.widthOfTextAtSize(text, size) <= width) return text;
  const chars = [...text];
  while (chars.length > 1 && font.widthOfTextAtSize(`${chars.join('')}…`, size) > width) chars.pop();
  return `${chars.join('')}…`;
}

interface Draw {
  bold?: boolean;
  size?: number;
  colour?: HexColour;
  width?: number;
  alignRight?: boolean;
}

interface ReportInvoice {
  number: string;
  clientName: string;
  currency: string;
}

async function readInvoice(db: DbHandle, invoiceId: number): Promise<ReportInvoice> {
  const [row] = await db.all<{ number: string; client_name: string; currency: string }>(
    'select i.number, c.name as client_name, i.currency from invoices i join clients c on c.id = i.client_id where i.id = ?',
    [invoiceId],
  );
  if (row === undefined) throw new Error(invoiceGoneMessage);
  return { number: String(row.number), clientName: String(row.client_name), currency: String(row.currency) };
}

function startsWith(bytes: Uint8Array, prefix: readonly number[]): boolean {
  return prefix.every((b, i) => bytes[i] === b);
}

const pdfMagic = [0x25, 0x50, 0x44, 0x46]; // "%PDF"

/** The report's bytes: the expense table with its total, then every receipt. */
export async function renderExpenseReportPdf(
  db: DbHandle,
  files: PlatformFiles,
  invoiceId: number,
  options: ExpenseReportOptions,
): Promise<Uint8Array> {
  const invoice = await readInvoice(db, invoiceId);
  // Newest first as read; the report lists them oldest first.
  const expenses = (await queryExpenses(db, 'x.invoice_id = ?', [invoiceId])).reverse();
  const business = await getBusiness(db);

  const { createPdf, loadPdf } = await import('./pdf');
  const doc = await createPdf();
  const regular = await doc.embedBaseFont(options.fonts.regular);
  const semibold = await doc.embedBaseFont(options.fonts.semibold);
  doc.setTitle(`Expense report for invoice ${invoice.number}`);
  doc.setCreator('Tolvar');

  const draw = (page: PdfPage, text: string, x: number, y: number, how: Draw = {}) => {
    const font = how.bold ? semibold : regular;
    const size = how.size ?? textSize;
    let line = pdfSafeTextPlain(font, text);
    if (how.width !== undefined) line = fitTextWithEllipsis(font, line, size, how.width);
    const at = how.alignRight ? x - font.widthOfTextAtSize(line, size) : x;
    page.drawText(line, { x: at, y, size, font, colour: how.colour ?? ink });
  };
  const rule = (page: PdfPage, y: number, thickness: number, colour: HexColour) =>
    page.drawLine({ start: { x: left, y }, end: { x: right, y }, thickness, colour });
  const heading = (page: PdfPage, y: number) => {
    const how: Draw = { size: 7.5, bold: true, colour: muted };
    draw(page, 'DATE', columns.date.x, y, how);
    draw(page, 'CATEGORY', columns.category.x, y, how);
    draw(page, 'PROJECT', columns.project.x, y, how);
    draw(page, 'NOTES', columns.notes.x, y, how);
    draw(page, 'AMOUNT', right, y, { ...how, alignRight: true });
    rule(page, y - 6, 0.8, ink);
  };
  const money = (cents: number) => formatMoney(cents, invoice.currency);

  let page = doc.addPage(pageSize);
  draw(page, 'Expense report', left, 724, { size: 20, bold: true });
  if (business.name) draw(page, business.name, right, 734, { size: 10, bold: true, alignRight: true });
  draw(page, `Invoice ${invoice.number} · ${invoice.clientName}`, left, 694, { size: 10, colour: muted });
  let y = 666;
  heading(page, y);
  y -= 20;

  let total = 0;
  for (const x of expenses) {
    if (y < lowestRow) {
      page = doc.addPage(pageSize);
      y = top;
      heading(page, y);
      y -= 20;
    }
    draw(page, formatDate(x.spentDate), columns.date.x, y, { width: columns.date.width });
    draw(page, x.categoryName, columns.category.x, y, { width: columns.category.width });
    draw(page, x.projectName, columns.project.x, y, { width: columns.project.width });
    const notes = x.notes === '' && x.receiptPath ? 'Receipt attached' : x.notes;
    draw(page, notes, columns.notes.x, y, { width: columns.notes.width, colour: muted });
    draw(page, money(x.amountCents), right, y, { alignRight: true });
    rule(page, y - 8, 0.5, rowRule);
    y -= 22;
    total += x.amountCents;
  }
  if (expenses.length === 0) {
    draw(page, 'There are no expenses on this invoice.', left, y, { colour: muted });
    y -= 22;
  }
  y -= 6;
  draw(page, `Total (${invoice.currency})`, 358, y, { size: 11, bold: true });
  draw(page, money(total), right, y, { size: 11, bold: true, alignRight: true });

  for (const x of expenses) {
    if (!x.receiptPath) continue;
    const caption = `Receipt: ${formatDate(x.spentDate)} · ${x.categoryName} · ${money(x.amountCents)}`;
    const captioned = () => {
      const p = doc.addPage(pageSize);
      draw(p, caption, left, top, { size: 10, bold: true, width: imageBox.width });
      return p;
    };
    try {
      await addReceipt(doc, files, x.receiptPath, loadPdf, captioned);
    } catch (error) {
      const text = error instanceof ReceiptImageError ? error.message : unreadableReceipt;
      draw(captioned(), text, left, 718, { colour: muted, width: imageBox.width });
    }
  }
  return doc.save();
}

/** A receipt image that the checks refused; its message says why. */
class ReceiptImageError extends Error {}

/**
 * Appends one receipt: a PDF's pages as they are, or an image on a page of
 * its own under its caption, never enlarged. Throws before adding any page
 * when the receipt cannot be read; a stored path that is not our own receipt
 * copy is never read.
 */
async function addReceipt(
  doc: PdfDocument,
  files: PlatformFiles,
  path: string,
  loadPdf: (bytes: Uint8Array) => Promise<PdfDocument>,
  captioned: () => PdfPage,
): Promise<void> {
  if (!isOwnCopy(files.dataDir(), path, { kind: 'receipt' })) throw new Error('Not a receipt of ours.');
  const bytes = await files.readBytes(path);
  if (startsWith(bytes, pdfMagic)) {
    await doc.appendPagesOf(await loadPdf(bytes));
    return;
  }
  // Bytes that are no image at all are an unreadable receipt; a damaged image says why.
  if (!isPng(bytes) && !isJpeg(bytes)) throw new Error('Not an image.');
  const problem = await pdfImageProblem(bytes);
  if (problem !== null) throw new ReceiptImageError(imageMessage(problem));
  const image = isPng(bytes) ? await doc.embedPng(bytes) : await doc.embedJpg(bytes);
  const scale = Math.min(imageBox.width / image.width, imageBox.height / image.height, 1);
  const width = image.width * scale;
  const height = image.height * scale;
  captioned().drawImage(image, { x: left, y: imageBox.top - height, width, height });
}

/** The report's file in the Invoices folder; each save replaces the last one of that invoice as a whole. */
export async function saveExpenseReportPdf(
  db: DbHandle,
  files: PlatformFiles,
  invoiceId: number,
  options: ExpenseReportOptions,
): Promise<string> {
  const invoice = await readInvoice(db, invoiceId);
  const bytes = await renderExpenseReportPdf(db, files, invoiceId, options);
  const folder = joinPath(files.dataDir(), 'Invoices');
  await files.ensureDir(folder);
  const path = joinPath(folder, safeFileName(`${invoice.number} ${invoice.clientName} expenses.pdf`));
  await files.writeWhole(path, bytes);
  return path;
}

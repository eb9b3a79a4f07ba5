// One invoice or estimate laid out on US Letter pages. All text goes through
// the document's fonts (text.ts): filtered for characters no font has,
// measured and drawn run by run. The PDF writer is loaded on first use, so
// it stays out of the start-up chunk.

import { formatDate } from '../../lib/days';
import { formatMoney, formatQuantity, formatRatePart } from '../../lib/money';
import {
  type Business,
  type InvoiceLabels,
  type InvoiceLook,
  defaultInvoiceLabels,
  defaultInvoiceLook,
  invoiceTitle,
} from '../../lib/settings';
import type { EstimateWithLines } from '../estimates';
import { type InvoiceDetail, isClickablePaymentLink } from '../invoices';
import { paymentTermLabel } from '../../clients/terms';
import type { HexColour, PdfDocument, PdfImage, PdfPage } from './pdf';
import { type DocumentFonts, makeDocumentFonts, pdfSafeText, wrapText } from './text';
import { isPng, pdfImageProblem } from './images';

export type DocumentRecord = { kind: 'invoice'; doc: InvoiceDetail } | { kind: 'estimate'; doc: EstimateWithLines };

export interface DocumentPdfFonts {
  regular: Uint8Array;
  semibold: Uint8Array;
  /** Fallback font files, in the order `extraFontsForText` gives their names. */
  extra: readonly Uint8Array[];
}

export type DocumentPdfInput = DocumentRecord & {
  business: Business;
  /** The logo file's bytes; PNG or JPEG, told apart by the bytes themselves. */
  logo?: Uint8Array | null;
  fonts: DocumentPdfFonts;
  look?: InvoiceLook;
  labels?: InvoiceLabels;
};

const pageSize = [612, 792] as const;
const left = 54;
const right = 558;
const top = 738;
/** A block whose baseline would fall below this starts a new page. */
const bottom = 124;

const ink = '#24221F';
const muted = '#6E6A62';
const rowRule = '#E7E3DC';
const linkGreen = '#1E8466';
const paidGreen = '#0B6E3A';

/** The accent as the user set it, when it is a colour the writer can draw. */
export function accentColour(look: Pick<InvoiceLook, 'accent'>): HexColour {
  return typeof look.accent === 'string' && /^#[0-9a-fA-F]{6}$/.test(look.accent) ? look.accent : ink;
}

/** The words an estimate uses where an invoice uses the label settings. */
const estimateWords: Pick<InvoiceLabels, 'description' | 'rate' | 'amount' | 'subtotal' | 'discount'> = {
  description: 'Description',
  rate: 'Rate',
  amount: 'Amount',
  subtotal: 'Subtotal',
  discount: 'Discount',
};

/** The texts that make up the document, worked out before any font is embedded. */
interface DocumentTexts {
  /** Metadata title: fixed words, never labels. */
  metaTitle: string;
  title: string;
  /** Word and number of the continuation heading. */
  continuedHeading: string;
  billTo: string;
  details: [label: string, value: string][];
  headings: { description: string; quantity: string; rate: string; amount: string };
  rows: { description: string; quantity: string; rate: string; amount: string }[];
  totals: [label: string, amount: string][];
  totalLabel: string;
  totalAmount: string;
  paid: boolean;
  /** The "pay online" line, and whether its link may be shown as one. */
  payment: { text: string; clickable: boolean } | null;
  notes: string;
  footer: string;
}


function documentTexts(input: DocumentRecord & Pick<DocumentPdfInput, 'look' | 'labels'>): DocumentTexts {
  const look = input.look ?? defaultInvoiceLook;
  const labels = input.labels ?? defaultInvoiceLabels;
  const { doc } = input;
  const money = (cents: number) => formatMoney(cents, doc.currency);
  const invoice = input.kind === 'invoice' ? input.doc : null;
  const words = invoice ? labels : estimateWords;

  const details: [string, string][] = [];
  if (invoice) {
    details.push([labels.invoiceNo, invoice.number], [labels.issued, formatDate(invoice.issueDate)], [labels.due, formatDate(invoice.dueDate)]);
    if (invoice.paymentTerm !== null && invoice.paymentTerm !== 'custom') details.push([labels.terms, paymentTermLabel(invoice.paymentTerm)]);
    if (invoice.purchaseOrder !== '') details.push([labels.po, invoice.purchaseOrder]);
  } else {
    const estimate = input.doc as EstimateWithLines;
    details.push(['Estimate', estimate.number], ['Issued', formatDate(estimate.issueDate)]);
    if (estimate.validUntil) details.push(['Valid until', formatDate(estimate.validUntil)]);
  }

  const qtyLabel = look.qtyLabel === 'hours' || look.qtyLabel === 'quantity' ? look.qtyLabel : 'auto';
  const hours = qtyLabel === 'hours' || (qtyLabel === 'auto' && doc.lines.every((line) => line.kind === 'Service'));

  const { totals } = doc;
  const rows: [string, string][] = [[words.subtotal, money(totals.subtotal)]];
  if (totals.discount !== 0) rows.push([`${words.discount} ${formatRatePart(doc.discountRate)}`, money(-totals.discount)]);
  if (doc.tax1Rate !== null && doc.tax1Rate !== 0) rows.push([`${doc.tax1Name || 'Tax'} ${formatRatePart(doc.tax1Rate)}`, money(totals.tax1)]);
  if (doc.tax2Rate !== null && doc.tax2Rate !== 0) rows.push([`${doc.tax2Name || 'Tax'} ${formatRatePart(doc.tax2Rate)}`, money(totals.tax2)]);
  if (invoice && totals.paid !== 0) rows.push([labels.paid, money(-totals.paid)]);

  const paid = invoice?.status === 'Paid';
  const link = invoice?.paymentLink.trim() ?? '';
  const payment =
    invoice && !paid && link !== '' && totals.balance > 0
      ? { text: `${labels.payOnline}: ${link}`, clickable: isClickablePaymentLink(link) }
      : null;

  const word = invoice ? 'Invoice' : 'Estimate';
  return {
    metaTitle: `${word} ${doc.number}`,
    title: invoice ? invoiceTitle(look) : 'ESTIMATE',
    continuedHeading: `${invoice ? labels.invoiceNo : 'Estimate'} ${doc.number} (continued)`,
    billTo: invoice ? labels.billTo.toUpperCase() : 'PREPARED FOR',
    details,
    headings: {
      description: words.description.toUpperCase(),
      quantity: hours ? 'HOURS' : 'QTY',
      rate: words.rate.toUpperCase(),
      amount: words.amount.toUpperCase(),
    },
    rows: doc.lines.map((line) => ({
      description: line.description === '' ? 'Untitled line' : line.description,
      quantity: formatQuantity(line.quantity),
      rate: line.unitCents === 0 ? 'No charge' : money(line.unitCents),
      amount: money(line.amountCents),
    })),
    totals: rows,
    totalLabel: invoice ? `${labels.amountDue} (${doc.currency})` : `Estimate total (${doc.currency})`,
    totalAmount: money(invoice ? Math.max(0, totals.balance) : totals.total),
    paid,
    payment,
    notes: doc.notes,
    footer: look.footerText.trim(),
  };
}

/**
 * Every text the document may print, for choosing its fallback fonts: the
 * record, the business details and the look as JSON, and the labels, the
 * upper-cased headings and the formatted days and amounts as drawn, so a
 * label or a currency sign in another script gets its font too.
 */
export function documentCharacters(input: DocumentRecord & Pick<DocumentPdfInput, 'business' | 'look' | 'labels'>): string {
  const texts = documentTexts(input);
  return [
    JSON.stringify(input.doc),
    JSON.stringify(input.business),
    JSON.stringify(input.look ?? defaultInvoiceLook),
    JSON.stringify(texts),
    'Page 0123456789 of ?',
  ].join('\n');
}

/** How a text is placed against its x. */
type Align = 'left' | 'right' | 'centre';

interface TextStyle {
  size?: number;
  bold?: boolean;
  colour?: HexColour;
  align?: Align;
}

/** Draws onto the document's current page and starts new ones. */
class Writer {
  page: PdfPage;
  pages: PdfPage[] = [];
  constructor(
    private readonly doc: PdfDocument,
    readonly fonts: DocumentFonts,
  ) {
    this.page = this.addPage();
  }

  addPage(): PdfPage {
    this.page = this.doc.addPage(pageSize);
    this.pages.push(this.page);
    return this.page;
  }

  /** The text as it will be drawn: characters no font has made "?". */
  safe(text: string): string {
    return pdfSafeText(this.fonts, text);
  }

  width(text: string, size: number, bold = false): number {
    return (bold ? this.fonts.semibold : this.fonts.regular)(text, size);
  }

  /** The text's lines at the width, in the font and size they are drawn in. */
  wrap(text: string, width: number, size: number, bold = false): string[] {
    return wrapText(bold ? this.fonts.semibold : this.fonts.regular, size, this.safe(text), width);
  }

  /** One line; `text` has passed `safe` or `wrap` already. */
  drawSafe(text: string, x: number, y: number, style: TextStyle = {}, page = this.page): void {
    const size = style.size ?? 9.5;
    const bold = style.bold ?? false;
    const w = style.align && style.align !== 'left' ? this.width(text, size, bold) : 0;
    const at = style.align === 'right' ? x - w : style.align === 'centre' ? x - w / 2 : x;
    this.fonts.draw(page, text, at, y, size, bold, style.colour ?? ink);
  }

  draw(text: string, x: number, y: number, style: TextStyle = {}, page = this.page): void {
    this.drawSafe(this.safe(text), x, y, style, page);
  }

  rule(y: number, from: number, thickness: number, colour: HexColour): void {
    this.page.drawLine({ start: { x: from, y }, end: { x: right, y }, thickness, colour });
  }
}

/** The logo, or null when it can't be drawn: the document is then made without it. */
async function embedLogo(doc: PdfDocument, bytes: Uint8Array): Promise<PdfImage | null> {
  try {
    if ((await pdfImageProblem(bytes)) !== null) return null;
    return isPng(bytes) ? await doc.embedPng(bytes) : await doc.embedJpg(bytes);
  } catch {
    return null;
  }
}

/** What one line row draws: its description pieces and the advance each takes. */
interface RowPiece {
  text: string;
  /** The headline is drawn larger; the detail lines smaller and muted. */
  detail: boolean;
}

const pieceAdvance = (piece: RowPiece) => (piece.detail ? 10.5 : 12);

/**
 * Lays the document out on the fonts given and saves it. `renderDocumentPdf`
 * is the way in; the fonts are a parameter so the same layout can be
 * measured with other fonts.
 */
export async function layOutDocument(
  doc: PdfDocument,
  fonts: DocumentFonts,
  input: DocumentRecord & Pick<DocumentPdfInput, 'business' | 'logo' | 'look' | 'labels'>,
): Promise<Uint8Array> {
  const texts = documentTexts(input);
  const accent = accentColour(input.look ?? defaultInvoiceLook);
  const record = input.doc;
  const w = new Writer(doc, fonts);

  doc.setTitle(texts.metaTitle);
  doc.setCreator('Tolvar');
  doc.setProducer('Tolvar');

  w.draw(texts.title, left, 724, { size: 20, bold: true, colour: accent });

  // Right column: logo and business details.
  let rightY = 736;
  const logo = input.logo && input.logo.length > 0 ? await embedLogo(doc, input.logo) : null;
  if (logo && logo.width > 0 && logo.height > 0) {
    const scale = Math.min(120 / logo.width, 44 / logo.height);
    const width = logo.width * scale;
    const height = logo.height * scale;
    w.page.drawImage(logo, { x: right - width, y: rightY - height + 8, width, height });
    rightY -= height + 6;
  }
  const business = input.business;
  if (business.name !== '') {
    for (const line of w.wrap(business.name, 230, 10, true)) {
      w.drawSafe(line, right, rightY, { size: 10, bold: true, align: 'right' });
      rightY -= 13;
    }
  }
  const businessLines = [...business.address.split('\n'), business.email, business.phone, business.taxId ? `Tax ID ${business.taxId}` : ''];
  for (const text of businessLines) {
    if (text === '') continue;
    for (const line of w.wrap(text, 230, 8.5)) {
      w.drawSafe(line, right, rightY, { size: 8.5, colour: muted, align: 'right' });
      rightY -= 11.5;
    }
  }

  let y = Math.min(top - 46, rightY - 18);

  // Address block.
  let addressY = y;
  w.draw(texts.billTo, left, addressY, { size: 7.5, bold: true, colour: muted });
  addressY -= 14;
  const clientName = w.safe(record.clientName).trim() === '' ? '?' : record.clientName;
  for (const line of w.wrap(clientName, 254, 10, true)) {
    w.drawSafe(line, left, addressY, { size: 10, bold: true });
    addressY -= 13;
  }
  for (const text of record.clientAddress.split('\n')) {
    if (text.trim() === '') continue;
    for (const line of w.wrap(text, 254, 9)) {
      w.drawSafe(line, left, addressY, { size: 9 });
      addressY -= 12;
    }
  }

  // Details block.
  let detailsY = y;
  for (const [label, value] of texts.details) {
    w.draw(label, 448, detailsY, { size: 8.5, colour: muted, align: 'right' });
    for (const line of w.wrap(value, 100, 9)) {
      w.drawSafe(line, right, detailsY, { size: 9, align: 'right' });
      detailsY -= 11;
    }
    detailsY -= 2;
  }

  y = Math.min(addressY, detailsY) - 16;

  if (record.subject !== '') {
    for (const line of w.wrap(record.subject, 504, 11, true)) {
      w.drawSafe(line, left, y, { size: 11, bold: true });
      y -= 14;
    }
    y -= 8;
  }

  const tableHeading = () => {
    const style = { size: 7.5, bold: true, colour: muted } as const;
    w.draw(texts.headings.description, left, y, style);
    w.draw(texts.headings.quantity, 388, y, { ...style, align: 'right' });
    w.draw(texts.headings.rate, 468, y, { ...style, align: 'right' });
    w.draw(texts.headings.amount, right, y, { ...style, align: 'right' });
    w.rule(y - 6, left, 0.8, accent);
    y -= 20;
  };
  const continuationPage = () => {
    w.addPage();
    w.draw(texts.continuedHeading, left, top, { size: 9, colour: muted });
    y = 710;
    tableHeading();
  };
  const plainPage = () => {
    w.addPage();
    y = top;
  };

  tableHeading();
  // The room for rows on a continuation page: no taller row can be moved whole.
  const continuationRoom = 690 - bottom;

  texts.rows.forEach((row) => {
    const [first = '', ...rest] = row.description.split('\n');
    const pieces: RowPiece[] = [
      ...w.wrap(first, 274, 9.5).map((text) => ({ text, detail: false })),
      ...(rest.length > 0 ? w.wrap(rest.join(' · '), 274, 8).map((text) => ({ text, detail: true })) : []),
    ];
    const height = (list: readonly RowPiece[]) => list.reduce((sum, piece) => sum + pieceAdvance(piece), 0) + 10;
    if (y - height(pieces) < bottom && height(pieces) <= continuationRoom) continuationPage();

    // A row too tall for any page goes on over as many pages as it needs,
    // its figures beside its first part and its rule under its last.
    let remaining = pieces;
    let firstPart = true;
    while (remaining.length > 0) {
      if (y - height(remaining.slice(0, 1)) < bottom) continuationPage();
      let count = remaining.length;
      while (count > 1 && y - height(remaining.slice(0, count)) < bottom) count--;
      const part = remaining.slice(0, count);
      remaining = remaining.slice(count);
      const rowTop = y;
      let offset = 0;
      for (const piece of part) {
        if (piece.detail) w.drawSafe(piece.text, left, rowTop - offset + 1, { size: 8, colour: muted });
        else w.drawSafe(piece.text, left, rowTop - offset, { size: 9.5 });
        offset += pieceAdvance(piece);
      }
      if (firstPart) {
        w.draw(row.quantity, 388, rowTop, { align: 'right' });
        w.draw(row.rate, 468, rowTop, { align: 'right' });
        w.draw(row.amount, right, rowTop, { align: 'right' });
        firstPart = false;
      }
      const rowHeight = height(part);
      if (remaining.length === 0) w.rule(rowTop - rowHeight + 8, left, 0.5, rowRule);
      y = rowTop - rowHeight - 6;
      if (remaining.length > 0) continuationPage();
    }
  });

  if (texts.rows.length === 0) {
    w.draw('No lines yet.', left, y, { colour: muted });
    y -= 20;
  }

  // Totals move to a new page whole rather than split.
  if (y - (15 * texts.totals.length + 40) < bottom) plainPage();
  for (const [label, amount] of texts.totals) {
    w.draw(label, 328, y, { colour: muted });
    w.draw(amount, right, y, { align: 'right' });
    y -= 15;
  }
  w.rule(y + 8, 328, 0.8, accent);
  y -= 8;
  w.draw(texts.totalLabel, 328, y, { size: 11, bold: true });
  w.draw(texts.totalAmount, right, y, { size: 12, bold: true, align: 'right' });
  y -= 30;

  if (texts.paid) {
    const width = w.width('PAID', 13, true) + 20;
    w.page.drawRectangle({ x: right - width, y: y - 6, width, height: 24, borderWidth: 2, borderColour: paidGreen });
    w.draw('PAID', right - width / 2, y + 1, { size: 13, bold: true, colour: paidGreen, align: 'centre' });
    y -= 36;
  } else if (texts.payment) {
    // A link that may not be followed (javascript:, file:...) is shown as plain text.
    const { clickable: asLink } = texts.payment;
    for (const line of w.wrap(texts.payment.text, 504, 9.5, asLink)) {
      if (y < bottom) plainPage();
      w.drawSafe(line, left, y, asLink ? { bold: true, colour: linkGreen } : {});
      y -= 13;
    }
    y -= 11;
  }

  if (texts.notes !== '') {
    for (const line of w.wrap(texts.notes, 504, 9)) {
      if (y < bottom) plainPage();
      w.drawSafe(line, left, y, { size: 9, colour: muted });
      y -= 12.5;
    }
  }

  if (texts.footer !== '') {
    y -= 10;
    for (const line of w.wrap(texts.footer, 504, 8.5)) {
      if (y < bottom) plainPage();
      w.drawSafe(line, left, y, { size: 8.5, colour: muted });
      y -= 11.5;
    }
  }

  if (w.pages.length > 1) {
    w.pages.forEach((page, i) => w.draw(`Page ${i + 1} of ${w.pages.length}`, right, 34, { size: 7.5, colour: muted, align: 'right' }, page));
  }

  return doc.save();
}

/** The document as PDF bytes. */
export async function renderDocumentPdf(input: DocumentPdfInput): Promise<Uint8Array> {
  const { createPdf } = await import('./pdf');
  const doc = await createPdf();
  const base = { regular: await doc.embedBaseFont(input.fonts.regular), semibold: await doc.embedBaseFont(input.fonts.semibold) };
  const fonts = await makeDocumentFonts(doc, base, input.fonts.extra, documentCharacters(input));
  return layOutDocument(doc, fonts, input);
}

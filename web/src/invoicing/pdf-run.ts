// Saving the PDFs of several invoices at once, as the Invoices page starts it:
// the fonts are loaded once, the files are saved in turn, and the run stops at
// the first that cannot be made so that nothing claims more than was saved.

import { failureText } from '../app/context';
import { baseName, joinPath } from '../lib/paths';
import type { BaseFonts } from '../platform/types';
import { type DocumentPdfContext, saveDocumentPdf } from './documents/saving';

export interface PdfRunInvoice {
  id: number;
  number: string;
}

export interface PdfRunResult {
  /** The paths written, in the order saved. */
  saved: string[];
  /** Why the run stopped; `number` is null when the fonts could not be loaded. */
  failure: { number: string | null; message: string } | null;
}

export const pdfFailedTitle = 'Could not make the PDF';

const pdfCount = (n: number) => `${n} PDF${n === 1 ? '' : 's'}`;

/** The folder invoice PDFs are saved in. */
export function invoicePdfFolder(files: Pick<DocumentPdfContext['files'], 'dataDir'>): string {
  return joinPath(files.dataDir(), 'Invoices');
}

export async function saveInvoicePdfs(ctx: DocumentPdfContext, invoices: readonly PdfRunInvoice[]): Promise<PdfRunResult> {
  let fonts: BaseFonts;
  try {
    fonts = await ctx.fonts();
  } catch (failure) {
    return { saved: [], failure: { number: null, message: failureText(failure) } };
  }
  const once = { ...ctx, fonts: async () => fonts };
  const saved: string[] = [];
  for (const invoice of invoices) {
    try {
      saved.push(await saveDocumentPdf(once, 'invoice', invoice.id));
    } catch (failure) {
      return { saved, failure: { number: invoice.number, message: failureText(failure) } };
    }
  }
  return { saved, failure: null };
}

export interface PdfRunNotice {
  title: string;
  body: string;
  kind: 'info' | 'error';
  /** The file "Show in folder" reveals, or null when nothing was saved. */
  reveal: string | null;
}

/**
 * What the toast after a run says. Files and the folder are named by their
 * last part; the whole path is behind "Show in folder".
 */
export function pdfRunNotice(result: PdfRunResult, folder: string): PdfRunNotice {
  const reveal = result.saved.at(-1) ?? null;
  const { failure } = result;
  const where = baseName(folder);
  if (failure === null) return { title: `Saved ${pdfCount(result.saved.length)}`, body: `In ${where}.`, kind: 'info', reveal };
  const message = failure.message.replaceAll(`${folder}/`, '');
  const what = failure.number === null ? message : `${failure.number}: ${message}`;
  const before = result.saved.length > 0 ? `\nSaved ${pdfCount(result.saved.length)} before it, in ${where}.` : '';
  return { title: pdfFailedTitle, body: what + before, kind: 'error', reveal };
}

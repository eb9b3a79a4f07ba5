// Invoices and estimates saved as PDF files in the data folder, one file per
// document: saving again replaces it as a whole, so a save that fails (a full
// disk) leaves the file saved before.

import { joinPath, safeFileName } from '../../lib/paths';
import { getBusiness, getInvoiceLabels, getInvoiceLook } from '../../lib/settings';
import type { BaseFonts, Clock, DbHandle, ExtraFontName, PlatformFiles } from '../../platform/types';
import { estimateGoneMessage, getEstimate } from '../estimates';
import { getInvoice, invoiceGoneMessage } from '../invoices';
import { type DocumentRecord, documentCharacters, renderDocumentPdf } from './layout';
import { extraFontsForText } from './text';

export type DocumentKind = DocumentRecord['kind'];

export interface DocumentPdfContext {
  db: DbHandle;
  clock: Clock;
  files: Pick<PlatformFiles, 'readBytes' | 'writeWhole' | 'ensureDir' | 'dataDir'>;
  fonts: () => Promise<BaseFonts>;
  /** Absent where no fallback fonts can be had; other scripts then print as "?". */
  extraFont?: (name: ExtraFontName) => Promise<Uint8Array>;
}

export interface LogoFile {
  bytes: Uint8Array;
  type: 'png' | 'jpg';
}

/** The logo's bytes, or null when there is no logo or its file cannot be read. */
export async function readLogoBytes(files: Pick<PlatformFiles, 'readBytes'>, path: string | null | undefined): Promise<LogoFile | null> {
  if (!path) return null;
  try {
    return { bytes: await files.readBytes(path), type: /\.png$/i.test(path) ? 'png' : 'jpg' };
  } catch {
    return null;
  }
}

const folders: Record<DocumentKind, string> = { invoice: 'Invoices', estimate: 'Estimates' };

async function readRecord(ctx: DocumentPdfContext, kind: DocumentKind, id: number): Promise<DocumentRecord> {
  if (kind === 'estimate') {
    const estimate = await getEstimate(ctx.db, id);
    if (!estimate) throw new Error(estimateGoneMessage);
    return { kind, doc: estimate };
  }
  const invoice = await getInvoice(ctx.db, id, ctx.clock.today());
  if (!invoice) throw new Error(invoiceGoneMessage);
  return { kind, doc: invoice };
}

/**
 * Lays the invoice or estimate out, writes it to its file and answers the file's path. `read` is
 * the document as the caller has just read it, so that it is not read twice.
 */
export async function saveDocumentPdf(ctx: DocumentPdfContext, kind: DocumentKind, id: number, read?: DocumentRecord): Promise<string> {
  const record = read ?? (await readRecord(ctx, kind, id));
  const [business, look, labels] = await Promise.all([getBusiness(ctx.db), getInvoiceLook(ctx.db), getInvoiceLabels(ctx.db)]);
  const input = { ...record, business, look, labels };

  const extra: Uint8Array[] = [];
  if (ctx.extraFont) {
    const load = ctx.extraFont;
    const loaded = await Promise.all(
      extraFontsForText(documentCharacters(input)).map((name) => load(name).catch(() => null)),
    );
    for (const bytes of loaded) if (bytes) extra.push(bytes);
  }
  const logo = await readLogoBytes(ctx.files, business.logoPath);
  const bytes = await renderDocumentPdf({ ...input, logo: logo?.bytes ?? null, fonts: { ...(await ctx.fonts()), extra } });

  const folder = joinPath(ctx.files.dataDir(), folders[kind]);
  await ctx.files.ensureDir(folder);
  const path = joinPath(folder, safeFileName(`${record.doc.number} ${record.doc.clientName}.pdf`));
  await ctx.files.writeWhole(path, bytes);
  return path;
}

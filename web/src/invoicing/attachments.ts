// Files attached to an invoice. Each is copied into the invoice's own folder
// under Attachments of the data folder, so the invoice keeps its copy whatever
// happens to the source; sending attaches the copies after the invoice PDF.

import { pickedCopyFailure } from '../lib/file-failure';
import { baseName, joinPath, safeFileName, uniqueFilePath } from '../lib/paths';
import { isOwnCopy } from '../lib/stored-files';
import type { Clock, DbHandle, PlatformFiles } from '../platform/types';
import { invoiceGoneMessage } from './invoices';

export interface InvoiceAttachment {
  id: number;
  invoiceId: number;
  /** Full path of the copy. */
  path: string;
  /** The source file's name as the user saw it. */
  name: string;
}

/** The folder of one invoice's copies. */
export function attachmentsFolder(files: Pick<PlatformFiles, 'dataDir'>, invoiceId: number): string {
  return joinPath(files.dataDir(), 'Attachments', String(invoiceId));
}

/**
 * True when the attachment's stored path is our own copy for its invoice; a
 * row that sync or a restore wrote may point anywhere, so only such a copy is
 * read, sent or removed.
 */
export function isOwnAttachment(files: Pick<PlatformFiles, 'dataDir'>, attachment: Pick<InvoiceAttachment, 'invoiceId' | 'path'>): boolean {
  return isOwnCopy(files.dataDir(), attachment.path, { kind: 'attachment', invoiceId: attachment.invoiceId });
}

/**
 * Copies the file in as "<row id>-<safe name>" (or "<row id>-2-<safe name>"
 * and so on while that name is taken) and answers the new row's id. The row
 * goes in first because its id names the copy; a failed copy takes the row
 * back out and its error reaches the caller unchanged.
 */
export async function addInvoiceAttachment(
  db: DbHandle,
  clock: Clock,
  files: PlatformFiles,
  invoiceId: number,
  source: string,
): Promise<number> {
  const [invoice] = await db.all('select id from invoices where id = ?', [invoiceId]);
  if (invoice === undefined) throw new Error(invoiceGoneMessage);
  const name = baseName(source);
  const folder = attachmentsFolder(files, invoiceId);
  await files.ensureDir(folder);
  return db.tx(async (tx) => {
    const now = clock.now();
    const { lastId: id } = await tx.run(
      "insert into invoice_attachments(invoice_id, path, name, created_at, updated_at) values (?, '', ?, ?, ?)",
      [invoiceId, name, now, now],
    );
    const target = await uniqueFilePath(files, folder, String(id), safeFileName(name), null);
    // Throwing here rolls the insert back: no row is left without its copy.
    try {
      await files.copyIn(source, target);
    } catch (failure) {
      throw pickedCopyFailure(failure, 'file', source);
    }
    await tx.run('update invoice_attachments set path = ? where id = ?', [target, id]);
    return id;
  });
}

/** The invoice's attachments in the order they were added. */
export async function listAttachments(db: DbHandle, invoiceId: number): Promise<InvoiceAttachment[]> {
  const rows = await db.all<{ id: number; invoice_id: number; path: string; name: string }>(
    'select id, invoice_id, path, name from invoice_attachments where invoice_id = ? order by id',
    [invoiceId],
  );
  return rows.map((r) => ({ id: Number(r.id), invoiceId: Number(r.invoice_id), path: String(r.path), name: String(r.name) }));
}

/**
 * Deletes the row, then its copy. A file that cannot be removed stays on
 * disk, and a stored path that is not our own copy is never touched.
 */
export async function removeInvoiceAttachment(db: DbHandle, files: PlatformFiles, attachmentId: number): Promise<void> {
  const [row] = await db.all<{ invoice_id: number; path: string }>('select invoice_id, path from invoice_attachments where id = ?', [
    attachmentId,
  ]);
  if (row === undefined) return;
  await db.run('delete from invoice_attachments where id = ?', [attachmentId]);
  if (!isOwnAttachment(files, { invoiceId: Number(row.invoice_id), path: String(row.path) })) return;
  try {
    await files.remove(row.path);
  } catch {
    // The attachment is gone from the invoice all the same.
  }
}

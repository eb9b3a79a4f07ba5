// Paths of the files the program copies into the data folder (receipts,
// invoice attachments) are stored in rows that sync and restores also write,
// and the host lets the page touch the whole data folder, backups included.
// So a stored path is read or removed only when it names one of our own
// copies: strictly below the folder that kind of copy lives in.

import { isInsideFolder, joinPath } from './paths';

/** Where a stored copy must lie: receipts, or one invoice's attachments. */
export type StoredCopy = { kind: 'receipt' } | { kind: 'attachment'; invoiceId: number };

/** The folders a copy of that kind may lie below. */
function copyFolders(dataDir: string, copy: StoredCopy): string[] {
  if (copy.kind === 'receipt') return [joinPath(dataDir, 'Receipts')];
  // Sync puts the copies it fetched from another computer into Synced.
  return [joinPath(dataDir, 'Attachments', String(copy.invoiceId)), joinPath(dataDir, 'Attachments', 'Synced')];
}

/**
 * True when the stored path is the program's own copy of that kind: split on
 * "/", no "." or ".." part, and strictly below one of its folders, compared
 * part by part and byte for byte.
 */
export function isOwnCopy(dataDir: string, path: string | null | undefined, copy: StoredCopy): boolean {
  if (!path) return false;
  if (copy.kind === 'attachment' && !Number.isSafeInteger(copy.invoiceId)) return false;
  return copyFolders(dataDir, copy).some((folder) => isInsideFolder(path, folder));
}

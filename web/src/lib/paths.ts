// Paths on this platform are POSIX: "/" is the only separator and "\" is an
// ordinary character of a name, so a folder the user picked may contain one.

import type { PlatformFiles } from '../platform/types';

/** What `uniqueFilePath` needs of the platform's file operations. */
export type FolderLister = Pick<PlatformFiles, 'list'>;

/** Joins a base folder and further parts with single "/" separators. */
export function joinPath(base: string, ...parts: string[]): string {
  const trimmed = parts.map((p) => p.replace(/^\/+|\/+$/g, ''));
  return [base.replace(/\/+$/, ''), ...trimmed].join('/');
}

/** The last segment; empty when the path ends with "/". */
export function baseName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

const maxNameLength = 120;
const maxExtensionLength = 10;

/** Cuts to at most `length` UTF-16 units without leaving half a surrogate pair. */
function cutUnits(text: string, length: number): string {
  if (text.length <= length) return text;
  const last = text.charCodeAt(length - 1);
  const end = last >= 0xd800 && last <= 0xdbff ? length - 1 : length;
  return text.slice(0, Math.max(0, end));
}

/**
 * A file name that every file system we write to accepts: no separators or
 * characters Windows refuses, no control characters, at most 120 UTF-16 units,
 * the extension kept when the name is cut.
 */
export function safeFileName(text: string): string {
  const cleaned = text
    .replace(/[<>:"/\\|?*\u0000-\u001f]/g, '')
    .replace(/\s+/g, ' ')
    .trim()
    .replace(/[. ]+$/, '');
  const dot = cleaned.lastIndexOf('.');
  const extension = dot > 0 && cleaned.length - dot <= maxExtensionLength ? cleaned.slice(dot) : '';
  const stem = cutUnits(cleaned.slice(0, cleaned.length - extension.length), maxNameLength - extension.length)
    .replace(/[. ]+$/, '');
  return (stem === '' ? 'file' : stem) + extension;
}

/**
 * A free path in the folder for prefix + "-" + name, trying prefix-2-name,
 * prefix-3-name, … while the name is taken. Names are compared without case so
 * that a copy never differs from an existing file by case alone. The kept path
 * (the record's present file) may be reused although it exists.
 */
export async function uniqueFilePath(
  files: FolderLister,
  folder: string,
  prefix: string,
  name: string,
  kept?: string | null,
): Promise<string> {
  const taken = new Set((await files.list(folder)).map((entry) => entry.toLowerCase()));
  for (let n = 1; ; n++) {
    const candidate = joinPath(folder, n === 1 ? `${prefix}-${name}` : `${prefix}-${n}-${name}`);
    if (candidate === kept || !taken.has(baseName(candidate).toLowerCase())) return candidate;
  }
}

/**
 * True when the path lies inside the folder (not the folder itself), compared
 * component by component and byte for byte. A path with a "." or ".." part is
 * never inside, so a stored path cannot climb out of the folder it names.
 */
export function isInsideFolder(path: string, folder: string): boolean {
  const parts = path.split('/').filter((p) => p !== '');
  const base = folder.split('/').filter((p) => p !== '');
  if (path.startsWith('/') !== folder.startsWith('/')) return false;
  if (parts.some((p) => p === '.' || p === '..') || base.some((p) => p === '.' || p === '..')) return false;
  return parts.length > base.length && base.every((p, i) => parts[i] === p);
}

/**
 * The part of the path below the folder, joined with "/", when the path lies
 * inside it by `isInsideFolder`; otherwise null.
 */
export function pathUnderFolder(path: string, folder: string): string | null {
  if (!isInsideFolder(path, folder)) return null;
  const depth = folder.split('/').filter((p) => p !== '').length;
  return path
    .split('/')
    .filter((p) => p !== '')
    .slice(depth)
    .join('/');
}

/** The path without its last segment; empty for a bare name. */
export function folderOf(path: string): string {
  const at = path.lastIndexOf('/');
  return at < 0 ? '' : path.slice(0, at);
}

// The words and small decisions of the sync screens, kept apart from the
// components so they can be checked on their own.

import { navigate, type SyncStatus } from '../../app/context';
import type { LocalDataCounts, SyncNote } from '../../sync';

const nouns: readonly [keyof LocalDataCounts, string, string][] = [
  ['clients', 'client', 'clients'],
  ['projects', 'project', 'projects'],
  ['entries', 'time record', 'time records'],
  ['expenses', 'expense', 'expenses'],
  ['invoices', 'invoice', 'invoices'],
];

const grouped = new Intl.NumberFormat('en-US');

/** "3 clients, 1 project and 1,204 time records"; empty when there is nothing. */
export function describeLocalData(counts: LocalDataCounts): string {
  const parts = nouns
    .filter(([key]) => counts[key] > 0)
    .map(([key, one, many]) => `${grouped.format(counts[key])} ${counts[key] === 1 ? one : many}`);
  if (parts.length <= 1) return parts[0] ?? '';
  return `${parts.slice(0, -1).join(', ')} and ${parts[parts.length - 1]}`;
}

/** Opens what a sync note is about. */
export function openSyncNote(note: Pick<SyncNote, 'tbl' | 'rowId' | 'invoiceId'>): Promise<void> {
  if (note.invoiceId !== null) return navigate('invoice', { id: note.invoiceId });
  switch (note.tbl) {
    case 'invoices':
      return navigate('invoices');
    case 'estimates':
      return note.rowId !== null ? navigate('estimate', { id: note.rowId }) : navigate('estimates');
    case 'expenses':
      return navigate('expenses');
    // A field a change from another PC could not set can be on any record.
    case 'clients':
      return navigate('clients');
    case 'projects':
      return note.rowId !== null ? navigate('project', { id: note.rowId }) : navigate('projects');
    case 'time_entries':
      return navigate('timesheet');
    default:
      return navigate('settings', { section: 'business' });
  }
}

export const recoveryFileName = 'Tolvar recovery key.txt';

/** The key file's text; every line, the last one too, ends with CR LF. */
export function recoveryFileText(recovery: string, tail: readonly [string, string]): string {
  return ['Tolvar recovery key', '', recovery, '', ...tail].map((line) => `${line}\r\n`).join('');
}

/** The closing lines of the file saved while the key is confirmed. */
export const confirmFileTail = [
  'You need this key to connect another PC to your Tolvar sync folder.',
  'Anyone who has it and can open that folder can read your data.',
] as const;

/** The closing lines of the file saved from the key panel. */
export const blockFileTail = [
  'You need this key to open your Tolvar data on another PC, or if this PC is lost.',
  'Anyone who has it and can open your synced files can read your data.',
] as const;

/** The typed end of the key, with spaces around it and in any case; no look-alike letters stand in. */
export function lastFourMatch(recovery: string, typed: string): boolean {
  return typed.trim().toUpperCase() === recovery.slice(-4);
}

/**
 * Hour and two-digit minutes in the user's locale. A locale the page cannot
 * read (Linux reports "C" or "POSIX" when none is set) falls back to the
 * page's own, rather than failing the whole card.
 */
export function clockTime(ms: number, locale: string): string {
  const options: Intl.DateTimeFormatOptions = { hour: 'numeric', minute: '2-digit' };
  let format: Intl.DateTimeFormat;
  try {
    format = new Intl.DateTimeFormat(locale || undefined, options);
  } catch {
    format = new Intl.DateTimeFormat(undefined, options);
  }
  return format.format(new Date(ms));
}

export const lateText = "Some changes from another PC haven't arrived. Check that the cloud app on both PCs has finished syncing.";

/** The card's status line and whether it warns. */
export function statusLine(status: SyncStatus, locale: string): { text: string; warn: boolean } {
  if (status.problem !== null) return { text: status.text, warn: true };
  if (status.late) return { text: lateText, warn: true };
  if (status.filesMissing > 0) {
    const files = status.filesMissing === 1 ? 'one file that is' : `${status.filesMissing} files that are`;
    return { text: `Up to date, except ${files} still on the way.`, warn: false };
  }
  if (status.lastAt !== null) return { text: `Up to date. Last synced at ${clockTime(status.lastAt, locale)}.`, warn: false };
  return { text: 'Syncing…', warn: false };
}

/** "Bringing in your team's data: 40 %" while a first sync reads the folder. */
export function firstSyncText(share: number, team: boolean): string {
  const percent = Math.min(100, Math.max(0, Math.floor(share * 100)));
  return `Bringing in ${team ? "your team's" : 'your'} data: ${percent} %`;
}

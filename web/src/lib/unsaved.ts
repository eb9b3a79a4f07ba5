// Why the database file cannot take the page's changes, once a write has been refused for it
// (the file or its folder made read-only behind Tolvar's back); null while writes are taken.
import { signal } from '@preact/signals';

/** The host's words for a database file or folder it cannot write (its folder or file, then what to do). */
export const unwritablePrefix = "Tolvar can't save its data in ";

export const unsavedReason = signal<string | null>(null);

/** Notes a failed write's reason when it says the file cannot be written; passes the failure on unchanged. */
export function noteWriteFailure(failure: unknown): never {
  if (typeof failure === 'string' && failure.startsWith(unwritablePrefix)) unsavedReason.value = failure;
  throw failure;
}

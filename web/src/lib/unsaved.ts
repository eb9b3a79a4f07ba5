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

/**
 * A write that changed rows was saved: once the file can be written again (the host then opens
 * it for writing), the sidebar says so again. Answers the host's answer unchanged.
 */
export function noteWriteSaved<T>(answer: T): T {
  if (unsavedReason.value !== null) {
    const changes = typeof answer === 'object' && answer !== null ? (answer as { changes?: unknown }).changes : undefined;
    if (answer === null || (typeof changes === 'number' && changes > 0)) unsavedReason.value = null;
  }
  return answer;
}

/**
 * Runs a write of Tolvar's own bookkeeping (not the user's change), so that its refusal leaves the
 * sidebar's saved state as it was: that state speaks of what the user saved.
 */
export async function asOwnNote<T>(write: () => Promise<T>): Promise<T> {
  const before = unsavedReason.value;
  try {
    return await write();
  } catch (failure) {
    unsavedReason.value = before;
    throw failure;
  }
}

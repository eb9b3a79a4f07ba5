import type { DbHandle, RawAll, RawBatch, RawRun, Row, RunResult, SqlParam, Statement } from '../platform/types';

export type { DbHandle, RunResult };

/**
 * Builds the page's database handle over an adapter's raw statement functions.
 *
 * Every call on the returned handle waits for the one before it, so there is
 * only ever one statement in flight on the single connection; a failed call
 * rejects for its own caller and never stops the queue. `tx` is the only way
 * to open a transaction: its work gets a handle whose calls run at once, and
 * calling the queued handle from inside the work would wait forever.
 *
 * A statement that `aside` picks runs at once, outside the queue: the desktop host
 * runs a backup on a connection of its own, and the page's statements must not
 * wait their turn behind a copy of the whole file.
 */
export function wrapDatabase(rawRun: RawRun, rawAll: RawAll, rawBatch?: RawBatch, aside?: (sql: string) => boolean): DbHandle {
  let tail: Promise<unknown> = Promise.resolve();

  const batch: RawBatch =
    rawBatch ??
    (async (list) => {
      for (const [sql, params] of list) await rawRun(sql, params);
    });

  // Async wrappers turn a raw function that throws outright into a rejection.
  const txHandle: DbHandle = {
    run: async (sql, params = []) => rawRun(sql, params),
    all: async <T extends object = Row>(sql: string, params: readonly SqlParam[] = []) =>
      (await rawAll(sql, params)) as unknown as T[],
    runMany: async (list: readonly Statement[]) => batch(list),
    // A nested transaction is simply more work in the running one.
    tx: async (work) => work(txHandle),
  };

  function enqueue<T>(job: () => Promise<T>): Promise<T> {
    const result = tail.then(job);
    tail = result.then(
      () => undefined,
      () => undefined,
    );
    return result;
  }

  async function transaction<T>(work: (tx: DbHandle) => Promise<T>): Promise<T> {
    // A failed BEGIN means no transaction is open, so there is nothing to roll back.
    await rawRun('BEGIN IMMEDIATE', []);
    try {
      const result = await work(txHandle);
      await rawRun('COMMIT', []);
      return result;
    } catch (failure) {
      try {
        await rawRun('ROLLBACK', []);
      } catch {
        // The caller must see what caused the rollback, not the rollback's own failure.
      }
      throw failure;
    }
  }

  return {
    run: (sql, params = []) => (aside?.(sql) ? Promise.resolve().then(() => rawRun(sql, params)) : enqueue(() => rawRun(sql, params))),
    all: <T extends object = Row>(sql: string, params: readonly SqlParam[] = []) =>
      enqueue(async () => (await rawAll(sql, params)) as unknown as T[]),
    runMany: (list) => enqueue(() => batch(list)),
    tx: (work) => enqueue(() => transaction(work)),
  };
}

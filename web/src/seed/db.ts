import type { DbHandle, RawAll, RawAllMany, RawBatch, RawRun, Row, RunResult, SqlParam, Statement } from '../platform/types';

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
export function wrapDatabase(
  rawRun: RawRun,
  rawAll: RawAll,
  rawBatch?: RawBatch,
  aside?: (sql: string) => boolean,
  rawAllMany?: RawAllMany,
): DbHandle {
  let tail: Promise<unknown> = Promise.resolve();

  const batch: RawBatch =
    rawBatch ??
    (async (list) => {
      for (const [sql, params] of list) await rawRun(sql, params);
    });

  // Without a list command of its own (the in-page engine), a list is read one statement after
  // another in one turn of the queue, so nothing of the page's lands between them either.
  const readMany: RawAllMany =
    rawAllMany ??
    (async (list) => {
      const answers: Row[][] = [];
      for (const [sql, params] of list) answers.push(await rawAll(sql, params));
      return answers;
    });

  // Async wrappers turn a raw function that throws outright into a rejection.
  const txHandle: DbHandle = {
    run: async (sql, params = []) => rawRun(sql, params),
    all: async <T extends object = Row>(sql: string, params: readonly SqlParam[] = []) =>
      (await rawAll(sql, params)) as unknown as T[],
    runMany: async (list: readonly Statement[]) => batch(list),
    allMany: async <T extends readonly object[][] = Row[][]>(list: readonly Statement[]) =>
      (await readMany(list)) as unknown as T,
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
    allMany: <T extends readonly object[][] = Row[][]>(list: readonly Statement[]) =>
      enqueue(async () => (await readMany(list)) as unknown as T),
    tx: (work) => enqueue(() => transaction(work)),
  };
}

interface WaitingRead {
  statement: Statement;
  resolve: (rows: Row[]) => void;
  reject: (failure: unknown) => void;
}

// A timer of no delay runs once the promise chains of the current task have settled; in a hidden
// window it waits with the page's other timers, as a hidden page's reads may.
function afterThisTurn(work: () => void): void {
  setTimeout(work, 0);
}

/**
 * A handle over `db` whose reads go to the database in lists: every `all` begun before the page's
 * script next yields (its promise chains included) joins one `allMany`, so a loader's reads that do
 * not wait for each other cost one round trip together. A list that fails is read again statement
 * by statement, so that each caller gets its own rows or its own failure. Everything else passes
 * straight to `db`.
 */
export function gatherReads(db: DbHandle): DbHandle {
  let waiting: WaitingRead[] = [];

  const send = () => {
    const list = waiting;
    waiting = [];
    db.allMany(list.map((read) => read.statement)).then(
      (answers) => list.forEach((read, i) => read.resolve(answers[i] ?? [])),
      () => {
        for (const read of list) db.all(...read.statement).then(read.resolve, read.reject);
      },
    );
  };

  return {
    run: (sql, params) => db.run(sql, params),
    runMany: (list) => db.runMany(list),
    allMany: (list) => db.allMany(list),
    tx: (work) => db.tx(work),
    all: <T extends object = Row>(sql: string, params: readonly SqlParam[] = []) =>
      new Promise<T[]>((resolve, reject) => {
        if (waiting.length === 0) afterThisTurn(send);
        waiting.push({ statement: [sql, params], resolve: resolve as (rows: Row[]) => void, reject });
      }),
  };
}

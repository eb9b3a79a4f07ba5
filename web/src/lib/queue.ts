// Work that must not overlap, run in the order it was asked for.

/** Runs work in turn: each piece starts once every piece queued before it has ended, whether it succeeded or failed. */
export type Queue = <T>(work: () => Promise<T>) => Promise<T>;

/**
 * A new queue. Each call answers its own work's result or failure. Work must
 * not wait for work it queues itself on the same queue: that runs only after it.
 */
export function oneAtATime(): Queue {
  let tail: Promise<unknown> = Promise.resolve();
  return <T>(work: () => Promise<T>): Promise<T> => {
    const run = tail.then(work);
    tail = run.then(
      () => {},
      () => {},
    );
    return run;
  };
}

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

/**
 * Runs `work` every `ms`, skipping a turn while the previous run has not ended; a failed run is
 * tried again at the next turn. Answers the stop.
 */
export function everyWithoutOverlap(ms: number, work: () => Promise<unknown>): () => void {
  let busy = false;
  const timer = setInterval(() => {
    if (busy) return;
    busy = true;
    work()
      .catch(() => {})
      .finally(() => {
        busy = false;
      });
  }, ms);
  return () => clearInterval(timer);
}

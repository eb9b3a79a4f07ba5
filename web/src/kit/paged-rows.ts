// A list that grows with the years is read a page at a time, in its own order: the page's load
// reads the first rows with the list's count and totals, and more are read after the last one
// (by its sort key, never by an offset) as the view or the keyboard comes near the end of what
// was read. A new load (after any change) reads as many rows as were read before, so the view
// stays where it was.

import { type MutableRef, useRef, useState } from 'preact/hooks';

/** Rows read at once: a tall window's view and margins, twice over. */
export const pageRows = 120;

export interface PagedRows<T> {
  rows: readonly T[];
  /** Reads on until the list holds `end` rows (or all it has). */
  need: (end: number) => void;
}

/**
 * `first` is what the page's load read (undefined while loading), `count` the whole list's length;
 * `more(after, limit)` reads up to `limit` rows after `after`. `reach` is kept at the number of
 * rows the next load should read.
 */
export function usePagedRows<T>(
  first: readonly T[] | undefined,
  count: number,
  more: (after: T, limit: number) => Promise<readonly T[]>,
  reach?: MutableRef<number>,
): PagedRows<T> {
  const [extra, setExtra] = useState<{ of: readonly T[] | undefined; rows: readonly T[] }>({ of: undefined, rows: [] });
  const reading = useRef<readonly T[] | undefined | null>(null);
  const latest = useRef(more);
  latest.current = more;
  const shown = useRef(first);
  shown.current = first;
  const base = first ?? [];
  // The rows read on from an older load are dropped with it: the new load read as many itself.
  const rows = extra.of === first && extra.rows.length > 0 ? [...base, ...extra.rows] : base;
  if (reach) reach.current = Math.max(pageRows, rows.length);
  const need = (end: number) => {
    const after = rows[rows.length - 1];
    if (first === undefined || after === undefined || rows.length >= Math.min(end, count) || reading.current === first) return;
    const of = first;
    reading.current = of;
    const limit = Math.max(pageRows, end - rows.length);
    void latest.current(after, limit).then(
      (next) => {
        if (reading.current === of) reading.current = null;
        // Read after a row of an older load: the new load has its own.
        if (shown.current !== of) return;
        setExtra((was) => ({ of, rows: [...(was.of === of ? was.rows : []), ...next] }));
      },
      () => {
        // A failed read leaves the list as it was; the next move asks again.
        if (reading.current === of) reading.current = null;
      },
    );
  };
  return { rows, need };
}

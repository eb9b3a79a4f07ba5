// A table body that draws only the rows in view and a margin around them. The rows it leaves out
// stand as one spacer row above and one below, as tall as the rows they replace, so the scroll bar
// and the page's height are those of the whole list. A screen reader still hears the whole list:
// every drawn row carries its place (aria-rowindex) and the table its count (aria-rowcount); the
// keyboard walks it row by row, as the focused row is always in view and the margin beyond it
// drawn. The row the page asks to keep (an open form) stays drawn wherever the list scrolls, so
// typed text is never lost.

import { type VNode, cloneElement } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';

/** Rows drawn before the first measure of where the list stands. */
const firstRows = 40;
/** The height a row is taken to have until one is measured. */
const rowGuess = 45;
/** Drawn beyond the view on each side, at least. */
const minMargin = 400;

/** `offsets[i]` is the top of row i and `offsets[n]` the height of all n rows. */
export function rowOffsets(keys: readonly string[], heights: ReadonlyMap<string, number>, guess: number): Float64Array {
  const offsets = new Float64Array(keys.length + 1);
  for (let i = 0; i < keys.length; i += 1) offsets[i + 1] = offsets[i]! + (heights.get(keys[i]!) ?? guess);
  return offsets;
}

/** `offsets` carried on over `unread` more rows of height `guess`. */
export function withUnread(offsets: Float64Array, unread: number, guess: number): Float64Array {
  if (unread <= 0) return offsets;
  const n = offsets.length - 1;
  const all = new Float64Array(n + unread + 1);
  all.set(offsets);
  for (let i = n + 1; i <= n + unread; i += 1) all[i] = all[i - 1]! + guess;
  return all;
}

/** The first row whose bottom is below `y`. */
function rowAt(offsets: Float64Array, y: number): number {
  let lo = 0;
  let hi = offsets.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1]! <= y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** The rows [start, end) that meet the band from `top` to `bottom` (in the body's own pixels). */
export function rowsBetween(offsets: Float64Array, top: number, bottom: number): [number, number] {
  const n = offsets.length - 1;
  if (n === 0 || bottom <= 0 || top >= offsets[n]! || bottom <= top) return [0, 0];
  // The last row is the one the band's bottom falls in, unless it falls on that row's top.
  const last = rowAt(offsets, bottom);
  return [rowAt(offsets, Math.max(0, top)), Math.min(n, offsets[last]! < bottom ? last + 1 : last)];
}

/**
 * The indexes to draw: the window [start, end) and the kept rows outside it, in order, each run
 * of rows left out standing as a gap.
 */
export function drawnRuns(n: number, start: number, end: number, kept: readonly number[]): [number, number][] {
  const runs: [number, number][] = [];
  const outside = [...new Set(kept)].filter((i) => i >= 0 && i < n && (i < start || i >= end)).sort((a, b) => a - b);
  for (const i of outside.filter((i) => i < start)) runs.push([i, i + 1]);
  if (end > start) runs.push([start, end]);
  for (const i of outside.filter((i) => i >= end)) runs.push([i, i + 1]);
  return runs;
}

/** The part of `el` the user can see, in the window's pixels: clipped by every box that scrolls. */
function seenBand(el: Element): { top: number; bottom: number } {
  let top = 0;
  let bottom = window.innerHeight;
  for (let box = el.parentElement; box && box !== document.documentElement; box = box.parentElement) {
    const style = getComputedStyle(box);
    if (style.overflowY === 'visible') continue;
    const r = box.getBoundingClientRect();
    top = Math.max(top, r.top);
    bottom = Math.min(bottom, r.bottom);
  }
  return { top, bottom };
}

/** The box that scrolls `el` up and down: the nearest that has more to show than it shows. */
function scroller(el: Element): Element | null {
  for (let box = el.parentElement; box; box = box.parentElement) {
    const { overflowY } = getComputedStyle(box);
    if ((overflowY === 'auto' || overflowY === 'scroll') && box.scrollHeight > box.clientHeight) return box;
  }
  return document.scrollingElement;
}

/** The row that holds the view still (or none) and where the box that scrolls stood. */
interface Anchor {
  key: string | null;
  top: number;
  box: Element | null;
  scrollTop: number;
  /** The view stood at the list's very end (taken there by End or the scroll bar). */
  atEnd: boolean;
}

export interface VirtualRowsProps<T> {
  rows: readonly T[];
  rowKey: (row: T, index: number) => string | number;
  /** One row: a `tr`; its place in the table is added to it. */
  row: (row: T, index: number) => VNode;
  /** The columns a spacer spans. */
  columns: number;
  /** The table's place of the first row (rows of the head come before it). */
  firstIndex?: number;
  /** A row drawn wherever the list scrolls (a row holding a form). */
  keep?: string | number | null;
  /**
   * The whole list's length when `rows` holds only its first part: the rows not read yet stand in
   * the gap below at the guessed height, and `onNeed` asks for the list up to a row.
   */
  count?: number;
  onNeed?: (end: number) => void;
}

export function VirtualRows<T>(props: VirtualRowsProps<T>) {
  const body = useRef<HTMLTableSectionElement>(null);
  const heights = useRef(new Map<string, number>()).current;
  const guessed = useRef<number | null>(null);
  const [range, setRange] = useState<[number, number]>([0, firstRows]);
  // Paper has no scrolling: a printed list is drawn whole.
  const [printing, setPrinting] = useState(false);
  // The first row in view and where it stood before the window moved: the rows drawn anew above it
  // may be taller or shorter than guessed, and the view must not jump by the difference. Where the
  // box that scrolls stood is kept too: WebKit moves it while the rows are replaced, and after a
  // far jump (no row in view was drawn before) the view goes back exactly there.
  const anchor = useRef<Anchor | null>(null);
  const last = useRef<{ offsets: Float64Array; range: [number, number] }>({ offsets: new Float64Array(1), range: [0, 0] });
  // Moves made by measuring alone, since the last scroll: a bound, should heights never settle.
  const settling = useRef(0);

  const { rows, rowKey } = props;
  const n = rows.length;
  const total = Math.max(n, props.count ?? n);
  const keys = rows.map((r, i) => String(rowKey(r, i)));
  // The guess is the first rows' mean and stays: moved by each row measured later, it would move
  // the gap above thousands of unmeasured rows by hundreds of pixels, under the user's eyes.
  if (guessed.current === null && heights.size > 0) {
    let sum = 0;
    for (const h of heights.values()) sum += h;
    guessed.current = sum / heights.size;
  }
  const guess = guessed.current ?? rowGuess;
  const offsets = withUnread(rowOffsets(keys, heights, guess), total - n, guess);
  // The rows wanted may reach past those read; those drawn are the read ones among them.
  const want: [number, number] = printing ? [0, n] : [Math.min(range[0], total), Math.min(range[1], total)];
  const start = Math.min(want[0], n);
  const end = Math.min(want[1], n);
  last.current = { offsets, range: want };

  // Where the body stands against what is seen, and whether the drawn rows still cover it.
  const wanted = (el: HTMLTableSectionElement, slack: number): [number, number] | null => {
    const { offsets: at, range: [s, e] } = last.current;
    const band = seenBand(el);
    const top = el.getBoundingClientRect().top;
    const margin = Math.max(minMargin, band.bottom - band.top);
    const from = band.top - top;
    const to = band.bottom - top;
    const count = at.length - 1;
    const covered = (s === 0 || at[s]! <= from - margin * slack) && (e === count || at[e]! >= to + margin * slack);
    if (covered) return null;
    return rowsBetween(at, from - margin, to + margin);
  };

  const placeOf = (el: HTMLTableSectionElement): Anchor => {
    const band = seenBand(el);
    // Only a row in view anchors it: after a far jump the rows drawn before are all out of view.
    const first = [...el.querySelectorAll<HTMLElement>(':scope > tr[data-vrow]')].find((tr) => {
      const r = tr.getBoundingClientRect();
      return r.bottom > band.top && r.top < band.bottom;
    });
    const box = scroller(el);
    return {
      key: first ? first.dataset.vrow! : null,
      top: first ? first.getBoundingClientRect().top : 0,
      box,
      scrollTop: box ? box.scrollTop : 0,
      atEnd: box !== null && box.scrollTop > 0 && box.scrollTop + box.clientHeight >= box.scrollHeight - 1,
    };
  };
  const moveTo = (next: [number, number], el: HTMLTableSectionElement) => {
    anchor.current = placeOf(el);
    setRange(next);
  };

  // The wanted rows reach past those read: ask for them, and a view's worth beyond.
  const ahead = Math.min(total, want[1] + (want[1] - want[0]));
  const need = ahead > n ? ahead : 0;
  const onNeed = useRef(props.onNeed);
  onNeed.current = props.onNeed;
  const asked = useRef<{ place: Anchor; read: number } | null>(null);

  useLayoutEffect(() => {
    const el = body.current;
    if (!el || printing) return;
    for (const tr of el.querySelectorAll<HTMLElement>(':scope > tr[data-vrow]')) {
      const h = tr.getBoundingClientRect().height;
      if (h > 0) heights.set(tr.dataset.vrow!, h);
    }
    let was = anchor.current;
    anchor.current = null;
    if (asked.current && asked.current.read !== n) {
      was ??= asked.current.place;
      asked.current = null;
    }
    if (was?.box) {
      // The view stays where it was, moved only by what the anchor row moved within the list.
      const rowsNow = [...el.querySelectorAll<HTMLElement>(':scope > tr[data-vrow]')];
      const tr = was.key === null ? undefined : rowsNow.find((r) => r.dataset.vrow === was.key);
      const moved = tr ? tr.getBoundingClientRect().top + was.box.scrollTop - (was.top + was.scrollTop) : 0;
      // At the end it stays at the end, however tall the rows drawn there turned out: also when a
      // row in view anchors it, as it does once the rows drawn at the end are measured after End.
      const end = was.box.scrollHeight - was.box.clientHeight;
      const to = was.atEnd ? end : was.scrollTop + (Math.abs(moved) >= 1 ? moved : 0);
      if (Math.abs(was.box.scrollTop - to) >= 1) was.box.scrollTop = to;
    }
    // The rows, the window's size or the page above may have changed: cover the view again.
    const next = wanted(el, 0.5);
    if (next && (next[0] !== want[0] || next[1] !== want[1]) && settling.current < 8) {
      settling.current += 1;
      moveTo(next, el);
    }
  });

  // Where the view stood when rows were asked for: the rows that come in must not move it.
  useLayoutEffect(() => {
    const el = body.current;
    if (need === 0 || !el || !onNeed.current) return;
    asked.current = { place: placeOf(el), read: n };
    onNeed.current(need);
  }, [need, n]);

  useLayoutEffect(() => {
    const el = body.current;
    if (!el) return;
    let frame = 0;
    const check = () => {
      frame = 0;
      settling.current = 0;
      const next = wanted(el, 0.5);
      const [s, e] = last.current.range;
      if (next && (next[0] !== s || next[1] !== e)) moveTo(next, el);
    };
    // At most one look a frame, however many scroll events come.
    const soon = () => {
      // Scrolled by the user while rows were read: the view stays where the user took it.
      const ask = asked.current?.place;
      if (ask?.box && Math.abs(ask.box.scrollTop - ask.scrollTop) >= 1) asked.current = null;
      if (frame === 0) frame = requestAnimationFrame(check);
    };
    const print = () => setPrinting(true);
    const printed = () => setPrinting(false);
    document.addEventListener('scroll', soon, { capture: true, passive: true });
    window.addEventListener('resize', soon);
    window.addEventListener('beforeprint', print);
    window.addEventListener('afterprint', printed);
    return () => {
      document.removeEventListener('scroll', soon, { capture: true });
      window.removeEventListener('resize', soon);
      window.removeEventListener('beforeprint', print);
      window.removeEventListener('afterprint', printed);
      if (frame !== 0) cancelAnimationFrame(frame);
    };
  }, []);

  const kept = [props.keep === undefined || props.keep === null ? null : String(props.keep)]
    .filter((k): k is string => k !== null)
    .map((k) => keys.indexOf(k));
  const runs = drawnRuns(n, start, end, kept);
  const first = props.firstIndex ?? 2;
  const drawn: VNode[] = [];
  let at = 0;
  // The gaps keep their elements from one window to the next, the first and last even when empty:
  // WebKit moves a box that scrolls when every element in it is replaced at once, and pulls the view
  // at the end of the list back by the height of a gap below that goes away.
  let gaps = 0;
  const gap = (from: number, to: number, last = false) => {
    if (to > from || gaps === 0 || last) {
      drawn.push(
        <tr key={last ? 'gap-end' : `gap-${gaps}`} class="gap" aria-hidden="true">
          <td colSpan={props.columns} style={{ height: `${Math.max(0, offsets[to]! - offsets[from]!)}px` }} />
        </tr>,
      );
    }
    gaps += 1;
  };
  for (const [s, e] of runs) {
    gap(at, s);
    for (let i = s; i < e; i += 1) {
      drawn.push(cloneElement(props.row(rows[i]!, i), { key: keys[i], 'aria-rowindex': first + i, 'data-vrow': keys[i] }));
    }
    at = e;
  }
  gap(at, total, true);

  return (
    <tbody ref={body} class="virtual">
      {drawn}
    </tbody>
  );
}

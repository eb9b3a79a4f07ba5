// Figures that run up from zero when a page appears: the timesheet's big
// total, stat cards, summary rows and the import summary's tiles.

import { prefersReducedMotion } from '../../../app/motion';

const targetSelector = '.ts-big > b, .stat > b, .summary-row b, .tile > b';

// Texts that scaling would garble: space-grouped thousands, a decimal comma, a date with a month name.
const spaceGrouped = /\d\s\d{3}(?!\d)/u;
const decimalComma = /\d,\d{1,2}(?!\d)/;
const namedDate = /\p{L}{3,}\.? \d{1,2}, ?\d{4}/u;

export function isPlainNumber(text: string): boolean {
  return /\d/.test(text) && !spaceGrouped.test(text) && !decimalComma.test(text) && !namedDate.test(text);
}

// Commas only between digits, so a comma that ends a number stays in the text.
const numberPattern = /\d(?:,?\d)*(?:\.\d+)?/g;
const groupPoints = /\B(?=(\d{3})+(?!\d))/g;

/** Every number of the text times the factor, keeping its decimals, its grouping and a clock's leading zeros. */
export function scaleNumbers(text: string, factor: number): string {
  return text.replace(numberPattern, (found: string, at: number) => {
    const grouped = found.includes(',');
    const [whole = '', fraction] = found.replaceAll(',', '').split('.');
    const value = Number(found.replaceAll(',', '')) * factor;
    const written = fraction === undefined ? String(Math.round(value)) : value.toFixed(fraction.length);
    let [newWhole = '', newFraction] = written.split('.');
    if (at > 0 && text[at - 1] === ':') newWhole = newWhole.padStart(whole.length, '0');
    if (grouped) newWhole = newWhole.replace(groupPoints, ',');
    return newFraction === undefined ? newWhole : `${newWhole}.${newFraction}`;
  });
}

/** Figures under the root that count up: elements whose only child is their text. */
function targetsUnder(root: ParentNode): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(targetSelector)].filter(
    (el) => el.childNodes.length === 1 && el.firstChild?.nodeType === Node.TEXT_NODE,
  );
}

// Without compositing every frame of a count-up is a repaint of the whole window. The host marks
// the root before the page runs when it turned compositing off.
function composites(): boolean {
  return typeof document === 'undefined' || !document.documentElement.classList.contains('no-compositing');
}

/**
 * Runs the figures under the root up to their texts once, after `delay` ms. The start figures are
 * written at once, so that the frame that first shows the figures shows them at the start. The
 * answer stops the effect, leaving each figure it still owns on its final text. Under reduced
 * motion, or where the window does not composite, the figures stay as they are.
 */
export function countUp(root: ParentNode = document, duration = 650, delay = 0): () => void {
  return countFigures(targetsUnder(root), duration, delay);
}

function countFigures(elements: HTMLElement[], duration: number, delay: number): () => void {
  if (prefersReducedMotion() || !composites()) return () => {};
  const figures = elements
    .filter((el) => isPlainNumber(el.textContent ?? ''))
    .map((el) => ({ node: el.firstChild as Text, final: el.textContent ?? '', wrote: null as string | null, mine: true }));
  if (figures.length === 0) return () => {};

  // The text node itself is written, so the page's renderer keeps the node it knows.
  const write = (figure: (typeof figures)[number], text: string) => {
    if (figure.wrote !== null && figure.node.data !== figure.wrote) figure.mine = false;
    if (!figure.mine || !figure.node.isConnected) return false;
    figure.node.data = text;
    figure.wrote = text;
    return true;
  };
  for (const figure of figures) write(figure, scaleNumbers(figure.final, 0));

  let start = -1;
  let frame = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const step = (now: number) => {
    if (start < 0) start = now;
    const p = Math.min(1, Math.max(0, now - start) / duration);
    const eased = 1 - (1 - p) ** 3;
    let wrote = false;
    for (const figure of figures) if (write(figure, p >= 1 ? figure.final : scaleNumbers(figure.final, eased))) wrote = true;
    frame = p < 1 && wrote ? requestAnimationFrame(step) : 0;
  };
  const begin = () => {
    timer = null;
    frame = requestAnimationFrame(step);
  };
  if (delay > 0) timer = setTimeout(begin, delay);
  else begin();
  return () => {
    if (timer !== null) clearTimeout(timer);
    else if (frame === 0) return;
    cancelAnimationFrame(frame);
    frame = 0;
    timer = null;
    for (const figure of figures) write(figure, figure.final);
  };
}

// The pages whose figures have counted up in this window: each counts once, on its first visit.
const countedPages = new Set<string>();

/**
 * Counts up the figures of a page the first time it shows them: the figures that appear under the
 * root from now on (seen by a mutation observer, so before the frame that would show them is
 * painted), for up to 60 frames. Figures already there have been painted, and are left as they
 * are. The answer cancels both the wait and the count.
 */
export function runCountUpWhenReady(getRoot: () => Element | null, page: string): () => void {
  if (countedPages.has(page) || prefersReducedMotion() || !composites()) return () => {};
  const shown = new WeakSet(targetsUnder(document));
  let frames = 0;
  let frame = 0;
  let watch: MutationObserver | null = null;
  let stopCount: (() => void) | null = null;
  const stopWaiting = () => {
    if (frame !== 0) cancelAnimationFrame(frame);
    frame = 0;
    watch?.disconnect();
    watch = null;
  };
  const look = () => {
    const root = getRoot();
    const fresh = root === null ? [] : targetsUnder(root).filter((el) => !shown.has(el));
    if (fresh.length === 0) return;
    stopWaiting();
    countedPages.add(page);
    stopCount = countFigures(fresh, 650, 0);
  };
  watch = new MutationObserver(look);
  watch.observe(document.body, { childList: true, subtree: true, characterData: true });
  const count = () => {
    frames += 1;
    frame = frames < 60 ? requestAnimationFrame(count) : 0;
    if (frame === 0) stopWaiting();
  };
  frame = requestAnimationFrame(count);
  return () => {
    stopWaiting();
    stopCount?.();
  };
}

// Figures that run up from zero when a page appears: the timesheet's big
// total, stat cards, summary rows and the import summary's tiles.

import { prefersReducedMotion } from '../../kit/components';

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

/**
 * Runs the figures under the root up to their texts once. The answer stops
 * the effect, leaving each figure it still owns on its final text.
 */
export function countUp(root: ParentNode = document, duration = 650): () => void {
  if (prefersReducedMotion()) return () => {};
  const figures = targetsUnder(root)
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

  const start = performance.now();
  let frame = 0;
  const step = (now: number) => {
    const p = Math.min(1, Math.max(0, now - start) / duration);
    const eased = 1 - (1 - p) ** 3;
    let wrote = false;
    for (const figure of figures) if (write(figure, p >= 1 ? figure.final : scaleNumbers(figure.final, eased))) wrote = true;
    frame = p < 1 && wrote ? requestAnimationFrame(step) : 0;
  };
  frame = requestAnimationFrame(step);
  return () => {
    if (frame === 0) return;
    cancelAnimationFrame(frame);
    frame = 0;
    for (const figure of figures) write(figure, figure.final);
  };
}

/** Waits up to 60 frames for the root to hold a figure, then counts up; the answer cancels both. */
export function runCountUpWhenReady(getRoot: () => Element | null): () => void {
  let frames = 0;
  let frame = 0;
  let stopCount: (() => void) | null = null;
  const look = () => {
    frames += 1;
    frame = 0;
    const root = getRoot();
    if (root !== null && targetsUnder(root).length > 0) {
      stopCount = countUp(root);
      return;
    }
    if (frames < 60) frame = requestAnimationFrame(look);
  };
  frame = requestAnimationFrame(look);
  return () => {
    if (frame !== 0) cancelAnimationFrame(frame);
    frame = 0;
    stopCount?.();
  };
}

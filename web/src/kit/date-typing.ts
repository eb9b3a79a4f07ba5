// Typing a whole date into a date field. The web view's own date fields take
// digits only into the part that a click happened to land on and never move
// on to the next part, so "12142026" typed into an empty field changed nothing
// or only the month. Here the eight digits of a date typed in the field's
// order (month, day, year in an en-US field) set the whole date.

/** The order of the parts in a date field of `locale` (the engine's own when absent). */
export function datePartOrder(locale?: string): ('day' | 'month' | 'year')[] {
  const parts = new Intl.DateTimeFormat(locale, { day: '2-digit', month: '2-digit', year: 'numeric' }).formatToParts(new Date(2026, 11, 14));
  return parts.flatMap((part) => (part.type === 'day' || part.type === 'month' || part.type === 'year' ? [part.type] : []));
}

/** The ISO day of eight digits in the parts' order, or null when they are no real day. */
export function typedDate(digits: string, order: readonly ('day' | 'month' | 'year')[]): string | null {
  if (!/^\d{8}$/.test(digits) || order.length !== 3) return null;
  const found: Record<string, string> = {};
  let at = 0;
  for (const part of order) {
    const length = part === 'year' ? 4 : 2;
    found[part] = digits.slice(at, at + length);
    at += length;
  }
  const year = Number(found.year);
  const month = Number(found.month);
  const day = Number(found.day);
  const date = new Date(Date.UTC(year, month - 1, day));
  if (year < 1 || date.getUTCFullYear() !== year || date.getUTCMonth() !== month - 1 || date.getUTCDate() !== day) return null;
  return `${found.year}-${found.month}-${found.day}`;
}

const separators = new Set(['/', '-', '.', ' ']);

/**
 * Counts the digits typed into any date field of the document: once eight of
 * them make a whole date the field gets it, with the input and change events a
 * typed value has. Other keys (arrows, Backspace, Tab) start the count again.
 * Answers the function that removes the listeners.
 */
export function installDateTyping(doc: Document, locale?: string): () => void {
  const order = datePartOrder(locale);
  let field: HTMLInputElement | null = null;
  let digits = '';

  const onKey = (event: KeyboardEvent) => {
    const target = event.target;
    if (!(target instanceof HTMLInputElement) || target.type !== 'date' || target.readOnly || target.disabled) return;
    if (event.ctrlKey || event.altKey || event.metaKey) return;
    if (field !== target) {
      field = target;
      digits = '';
    }
    const key = event.key;
    if (/^\d$/.test(key)) {
      // The field takes each digit as before, so typing into one of its parts still works;
      // the digit that completes a date sets the whole of it instead.
      digits += key;
      if (digits.length < 8) return;
      const day = typedDate(digits, order);
      digits = '';
      if (day === null || (target.min && day < target.min) || (target.max && day > target.max)) return;
      event.preventDefault();
      target.value = day;
      target.dispatchEvent(new Event('input', { bubbles: true }));
      target.dispatchEvent(new Event('change', { bubbles: true }));
    } else if (!separators.has(key)) {
      // A date typed with its separators ("12/14/2026") counts on.
      digits = '';
    }
  };
  const onFocus = () => {
    field = null;
    digits = '';
  };
  doc.addEventListener('keydown', onKey, true);
  doc.addEventListener('focusin', onFocus, true);
  return () => {
    doc.removeEventListener('keydown', onKey, true);
    doc.removeEventListener('focusin', onFocus, true);
  };
}

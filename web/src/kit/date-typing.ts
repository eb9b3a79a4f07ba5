// Reading a date as the user types it into a date field: the day, month and
// year in the order of the user's date format, with any of the usual marks
// between them ("23.12.2026", "23/12/2026") or none at all ("23122026").

import type { DayPart } from '../lib/days';

/** The ISO day of eight digits in the parts' order, or null when they are no real day. */
export function typedDate(digits: string, order: readonly DayPart[]): string | null {
  if (!/^\d{8}$/.test(digits) || order.length !== 3) return null;
  const found: Partial<Record<DayPart, string>> = {};
  let at = 0;
  for (const part of order) {
    const length = part === 'year' ? 4 : 2;
    found[part] = digits.slice(at, at + length);
    at += length;
  }
  return realDay(found.year ?? '', found.month ?? '', found.day ?? '');
}

function realDay(yearText: string, monthText: string, dayText: string): string | null {
  const year = Number(yearText);
  const month = Number(monthText);
  const day = Number(dayText);
  if (!(year >= 1) || !(month >= 1) || !(day >= 1)) return null;
  const date = new Date(Date.UTC(2000, month - 1, day));
  date.setUTCFullYear(year);
  if (date.getUTCFullYear() !== year || date.getUTCMonth() !== month - 1 || date.getUTCDate() !== day) return null;
  return `${yearText.padStart(4, '0')}-${monthText.padStart(2, '0')}-${dayText.padStart(2, '0')}`;
}

/**
 * The ISO day of a typed date, or null when the text is no real day. Eight digits
 * are read in the parts' order; with marks between them ("/", ".", "-" or
 * spaces) a day or month may have one digit ("1.2.2026") but the year has four;
 * a text that starts with its year is read year, month, day whatever the order.
 */
export function readTypedDay(text: string, order: readonly DayPart[]): string | null {
  const t = text.trim().replace(/\.$/, '');
  if (/^\d{8}$/.test(t)) return typedDate(t, order);
  const pieces = t.split(/\s*[/.\-\s]\s*/);
  if (pieces.length !== 3 || order.length !== 3) return null;
  // A year written first names its day in any format ("2026-12-23").
  if (/^\d{4}$/.test(pieces[0] ?? '') && order[0] !== 'year') order = ['year', 'month', 'day'];
  const found: Partial<Record<DayPart, string>> = {};
  for (const [i, part] of order.entries()) {
    const piece = pieces[i] ?? '';
    if (!(part === 'year' ? /^\d{4}$/ : /^\d{1,2}$/).test(piece)) return null;
    found[part] = piece;
  }
  return realDay(found.year ?? '', found.month ?? '', found.day ?? '');
}

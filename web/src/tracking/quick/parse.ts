// Time booked in plain words: "2h acme website fixing the header" or
// "1.5 hours yesterday on northwind design" becomes at most a few complete
// time entries waiting to be saved. Pure: no database, no clock; today is an
// argument, and its weekday comes from the calendar date, never a local Date.

import { addDays, dayToDate } from '../../lib/days';
import { parseDuration } from '../../lib/durations';

export interface QuickTask {
  taskId: number;
  name: string;
  billable: boolean;
}

/** What the parser reads of a project record; the record itself rides along. */
export interface QuickProject {
  id: number;
  name: string;
  clientName: string;
  archived: boolean | number;
  tasks: readonly QuickTask[];
}

export interface QuickEntrySuggestion<P extends QuickProject = QuickProject> {
  projectId: number;
  taskId: number;
  /** Whole seconds above 0; null starts a timer. */
  seconds: number | null;
  notes: string;
  project: P;
  taskName: string;
  spentDate?: string;
}

export const weekdayNames = ['sunday', 'monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday'] as const;

export const quickStopWords: ReadonlySet<string> = new Set([
  'on', 'for', 'in', 'at', 'to', 'doing', 'working', 'worked', 'spent', 'with', 'about', 'of',
]);

const hourWords = new Set(['h', 'hr', 'hrs', 'hour', 'hours']);
const minuteWords = new Set(['m', 'min', 'mins', 'minute', 'minutes']);
const partOfDay = new Set(['morning', 'afternoon', 'evening', 'am', 'pm']);

/** Lower case, "ß" as "ss", accents and other combining marks gone. */
export function foldText(text: string): string {
  return text.toLowerCase().replace(/ß/g, 'ss').normalize('NFKD').replace(/\p{M}/gu, '');
}

export function nameWords(name: string): string[] {
  return foldText(name).split(/[^\p{L}\p{N}]+/u).filter((w) => w !== '');
}

/**
 * How many leading query words match the name in order, each by the start of
 * a later name word; name words may be skipped, query words may not.
 */
export function prefixMatchCount(queryWords: readonly string[], name: string): number {
  const names = nameWords(name);
  let at = 0;
  let count = 0;
  for (const word of queryWords) {
    if (at >= names.length) break;
    const folded = foldText(word).replace(/[^\p{L}\p{N}]/gu, '');
    if (folded === '') break;
    let found = -1;
    for (let i = at; i < names.length; i++) {
      if (names[i]!.startsWith(folded)) {
        found = i;
        break;
      }
    }
    if (found < 0) break;
    at = found + 1;
    count++;
  }
  return count;
}

function isStopWord(word: string): boolean {
  return quickStopWords.has(word.toLowerCase());
}

/** Stop words off the front, but the last word always stays. */
export function dropLeadingStopWords(words: readonly string[]): string[] {
  let i = 0;
  while (i < words.length - 1 && isStopWord(words[i]!)) i++;
  return words.slice(i);
}

/** Stop words off the front, possibly leaving nothing. */
export function stripStopWords(words: readonly string[]): string[] {
  let i = 0;
  while (i < words.length && isStopWord(words[i]!)) i++;
  return words.slice(i);
}

export function startsWithDigit(text: string): boolean {
  return /^\s*[0-9]/.test(text);
}

export interface QuickWords {
  tokens: string[];
  date: string | null;
  natural: boolean;
}

// Recognition ignores case and trailing sentence marks ("Yesterday," counts).
function compareForm(word: string): string {
  return word.toLowerCase().replace(/[.,!?]+$/, '');
}

type Phrase = (w: readonly string[]) => { length: number; token: string } | null;

const phrases: readonly Phrase[] = [
  (w) => (w[0] === 'half' && w[1] === 'an' && w[2] === 'hour' ? { length: 3, token: '30m' } : null),
  (w) => (w[0] === 'half' && w[1] === 'hour' ? { length: 2, token: '30m' } : null),
  (w) => (w[0] === 'quarter' && w[1] === 'of' && w[2] === 'an' && w[3] === 'hour' ? { length: 4, token: '15m' } : null),
  (w) => ((w[0] === 'an' || w[0] === 'a' || w[0] === 'one') && w[1] === 'hour' ? { length: 2, token: '1h' } : null),
  (w) => (/^\d+(?:[.,]\d+)?$/.test(w[0] ?? '') && hourWords.has(w[1] ?? '') ? { length: 2, token: `${w[0]!.replace(',', '.')}h` } : null),
  (w) => (/^\d+$/.test(w[0] ?? '') && minuteWords.has(w[1] ?? '') ? { length: 2, token: `${w[0]}m` } : null),
];

function weekdayIndex(word: string | undefined): number {
  return weekdayNames.indexOf(word as (typeof weekdayNames)[number]);
}

/** Days back from today to the latest such weekday on or before today. */
function daysBackTo(today: string, index: number): number {
  return (dayToDate(today).getUTCDay() - index + 7) % 7;
}

type DateWord = (w: readonly string[], today: string) => { length: number; day: string } | null;

const dateWords: readonly DateWord[] = [
  (w, today) => (w[0] === 'yesterday' ? { length: 1, day: addDays(today, -1) } : null),
  (w, today) => (w[0] === 'today' || w[0] === 'tonight' ? { length: 1, day: today } : null),
  (w, today) => (w[0] === 'this' && partOfDay.has(w[1] ?? '') ? { length: 2, day: today } : null),
  (w, today) => {
    if (!/^\d{1,3}$/.test(w[0] ?? '') || (w[1] !== 'day' && w[1] !== 'days') || w[2] !== 'ago') return null;
    const n = Number(w[0]);
    return n <= 366 ? { length: 3, day: addDays(today, -n) } : null;
  },
  (w, today) => {
    const index = weekdayIndex(w[1]);
    if (w[0] !== 'last' || index < 0) return null;
    return { length: 2, day: addDays(today, -(daysBackTo(today, index) || 7)) };
  },
  (w, today) => {
    const index = weekdayIndex(w[1]);
    return w[0] === 'on' && index >= 0 ? { length: 2, day: addDays(today, -daysBackTo(today, index)) } : null;
  },
  (w, today) => {
    const index = weekdayIndex(w[0]);
    return index >= 0 ? { length: 1, day: addDays(today, -daysBackTo(today, index)) } : null;
  },
];

/** The first pass: phrases become one token each, date words leave and set the day. */
export function readQuickWords(words: readonly string[], today?: string): QuickWords {
  const compared = words.map(compareForm);
  const tokens: string[] = [];
  let date: string | null = null;
  let i = 0;
  next: while (i < words.length) {
    const ahead = compared.slice(i);
    for (const phrase of phrases) {
      const hit = phrase(ahead);
      if (hit) {
        tokens.push(hit.token);
        i += hit.length;
        continue next;
      }
    }
    if (today !== undefined) {
      for (const dateWord of dateWords) {
        const hit = dateWord(ahead, today);
        if (hit) {
          date = hit.day;
          i += hit.length;
          continue next;
        }
      }
    }
    tokens.push(words[i]!);
    i++;
  }
  const natural = date !== null || tokens.length !== words.length || tokens.some((t, k) => t !== words[k]);
  return { tokens, date, natural };
}

/**
 * The duration at the front or the back of the tokens. A bare number counts
 * only at the front, and a duration is never the last token left.
 */
export function takeDuration(tokens: readonly string[]): { seconds: number | null; rest: string[] } {
  const n = tokens.length;
  const candidates: readonly [number, number][] = [[0, 2], [0, 1], [n - 2, 2], [n - 1, 1]];
  for (const [start, length] of candidates) {
    if (start < 0 || start + length > n || length >= n) continue;
    const text = tokens.slice(start, start + length).join(' ');
    if (start !== 0 && !/[:.hm]/i.test(text)) continue;
    const seconds = parseDuration(text);
    if (seconds === null || Number.isNaN(seconds)) continue;
    return { seconds: seconds > 0 ? seconds : null, rest: [...tokens.slice(0, start), ...tokens.slice(start + length)] };
  }
  return { seconds: null, rest: [...tokens] };
}

function defaultTask(tasks: readonly QuickTask[]): QuickTask {
  return tasks.find((t) => t.billable) ?? tasks[0]!;
}

/**
 * At most `limit` time entries the line may mean, best first; `projects` as
 * the open-projects listing gives them (by client, then project name).
 */
export function parseQuickEntry<P extends QuickProject>(
  text: string,
  projects: readonly P[],
  limit = 4,
  today?: string,
): QuickEntrySuggestion<P>[] {
  const words = text.trim().split(/\s+/).filter((w) => w !== '');
  if (words.length === 0) return [];
  const first = readQuickWords(words, today);
  const day = first.date ?? today;
  const { seconds, rest } = first.tokens.length > 0 ? takeDuration(first.tokens) : { seconds: null, rest: [] };
  const query = dropLeadingStopWords(rest);
  const candidates = projects.filter((p) => !p.archived && p.tasks.length > 0);

  const suggestion = (project: P, task: QuickTask, notes: readonly string[]): QuickEntrySuggestion<P> => ({
    projectId: project.id,
    taskId: task.taskId,
    seconds,
    notes: notes.join(' '),
    project,
    taskName: task.name,
    ...(day !== undefined ? { spentDate: day } : {}),
  });

  let best = 0;
  const scored: { project: P; used: number }[] = [];
  for (const project of candidates) {
    const byProject = prefixMatchCount(query, project.name);
    const byClient = prefixMatchCount(query, project.clientName);
    const combined = byClient > 0 ? byClient + prefixMatchCount(query.slice(byClient), project.name) : 0;
    const score = Math.max(byProject, byClient, combined);
    if (score <= 0) continue;
    if (score > best) {
      best = score;
      scored.length = 0;
    }
    if (score === best) scored.push({ project, used: score });
  }

  if (scored.length === 0) {
    if (!first.natural || (seconds === null && first.date === null)) return [];
    const notes = stripStopWords(query);
    return candidates.slice(0, limit).map((p) => suggestion(p, defaultTask(p.tasks), notes));
  }

  return scored.slice(0, limit).map(({ project, used }) => {
    const after = stripStopWords(query.slice(used));
    let task = defaultTask(project.tasks);
    let taskScore = 0;
    for (const candidate of project.tasks) {
      const s = prefixMatchCount(after, candidate.name);
      if (s > taskScore) {
        task = candidate;
        taskScore = s;
      }
    }
    return suggestion(project, task, stripStopWords(after.slice(taskScore)));
  });
}

// Calendar subscriptions: .ics files and private calendar links, each kept in
// the local setting `calendars` with a copy of its text under the data folder,
// so meetings show without going online. Links are re-read from time to time;
// a failing link keeps its last copy and records the error.
//
// A private link opens the calendar to anyone who holds it. It is kept only in
// `calendars`: no message, stored error, thrown error or console line holds
// it; a calendar is named by its own name or its host.

import { joinPath, baseName } from '../../lib/paths';
import { getSetting, setSetting } from '../../lib/settings-store';
import type { Clock, DbHandle, FetchOptions, FetchResponse, PlatformFiles } from '../../platform/types';
import { BodyTooLargeError } from '../../platform/fetch-limit';
import { charsetOf, decodeCalendarBytes } from './decode';
import { parseCalendar, type ParsedCalendar } from './ical';
import { eventsOnDay, type MeetingOccurrence } from './recurrence';

export interface CalendarSubscription {
  id: string;
  name: string;
  kind: 'file' | 'link';
  /** The normalised link; null for a file. */
  url: string | null;
  /** The last successful read or store, ms. */
  updatedAt: number;
  /** The message of the last failed refresh. */
  error: string | null;
}

/** One meeting of a day with the calendar it came from. */
export interface CalendarMeeting extends MeetingOccurrence {
  calendar: string;
  added: boolean;
}

export type CalendarFetch = (url: string, options?: FetchOptions) => Promise<FetchResponse>;

export class CalendarError extends Error {
  override readonly name = 'CalendarError';
}

export const calendarLinkHelp =
  'Tolvar can read private calendar links from Google, Outlook, iCloud, Fastmail and Proton. For other calendars, save the calendar as a .ics file and add the file.';

export const calendarMessages = {
  notACalendar: "This isn't a calendar file. Look for a .ics file, or a link that ends in .ics.",
  unreachable: "Couldn't reach the calendar. Check your internet connection and try again.",
  refused: 'The calendar link was refused. It may have been reset: copy the private link again.',
  serviceError: (status: number) => `The calendar service answered with an error (${status}). Try again later.`,
  tooLarge: 'This calendar is too large to read. Try a link to a smaller calendar.',
  wholeLink: 'Paste the whole link, starting with https:// or webcal://.',
  httpsOnly: 'Use the https:// version of the link.',
  help: calendarLinkHelp,
  alreadyAdded: (name: string) => `This calendar is already added as "${name}".`,
  notText: "This calendar's text is in an encoding Tolvar can't read. Save it again as UTF-8 and add the file.",
} as const;

/**
 * Hosts of the accepted providers, the same names the desktop program's fetch
 * scope holds. The last two take subdomains only (each user's feed sits on a
 * numbered server); the others also take their subdomains, which the desktop
 * program's scope still refuses.
 */
export const calendarHosts: readonly { host: string; subdomainsOnly: boolean }[] = [
  { host: 'calendar.google.com', subdomainsOnly: false },
  { host: 'outlook.live.com', subdomainsOnly: false },
  { host: 'outlook.office365.com', subdomainsOnly: false },
  { host: 'outlook.office.com', subdomainsOnly: false },
  { host: 'calendar.proton.me', subdomainsOnly: false },
  { host: 'icloud.com', subdomainsOnly: true },
  { host: 'fastmail.com', subdomainsOnly: true },
];

const calendarsFolder = 'Calendars';
/** Characters of feed text; answers above it are refused before parsing. */
const maxCharacters = 20_000_000;
/** No text of that many characters takes more UTF-8 bytes than this, so a longer body is refused while reading. */
const maxBytes = 4 * maxCharacters;
const maxAddedKeys = 2000;
const acceptHeader = 'text/calendar, text/plain, */*';

/** Parsed calendars by subscription id, for the `updatedAt` they were parsed at. */
export const calendarCache = new Map<string, { updatedAt: number; cal: ParsedCalendar }>();

function isSubscription(value: unknown): value is CalendarSubscription {
  const s = value as CalendarSubscription;
  return typeof s === 'object' && s !== null && typeof s.id === 'string' && typeof s.name === 'string';
}

export async function getCalendars(db: DbHandle): Promise<CalendarSubscription[]> {
  const stored = await getSetting<unknown>(db, 'calendars', []);
  return Array.isArray(stored) ? stored.filter(isSubscription) : [];
}

export async function saveCalendars(db: DbHandle, list: readonly CalendarSubscription[]): Promise<void> {
  await setSetting(db, 'calendars', list);
  calendarCache.clear();
}

/** Reads the list and writes it back changed, with nothing else written in between. */
async function updateCalendars(
  db: DbHandle,
  change: (list: CalendarSubscription[]) => CalendarSubscription[],
): Promise<void> {
  await db.tx(async (tx) => saveCalendars(tx, change(await getCalendars(tx))));
}

function copyPath(files: PlatformFiles, id: string): string {
  return joinPath(files.dataDir(), calendarsFolder, `${id}.ics`);
}

/** Where the calendar's copy is kept; the folder is made when missing. */
export async function calendarFilePath(files: PlatformFiles, id: string): Promise<string> {
  await files.ensureDir(joinPath(files.dataDir(), calendarsFolder));
  return copyPath(files, id);
}

export function looksLikeCalendar(text: string): boolean {
  return text.slice(0, 2000).toUpperCase().includes('BEGIN:VCALENDAR');
}

export function readCalendarText(text: string): ParsedCalendar {
  if (!looksLikeCalendar(text)) throw new CalendarError(calendarMessages.notACalendar);
  return parseCalendar(text);
}

export function newCalendarId(clock: Clock): string {
  return `cal${clock.now().toString(36)}${Math.floor(Math.random() * 1_000_000).toString(36)}`;
}

function decode(bytes: Uint8Array, charset: string | null = null): string {
  const text = decodeCalendarBytes(bytes, charset);
  if (text === null) throw new CalendarError(calendarMessages.notText);
  return text;
}

async function readCopy(files: PlatformFiles, id: string): Promise<ParsedCalendar> {
  return parseCalendar(decode(await files.readBytes(copyPath(files, id))));
}

/** Adds a picked .ics file, or replaces the file calendar it is a newer export of. */
export async function addCalendarFile(
  db: DbHandle,
  files: PlatformFiles,
  clock: Clock,
  path: string,
): Promise<CalendarSubscription> {
  const text = decode(await files.readBytes(path));
  const cal = readCalendarText(text);
  const base = cal.name || baseName(path).replace(/\.ics$/i, '');
  const uids = new Set(cal.events.map((e) => e.uid));
  const list = await getCalendars(db);

  let found: CalendarSubscription | undefined;
  for (const s of list) {
    if (s.kind !== 'file' || !(s.name === base || s.name.startsWith(`${base} (`))) continue;
    try {
      if ((await readCopy(files, s.id)).events.some((e) => uids.has(e.uid))) {
        found = s;
        break;
      }
    } catch {
      // A copy that cannot be read is no evidence either way.
    }
  }

  let id: string;
  let name: string;
  if (found !== undefined) {
    ({ id, name } = found);
  } else {
    id = newCalendarId(clock);
    name = base;
    const names = new Set(list.map((s) => s.name));
    for (let n = 2; names.has(name); n++) name = `${base} (${n})`;
  }
  await files.writeText(await calendarFilePath(files, id), text);
  const sub: CalendarSubscription = { id, name, kind: 'file', url: null, updatedAt: clock.now(), error: null };
  await updateCalendars(db, (now) => {
    const at = now.findIndex((s) => s.id === id);
    return at < 0 ? [...now, sub] : now.map((s, i) => (i === at ? sub : s));
  });
  return sub;
}

/** The link with webcal read as https, or null when it is no http(s) URL. */
export function normalizeCalendarLink(text: string): string | null {
  const trimmed = text.trim().replace(/^webcals?:\/\//i, 'https://');
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return null;
  }
  return url.protocol === 'https:' || url.protocol === 'http:' ? url.href : null;
}

export function isCalendarHost(host: string): boolean {
  const name = host.toLowerCase();
  return calendarHosts.some((h) => (!h.subdomainsOnly && name === h.host) || name.endsWith(`.${h.host}`));
}

/** The normalised link when it may be subscribed to; a `CalendarError` saying why not otherwise. */
export function checkCalendarLink(text: string): string {
  const link = normalizeCalendarLink(text);
  if (link === null) throw new CalendarError(calendarMessages.wholeLink);
  const url = new URL(link);
  if (url.protocol !== 'https:') throw new CalendarError(calendarMessages.httpsOnly);
  if (!isCalendarHost(url.hostname)) throw new CalendarError(calendarMessages.help);
  return link;
}

/** The feed's text; a `CalendarError` when it cannot be had. */
export async function fetchCalendar(fetch: CalendarFetch, link: string): Promise<string> {
  let response: FetchResponse;
  try {
    response = await fetch(link, { method: 'GET', headers: { Accept: acceptHeader }, maxBytes });
  } catch {
    throw new CalendarError(calendarMessages.unreachable);
  }
  if (!response.ok) {
    // Read the error page away (within the limit), so the desktop program closes the request.
    void response.arrayBuffer().catch(() => {});
    const refused = response.status === 401 || response.status === 403 || response.status === 404;
    throw new CalendarError(refused ? calendarMessages.refused : calendarMessages.serviceError(response.status));
  }
  let bytes: Uint8Array;
  try {
    bytes = new Uint8Array(await response.arrayBuffer());
  } catch (error) {
    throw new CalendarError(error instanceof BodyTooLargeError ? calendarMessages.tooLarge : calendarMessages.unreachable);
  }
  const text = decode(bytes, charsetOf(response.headers.get('content-type')));
  if (text.length > maxCharacters) throw new CalendarError(calendarMessages.tooLarge);
  return text;
}

function hostOf(link: string): string {
  return new URL(link).hostname.replace(/^www\./, '');
}

export async function addCalendarLink(
  db: DbHandle,
  files: PlatformFiles,
  clock: Clock,
  fetch: CalendarFetch,
  text: string,
): Promise<CalendarSubscription> {
  const link = checkCalendarLink(text);
  const existing = (await getCalendars(db)).find((s) => s.url === link);
  if (existing !== undefined) throw new CalendarError(calendarMessages.alreadyAdded(existing.name));
  const body = await fetchCalendar(fetch, link);
  const cal = readCalendarText(body);
  const id = newCalendarId(clock);
  await files.writeText(await calendarFilePath(files, id), body);
  const sub: CalendarSubscription = {
    id,
    name: cal.name || `Calendar from ${hostOf(link)}`,
    kind: 'link',
    url: link,
    updatedAt: clock.now(),
    error: null,
  };
  await updateCalendars(db, (now) => [...now, sub]);
  return sub;
}

/** A failure's message without the link, whose path and query are private. */
function safeMessage(error: unknown, link: string): string {
  if (error instanceof CalendarError) return error.message;
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  const url = new URL(link);
  const secret = [link, url.pathname + url.search, url.search].filter((part) => part.length > 1);
  if (message === '' || secret.some((part) => message.includes(part))) return calendarMessages.unreachable;
  return message;
}

/**
 * Re-reads the links (with `olderThanMs`, only those updated longer ago, but
 * always the failing ones) one at a time, and answers how many failed. A
 * calendar removed meanwhile is not written back; one added meanwhile stays.
 */
export async function refreshCalendars(
  db: DbHandle,
  files: PlatformFiles,
  clock: Clock,
  fetch: CalendarFetch,
  options: { olderThanMs?: number } = {},
): Promise<number> {
  const snapshot = await getCalendars(db);
  const { olderThanMs } = options;
  const due = snapshot.filter(
    (s) =>
      s.kind === 'link' &&
      s.url &&
      !(olderThanMs !== undefined && s.error === null && clock.now() - s.updatedAt < olderThanMs),
  );
  let failures = 0;
  for (const s of due) {
    const link = s.url!;
    try {
      const text = await fetchCalendar(fetch, link);
      if (!looksLikeCalendar(text)) throw new CalendarError(calendarMessages.notACalendar);
      if (!(await getCalendars(db)).some((c) => c.id === s.id)) continue;
      await files.writeText(await calendarFilePath(files, s.id), text);
      s.updatedAt = clock.now();
      s.error = null;
    } catch (error) {
      failures++;
      s.error = safeMessage(error, link);
    }
  }
  if (due.length > 0) {
    const byId = new Map(snapshot.map((s) => [s.id, s]));
    await updateCalendars(db, (now) => now.map((c) => byId.get(c.id) ?? c));
  }
  return failures;
}

export async function removeCalendar(db: DbHandle, files: PlatformFiles, id: string): Promise<void> {
  await updateCalendars(db, (list) => list.filter((s) => s.id !== id));
  try {
    await files.remove(copyPath(files, id));
  } catch {
    // A copy deleted by hand, or one that cannot be removed, leaves nothing to show.
  }
}

/** Every calendar whose copy can be read, parsed once per `updatedAt`. */
export async function loadCalendars(
  db: DbHandle,
  files: PlatformFiles,
): Promise<{ source: CalendarSubscription; cal: ParsedCalendar }[]> {
  const loaded: { source: CalendarSubscription; cal: ParsedCalendar }[] = [];
  for (const source of await getCalendars(db)) {
    const cached = calendarCache.get(source.id);
    if (cached !== undefined && cached.updatedAt === source.updatedAt) {
      loaded.push({ source, cal: cached.cal });
      continue;
    }
    try {
      const cal = await readCopy(files, source.id);
      calendarCache.set(source.id, { updatedAt: source.updatedAt, cal });
      loaded.push({ source, cal });
    } catch {
      // Unreadable for now: left out, and tried again on the next load.
    }
  }
  return loaded;
}

async function getAddedKeys(db: DbHandle): Promise<string[]> {
  const stored = await getSetting<unknown>(db, 'calendarAdded', []);
  return Array.isArray(stored) ? stored.filter((k): k is string => typeof k === 'string') : [];
}

/** The day's meetings over all calendars, by start; equal starts keep calendar order. */
export async function calendarEventsOnDay(db: DbHandle, files: PlatformFiles, day: string): Promise<CalendarMeeting[]> {
  const calendars = await loadCalendars(db, files);
  const added = new Set(await getAddedKeys(db));
  const meetings: CalendarMeeting[] = [];
  for (const { source, cal } of calendars) {
    for (const m of eventsOnDay([cal], day)) {
      const key = `${source.id}|${m.key}`;
      meetings.push({ ...m, key, calendar: source.name, added: added.has(key) });
    }
  }
  return meetings.sort((a, b) => a.start - b.start);
}

/** Remembers that a meeting was turned into time; the newest 2000 keys are kept. */
export async function markEventAdded(db: DbHandle, key: string): Promise<void> {
  await db.tx(async (tx) => {
    const keys = await getAddedKeys(tx);
    if (keys.includes(key)) return;
    await setSetting(tx, 'calendarAdded', [...keys, key].slice(-maxAddedKeys));
  });
}

/** The meeting's length in whole minutes (halves up), as seconds; never below 0. */
export function meetingSeconds(meeting: Pick<MeetingOccurrence, 'start' | 'end'>): number {
  return Math.max(0, Math.round((meeting.end - meeting.start) / 60_000) * 60);
}

import { createServer, type IncomingHttpHeaders, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { getSetting, setSetting } from '../../lib/settings-store';
import { memoryFiles } from '../../adapters/browser';
import { limitedFetch } from '../../platform/fetch-limit';
import type { FetchOptions } from '../../platform/types';
import { openTestDb, type TestDb } from '../../seed/testing';
import {
  addCalendarFile,
  addCalendarLink,
  calendarEventsOnDay,
  calendarMessages,
  checkCalendarLink,
  fetchCalendar,
  getCalendars,
  loadCalendars,
  markEventAdded,
  meetingSeconds,
  refreshCalendars,
  removeCalendar,
  type CalendarFetch,
} from './subscriptions';

// A double of the providers on 127.0.0.1, speaking plain HTTP; links to the
// accepted hosts are sent to it by `viaDouble`.

const feed = (name: string | null, ...uids: string[]) =>
  [
    'BEGIN:VCALENDAR',
    ...(name === null ? [] : [`X-WR-CALNAME:${name}`]),
    ...uids.flatMap((uid, i) => ['BEGIN:VEVENT', `UID:${uid}`, `SUMMARY:${uid}`, `DTSTART:20260316T${10 + i}0000Z`, 'DURATION:PT44M30S', 'END:VEVENT']),
    'END:VCALENDAR',
  ].join('\r\n');

const secretPath = '/calendar/ical/ana%40example.com/private-7f3c9e/basic.ics';
const secretQuery = '?token=s3cr3t';

let server: Server;
let base: string;
let closedPort: number;
const seen: { path: string; headers: IncomingHttpHeaders }[] = [];
let endlessStopped: Promise<void>;
const routes = new Map<string, string | { body: Uint8Array; type: string }>();

beforeAll(async () => {
  let stopped: () => void = () => {};
  endlessStopped = new Promise((ok) => (stopped = ok));
  server = createServer((req, res) => {
    const path = req.url ?? '/';
    seen.push({ path, headers: req.headers });
    const route = path.split('?')[0]!;
    if (route === '/status/404' || route === '/status/401' || route === '/status/403' || route === '/status/500') {
      res.writeHead(Number(route.slice(-3)));
      res.end('no');
    } else if (route === '/signin') {
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end('<!doctype html><title>Sign in</title><form>…</form>');
    } else if (route === '/oversized') {
      // one character more than allowed, in far fewer bytes than the byte limit
      res.writeHead(200, { 'content-type': 'text/calendar' });
      res.write('BEGIN:VCALENDAR\r\n');
      res.end('X'.repeat(20_000_001 - 17));
    } else if (route === '/endless') {
      res.writeHead(200, { 'content-type': 'text/calendar' });
      const chunk = Buffer.alloc(1 << 20, 'A');
      const pump = () => {
        while (!res.destroyed && res.write(chunk));
        if (!res.destroyed) res.once('drain', pump);
      };
      res.on('close', stopped);
      pump();
    } else if (routes.has(route)) {
      const answer = routes.get(route)!;
      res.writeHead(200, { 'content-type': typeof answer === 'string' ? 'text/calendar' : answer.type });
      res.end(typeof answer === 'string' ? answer : answer.body);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  const probe = createServer();
  await new Promise<void>((ok) => probe.listen(0, '127.0.0.1', ok));
  closedPort = (probe.address() as AddressInfo).port;
  await new Promise((ok) => probe.close(ok));
});

afterAll(() => new Promise((ok) => server.close(ok)));

/** The page's fetch, with links of the accepted hosts sent to the double. */
const viaDouble: CalendarFetch = (url: string, options?: FetchOptions) => {
  const u = new URL(url);
  return limitedFetch(`${base}${u.pathname}${u.search}`, options);
};

let t: TestDb;
let store: Map<string, Uint8Array>;
let files: ReturnType<typeof memoryFiles>;
const consoleLines: string[] = [];

beforeEach(async () => {
  t = await openTestDb();
  store = new Map();
  files = memoryFiles(store, () => {});
  routes.clear();
  consoleLines.length = 0;
  for (const name of ['error', 'warn', 'log', 'info', 'debug'] as const) {
    vi.spyOn(console, name).mockImplementation((...args: unknown[]) => void consoleLines.push(args.map(String).join(' ')));
  }
});

afterEach(() => {
  t.close();
  vi.restoreAllMocks();
});

const copyOf = (id: string) => new TextDecoder().decode(store.get(`Documents/Tolvar/Calendars/${id}.ics`));

async function failure(work: Promise<unknown>): Promise<string> {
  try {
    await work;
  } catch (error) {
    expect((error as Error).name).toBe('CalendarError');
    return (error as Error).message;
  }
  throw new Error('It did not fail.');
}

describe('checking a link', () => {
  it.each([
    ['webcal://calendar.google.com/calendar/ical/x/basic.ics', 'https://calendar.google.com/calendar/ical/x/basic.ics'],
    ['  WEBCALS://p07-caldav.icloud.com/published/2/abc ', 'https://p07-caldav.icloud.com/published/2/abc'],
    ['https://Outlook.Office365.com/owa/calendar/a/b/calendar.ics', 'https://outlook.office365.com/owa/calendar/a/b/calendar.ics'],
    ['https://www.calendar.google.com/x.ics', 'https://www.calendar.google.com/x.ics'],
    ['https://user.fastmail.com/x.ics', 'https://user.fastmail.com/x.ics'],
    ['https://calendar.proton.me/api/calendar/v1/url/x/calendar.ics?CacheKey=y', 'https://calendar.proton.me/api/calendar/v1/url/x/calendar.ics?CacheKey=y'],
  ])('accepts %j', (text, link) => {
    expect(checkCalendarLink(text)).toBe(link);
  });

  it.each([
    ['http://calendar.google.com/x.ics', calendarMessages.httpsOnly],
    ['calendar.google.com/calendar/ical/x/basic.ics', calendarMessages.wholeLink],
    ['ftp://calendar.google.com/x.ics', calendarMessages.wholeLink],
    ['', calendarMessages.wholeLink],
    ['https://icloud.com/x.ics', calendarMessages.help],
    ['https://fastmail.com/x.ics', calendarMessages.help],
    ['https://calendar.google.com.evil.example/x.ics', calendarMessages.help],
    ['https://evilicloud.com/x.ics', calendarMessages.help],
  ])('refuses %j', async (text, message) => {
    expect(await failure(Promise.resolve().then(() => checkCalendarLink(text)))).toBe(message);
  });
});

describe('fetching a feed', () => {
  it('decodes the feed by its declared charset', async () => {
    const text = feed('Équipe', 'a');
    const wide = new Uint8Array(text.length * 2);
    for (let i = 0; i < text.length; i++) wide[2 * i + 1] = text.charCodeAt(i);  // big-endian, no mark
    routes.set('/wide.ics', { body: wide, type: 'text/calendar; charset=UTF-16' });
    expect(await fetchCalendar(limitedFetch, `${base}/wide.ics`)).toBe(text);
  });

  it('asks for calendar text and reads the answer', async () => {
    routes.set('/ok.ics', feed('Work', 'a'));
    expect(await fetchCalendar(limitedFetch, `${base}/ok.ics`)).toBe(feed('Work', 'a'));
    expect(seen.at(-1)!.headers.accept).toBe('text/calendar, text/plain, */*');
  });

  it.each([
    ['/status/404', calendarMessages.refused],
    ['/status/401', calendarMessages.refused],
    ['/status/403', calendarMessages.refused],
    ['/status/500', 'The calendar service answered with an error (500). Try again later.'],
    ['/oversized', calendarMessages.tooLarge],
  ])('%s fails with its message', async (path, message) => {
    expect(await failure(fetchCalendar(limitedFetch, `${base}${path}`))).toBe(message);
  });

  it('stops reading an endless answer', async () => {
    expect(await failure(fetchCalendar(limitedFetch, `${base}/endless`))).toBe(calendarMessages.tooLarge);
    await endlessStopped;
  });

  it('cannot reach a closed port', async () => {
    expect(await failure(fetchCalendar(limitedFetch, `http://127.0.0.1:${closedPort}${secretPath}${secretQuery}`))).toBe(
      calendarMessages.unreachable,
    );
  });
});

describe('adding a link', () => {
  it('stores the https link, its copy and the calendar name', async () => {
    routes.set('/work.ics', feed('Work', 'a'));
    const sub = await addCalendarLink(t.db, files, t.clock, viaDouble, 'webcal://calendar.google.com/work.ics');
    expect(sub).toMatchObject({ name: 'Work', kind: 'link', url: 'https://calendar.google.com/work.ics', updatedAt: t.clock.now(), error: null });
    expect(sub.id).toMatch(/^cal[0-9a-z]+$/);
    expect(await getCalendars(t.db)).toEqual([sub]);
    expect(copyOf(sub.id)).toBe(feed('Work', 'a'));

    expect(await failure(addCalendarLink(t.db, files, t.clock, viaDouble, 'https://calendar.google.com/work.ics'))).toBe(
      'This calendar is already added as "Work".',
    );
  });

  it('names a nameless feed by its host without www.', async () => {
    routes.set('/x.ics', feed(null, 'a'));
    const sub = await addCalendarLink(t.db, files, t.clock, viaDouble, 'https://www.calendar.google.com/x.ics');
    expect(sub.name).toBe('Calendar from calendar.google.com');
  });

  it('refuses a sign-in page and changes nothing', async () => {
    expect(await failure(addCalendarLink(t.db, files, t.clock, viaDouble, 'https://calendar.google.com/signin'))).toBe(
      calendarMessages.notACalendar,
    );
    expect(await getCalendars(t.db)).toEqual([]);
    expect(store.size).toBe(0);
  });
});

describe('adding a file', () => {
  const pick = (path: string, text: string) => {
    store.set(path, new TextEncoder().encode(text));
    return path;
  };

  it('names it, replaces a newer export of it and numbers a namesake', async () => {
    const first = await addCalendarFile(t.db, files, t.clock, pick('/home/ana/Team.ICS', feed(null, 'a', 'b')));
    expect(first).toMatchObject({ name: 'Team', kind: 'file', url: null, error: null });
    const link = { id: 'calx', name: 'Team (2)', kind: 'link' as const, url: 'https://calendar.google.com/t.ics', updatedAt: 1, error: null };
    await setSetting(t.db, 'calendars', [...(await getCalendars(t.db)), link]);

    t.clock.advance(60_000);
    const again = await addCalendarFile(t.db, files, t.clock, pick('/home/ana/export/Team.ics', feed(null, 'b', 'c')));
    expect(again).toEqual({ ...first, updatedAt: t.clock.now() });
    expect(copyOf(first.id)).toBe(feed(null, 'b', 'c'));

    const other = await addCalendarFile(t.db, files, t.clock, pick('/home/ana/other/Team.ics', feed(null, 'z')));
    expect(other.name).toBe('Team (3)');
    expect((await getCalendars(t.db)).map((s) => s.name)).toEqual(['Team', 'Team (2)', 'Team (3)']);

    const named = await addCalendarFile(t.db, files, t.clock, pick('/home/ana/cal.ics', feed('Holidays', 'h')));
    expect(named.name).toBe('Holidays');
  });

  it('reads a Latin-1 export as Latin-1 and keeps its copy as the same text', async () => {
    // A floating start, so the event is on that day in every time zone.
    const text = feed(null, 'a').replace('SUMMARY:a', 'SUMMARY:Café standup').replace('T100000Z', 'T100000');
    const path = '/home/ana/old.ics';
    store.set(path, Uint8Array.from([...text].map((c) => c.charCodeAt(0))));
    const sub = await addCalendarFile(t.db, files, t.clock, path);
    expect(copyOf(sub.id)).toBe(text);
    expect((await calendarEventsOnDay(t.db, files, '2026-03-16')).map((m) => m.title)).toEqual(['Café standup']);
  });

  it('refuses a file whose bytes are no text, and keeps nothing', async () => {
    const path = '/home/ana/broken.ics';
    store.set(path, Uint8Array.from([0xef, 0xbb, 0xbf, ...new TextEncoder().encode('BEGIN:VCALENDAR\r\nSUMMARY:Caf'), 0xe9]));
    expect(await failure(addCalendarFile(t.db, files, t.clock, path))).toBe(calendarMessages.notText);
    expect(await getCalendars(t.db)).toEqual([]);
    expect([...store.keys()].filter((k) => k.includes('Calendars/'))).toEqual([]);
  });

  it('refuses a file that is no calendar', async () => {
    expect(await failure(addCalendarFile(t.db, files, t.clock, pick('/home/ana/notes.ics', 'hello')))).toBe(
      calendarMessages.notACalendar,
    );
    expect(await getCalendars(t.db)).toEqual([]);
  });
});

describe('refreshing, removing and reading meetings', () => {
  async function subscribe(path: string, text: string) {
    routes.set(path, text);
    return addCalendarLink(t.db, files, t.clock, viaDouble, `https://calendar.google.com${path}`);
  }

  it('re-reads links by age, keeps a failing link\'s copy and retries it', async () => {
    const fresh = await subscribe('/fresh.ics', feed('Fresh', 'a'));
    const failing = await subscribe('/failing.ics', feed('Failing', 'b'));
    routes.delete('/failing.ics');
    t.clock.advance(60_000);
    expect(await refreshCalendars(t.db, files, t.clock, viaDouble)).toBe(1);
    let [f, g] = await getCalendars(t.db);
    expect(f).toMatchObject({ updatedAt: t.clock.now(), error: null });
    expect(g).toMatchObject({ updatedAt: failing.updatedAt, error: calendarMessages.refused });
    expect(copyOf(failing.id)).toBe(feed('Failing', 'b'));

    // ten minutes on, the fresh link is skipped and the failing one tried again
    t.clock.advance(600_000);
    routes.set('/failing.ics', feed('Failing', 'c'));
    const asked = seen.length;
    expect(await refreshCalendars(t.db, files, t.clock, viaDouble, { olderThanMs: 900_000 })).toBe(0);
    expect(seen.slice(asked).map((s) => s.path)).toEqual(['/failing.ics']);
    [f, g] = await getCalendars(t.db);
    expect(f!.updatedAt).toBe(fresh.updatedAt + 60_000);
    expect(g).toMatchObject({ updatedAt: t.clock.now(), error: null });
    expect(copyOf(failing.id)).toBe(feed('Failing', 'c'));
  });

  it('writes back neither a calendar removed meanwhile nor loses one added meanwhile', async () => {
    const a = await subscribe('/a.ics', feed('A', 'a'));
    const b = await subscribe('/b.ics', feed('B', 'b'));
    routes.set('/c.ics', feed('C', 'c'));
    let added: string | undefined;
    const meanwhile: CalendarFetch = async (url, options) => {
      if (url.endsWith('/a.ics')) {
        await removeCalendar(t.db, files, b.id);
        added = (await addCalendarLink(t.db, files, t.clock, viaDouble, 'https://calendar.google.com/c.ics')).id;
      }
      return viaDouble(url, options);
    };
    expect(await refreshCalendars(t.db, files, t.clock, meanwhile)).toBe(0);
    expect((await getCalendars(t.db)).map((s) => s.id)).toEqual([a.id, added]);
    expect(store.has(`Documents/Tolvar/Calendars/${b.id}.ics`)).toBe(false);
  });

  it('removes a calendar whose copy was deleted by hand', async () => {
    const a = await subscribe('/a.ics', feed('A', 'a'));
    store.delete(`Documents/Tolvar/Calendars/${a.id}.ics`);
    expect(await loadCalendars(t.db, files)).toEqual([]);
    await removeCalendar(t.db, files, a.id);
    expect(await getCalendars(t.db)).toEqual([]);
  });

  it('lists the day\'s meetings with stable keys and remembers the added ones', async () => {
    const a = await subscribe('/a.ics', feed('A', 'x', 'y'));
    const b = await subscribe('/b.ics', feed('B', 'x'));
    const day = new Date(Date.UTC(2026, 2, 16, 10));
    const isoDay = `${day.getFullYear()}-${String(day.getMonth() + 1).padStart(2, '0')}-${String(day.getDate()).padStart(2, '0')}`;
    const meetings = await calendarEventsOnDay(t.db, files, isoDay);
    const tenOClock = Date.UTC(2026, 2, 16, 10);
    const elevenOClock = Date.UTC(2026, 2, 16, 11);
    expect(meetings.map((m) => [m.key, m.calendar, m.added])).toEqual([
      [`${a.id}|x|${tenOClock}`, 'A', false],
      [`${b.id}|x|${tenOClock}`, 'B', false],
      [`${a.id}|y|${elevenOClock}`, 'A', false],
    ]);
    expect(meetingSeconds(meetings[0]!)).toBe(2700);

    await markEventAdded(t.db, meetings[1]!.key);
    await markEventAdded(t.db, meetings[1]!.key);
    t.clock.advance(60_000);
    await refreshCalendars(t.db, files, t.clock, viaDouble);
    const again = await calendarEventsOnDay(t.db, files, isoDay);
    expect(again.map((m) => m.added)).toEqual([false, true, false]);
    expect(await getSetting(t.db, 'calendarAdded', [])).toEqual([meetings[1]!.key]);
  });

  it('reuses a parsed calendar until its copy changes', async () => {
    const a = await subscribe('/a.ics', feed('A', 'x'));
    const [first] = await loadCalendars(t.db, files);
    store.set(`Documents/Tolvar/Calendars/${a.id}.ics`, new TextEncoder().encode(feed('A', 'changed')));
    const [second] = await loadCalendars(t.db, files);
    expect(second!.cal).toBe(first!.cal);
    routes.set('/a.ics', feed('A', 'new'));
    t.clock.advance(1000);
    await refreshCalendars(t.db, files, t.clock, viaDouble);
    const [third] = await loadCalendars(t.db, files);
    expect(third!.cal.events.map((e) => e.uid)).toEqual(['new']);
  });

  it('keeps the 2000 newest added keys', async () => {
    await setSetting(t.db, 'calendarAdded', Array.from({ length: 2000 }, (_, i) => `k${i}`));
    await markEventAdded(t.db, 'newest');
    const keys = await getSetting<string[]>(t.db, 'calendarAdded', []);
    expect([keys.length, keys[0], keys.at(-1)]).toEqual([2000, 'k1', 'newest']);
  });

  it.each([
    [44 * 60_000 + 29_000, 2640],
    [44 * 60_000 + 30_000, 2700],
    [-60_000, 0],
    [0, 0],
  ])('a meeting of %d ms counts %d seconds', (ms, seconds) => {
    expect(meetingSeconds({ start: 1_000_000, end: 1_000_000 + ms })).toBe(seconds);
  });
});

describe('the private link', () => {
  it('appears in no message, stored error or console line', async () => {
    const messages: string[] = [];
    const link = `https://calendar.google.com${secretPath}${secretQuery}`;
    routes.set(secretPath, feed('Private', 'p'));
    await addCalendarLink(t.db, files, t.clock, viaDouble, link);
    const failing: CalendarFetch[] = [
      (url, o) => limitedFetch(`http://127.0.0.1:${closedPort}${new URL(url).pathname}${new URL(url).search}`, o),
      (url, o) => limitedFetch(`${base}/status/500${new URL(url).search}`, o),
      async (url) => {
        throw new Error(`Could not read ${url}`);
      },
      async (url) => {
        throw `The request to ${url} failed`;
      },
    ];
    for (const fetch of failing) {
      t.clock.advance(1000);
      expect(await refreshCalendars(t.db, files, t.clock, fetch)).toBe(1);
      messages.push((await getCalendars(t.db))[0]!.error!);
      messages.push(await failure(fetchCalendar(fetch, link)));
    }
    try {
      await limitedFetch(`http://127.0.0.1:${closedPort}${secretPath}${secretQuery}`);
    } catch (error) {
      messages.push((error as Error).message);
    }
    try {
      await limitedFetch(`not a url ${secretPath}${secretQuery}`);
    } catch (error) {
      messages.push((error as Error).message);
    }
    expect(messages).toHaveLength(10);
    for (const text of [...messages, ...consoleLines]) {
      expect(text).not.toContain('private-7f3c9e');
      expect(text).not.toContain('s3cr3t');
    }
  });
});

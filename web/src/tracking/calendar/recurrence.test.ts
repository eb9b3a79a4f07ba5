import { describe, expect, it } from 'vitest';
import { parseCalendar, type ParsedCalendar } from './ical';
import { dayFromNumber, eventsOnDay, expandRule, localDayNumber, maxPeriodsPerFeed, utcDayNumber, weekdayOf, type ExpansionBudget } from './recurrence';

// These run under several TZ settings (see the test command). Rule expansion
// works on wall dates, so its expectations hold in every zone; the meetings of
// a local day are checked against the local date of their instants.

const calendar = (...events: string[][]): ParsedCalendar =>
  parseCalendar(['BEGIN:VCALENDAR', ...events.flatMap((e) => ['BEGIN:VEVENT', ...e, 'END:VEVENT']), 'END:VCALENDAR'].join('\r\n'));

const iso = (day: number) => {
  const { y, m, d } = dayFromNumber(day);
  return `${y}-${String(m).padStart(2, '0')}-${String(d).padStart(2, '0')}`;
};
const dayOf = (text: string) => utcDayNumber(Number(text.slice(0, 4)), Number(text.slice(5, 7)), Number(text.slice(8, 10)));
const localIso = (ms: number) => iso(localDayNumber(ms));

/** The occurrence days of a rule from a start, up to a last day. */
function expand(start: string, rule: string, last = '2030-12-31'): string[] {
  const [event] = calendar([`DTSTART;TZID=America/New_York:${start}`, `RRULE:${rule}`]).events;
  return [...expandRule(event!, dayOf(last))].map(iso);
}

describe('day numbers', () => {
  it('count days from 1970 in both directions', () => {
    expect(utcDayNumber(1970, 1, 1)).toBe(0);
    expect(utcDayNumber(1969, 12, 31)).toBe(-1);
    expect(dayFromNumber(utcDayNumber(2024, 2, 29))).toEqual({ y: 2024, m: 2, d: 29 });
    expect(dayFromNumber(utcDayNumber(1600, 3, 1))).toEqual({ y: 1600, m: 3, d: 1 });
    expect(weekdayOf(0)).toBe(4);
    expect(weekdayOf(-1)).toBe(3);
    expect(weekdayOf(dayOf('2024-01-01'))).toBe(1);
  });
});

describe('expandRule', () => {
  it.each([
    // examples of RFC 5545, section 3.8.5.3
    ['daily for 10', '19970902T090000', 'FREQ=DAILY;COUNT=10', ['1997-09-02', '1997-09-03', '1997-09-04', '1997-09-05', '1997-09-06', '1997-09-07', '1997-09-08', '1997-09-09', '1997-09-10', '1997-09-11']],
    ['every 10 days, 5 times', '19970902T090000', 'FREQ=DAILY;INTERVAL=10;COUNT=5', ['1997-09-02', '1997-09-12', '1997-09-22', '1997-10-02', '1997-10-12']],
    ['weekly on Tuesday and Thursday for 5 weeks', '19970902T090000', 'FREQ=WEEKLY;UNTIL=19971007T000000Z;WKST=SU;BYDAY=TU,TH;COUNT=99', ['1997-09-02', '1997-09-04', '1997-09-09', '1997-09-11', '1997-09-16', '1997-09-18', '1997-09-23', '1997-09-25', '1997-09-30', '1997-10-02']],
    ['every other week on Tuesday and Thursday, 8 times', '19970902T090000', 'FREQ=WEEKLY;INTERVAL=2;COUNT=8;WKST=SU;BYDAY=TH,TU', ['1997-09-02', '1997-09-04', '1997-09-16', '1997-09-18', '1997-09-30', '1997-10-02', '1997-10-14', '1997-10-16']],
    ['monthly on the first Friday', '19970905T090000', 'FREQ=MONTHLY;COUNT=10;BYDAY=1FR', ['1997-09-05', '1997-10-03', '1997-11-07', '1997-12-05', '1998-01-02', '1998-02-06', '1998-03-06', '1998-04-03', '1998-05-01', '1998-06-05']],
    ['monthly on the second-to-last Monday', '19970922T090000', 'FREQ=MONTHLY;COUNT=6;BYDAY=-2MO', ['1997-09-22', '1997-10-20', '1997-11-17', '1997-12-22', '1998-01-19', '1998-02-16']],
    ['monthly on the third-to-last day', '19970928T090000', 'FREQ=MONTHLY;BYMONTHDAY=-3;COUNT=6', ['1997-09-28', '1997-10-29', '1997-11-28', '1997-12-29', '1998-01-29', '1998-02-26']],
    ['monthly on the 2nd and 15th', '19970902T090000', 'FREQ=MONTHLY;COUNT=6;BYMONTHDAY=15,2', ['1997-09-02', '1997-09-15', '1997-10-02', '1997-10-15', '1997-11-02', '1997-11-15']],
    ['the third Tuesday, Wednesday or Thursday of the month', '19970904T090000', 'FREQ=MONTHLY;COUNT=3;BYDAY=TU,WE,TH;BYSETPOS=3', ['1997-09-04', '1997-10-07', '1997-11-06']],
    ['Friday the 13th', '19970902T090000', 'FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13;COUNT=5', ['1998-02-13', '1998-03-13', '1998-11-13', '1999-08-13', '2000-10-13']],
    ['yearly in June and July', '19970610T090000', 'FREQ=YEARLY;COUNT=6;BYMONTH=6,7', ['1997-06-10', '1997-07-10', '1998-06-10', '1998-07-10', '1999-06-10', '1999-07-10']],
    ['US election day', '19961105T090000', 'FREQ=YEARLY;INTERVAL=4;BYMONTH=11;BYDAY=TU;BYMONTHDAY=2,3,4,5,6,7,8;COUNT=4', ['1996-11-05', '2000-11-07', '2004-11-02', '2008-11-04']],
    // our own rules where they part from the RFC
    ['a week start of Monday', '19970805T090000', 'FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=MO', ['1997-08-05', '1997-08-10', '1997-08-19', '1997-08-24']],
    ['a week start of Sunday', '19970805T090000', 'FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=SU', ['1997-08-05', '1997-08-17', '1997-08-19', '1997-08-31']],
    ['the start counts only when the rule makes it', '20240102T090000', 'FREQ=WEEKLY;COUNT=5;BYDAY=MO,WE,FR', ['2024-01-03', '2024-01-05', '2024-01-08', '2024-01-10', '2024-01-12']],
    ['Monday, Wednesday, Friday, 5 times', '20240101T090000', 'FREQ=WEEKLY;COUNT=5;BYDAY=MO,WE,FR', ['2024-01-01', '2024-01-03', '2024-01-05', '2024-01-08', '2024-01-10']],
    ['no 20th Monday within a month', '19970519T090000', 'FREQ=YEARLY;BYDAY=20MO;COUNT=3', []],
    ['yearly ordinals count within each month', '20240101T090000', 'FREQ=YEARLY;COUNT=4;BYMONTH=1,3;BYDAY=1MO', ['2024-01-01', '2024-03-04', '2025-01-06', '2025-03-03']],
    ['the 31st skips shorter months', '20240131T090000', 'FREQ=MONTHLY;COUNT=5', ['2024-01-31', '2024-03-31', '2024-05-31', '2024-07-31', '2024-08-31']],
    ['29 February only in leap years', '20000229T090000', 'FREQ=YEARLY;COUNT=3', ['2000-02-29', '2004-02-29', '2008-02-29']],
    ['15 January and July', '20240115T090000', 'FREQ=YEARLY;BYMONTH=7,1;COUNT=3', ['2024-01-15', '2024-07-15', '2025-01-15']],
    ['the last Friday of the month', '20240126T090000', 'FREQ=MONTHLY;BYDAY=-1FR;COUNT=3', ['2024-01-26', '2024-02-23', '2024-03-29']],
    ['the last day of the month', '20240131T090000', 'FREQ=MONTHLY;BYMONTHDAY=-1;COUNT=3', ['2024-01-31', '2024-02-29', '2024-03-31']],
    ['the last working day', '20240131T090000', 'FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1;COUNT=4', ['2024-01-31', '2024-02-29', '2024-03-29', '2024-04-30']],
    ['daily on weekdays of one month', '20240129T090000', 'FREQ=DAILY;BYMONTH=2;BYDAY=MO;COUNT=2', ['2024-02-05', '2024-02-12']],
    ['a count of 0', '20240101T090000', 'FREQ=DAILY;COUNT=0', []],
    ['UNTIL in UTC against the zone', '20240101T090000', 'FREQ=DAILY;UNTIL=20240103T140000Z;COUNT=99', ['2024-01-01', '2024-01-02', '2024-01-03']],
    ['UNTIL a second early', '20240101T090000', 'FREQ=DAILY;UNTIL=20240103T135959Z;COUNT=99', ['2024-01-01', '2024-01-02']],
  ])('%s', (_, start, rule, want) => {
    expect(expand(start, rule)).toEqual(want);
  });

  it('takes in the whole local day of a date UNTIL', () => {
    const [event] = calendar(['DTSTART:20240101T235900', 'RRULE:FREQ=DAILY;UNTIL=20240103;COUNT=99']).events;
    expect([...expandRule(event!, dayOf('2024-02-01'))].map(iso)).toEqual(['2024-01-01', '2024-01-02', '2024-01-03']);
  });

  it('stops at the last day asked for', () => {
    expect(expand('20240101T090000', 'FREQ=DAILY', '2024-01-03')).toEqual(['2024-01-01', '2024-01-02', '2024-01-03']);
    expect(expand('20240101T090000', 'FREQ=WEEKLY;COUNT=50', '2024-01-20')).toEqual(['2024-01-01', '2024-01-08', '2024-01-15']);
  });

  it('counts every occurrence from the start, however old', () => {
    // 9000 days from 2000-01-01 end on 2024-08-21
    expect(expand('20000101T090000', 'FREQ=DAILY;COUNT=9000', '2024-08-25').slice(-2)).toEqual(['2024-08-20', '2024-08-21']);
    expect(expand('20000101T090000', 'FREQ=DAILY;UNTIL=20240821T130000Z', '2024-08-21').slice(-2)).toEqual(['2024-08-20', '2024-08-21']);
  });

  it('skips ahead without a count', () => {
    const days = expand('19940101T090000', 'FREQ=DAILY', '2024-06-30');
    expect(days.at(-1)).toBe('2024-06-30');
    expect(days.length).toBeLessThan(5);
    expect(expand('19940103T090000', 'FREQ=MONTHLY;BYDAY=1MO', '2024-06-30').at(-1)).toBe('2024-06-03');
  });
});

describe('eventsOnDay', () => {
  const ny = (wall: string) => `DTSTART;TZID=America/New_York:${wall}`;
  const at = (y: number, m: number, d: number, h: number, mi = 0) => Date.UTC(y, m - 1, d, h, mi);

  it('gives the timed meetings of a local day, with keys that name the occurrence', () => {
    const cal = calendar(
      ['UID:standup', 'SUMMARY:Stand-up', ny('20240101T093000'), 'DURATION:PT15M', 'RRULE:FREQ=DAILY', 'LOCATION:Room 1'],
      ['UID:allday', 'SUMMARY:Holiday', 'DTSTART;VALUE=DATE:20240110'],
      ['UID:gone', 'SUMMARY:Gone', ny('20240110T110000'), 'STATUS:CANCELLED'],
    );
    const start = at(2024, 1, 10, 14, 30);
    const found = eventsOnDay([cal], localIso(start));
    expect(found).toEqual([
      { key: `standup|${start}`, title: 'Stand-up', start, end: start + 900_000, location: 'Room 1' },
    ]);
  });

  it('applies excluded dates, overrides, cancellations and extra dates', () => {
    const cal = calendar(
      ['UID:weekly', 'SUMMARY:Review', ny('20240102T090000'), 'DTEND;TZID=America/New_York:20240102T100000', 'RRULE:FREQ=WEEKLY;COUNT=6',
        // an excluded date in UTC names the zoned occurrence of 9 January
        'EXDATE:20240109T140000Z',
        // an extra date that the rule also makes, and one it does not
        'RDATE;TZID=America/New_York:20240116T090000,20240117T120000'],
      // 23 January moves to 25 January; 30 January is cancelled
      ['UID:weekly', 'SUMMARY:Review (moved)', 'RECURRENCE-ID;TZID=America/New_York:20240123T090000', ny('20240125T150000'), 'DURATION:PT30M'],
      ['UID:weekly', 'RECURRENCE-ID:20240130T140000Z', ny('20240130T090000'), 'STATUS:CANCELLED'],
    );
    const titles = (ms: number) => eventsOnDay([cal], localIso(ms)).map((m) => [m.title, m.key, m.start]);
    expect(titles(at(2024, 1, 9, 14))).toEqual([]);
    expect(titles(at(2024, 1, 16, 14))).toEqual([['Review', `weekly|${at(2024, 1, 16, 14)}`, at(2024, 1, 16, 14)]]);
    expect(titles(at(2024, 1, 17, 17))).toEqual([['Review', `weekly|${at(2024, 1, 17, 17)}`, at(2024, 1, 17, 17)]]);
    expect(titles(at(2024, 1, 23, 14))).toEqual([]);
    expect(titles(at(2024, 1, 25, 20))).toEqual([['Review (moved)', `weekly|${at(2024, 1, 23, 14)}`, at(2024, 1, 25, 20)]]);
    expect(titles(at(2024, 1, 30, 14))).toEqual([]);
  });

  it('puts a late meeting on the local day of its instant', () => {
    const cal = calendar(['UID:late', 'SUMMARY:Late call', 'DTSTART;TZID=America/Chicago:20240610T233000', 'RRULE:FREQ=WEEKLY;COUNT=3']);
    const start = at(2024, 6, 11, 4, 30);
    expect(eventsOnDay([cal], localIso(start)).map((m) => m.start)).toEqual([start]);
    expect(eventsOnDay([cal], iso(localDayNumber(start) - 1))).toEqual([]);
    expect(eventsOnDay([cal], iso(localDayNumber(start) + 1))).toEqual([]);
  });

  it('finds today in a daily rule that began thirty years ago', () => {
    const cal = calendar(['UID:old', 'SUMMARY:Old', 'DTSTART:19940105T120000Z', 'RRULE:FREQ=DAILY']);
    const start = at(2024, 6, 11, 12);
    expect(eventsOnDay([cal], localIso(start)).map((m) => m.start)).toEqual([start]);
  });

  it('lists a key once over all calendars and orders by start, then title', () => {
    const a = calendar(
      ['UID:x', 'SUMMARY:Zeta', 'DTSTART:20240105T090000Z'],
      ['UID:y', 'SUMMARY:alpha', 'DTSTART:20240105T090000Z'],
      ['UID:z', 'SUMMARY:', 'DTSTART:20240105T080000Z'],
    );
    const b = calendar(['UID:x', 'SUMMARY:Copy', 'DTSTART:20240105T090000Z']);
    const found = eventsOnDay([a, b], localIso(at(2024, 1, 5, 9)));
    expect(found.map((m) => m.title)).toEqual(['Untitled event', 'alpha', 'Zeta']);
  });
});

describe('skipping to the day asked for', () => {
  // Rules of every kind from a fixed seed; each expanded from its start (the
  // reference walk) and skipped to a day, which must give the same days.
  const rng = (() => {
    let x = 20261217;
    return (n: number) => {
      x = (Math.imul(x, 1103515245) + 12345) >>> 0;
      return (x >>> 8) % n;
    };
  })();
  const wds = ['SU', 'MO', 'TU', 'WE', 'TH', 'FR', 'SA'];
  const randomRule = () => {
    const freq = ['DAILY', 'WEEKLY', 'MONTHLY', 'YEARLY'][rng(4)]!;
    const parts = [`FREQ=${freq}`, `INTERVAL=${[1, 1, 2, 3, 4, 6, 5][rng(7)]}`, `COUNT=${1 + rng(3000)}`];
    if (rng(2)) parts.push(`BYDAY=${[...new Set(Array.from({ length: 1 + rng(3) }, () => wds[rng(7)]))].join(',')}`);
    if (freq === 'MONTHLY' && rng(3) === 0) parts.push(`BYMONTHDAY=${[1, 13, 28, 31, -1][rng(5)]}`);
    if (freq === 'MONTHLY' && rng(3) === 0 && parts.some((p) => p.startsWith('BYDAY'))) parts.push(`BYSETPOS=${[1, 2, -1][rng(3)]}`);
    if (freq === 'YEARLY' && rng(2)) parts.push(`BYMONTH=${1 + rng(12)},${1 + rng(12)}`);
    if (freq === 'DAILY' && rng(4) === 0) parts.push(`BYMONTH=${1 + rng(12)}`);
    if (freq === 'WEEKLY' && rng(2)) parts.push(`WKST=${wds[rng(7)]}`);
    return parts.join(';');
  };

  it('gives the days of a walk from the start, for 400 seeded rules', () => {
    for (let i = 0; i < 400; i++) {
      const rule = randomRule();
      const start = `${1995 + rng(20)}${String(1 + rng(12)).padStart(2, '0')}${String(1 + rng(28)).padStart(2, '0')}T090000`;
      const [event] = calendar([`DTSTART:${start}`, `RRULE:${rule}`]).events;
      const shown = dayOf('2015-01-01') + rng(4000);
      const walked = [...expandRule(event!, shown + 1)].filter((d) => d >= shown - 1);
      const skipped = [...expandRule(event!, shown + 1, shown - 1)].filter((d) => d >= shown - 1);
      expect(skipped.map(iso), `${start} ${rule} on ${iso(shown)}`).toEqual(walked.map(iso));
    }
  });

  // Work counted in periods looked at, not timed: a day of a feed of old
  // series looks at a few periods of each.
  it.each([
    ['daily since 1990', 'DTSTART:19900101T090000', 'FREQ=DAILY;COUNT=20000', true],
    ['weekdays since 1990', 'DTSTART:19900101T090000', 'FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR;COUNT=20000', true],
    ['weekly since 1990', 'DTSTART:19900101T090000', 'FREQ=WEEKLY;BYDAY=MO,TH;COUNT=5000', true],
    ['daily from year 1', 'DTSTART:00010101T090000', 'FREQ=DAILY;COUNT=1000000', true],
    ['monthly since 1900', 'DTSTART:19000101T090000', 'FREQ=MONTHLY;BYDAY=TH;BYSETPOS=3;COUNT=5000', true],
    ['daily since 1990, its count long used up', 'DTSTART:19900101T090000', 'FREQ=DAILY;COUNT=200', false],
  ])('%s', (_, start, rule, shows) => {
    const events = Array.from({ length: 50 }, (_, i) => [`UID:s${i}`, 'SUMMARY:Series', start, `RRULE:${rule}`]);
    const cal = calendar(...events);
    const budget: ExpansionBudget = { periods: 1_000_000 };
    const last = dayOf('2026-12-18');
    const found = cal.events.filter((e) => [...expandRule(e, last, last - 2, budget)].some((d) => d === last - 1));
    expect(found.length).toBe(shows ? 50 : 0);
    expect(1_000_000 - budget.periods).toBeLessThanOrEqual(50 * 8);
  });

  it('stops a feed at its share of periods, keeping what it found', () => {
    // Every fifth month is walked from the start: 200 such series since 1500 pass the feed's share.
    const walked = Array.from({ length: 200 }, (_, i) => [`UID:w${i}`, 'SUMMARY:Walked', 'DTSTART:15000117T090000', 'RRULE:FREQ=MONTHLY;INTERVAL=5;COUNT=99999']);
    const cal = calendar(['UID:first', 'SUMMARY:First', 'DTSTART:20261217T090000', 'RRULE:FREQ=DAILY;COUNT=3'], ...walked);
    expect(eventsOnDay([cal], '2026-12-17').map((m) => m.title)).toEqual(['First']);
    const budget: ExpansionBudget = { periods: maxPeriodsPerFeed };
    const last = dayOf('2026-12-18');
    for (const e of cal.events) [...expandRule(e, last, last - 2, budget)];
    expect(budget.periods).toBeLessThan(0);
    // Once the share is spent, nothing more is looked at.
    expect([...expandRule(cal.events[0]!, last, last - 2, budget)]).toEqual([]);
  });
});

import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import {
  parseCalendar,
  parseIcalDateTime,
  parseIcalDuration,
  parseIcalLines,
  parseRrule,
  unescapeIcalText,
} from './ical';
import type { CalendarTime } from './zones';

const floating = (y: number, m: number, d: number, h = 9): CalendarTime => ({
  wall: { y, m, d, h, mi: 0, s: 0 },
  tz: null,
  dateOnly: false,
});

const sample = [
  'BEGIN:VCALENDAR',
  'X-WR-CALNAME:Team\\, work',
  'BEGIN:VEVENT',
  'UID: one@example ',
  'SUMMARY:Planning\\nweekly \\; all hands',
  'LOCATION:Room 4',
  'DTSTART;TZID="(UTC-05:00) Eastern Time (US & Canada)":20240105T093000',
  'DTEND;TZID="(UTC-05:00) Eastern Time (US & Canada)":20240105T103000',
  'RRULE:FREQ=WEEKLY;BYDAY=FR',
  'EXDATE:20240112T143000Z,20240119T143000Z',
  'BEGIN:VALARM',
  'DURATION:PT15M',
  'X-WR-CALNAME:not the calendar',
  'END:VALARM',
  'END:VEVENT',
  'END:VCALENDAR',
  '',
];

describe('parseIcalLines', () => {
  it('reads Windows, Unix and old Mac line ends, a byte-order mark and tab folds alike', () => {
    const clean = parseIcalLines(sample.join('\r\n'));
    const folded = sample.map((l) => (l.length > 20 ? `${l.slice(0, 10)}\r\n\t${l.slice(10)}` : l));
    expect(parseIcalLines('\uFEFF' + folded.join('\r\n'))).toEqual(clean);
    expect(parseIcalLines(sample.join('\n'))).toEqual(clean);
    expect(parseIcalLines(sample.join('\r'))).toEqual(clean);
    expect(parseIcalLines(sample.map((l) => l.replace(/(.{7})/, '$1\n ')).join('\n'))).toEqual(clean);
    expect(clean).toHaveLength(16);
  });

  it('splits at the first colon outside quotes and reads parameters', () => {
    const [line] = parseIcalLines('dtStart;tzid="(UTC-05:00) Eastern";value=DATE-TIME;X;=y;tzid=Later:20240105T093000');
    expect(line).toEqual({
      name: 'DTSTART',
      params: { TZID: 'Later', VALUE: 'DATE-TIME' },
      value: '20240105T093000',
    });
    expect(parseIcalLines('NOCOLON\n   \nA;P="q:r":v:w')).toEqual([{ name: 'A', params: { P: 'q:r' }, value: 'v:w' }]);
  });
});

describe('values', () => {
  it.each([
    ['a\\nb\\Nc', 'a\nb\nc'],
    ['x\\,y\\;z\\\\n', 'x,y;z\\n'],
    ['keep \\t', 'keep \\t'],
    ['  padded  ', 'padded'],
  ])('unescapeIcalText(%j)', (text, want) => {
    expect(unescapeIcalText(text)).toBe(want);
  });

  it.each([
    ['PT1H30M', 5_400_000],
    ['-PT15M', -900_000],
    ['+P1W', 604_800_000],
    ['P1DT12H', 129_600_000],
    ['P1W2D', 777_600_000],
    ['PT10S', 10_000],
    [' P ', 0],
    ['PT', 0],
    ['1H', null],
    ['pt1h', null],
    ['PT1M1H', null],
    ['P1.5D', null],
  ])('parseIcalDuration(%j) = %j', (text, ms) => {
    expect(parseIcalDuration(text)).toBe(ms);
  });

  it.each([
    ['20240105', {}, { wall: { y: 2024, m: 1, d: 5, h: 0, mi: 0, s: 0 }, tz: null, dateOnly: true }],
    ['20240105', { TZID: 'Europe/Berlin' }, { wall: { y: 2024, m: 1, d: 5, h: 0, mi: 0, s: 0 }, tz: null, dateOnly: true }],
    ['20240105T0930', {}, { wall: { y: 2024, m: 1, d: 5, h: 9, mi: 30, s: 0 }, tz: null, dateOnly: false }],
    [' 20240105T093000Z', { TZID: 'Europe/Berlin' }, { wall: { y: 2024, m: 1, d: 5, h: 9, mi: 30, s: 0 }, tz: 'UTC', dateOnly: false }],
    ['20240105T093000', { TZID: 'Europe/Berlin' }, { wall: { y: 2024, m: 1, d: 5, h: 9, mi: 30, s: 0 }, tz: 'Europe/Berlin', dateOnly: false }],
    ['20241399T250000', {}, { wall: { y: 2024, m: 13, d: 99, h: 25, mi: 0, s: 0 }, tz: null, dateOnly: false }],
    ['2024-01-05', {}, null],
    ['20240105T093000Z/20240105T103000Z', {}, null],
    ['20240105T9', {}, null],
  ])('parseIcalDateTime(%j, %j)', (text, params, want) => {
    expect(parseIcalDateTime(text, params)).toEqual(want);
  });
});

describe('parseRrule', () => {
  const start = floating(2024, 1, 1);

  it('reads the parts, in any case, with defaults', () => {
    expect(parseRrule('freq=weekly;byday=mo,we', start)).toEqual(parseRrule('FREQ=WEEKLY;BYDAY=MO,WE', start));
    expect(parseRrule('FREQ=MONTHLY;BYDAY=-1FR, 2MO,+3TU,MO1,FRI;BYMONTHDAY=1,0,x,-1;INTERVAL=0;WKST=SU', start)).toEqual({
      freq: 'MONTHLY',
      interval: 1,
      count: null,
      until: null,
      byDay: [{ n: -1, wd: 5 }, { n: 2, wd: 1 }, { n: 3, wd: 2 }],
      byMonthDay: [1, -1],
      byMonth: [],
      bySetPos: [],
      weekStart: 0,
    });
    const r = parseRrule('FREQ=YEARLY;INTERVAL=3;COUNT=x;BYMONTH=13,2;BYSETPOS=-1;WKST=XX;FREQ=DAILY;BYWEEKNO=3', start);
    expect(r).toMatchObject({ freq: 'DAILY', interval: 3, count: 0, byMonth: [13, 2], bySetPos: [-1], weekStart: 1 });
    expect(parseRrule('FREQ=DAILY;COUNT=-4;INTERVAL=-2', start)).toMatchObject({ count: 0, interval: 1 });
  });

  it.each(['FREQ=HOURLY;COUNT=5', 'FREQ=MINUTELY', 'COUNT=5', ''])('gives no rule for %j', (text) => {
    expect(parseRrule(text, start)).toBeNull();
  });

  it('reads UNTIL as an instant, a date through the end of its local day', () => {
    expect(parseRrule('FREQ=DAILY;UNTIL=20240110', start)!.until).toBe(new Date(2024, 0, 11).getTime() - 1);
    expect(parseRrule('FREQ=DAILY;UNTIL=20240110T120000Z', start)!.until).toBe(Date.UTC(2024, 0, 10, 12));
    const zoned = { ...start, tz: 'America/New_York' };
    expect(parseRrule('FREQ=DAILY;UNTIL=20240110T120000', zoned)!.until).toBe(Date.UTC(2024, 0, 10, 17));
    expect(parseRrule('FREQ=DAILY;UNTIL=20240110T120000', start)!.until).toBe(new Date(2024, 0, 10, 12).getTime());
    expect(parseRrule('FREQ=DAILY;UNTIL=soon', start)!.until).toBeNull();
  });
});

describe('parseCalendar', () => {
  it('reads the events that matter and skips nested components', () => {
    const cal = parseCalendar(sample.join('\r\n'));
    expect(cal.name).toBe('Team, work');
    expect(cal.events).toHaveLength(1);
    const [event] = cal.events;
    expect(event).toMatchObject({
      uid: 'one@example',
      title: 'Planning\nweekly ; all hands',
      location: 'Room 4',
      durationMs: 3_600_000,
      recurrenceId: null,
      cancelled: false,
    });
    expect(event!.start.tz).toBe('(UTC-05:00) Eastern Time (US & Canada)');
    expect(event!.rule).toMatchObject({ freq: 'WEEKLY', byDay: [{ n: 0, wd: 5 }] });
    expect([...event!.exdates]).toEqual([Date.UTC(2024, 0, 12, 14, 30), Date.UTC(2024, 0, 19, 14, 30)]);
  });

  const one = (...props: string[]) =>
    parseCalendar(['BEGIN:VCALENDAR', 'BEGIN:VEVENT', ...props, 'END:VEVENT', 'END:VCALENDAR'].join('\n')).events;

  it.each([
    ['DURATION wins over DTEND', ['DTSTART:20240105T090000Z', 'DTEND:20240105T100000Z', 'DURATION:PT30M'], 1_800_000],
    ['a date start lasts a day', ['DTSTART;VALUE=DATE:20240105'], 86_400_000],
    ['a timed start lasts nothing', ['DTSTART:20240105T090000Z'], 0],
    ['an end before the start', ['DTSTART:20240105T090000Z', 'DTEND:20240105T080000Z'], 0],
    ['a negative duration', ['DTSTART:20240105T090000Z', 'DURATION:-PT1H'], 0],
    ['an unreadable DTEND', ['DTSTART:20240105T090000Z', 'DTEND:tomorrow'], 0],
  ])('length: %s', (_, props, ms) => {
    expect(one(...props)[0]!.durationMs).toBe(ms);
  });

  it('drops events without a start and names events without a uid', () => {
    expect(one('SUMMARY:No start', 'DTSTART:never')).toEqual([]);
    expect(one('SUMMARY:Stand-up', 'DTSTART:20240105T090000Z', 'UID:  ')[0]!.uid).toBe(`${Date.UTC(2024, 0, 5, 9)}-Stand-up`);
  });

  it('keeps the last value of a property, and adds up extra and excluded dates', () => {
    const [event] = one(
      'DTSTART:20240105T090000Z',
      'SUMMARY:First',
      'SUMMARY:Second',
      'STATUS:cancelled ',
      'RRULE:FREQ=HOURLY;COUNT=5',
      'RDATE;TZID=Europe/Berlin:20240110T100000,bad,20240111T100000',
      'RDATE;VALUE=DATE:20240112',
      'EXDATE;VALUE=DATE:20240113',
      'EXDATE:20240114T090000Z',
      'RECURRENCE-ID;TZID=Europe/Berlin:20240106T100000',
    );
    expect(event!.title).toBe('Second');
    expect(event!.cancelled).toBe(true);
    expect(event!.rule).toBeNull();
    expect(event!.rdates.map((t) => [t.wall.d, t.tz, t.dateOnly])).toEqual([
      [10, 'Europe/Berlin', false],
      [11, 'Europe/Berlin', false],
      [12, null, true],
    ]);
    expect([...event!.exdates]).toEqual([new Date(2024, 0, 13).getTime(), Date.UTC(2024, 0, 14, 9)]);
    expect(event!.recurrenceId).toBe(Date.UTC(2024, 0, 6, 9));
  });

  it('drops an unfinished event and reads the name only outside events', () => {
    const cal = parseCalendar(
      [
        'BEGIN:VCALENDAR',
        'BEGIN:VEVENT',
        'DTSTART:20240105T090000Z',
        'X-WR-CALNAME:inside',
        'BEGIN:VEVENT',
        'DTSTART:20240106T090000Z',
        'SUMMARY:Kept',
        'end:vevent',
        'X-WR-CALNAME:Outside',
        'BEGIN:VEVENT',
        'DTSTART:20240107T090000Z',
      ].join('\n'),
    );
    expect(cal.name).toBe('Outside');
    expect(cal.events.map((e) => e.title)).toEqual(['Kept']);
  });

  it('never throws on any text', () => {
    const pieces = fc.constantFrom(
      'BEGIN:VEVENT', 'END:VEVENT', 'BEGIN:VALARM', 'END:VALARM', 'DTSTART:20240105T0900', 'DTSTART;TZID=Mars:2024',
      'RRULE:FREQ=DAILY;COUNT=', 'RRULE:FREQ=YEARLY;UNTIL=2', 'EXDATE:,,', 'DURATION:P', ';:', '"', ':', '\r', '\n ', '\\',
    );
    fc.assert(
      fc.property(fc.array(fc.oneof(pieces, fc.string()), { maxLength: 30 }), (parts) => {
        const cal = parseCalendar(parts.join('\n'));
        expect(Array.isArray(cal.events)).toBe(true);
      }),
    );
  });
});

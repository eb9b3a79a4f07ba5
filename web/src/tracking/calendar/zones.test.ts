import { describe, expect, it } from 'vitest';
import {
  icalTimeToMs,
  labelOffsetMs,
  resolveTimeZone,
  wallTimeToMs,
  windowsZones,
  zoneLabelPatterns,
  zoneOffsetAt,
  type WallTime,
} from './zones';

// These run under several TZ settings (see the test command); expectations on
// floating times are computed in the local zone of the run.

const wall = (y: number, m: number, d: number, h = 0, mi = 0, s = 0): WallTime => ({ y, m, d, h, mi, s });
const local = (w: WallTime) => new Date(w.y, w.m - 1, w.d, w.h, w.mi, w.s).getTime();

describe('resolveTimeZone', () => {
  it.each([
    ['(UTC-05:00) Eastern Time (US & Canada)', 'America/New_York'],
    ['(UTC+01:00) Brussels, Copenhagen, Madrid, Paris', 'Europe/Paris'],
    ['(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna', 'Europe/Berlin'],
    ['  (UTC+05:30) chennai, kolkata, mumbai, new delhi', 'Asia/Calcutta'],
    ['W. Europe Standard Time', 'Europe/Berlin'],
    ['Coordinated Universal Time', 'UTC'],
    ['Dateline Standard Time', 'Etc/GMT+12'],
    ['Europe/Berlin', 'Europe/Berlin'],
    ['/citadel.org/20070129_1/Europe/Berlin', 'Europe/Berlin'],
    ['Asia/Calcutta', 'Asia/Calcutta'],
    ['Europe/Kiev', 'Europe/Kiev'],
    ['(UTC-06:00) Central America', null],
    ['w. europe standard time', null],
    [' W. Europe Standard Time', null],
    ['Mars/Olympus', null],
    ['', null],
  ])('%j → %j', (text, zone) => {
    expect(resolveTimeZone(text)).toBe(zone);
  });

  // The legacy names of the tables must be known to the platform, or their feeds would float.
  it('knows every zone the tables name', () => {
    const zones = new Set([...Object.values(windowsZones), ...zoneLabelPatterns.map(([, zone]) => zone)]);
    expect(zones.size).toBeGreaterThan(50);
    for (const zone of zones) expect(resolveTimeZone(zone), zone).toBe(zone);
  });
});

describe('labelOffsetMs', () => {
  it.each([
    ['(UTC-06:00) Central America', -21_600_000],
    ['(UTC+05:45) Kathmandu', 20_700_000],
    ['(UTC+1:00) Somewhere', 3_600_000],
    ['(UTC) Coordinated Universal Time', 0],
    [' (UTC)', 0],
    ['(UTC+01) Berlin', null],
    ['UTC+01:00', null],
    ['Eastern Standard Time', null],
  ])('%j → %j', (text, ms) => {
    expect(labelOffsetMs(text)).toBe(ms);
  });
});

describe('zoneOffsetAt', () => {
  it.each([
    [Date.UTC(2024, 0, 15, 12), 'America/New_York', -5 * 3_600_000],
    [Date.UTC(2024, 6, 15, 12), 'America/New_York', -4 * 3_600_000],
    [Date.UTC(2024, 6, 15, 12), 'Europe/Berlin', 2 * 3_600_000],
    [Date.UTC(2024, 6, 15, 12), 'Asia/Katmandu', 5.75 * 3_600_000],
    [Date.UTC(2024, 6, 15, 12), 'Etc/GMT+12', -12 * 3_600_000],
    // midnight, where some engines write the hour as 24
    [Date.UTC(2024, 6, 15, 0), 'UTC', 0],
    [Date.UTC(2024, 6, 14, 22), 'Europe/Berlin', 2 * 3_600_000],
  ])('at %d in %s', (instant, zone, offset) => {
    expect(zoneOffsetAt(instant, zone)).toBe(offset);
  });

  it('cuts instants down to whole seconds, before 1970 too', () => {
    for (const instant of [-1500, -1, 1, 999, 1_700_000_000_500, -2_000_000_000_750]) {
      expect(zoneOffsetAt(instant, 'UTC'), String(instant)).toBe(0);
      expect(zoneOffsetAt(instant, 'Asia/Tokyo'), String(instant)).toBe(9 * 3_600_000);
    }
  });
});

describe('wallTimeToMs', () => {
  it.each([
    // spring-forward gaps: west of UTC moves forward by the gap, east moves back
    ['America/New_York', wall(2024, 3, 10, 2, 30), Date.UTC(2024, 2, 10, 7, 30)],
    ['Europe/Berlin', wall(2024, 3, 31, 2, 30), Date.UTC(2024, 2, 31, 0, 30)],
    ['America/Los_Angeles', wall(2024, 3, 10, 2, 30), Date.UTC(2024, 2, 10, 10, 30)],
    // fall-back overlaps: daylight reading west of UTC, standard reading east
    ['America/New_York', wall(2024, 11, 3, 1, 30), Date.UTC(2024, 10, 3, 5, 30)],
    ['Europe/Berlin', wall(2024, 10, 27, 2, 30), Date.UTC(2024, 9, 27, 1, 30)],
    ['America/Los_Angeles', wall(2024, 11, 3, 1, 30), Date.UTC(2024, 10, 3, 8, 30)],
    // ordinary times on either side
    ['America/New_York', wall(2024, 3, 10, 1, 59, 59), Date.UTC(2024, 2, 10, 6, 59, 59)],
    ['America/New_York', wall(2024, 3, 10, 3, 0), Date.UTC(2024, 2, 10, 7, 0)],
    ['Europe/Berlin', wall(2024, 10, 27, 3, 0), Date.UTC(2024, 9, 27, 2, 0)],
    ['Eastern Standard Time', wall(2024, 7, 1, 9, 0), Date.UTC(2024, 6, 1, 13, 0)],
    ['(UTC-05:00) Eastern Time (US & Canada)', wall(2024, 7, 1, 9, 0), Date.UTC(2024, 6, 1, 13, 0)],
    ['Europe/London', wall(1960, 1, 5, 9, 0), Date.UTC(1960, 0, 5, 9, 0)],
    // "UTC", fixed offsets from labels
    ['UTC', wall(2024, 1, 5, 9, 30), Date.UTC(2024, 0, 5, 9, 30)],
    ['(UTC-06:00) Central America', wall(2024, 1, 5, 9, 30), Date.UTC(2024, 0, 5, 15, 30)],
    ['(UTC) Coordinated Universal Time', wall(2024, 1, 5, 9, 30), Date.UTC(2024, 0, 5, 9, 30)],
  ])('%s %j', (zone, w, want) => {
    expect(wallTimeToMs(w, zone)).toBe(want);
  });

  it.each([null, 'Mars/Olympus', 'w. europe standard time'])('reads %j as floating local time', (zone) => {
    const w = wall(2024, 7, 1, 9, 15, 5);
    expect(wallTimeToMs(w, zone)).toBe(local(w));
  });

  it('lets fields roll over, as they are taken unchecked', () => {
    expect(wallTimeToMs(wall(2024, 12, 31, 24, 0), 'UTC')).toBe(Date.UTC(2025, 0, 1));
    expect(wallTimeToMs(wall(50, 1, 1), 'UTC')).toBe(Date.UTC(2050, 0, 1) - 5 * 146_097 * 86_400_000);
  });
});

describe('icalTimeToMs', () => {
  it('gives local midnight for a date, whatever zone is named', () => {
    const date = { wall: wall(2024, 3, 31, 15, 0), tz: 'Asia/Tokyo', dateOnly: true };
    expect(icalTimeToMs(date)).toBe(new Date(2024, 2, 31).getTime());
  });

  it('converts a date-time in its zone', () => {
    expect(icalTimeToMs({ wall: wall(2024, 1, 5, 9, 30), tz: 'UTC', dateOnly: false })).toBe(Date.UTC(2024, 0, 5, 9, 30));
  });
});

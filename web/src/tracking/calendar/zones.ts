// Time zones of calendar feeds. Feeds name a zone by its IANA name (sometimes
// behind a vendor's path), by a Windows zone name, or by a Windows display label
// such as "(UTC+01:00) Amsterdam, Berlin, …". Offsets come only from the
// platform's own zone database, through Intl.DateTimeFormat; the zone
// definitions a feed carries are never read.

/** A clock reading without a zone, as written in the feed (no range check). */
export interface WallTime {
  y: number;
  m: number;
  d: number;
  h: number;
  mi: number;
  s: number;
}

/** One DATE or DATE-TIME value of a feed. */
export interface CalendarTime {
  wall: WallTime;
  /** "UTC", a zone name or label, or null for floating (the computer's local) time; null for a date. */
  tz: string | null;
  dateOnly: boolean;
}

/** Windows zone names and the IANA zone each stands for; looked up exactly as written. */
export const windowsZones: Readonly<Record<string, string>> = {
  'Dateline Standard Time': 'Etc/GMT+12',
  'Hawaiian Standard Time': 'Pacific/Honolulu',
  'Alaskan Standard Time': 'America/Anchorage',
  'Pacific Standard Time': 'America/Los_Angeles',
  'US Mountain Standard Time': 'America/Phoenix',
  'Mountain Standard Time': 'America/Denver',
  'Central Standard Time': 'America/Chicago',
  'Canada Central Standard Time': 'America/Regina',
  'Central America Standard Time': 'America/Guatemala',
  'Central Standard Time (Mexico)': 'America/Mexico_City',
  'Eastern Standard Time': 'America/New_York',
  'US Eastern Standard Time': 'America/Indianapolis',
  'SA Pacific Standard Time': 'America/Bogota',
  'Atlantic Standard Time': 'America/Halifax',
  'Newfoundland Standard Time': 'America/St_Johns',
  'E. South America Standard Time': 'America/Sao_Paulo',
  'Argentina Standard Time': 'America/Buenos_Aires',
  'Pacific SA Standard Time': 'America/Santiago',
  UTC: 'UTC',
  'Coordinated Universal Time': 'UTC',
  'GMT Standard Time': 'Europe/London',
  'Greenwich Standard Time': 'Atlantic/Reykjavik',
  'W. Europe Standard Time': 'Europe/Berlin',
  'Romance Standard Time': 'Europe/Paris',
  'Central Europe Standard Time': 'Europe/Budapest',
  'Central European Standard Time': 'Europe/Warsaw',
  'W. Central Africa Standard Time': 'Africa/Lagos',
  'GTB Standard Time': 'Europe/Bucharest',
  'FLE Standard Time': 'Europe/Kiev',
  'E. Europe Standard Time': 'Europe/Chisinau',
  'Israel Standard Time': 'Asia/Jerusalem',
  'South Africa Standard Time': 'Africa/Johannesburg',
  'Egypt Standard Time': 'Africa/Cairo',
  'Turkey Standard Time': 'Europe/Istanbul',
  'Russian Standard Time': 'Europe/Moscow',
  'Arabian Standard Time': 'Asia/Dubai',
  'Arab Standard Time': 'Asia/Riyadh',
  'Iran Standard Time': 'Asia/Tehran',
  'Pakistan Standard Time': 'Asia/Karachi',
  'India Standard Time': 'Asia/Calcutta',
  'Nepal Standard Time': 'Asia/Katmandu',
  'Bangladesh Standard Time': 'Asia/Dhaka',
  'SE Asia Standard Time': 'Asia/Bangkok',
  'China Standard Time': 'Asia/Shanghai',
  'Singapore Standard Time': 'Asia/Singapore',
  'W. Australia Standard Time': 'Australia/Perth',
  'Taipei Standard Time': 'Asia/Taipei',
  'Tokyo Standard Time': 'Asia/Tokyo',
  'Korea Standard Time': 'Asia/Seoul',
  'Cen. Australia Standard Time': 'Australia/Adelaide',
  'AUS Central Standard Time': 'Australia/Darwin',
  'E. Australia Standard Time': 'Australia/Brisbane',
  'AUS Eastern Standard Time': 'Australia/Sydney',
  'Tasmania Standard Time': 'Australia/Hobart',
  'New Zealand Standard Time': 'Pacific/Auckland',
};

/**
 * Words of Windows display labels and the zone they stand for, tried in order;
 * a row matches when the label holds any of its words, ignoring case.
 */
export const zoneLabelPatterns: readonly (readonly [words: readonly string[], zone: string])[] = [
  [['Pacific Time'], 'America/Los_Angeles'],
  [['Mountain Time'], 'America/Denver'],
  [['Arizona'], 'America/Phoenix'],
  [['Central Time'], 'America/Chicago'],
  [['Saskatchewan'], 'America/Regina'],
  [['Eastern Time'], 'America/New_York'],
  [['Indiana'], 'America/Indianapolis'],
  [['Atlantic Time'], 'America/Halifax'],
  [['Newfoundland'], 'America/St_Johns'],
  [['Alaska'], 'America/Anchorage'],
  [['Hawaii'], 'Pacific/Honolulu'],
  [['Guadalajara', 'Mexico City', 'Monterrey'], 'America/Mexico_City'],
  [['Bogota', 'Lima', 'Quito'], 'America/Bogota'],
  [['Brasilia'], 'America/Sao_Paulo'],
  [['Buenos Aires'], 'America/Buenos_Aires'],
  [['Santiago'], 'America/Santiago'],
  [['Dublin', 'Edinburgh', 'Lisbon', 'London'], 'Europe/London'],
  [['Monrovia', 'Reykjavik'], 'Atlantic/Reykjavik'],
  [['Amsterdam', 'Berlin', 'Bern', 'Rome', 'Stockholm', 'Vienna'], 'Europe/Berlin'],
  [['Brussels', 'Copenhagen', 'Madrid', 'Paris'], 'Europe/Paris'],
  [['Belgrade', 'Bratislava', 'Budapest', 'Ljubljana', 'Prague'], 'Europe/Budapest'],
  [['Sarajevo', 'Skopje', 'Warsaw', 'Zagreb'], 'Europe/Warsaw'],
  [['West Central Africa'], 'Africa/Lagos'],
  [['Athens', 'Bucharest'], 'Europe/Bucharest'],
  [['Helsinki', 'Kyiv', 'Kiev', 'Riga', 'Sofia', 'Tallinn', 'Vilnius'], 'Europe/Kiev'],
  [['Jerusalem'], 'Asia/Jerusalem'],
  [['Cairo'], 'Africa/Cairo'],
  [['Harare', 'Pretoria'], 'Africa/Johannesburg'],
  [['Istanbul'], 'Europe/Istanbul'],
  [['Moscow', 'St. Petersburg'], 'Europe/Moscow'],
  [['Nairobi'], 'Africa/Nairobi'],
  [['Abu Dhabi', 'Muscat'], 'Asia/Dubai'],
  [['Tehran'], 'Asia/Tehran'],
  [['Karachi', 'Islamabad'], 'Asia/Karachi'],
  [['Chennai', 'Kolkata', 'Mumbai', 'New Delhi'], 'Asia/Calcutta'],
  [['Kathmandu'], 'Asia/Katmandu'],
  [['Dhaka'], 'Asia/Dhaka'],
  [['Bangkok', 'Hanoi', 'Jakarta'], 'Asia/Bangkok'],
  [['Beijing', 'Chongqing', 'Hong Kong', 'Urumqi'], 'Asia/Shanghai'],
  [['Kuala Lumpur', 'Singapore'], 'Asia/Singapore'],
  [['Perth'], 'Australia/Perth'],
  [['Taipei'], 'Asia/Taipei'],
  [['Osaka', 'Sapporo', 'Tokyo'], 'Asia/Tokyo'],
  [['Seoul'], 'Asia/Seoul'],
  [['Adelaide'], 'Australia/Adelaide'],
  [['Darwin'], 'Australia/Darwin'],
  [['Brisbane'], 'Australia/Brisbane'],
  [['Canberra', 'Melbourne', 'Sydney'], 'Australia/Sydney'],
  [['Hobart'], 'Australia/Hobart'],
  [['Auckland', 'Wellington'], 'Pacific/Auckland'],
];

const lowerLabelPatterns = zoneLabelPatterns.map(([words, zone]) => [words.map((w) => w.toLowerCase()), zone] as const);

// 400 Gregorian years are exactly 146097 days; shifting by them keeps Date.UTC
// and the Date constructor from reading years 0-99 as 1900-1999.
const shiftYears = 400;
const shiftMs = 146_097 * 86_400_000;

/** The wall time read as UTC, in milliseconds; fields out of range roll over. */
export function utcWallMs(w: WallTime): number {
  return Date.UTC(w.y + shiftYears, w.m - 1, w.d, w.h, w.mi, w.s) - shiftMs;
}

/** The wall time read in the computer's own time zone. */
export function localWallMs(w: WallTime): number {
  const date = new Date(w.y, w.m - 1, w.d, w.h, w.mi, w.s);
  if (w.y >= 0 && w.y < 100) date.setFullYear(date.getFullYear() - 1900);
  return date.getTime();
}

/** The computer's local midnight of a date. */
export function localMidnightMs(y: number, m: number, d: number): number {
  return localWallMs({ y, m, d, h: 0, mi: 0, s: 0 });
}

function makeFormatter(timeZone: string): Intl.DateTimeFormat {
  return new Intl.DateTimeFormat('en-US', {
    timeZone,
    hourCycle: 'h23',
    year: 'numeric',
    month: 'numeric',
    day: 'numeric',
    hour: 'numeric',
    minute: 'numeric',
    second: 'numeric',
  });
}

// Building a formatter is costly and expansion converts many wall times.
const formatters = new Map<string, Intl.DateTimeFormat>();

function formatterFor(zone: string): Intl.DateTimeFormat {
  let f = formatters.get(zone);
  if (f === undefined) {
    f = makeFormatter(zone);
    formatters.set(zone, f);
  }
  return f;
}

function isPlatformZone(name: string): boolean {
  try {
    makeFormatter(name);
    return true;
  } catch {
    return false;
  }
}

// "/vendor/version/Europe/Berlin" → "Europe/Berlin"
const pathPrefix = /^\/[^/]*\/[^/]*\//;

/** The IANA zone a feed's zone text stands for, or null when the platform knows none. */
export function resolveTimeZone(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed.startsWith('(UTC')) {
    const lower = trimmed.toLowerCase();
    for (const [words, zone] of lowerLabelPatterns) {
      if (words.some((w) => lower.includes(w))) return zone;
    }
  }
  const candidate = Object.hasOwn(windowsZones, text) ? windowsZones[text]! : text.replace(pathPrefix, '');
  return isPlatformZone(candidate) ? candidate : null;
}

const labelShape = /^\(UTC(?:([+-])(\d{1,2}):(\d{2}))?\)/;

/** The fixed offset of a label "(UTC±hh:mm) …" in milliseconds, 0 for "(UTC)", else null. */
export function labelOffsetMs(text: string): number | null {
  const m = labelShape.exec(text.trim());
  if (m === null) return null;
  if (m[1] === undefined) return 0;
  const sign = m[1] === '-' ? -1 : 1;
  return sign * (Number(m[2]) * 60 + Number(m[3])) * 60_000;
}

/** The zone's offset from UTC at the instant (local minus UTC), in milliseconds. */
export function zoneOffsetAt(instant: number, zone: string): number {
  const wall: WallTime = { y: 0, m: 1, d: 1, h: 0, mi: 0, s: 0 };
  for (const part of formatterFor(zone).formatToParts(new Date(instant))) {
    const value = Number(part.value);
    switch (part.type) {
      case 'year': wall.y = value; break;
      case 'month': wall.m = value; break;
      case 'day': wall.d = value; break;
      // Some engines write midnight as 24 even on a 0-23 clock.
      case 'hour': wall.h = value === 24 ? 0 : value; break;
      case 'minute': wall.mi = value; break;
      case 'second': wall.s = value; break;
    }
  }
  return utcWallMs(wall) - Math.floor(instant / 1000) * 1000;
}

/**
 * The instant of a wall time in a zone. Inside a spring-forward gap and at a
 * fall-back overlap, the two steps decide which reading wins.
 */
export function wallTimeToMs(wall: WallTime, zone: string | null): number {
  const guess = utcWallMs(wall);
  if (zone === 'UTC') return guess;
  const resolved = zone === null ? null : resolveTimeZone(zone);
  if (resolved === null) {
    const fixed = zone === null ? null : labelOffsetMs(zone);
    return fixed === null ? localWallMs(wall) : guess - fixed;
  }
  const first = guess - zoneOffsetAt(guess, resolved);
  const second = guess - zoneOffsetAt(first, resolved);
  return guess - zoneOffsetAt(second, resolved) === second ? second : first;
}

/** The instant of a feed's value: local midnight for a date, else its wall time in its zone. */
export function icalTimeToMs(time: CalendarTime): number {
  const { wall } = time;
  if (time.dateOnly) return localMidnightMs(wall.y, wall.m, wall.d);
  return wallTimeToMs(wall, time.tz);
}

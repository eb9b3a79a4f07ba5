// Themes and the sun model behind the Dusk sky. A theme only sets classes and attributes on
// the root element; the style sheet and the window backdrop take everything else from them.

import { signal } from '@preact/signals';

/** The stored value of the `theme` setting. Stored texts outside this list behave as "soft". */
export type ThemeValue = 'system' | 'soft' | 'softdark' | 'dark';
export type BackdropMode = 'moving' | 'still' | 'plain';

export const defaultTheme: ThemeValue = 'system';

/** True exactly while the root element has the class `dusk`. */
export const duskOn = signal(false);
/** How the Dusk theme shows the sky (setting `backdrop`). */
export const backdropMode = signal<BackdropMode>('moving');
/** Whether the sidebar is narrowed to its icons (setting `sideCollapsed`). */
export const sidebarCollapsed = signal(false);

// One system-scheme listener for the whole page: each call replaces the previous one.
let followStop: (() => void) | null = null;

function darkQuery(): MediaQueryList | null {
  return typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)') : null;
}

function setThemeMarks(root: Element, theme: string, systemDark: boolean): void {
  const dusk = theme === 'dark';
  const softDark = theme === 'softdark' || (theme === 'system' && systemDark);
  root.classList.toggle('soft', !dusk);
  root.classList.toggle('soft-dark', softDark);
  root.setAttribute('data-theme', dusk || softDark ? 'dark' : 'light');
  root.toggleAttribute('data-follow-system', theme === 'system');
  root.classList.toggle('dusk', dusk);
  duskOn.value = dusk;
}

/** Applies a theme to the root element; "system" keeps following the system's colour scheme. */
export function applyTheme(theme: string, root: Element = document.documentElement): void {
  const query = darkQuery();
  followStop?.();
  followStop = null;
  setThemeMarks(root, theme, query?.matches ?? false);
  if (theme === 'system' && query) {
    const onChange = () => setThemeMarks(root, theme, query.matches);
    query.addEventListener('change', onChange);
    followStop = () => query.removeEventListener('change', onChange);
  }
}

// ---------------------------------------------------------------------------
// Numbers and colours

export type Rgb = readonly [number, number, number];

export function clampNumber(x: number, lo = 0, hi = 1): number {
  return Math.min(hi, Math.max(lo, x));
}

/** Hermite step; edge0 may be above edge1, and the step then falls as x rises. */
export function smoothStep(edge0: number, edge1: number, x: number): number {
  const t = clampNumber((x - edge0) / (edge1 - edge0));
  return t * t * (3 - 2 * t);
}

export function mixColor(a: Rgb, b: Rgb, t: number): Rgb {
  return [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t];
}

export function rgbaText(c: Rgb, alpha = 1): string {
  return `rgba(${Math.round(c[0])},${Math.round(c[1])},${Math.round(c[2])},${alpha})`;
}

export function hexToRgb(hex: string): Rgb {
  const n = parseInt(hex.slice(1, 7), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

// ---------------------------------------------------------------------------
// The sun

export interface SunTimes {
  rise: number;
  set: number;
}

const rad = Math.PI / 180;

/** Sunrise and sunset as hours of the local day; solar noon is fixed at 12:30. */
export function sunTimes(date: Date, latitude = 40): SunTimes {
  const start = new Date(date.getFullYear() - 1, 11, 31);
  const midnight = new Date(date.getFullYear(), date.getMonth(), date.getDate());
  // Rounded, so a daylight-saving change inside the year does not cost a day.
  const n = Math.round((midnight.getTime() - start.getTime()) / 86_400_000);
  const decl = 23.44 * Math.sin((2 * Math.PI * (284 + n)) / 365);
  const c = clampNumber(-Math.tan(latitude * rad) * Math.tan(decl * rad), -1, 1);
  const half = Math.acos(c) / rad / 15;
  return { rise: 12.5 - half, set: 12.5 + half };
}

/** 0 at sunrise and sunset, 1 at solar noon, −1 in the middle of the night. */
export function sunHeight(hour: number, day: SunTimes): number {
  const len = day.set - day.rise;
  if (hour >= day.rise && hour <= day.set) return Math.sin((Math.PI * (hour - day.rise)) / len);
  const m = (((hour - day.set) % 24) + 24) % 24;
  return -Math.sin((Math.PI * m) / (24 - len));
}

export interface SkyColors {
  top: Rgb;
  horizon: Rgb;
  near: Rgb;
  far: Rgb;
}

const skyKeys: readonly (readonly [number, string, string, string, string])[] = [
  [-1, '#060914', '#121b33', '#0b1020', '#1d2845'],
  [-0.3, '#0b1432', '#243160', '#0c1122', '#24305a'],
  [-0.1, '#1b2452', '#7a5a7e', '#0b0e1a', '#3b3a5c'],
  [-0.02, '#2a3566', '#e58a6c', '#141424', '#7c5a6a'],
  [0.06, '#4a62a0', '#f4b37e', '#1f2a2c', '#a88a86'],
  [0.16, '#5d7fb8', '#f2c08e', '#2a2f2c', '#b39a8c'],
  [0.34, '#5f8fcc', '#e9d8c4', '#26382f', '#98a8b6'],
  [0.55, '#4f86cc', '#c9dcec', '#2a4232', '#9fb6c9'],
  [1, '#3f7fce', '#bcd6ee', '#2c4636', '#a4bccf'],
];
const skyRows = skyKeys.map(([h, ...c]) => ({ h, c: c.map(hexToRgb) }));

/** The four sky colours for a sun height, between the two nearest keyframes. */
export function skyColorsAt(a: number): SkyColors {
  let i = 0;
  while (i < skyRows.length - 2 && a > skyRows[i + 1]!.h) i++;
  const lo = skyRows[i]!;
  const hi = skyRows[i + 1]!;
  const f = clampNumber((a - lo.h) / (hi.h - lo.h));
  const [top, horizon, near, far] = lo.c.map((c, k) => mixColor(c, hi.c[k]!, f)) as [Rgb, Rgb, Rgb, Rgb];
  return { top, horizon, near, far };
}

/** Mist: thickest just after sunrise, thinner at sunset, 0.12 at night and at midday. */
export function mistAmount(hour: number, day: SunTimes): number {
  const a = sunHeight(hour, day);
  const morning = hour < (day.rise + day.set) / 2 ? 1 : 0.35;
  return 0.12 + 0.5 * smoothStep(-0.1, 0.1, a) * smoothStep(0.6, 0.15, a) * morning;
}

const southernZones =
  /^(Australia\/|Antarctica\/|Pacific\/(Auckland|Chatham|Fiji|Tongatapu)|America\/(Argentina|Santiago|Sao_Paulo|Montevideo|Asuncion|La_Paz|Lima)|Africa\/(Johannesburg|Maputo|Harare|Windhoek|Lusaka|Gaborone)|Indian\/(Mauritius|Reunion))/;

/** The latitude of the day's length, guessed from the time zone alone. */
export function latitudeGuess(zone?: string): number {
  let name = zone;
  if (name === undefined) {
    try {
      name = Intl.DateTimeFormat().resolvedOptions().timeZone;
    } catch {
      name = undefined;
    }
  }
  return typeof name === 'string' && southernZones.test(name) ? -34 : 40;
}

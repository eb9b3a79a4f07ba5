import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  applyTheme,
  clampNumber,
  duskOn,
  hexToRgb,
  latitudeGuess,
  mistAmount,
  mixColor,
  rgbaText,
  skyColorsAt,
  smoothStep,
  sunHeight,
  sunTimes,
} from './theme';

/** The root element's classes and attributes, enough for applyTheme. */
function fakeRoot() {
  const classes = new Set<string>();
  const attrs = new Map<string, string>();
  const root = {
    classList: { toggle: (c: string, on: boolean) => (on ? classes.add(c) : classes.delete(c), on) },
    setAttribute: (k: string, v: string) => attrs.set(k, v),
    toggleAttribute: (k: string, on: boolean) => (on ? attrs.set(k, '') : attrs.delete(k), on),
  };
  const marks = () => ({ classes: [...classes].sort(), theme: attrs.get('data-theme'), follow: attrs.has('data-follow-system') });
  return { root: root as unknown as Element, marks };
}

/** A system colour scheme that tests can flip. */
function fakeScheme(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    matches: dark,
    addEventListener: (_: string, f: () => void) => listeners.add(f),
    removeEventListener: (_: string, f: () => void) => listeners.delete(f),
  };
  vi.stubGlobal('matchMedia', () => query);
  const flip = (to: boolean) => {
    query.matches = to;
    for (const f of [...listeners]) f();
  };
  return { listeners, flip };
}

afterEach(() => {
  applyTheme('soft', fakeRoot().root); // drop any listener left behind
  vi.unstubAllGlobals();
});

describe('applyTheme', () => {
  it.each([
    ['system', true, ['soft', 'soft-dark'], 'dark', true],
    ['system', false, ['soft'], 'light', true],
    ['soft', true, ['soft'], 'light', false],
    ['light', true, ['soft'], 'light', false],
    ['whatever', false, ['soft'], 'light', false],
    ['softdark', false, ['soft', 'soft-dark'], 'dark', false],
    ['dark', false, ['dusk'], 'dark', false],
  ])('%s with the system dark=%s', (theme, dark, classes, dataTheme, follow) => {
    fakeScheme(dark);
    const { root, marks } = fakeRoot();
    applyTheme(theme, root);
    expect(marks()).toEqual({ classes, theme: dataTheme, follow });
    expect(duskOn.value).toBe(theme === 'dark');
  });

  it('follows the system while "system", and stops when another theme is chosen', () => {
    const scheme = fakeScheme(true);
    const { root, marks } = fakeRoot();
    applyTheme('system', root);
    scheme.flip(false);
    expect(marks()).toEqual({ classes: ['soft'], theme: 'light', follow: true });
    scheme.flip(true);
    expect(marks()).toEqual({ classes: ['soft', 'soft-dark'], theme: 'dark', follow: true });

    applyTheme('system', root);
    expect(scheme.listeners.size).toBe(1);
    applyTheme('dark', root);
    expect(scheme.listeners.size).toBe(0);
    expect(marks()).toEqual({ classes: ['dusk'], theme: 'dark', follow: false });
    expect(duskOn.value).toBe(true);
    scheme.flip(false);
    expect(marks()).toEqual({ classes: ['dusk'], theme: 'dark', follow: false });
  });

  it('works where media queries cannot be evaluated', () => {
    vi.stubGlobal('matchMedia', undefined);
    const { root, marks } = fakeRoot();
    applyTheme('system', root);
    expect(marks()).toEqual({ classes: ['soft'], theme: 'light', follow: true });
  });
});

describe('numbers and colours', () => {
  it('steps smoothly, also with the edges reversed', () => {
    expect([smoothStep(0, 1, -1), smoothStep(0, 1, 0.5), smoothStep(0, 1, 2)]).toEqual([0, 0.5, 1]);
    expect([smoothStep(0.6, 0.15, 0.7), smoothStep(0.6, 0.15, 0.1)]).toEqual([0, 1]);
    expect(smoothStep(0, 1, 0.25)).toBeCloseTo(0.15625, 10);
    expect([clampNumber(-2), clampNumber(3), clampNumber(5, 0, 10)]).toEqual([0, 1, 5]);
  });

  it('mixes, writes and reads colours', () => {
    expect(mixColor([0, 100, 255], [100, 200, 55], 0.25)).toEqual([25, 125, 205]);
    expect(rgbaText([12.5, 0.4, 254.6])).toBe('rgba(13,0,255,1)');
    expect(rgbaText([1, 2, 3], 0.375)).toBe('rgba(1,2,3,0.375)');
    expect(hexToRgb('#e58a6c')).toEqual([229, 138, 108]);
  });
});

describe('the sun', () => {
  it.each([
    [40, new Date(2025, 5, 21), 5.08, 19.92],
    [40, new Date(2025, 11, 21), 7.9, 17.1],
    [-34, new Date(2025, 5, 21), 7.63, 17.37],
    [-34, new Date(2025, 11, 21, 23, 59), 5.37, 19.63],
  ])('at latitude %s on %s the day runs from about %s to %s', (lat, date, rise, set) => {
    const day = sunTimes(date, lat);
    expect(day.rise).toBeCloseTo(rise, 1);
    expect(day.set).toBeCloseTo(set, 1);
    expect((day.rise + day.set) / 2).toBeCloseTo(12.5, 10);
  });

  it('counts the day of the year from 1 on 1 January, at latitude 40 by default', () => {
    // Declination follows 284 + n; at n = 81 (22 March) it is 0 and the day lasts 12 h.
    const equinox = sunTimes(new Date(2025, 2, 22, 18, 0));
    expect(equinox.set - equinox.rise).toBeCloseTo(12, 6);
    expect(sunTimes(new Date(2024, 2, 21, 6)).set - sunTimes(new Date(2024, 2, 21, 6)).rise).toBeCloseTo(12, 6);
  });

  it('stands at 0 at sunrise and sunset, 1 at 12:30 and −1 mid-night', () => {
    const day = { rise: 6, set: 19 };
    expect(sunHeight(6, day)).toBeCloseTo(0, 10);
    expect(sunHeight(19, day)).toBeCloseTo(0, 10);
    expect(sunHeight(12.5, day)).toBeCloseTo(1, 10);
    expect(sunHeight(0.5, day)).toBeCloseTo(-1, 10);
    expect(sunHeight(3, day)).toBeLessThan(0);
    expect(sunHeight(23, day)).toBeCloseTo(sunHeight(2, day), 10);
  });

  it('colours the sky from the keyframes, holding at both ends', () => {
    expect(skyColorsAt(-5)).toEqual(skyColorsAt(-1));
    expect(skyColorsAt(-1).top).toEqual(hexToRgb('#060914'));
    expect(skyColorsAt(3)).toEqual(skyColorsAt(1));
    expect(skyColorsAt(1).far).toEqual(hexToRgb('#a4bccf'));
    expect(skyColorsAt(-0.02).horizon).toEqual(hexToRgb('#e58a6c'));
    const mid = skyColorsAt(0.02); // halfway between −0.02 and 0.06
    expect(mid.horizon.map((c) => Math.round(c * 2) / 2)).toEqual([236.5, 158.5, 117]);
  });

  it('thickens the mist after sunrise, less at sunset, and keeps its floor at night and noon', () => {
    const day = { rise: 6, set: 19 };
    expect(mistAmount(1, day)).toBeCloseTo(0.12, 10);
    expect(mistAmount(12.5, day)).toBeCloseTo(0.12, 10);
    const morning = mistAmount(6.5, day);
    const evening = mistAmount(18.5, day);
    expect(morning).toBeGreaterThan(0.3);
    expect(evening - 0.12).toBeCloseTo((morning - 0.12) * 0.35, 10);
  });

  it.each([
    ['Australia/Sydney', -34], ['Antarctica/McMurdo', -34], ['Pacific/Auckland', -34], ['America/Argentina/Cordoba', -34],
    ['America/Sao_Paulo', -34], ['Africa/Johannesburg', -34], ['Indian/Reunion', -34],
    ['Europe/Oslo', 40], ['America/New_York', 40], ['Pacific/Honolulu', 40], ['Africa/Lagos', 40], ['Asia/Australia', 40], ['', 40],
  ])('guesses the latitude of %j as %s', (zone, lat) => {
    expect(latitudeGuess(zone)).toBe(lat);
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import { localDay } from '../lib/days';
import { systemClock } from './clock';

const savedTz = process.env.TZ;

afterEach(() => {
  vi.useRealTimers();
  process.env.TZ = savedTz;
});

describe('systemClock', () => {
  it.each(['Pacific/Kiritimati', 'Europe/London', 'America/New_York', 'Pacific/Pago_Pago'])(
    'gives the local day at 23:30 on the last day of a month in %s',
    (zone) => {
      process.env.TZ = zone;
      vi.useFakeTimers();
      vi.setSystemTime(new Date(2026, 0, 31, 23, 30));
      expect(systemClock.today()).toBe('2026-01-31');
      expect(systemClock.now()).toBe(new Date(2026, 0, 31, 23, 30).getTime());
    },
  );

  it('pads month and day but not the year', () => {
    const early = new Date(2026, 2, 5, 12);
    expect(localDay(early.getTime())).toBe('2026-03-05');
    const ancient = new Date(2000, 0, 1, 12);
    ancient.setFullYear(987);
    expect(localDay(ancient.getTime())).toBe('987-01-01');
  });
});

import { afterEach, describe, expect, it } from 'vitest';
import {
  formatDuration,
  formatDurationAs,
  formatElapsed,
  formatHoursMinutes,
  parseDuration,
  secondsToInvoiceHours,
  setTimeDisplay,
} from './durations';

describe('parseDuration', () => {
  it.each([
    '1:30', '1,5', '1.5', '1.5h', '1.5 h', '1.5 hours', '90m', '90 min', '90 minutes',
    '1h 30m', '1H30M', '1h30', '1 hour 30 minutes', '1hr 30min', '1:30:00', '  1:30  ',
  ])('%j is an hour and a half', (text) => {
    expect(parseDuration(text)).toBe(5400);
  });

  it.each([
    ['8', 28800],
    ['1.', 3600],
    ['.25', 900],
    ['2 hours', 7200],
    ['2 hours 15 minutes', 8100],
    ['1:5', 3900],
    ['0:00', 0],
    ['0', 0],
    ['24:00', 86400],
    ['24', 86400],
    ['1440m', 86400],
    ['0.0001', 0],
    ['0.0002', 1],
    ['1:02:03', 3723],
  ])('%j is %d seconds', (text, seconds) => {
    expect(parseDuration(text)).toBe(seconds);
  });

  it.each([
    '0:75', '1:30:75', '1:75:00', '1h 75m', '25:00', '24:01', '24.01', '1441m', '-1', '1.5 min',
    'abc', '1,5,5', '1:30pm', '100:00', '1h-30m', 'h', '1 1',
  ])('%j is not a duration', (text) => {
    expect(parseDuration(text)).toBeNaN();
  });

  it.each(['', '   ', '\t\n'])('empty text %j gives null', (text) => {
    expect(parseDuration(text)).toBeNull();
  });
});

describe('showing time', () => {
  afterEach(() => setTimeDisplay('hmm'));

  it.each([
    [5400, '1:30', '1.50'],
    [-10, '0:00', '0.00'],
    [0, '0:00', '0.00'],
    [59, '0:00', '0.02'],
    [5399, '1:29', '1.50'],
    [450, '0:07', '0.13'],
    [90000, '25:00', '25.00'],
    [360000, '100:00', '100.00'],
  ])('%d seconds show as %j and %j', (seconds, hmm, decimal) => {
    setTimeDisplay('hmm');
    expect(formatDuration(seconds)).toBe(hmm);
    setTimeDisplay('decimal');
    expect(formatDuration(seconds)).toBe(decimal);
    expect(formatHoursMinutes(seconds)).toBe(hmm);
  });

  it('formatDurationAs takes the display explicitly, defaulting to the installed one', () => {
    setTimeDisplay('decimal');
    expect(formatDurationAs(5400, 'hmm')).toBe('1:30');
    expect(formatDurationAs(5400)).toBe('1.50');
    expect(formatDurationAs(5400, 'unknown')).toBe('1:30');
  });

  it.each([
    [0, '0:00:00'],
    [999, '0:00:00'],
    [3_723_000, '1:02:03'],
    [36_000_000, '10:00:00'],
    [-5000, '0:00:00'],
    [90_061_500, '25:01:01'],
  ])('formatElapsed(%d) = %j', (ms, text) => {
    expect(formatElapsed(ms)).toBe(text);
  });

  it.each([
    [0, 0],
    [1, 0.01],
    [17, 0.01],
    [35, 0.01],
    [36, 0.01],
    [54, 0.02],
    [90, 0.03],
    [5400, 1.5],
    [3599, 1],
  ])('secondsToInvoiceHours(%d) = %d', (seconds, hours) => {
    expect(secondsToInvoiceHours(seconds)).toBe(hours);
  });
});

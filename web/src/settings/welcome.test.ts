import { describe, expect, it } from 'vitest';
import { HarvestAuthError, HarvestNetworkError } from './harvest/client';
import { ImportInterruptedError, ImportStoppedError } from './harvest/run';
import {
  afterRunFailure,
  notComingAcross,
  overallProgress,
  peekAmount,
  peekBarPercent,
  peekClock,
  progressRows,
  stepBefore,
  stepForAccounts,
  summaryDelay,
  weekBars,
  welcomeScreen,
  type StepProgress,
} from './welcome';

describe('welcome screens and moves', () => {
  it.each([
    [{ step: 'done', hasStats: true, hasCounts: true, otherPcFolder: '/f' }, 'summary'],
    [{ step: 'done', hasStats: false, hasCounts: false, otherPcFolder: null }, 'start'],
    [{ step: 'ack', hasStats: false, hasCounts: true, otherPcFolder: '/f' }, 'ack'],
    [{ step: 'ack', hasStats: false, hasCounts: false, otherPcFolder: null }, 'start'],
    [{ step: 'importing', hasStats: false, hasCounts: true, otherPcFolder: '/f' }, 'progress'],
    [{ step: 'pick', hasStats: false, hasCounts: false, otherPcFolder: '/f' }, 'connect'],
    [{ step: 'pick', hasStats: false, hasCounts: false, otherPcFolder: null }, 'start'],
  ] as const)('%o shows %s', (state, screen) => {
    expect(welcomeScreen(state)).toBe(screen);
  });

  it('leads from the account list and back', () => {
    expect([0, 1, 3].map(stepForAccounts)).toEqual(['none', 'counts', 'pick']);
    expect([1, 3].map(stepBefore)).toEqual(['start', 'pick']);
  });

  it.each([
    ['a stop keeps the acknowledgement', new ImportStoppedError(), true, 3, { step: 'ack', stopped: true }],
    ['an interruption with counts', new ImportInterruptedError(new HarvestNetworkError('x')), true, 1, { step: 'ack', stopped: false }],
    ['a rejected token, three accounts', new HarvestAuthError(), true, 3, { step: 'pick', stopped: false }],
    ['a rejected token, one account', new HarvestAuthError(), true, 1, { step: 'start', stopped: false }],
    ['another error without counts', new Error('disk'), false, 1, { step: 'start', stopped: false }],
    ['another error with counts', new Error('disk'), true, 3, { step: 'ack', stopped: false }],
  ])('%s', (_name, failure, hasCounts, accounts, expected) => {
    expect(afterRunFailure(failure, hasCounts, accounts)).toEqual(expected);
  });
});

describe('what does not come across', () => {
  it.each([
    [{ recurringSchedules: 0, retainers: 0, invoicePdfs: 0 }, ['Time off requests and balances.']],
    [
      { recurringSchedules: 1, retainers: 1, invoicePdfs: 1 },
      ['1 recurring invoice schedule.', '1 retainer balance.', 'Time off requests and balances.', "Harvest's invoice PDFs (1)."],
    ],
    [
      { recurringSchedules: 2, retainers: 5, invoicePdfs: 0 },
      ['2 recurring invoice schedules.', '5 retainer balances.', 'Time off requests and balances.'],
    ],
  ])('%o', (counts, titles) => {
    expect(notComingAcross(counts).map((item) => item.title)).toEqual(titles);
  });
});

describe('the wait before the summary', () => {
  it.each([
    ['fast desktop import', 'hosted', false, 500, 2900],
    ['ten-second desktop import', 'hosted', false, 10_000, 1400],
    ['reduced motion', 'hosted', true, 500, 0],
    ['browser', 'browser', false, 500, 0],
  ] as const)('%s', (_name, kind, reduced, took, wait) => {
    expect(summaryDelay(1000, 1000 + took, kind, reduced)).toBe(wait);
  });
});

describe('progress arithmetic', () => {
  const reports: StepProgress = {
    Clients: { step: 'Clients', done: 12, total: 12 },
    Projects: { step: 'Projects', done: 1500, total: 3000 },
  };

  it('marks rows before the current one done and counts with separators', () => {
    const rows = progressRows(reports, 'Projects', false);
    expect(rows.slice(0, 3)).toEqual([
      { name: 'Clients', state: 'done', ratio: 1, count: '12 / 12' },
      { name: 'Projects', state: 'current', ratio: 0.5, count: '1,500 / 3,000' },
      { name: 'Tasks', state: 'waiting', ratio: 0, count: '' },
    ]);
    expect(overallProgress(reports, 'Projects', false)).toEqual({ ratio: 1.5 / 7, stepsDone: 1 });
  });

  it('handles no report yet, a step without total, more done than the total, and finishing', () => {
    expect(overallProgress({}, null, false)).toEqual({ ratio: 0, stepsDone: 0 });
    expect(progressRows({}, null, false).every((row) => row.state === 'waiting')).toBe(true);
    const open: StepProgress = { Clients: { step: 'Clients', done: 40, total: null } };
    expect(progressRows(open, 'Clients', false)[0]).toEqual({ name: 'Clients', state: 'current', ratio: 0, count: '40' });
    const over: StepProgress = { Clients: { step: 'Clients', done: 30, total: 20 } };
    expect(overallProgress(over, 'Clients', false).ratio).toBe(1 / 7);
    expect(overallProgress(reports, 'Projects', true)).toEqual({ ratio: 1, stepsDone: 7 });
    expect(progressRows(reports, 'Projects', true).every((row) => row.state === 'done')).toBe(true);
  });
});

describe('the peek', () => {
  it.each([
    [5047, '1:24:07'],
    [59, '0:00:59'],
    [36_000, '10:00:00'],
  ])('%i seconds read %s', (seconds, text) => {
    expect(peekClock(seconds)).toBe(text);
  });

  it('fills the bar by the hour or by the import, never under 4 %', () => {
    expect(peekBarPercent(5047, null)).toBeCloseTo((1447 / 3600) * 100);
    expect(peekBarPercent(3600, null)).toBe(4);
    expect(peekBarPercent(5047, 0.5)).toBe(50);
    expect(peekBarPercent(5047, 0)).toBe(4);
  });

  it('draws the week bars bottom-aligned and scales them while importing', () => {
    const still = weekBars(null);
    expect(still.map((bar) => bar.x)).toEqual([2, 12.5, 23, 33.5, 44]);
    expect(still.map((bar) => bar.height)).toEqual([0.6, 0.95, 0.55, 0.85, 0.3].map((f) => f * 36));
    expect(still.every((bar) => bar.y + bar.height === 38)).toBe(true);
    expect(still.map((bar) => bar.today)).toEqual([false, false, false, true, false]);
    expect(weekBars(0).every((bar) => bar.height === 3)).toBe(true);
    expect(weekBars(0.5)[1]!.height).toBeCloseTo(0.95 * 0.7 * 36);
    expect(weekBars(0.9)[1]!.height).toBeCloseTo(0.95 * 36);
  });
});

describe('the invoice card', () => {
  it.each([
    ['fr-FR', '2\u202f150,00\u00a0€'],
    ['en-GB', '£2,150.00'],
    ['en-US', '$2,150.00'],
    ['', '$2,150.00'],
  ])('shows 2,150 in the currency of %j', (locale, text) => {
    expect(peekAmount(locale)).toBe(text);
  });
});

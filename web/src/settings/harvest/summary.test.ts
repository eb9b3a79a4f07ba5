import { describe, expect, test } from 'vitest';
import { expand, text, type Node } from '../../kit/testing';
import { setNumberFormat } from '../../lib/money';
import { isPlainNumber, scaleNumbers } from '../../screens/settings/harvest/count-up';
import { MonthChart } from '../../screens/settings/harvest/ImportSummary';
import {
  archivedText,
  chartScale,
  clientCountText,
  formatMonth,
  goneKeptText,
  monthSpanText,
  monthsBetween,
  retainersText,
  schedulesText,
  skippedText,
  summaryHeading,
  totalsCheckText,
} from './summary-text';

const hours = (h: number) => h * 3600;

describe('summary words', () => {
  test.each<[string, string, string]>([
    ['formatMonth', formatMonth('2024-03'), 'Mar 2024'],
    ['formatMonth', formatMonth('2023-12'), 'Dec 2023'],
    ['clientCountText', clientCountText(1), '1 client'],
    ['clientCountText', clientCountText(1234), '1,234 clients'],
    ['clientCountText', clientCountText(0), '0 clients'],
    ['monthSpanText', monthSpanText(monthsBetween('2023-01', '2024-03')), '1 year'],
    ['monthSpanText', monthSpanText(monthsBetween('2024-03', '2024-05')), '3 months'],
    ['monthSpanText', monthSpanText(monthsBetween('2024-03', '2024-03')), '1 month'],
    ['monthSpanText', monthSpanText(monthsBetween('2020-11', '2024-12')), '4 years'],
    ['archivedText', archivedText(1), '1 older client came in archived.'],
    ['archivedText', archivedText(2), '2 older clients came in archived.'],
    ['schedulesText', schedulesText(1), '1 recurring invoice schedule. Open the last invoice and choose Repeat this invoice from its menu.'],
    ['schedulesText', schedulesText(3), '3 recurring invoice schedules. Open the last invoice and choose Repeat this invoice from its menu.'],
    ['retainersText', retainersText(1), '1 retainer. Add the current balance as a retainer.'],
    ['retainersText', retainersText(1200), '1,200 retainers. Add the current balance as a retainer.'],
    ['skippedText', skippedText(['Estimates']), "Your Harvest role can't see estimates, so that was skipped."],
    ['skippedText', skippedText(['Invoices', 'Estimates']), "Your Harvest role can't see invoices and estimates, so those were skipped."],
    ['goneKeptText', goneKeptText(['Time entries']),
      "Harvest's time entries changed while Tolvar read them, so anything deleted there was kept here. Importing again removes it."],
  ])('%s gives %j', (_, got, expected) => {
    expect(got).toBe(expected);
  });

  test.each<[number, { month: string; seconds: number }[], string]>([
    [3, [], 'Imported 3 clients'],
    [1, [{ month: '2023-01', seconds: 1 }, { month: '2024-03', seconds: 1 }], 'Imported 1 client, 1 year of hours'],
    [2, [{ month: '2024-03', seconds: 1 }, { month: '2024-05', seconds: 1 }], 'Imported 2 clients, 3 months of hours'],
  ])('heading for %i clients over %j', (clients, hoursByMonth, expected) => {
    expect(summaryHeading({ clients, hoursByMonth })).toBe(expected);
  });

  test('totals check lines', () => {
    setNumberFormat('locale');
    expect(totalsCheckText({ matches: true, harvest: {}, tolvar: {} })).toBe(
      'Totals match Harvest: the uninvoiced amounts here are the same as in Harvest.',
    );
    expect(totalsCheckText({ matches: false, harvest: {}, tolvar: { USD: 500, EUR: 123456 } })).toBe(
      'Uninvoiced totals differ from Harvest: Harvest says nothing, Tolvar has €1,234.56, $5.00. ' +
        'Time or invoices added in Tolvar since, and rounding, can explain a gap.',
    );
  });
});

describe('the chart', () => {
  test.each<[number[], number]>([
    [[4, 7], 10],
    [[43], 50],
    [[50], 50],
    [[0.5], 10],
    [[10.2, 3], 20],
  ])('months of %j hours: scale %i', (months, scale) => {
    expect(chartScale(months.map((h) => ({ seconds: hours(h) })))).toBe(scale);
  });

  test('guide lines, bars and the months under it', () => {
    const [chart] = expand(MonthChart({ months: [{ month: '2024-01', seconds: hours(4) }, { month: '2024-02', seconds: hours(7.4) }] })) as Node[];
    const find = (n: Node, cls: string): Node[] =>
      [n].filter((c) => String(c.props.class ?? '').split(' ').includes(cls)).concat(
        n.children.flatMap((c) => (typeof c === 'string' ? [] : find(c, cls))),
      );
    expect(text(find(chart!, 'chart-head')[0]!)).toBe('Hours per month since Jan 2024');
    expect(find(chart!, 'gl').map(text)).toEqual(['0 h', '5 h', '10 h']);
    expect(find(chart!, 'gl')[0]!.props.class).toBe('gl base');
    expect(find(chart!, 'bar').map((b) => [b.props['aria-label'], (b.props.style as Record<string, string>).height])).toEqual([
      ['Jan 2024: 4 h', '40%'],
      ['Feb 2024: 7 h', '74%'],
    ]);
    expect(find(chart!, 'xlabels').map(text)).toEqual(['Jan 2024Feb 2024']);
    expect(expand(MonthChart({ months: [] }))).toEqual([]);
  });
});

describe('count-up text', () => {
  test.each<[string, boolean]>([
    ['1,234.50', true],
    ['12:05', true],
    ['42', true],
    ['$1,234', true],
    ['1 234', false],
    ['1\u00a0234', false],
    ['1\u202f234', false],
    ['3,5', false],
    ['Mar 5, 2024', false],
    ['Sept. 12,2024', false],
    ['none', false],
    ['1 2345', true],
  ])('isPlainNumber(%j) is %s', (input, plain) => {
    expect(isPlainNumber(input)).toBe(plain);
  });

  test.each<[string, number, string]>([
    ['1,234.50', 0.5, '617.25'],
    ['1,234.50', 1, '1,234.50'],
    ['12,345,678', 0.5, '6,172,839'],
    ['1,234', 0, '0'],
    ['12:05', 0.5, '6:03'],
    ['12:05', 0.01, '0:00'],
    ['7 of 10 h', 0.5, '4 of 5 h'],
    ['2.5 h', 0.3, '0.8 h'],
    ['5, 6', 1, '5, 6'],
  ])('scaleNumbers(%j, %f) is %j', (input, factor, expected) => {
    expect(scaleNumbers(input, factor)).toBe(expected);
  });
});

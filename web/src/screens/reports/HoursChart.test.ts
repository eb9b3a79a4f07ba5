import { describe, expect, it } from 'vitest';
import { addDays } from '../../lib/days';
import { expand, one, text, type Node } from '../../kit/testing';
import { HoursChart, barGap, dayScaleTop, mostWeekBars, weekScaleTop } from './HoursChart';

const weeks = (n: number, seconds = 3600, billableSeconds = 1800) =>
  Array.from({ length: n }, (_, i) => ({ week: addDays('2026-09-28', 7 * i), seconds, billableSeconds }));

function all(node: Node, test: (n: Node) => boolean): Node[] {
  const found = test(node) ? [node] : [];
  for (const child of node.children) if (typeof child !== 'string') found.push(...all(child, test));
  return found;
}
const byClass = (node: Node, cls: string) => all(node, (n) => String(n.props.class ?? '').split(' ').includes(cls));

describe('HoursChart', () => {
  it('draws nothing for no weeks', () => {
    expect(expand(HoursChart({ weeks: [] }))).toEqual([]);
  });

  it('names each bar by its week and shades the billable part', () => {
    const chart = one(HoursChart({ weeks: [{ week: '2026-12-07', seconds: 5400, billableSeconds: 3600 }, { week: '2026-12-14', seconds: 3600, billableSeconds: 3600 }] }));
    expect(text(all(chart, (n) => n.type === 'h2')[0]!)).toBe('Hours per week');
    const bars = byClass(chart, 'bar');
    expect(bars.map((b) => b.props['aria-label'])).toEqual([
      'Week of Dec 7: 1.5 hours, 1.0 billable',
      'Week of Dec 14: 1.0 hours, 1.0 billable',
    ]);
    expect(text(byClass(bars[0]!, 'tip')[0]!)).toBe('Week of Dec 7: 1.5 h (1.0 billable)');
    // A fully billable week has no rest above its billable part.
    expect(byClass(bars[0]!, 'n')).toHaveLength(1);
    expect(byClass(bars[1]!, 'n')).toHaveLength(0);
    expect(byClass(chart, 'gl').map((g) => text(g))).toEqual(['0 h', '5 h', '10 h']);
  });

  it.each([
    [10, 10],
    [14, 7],
  ])('labels %i weekly bars with %i labels', (n, labelled) => {
    const labels = byClass(one(HoursChart({ weeks: weeks(n) })), 'xlabels')[0]!.children as Node[];
    expect(labels.filter((l) => text(l) !== '')).toHaveLength(labelled);
  });

  it('tops the scale at 10 hours or the next ten above the tallest week', () => {
    expect(weekScaleTop([{ seconds: 3600 }])).toBe(10);
    expect(weekScaleTop([{ seconds: 36000 }])).toBe(10);
    expect(weekScaleTop([{ seconds: 36001 }])).toBe(20);
  });

  const days = (n: number, seconds = 3600) =>
    Array.from({ length: n }, (_, i) => ({ day: addDays('2026-12-14', i), seconds, billableSeconds: 0 }));

  it.each([
    ['one day draws the weeks', 1, 'Hours per week', ['Dec 14']],
    ['seven days by weekday', 7, 'Hours per day', ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun']],
    ['eight days by month and day', 8, 'Hours per day', ['Dec 14', 'Dec 15', 'Dec 16', 'Dec 17', 'Dec 18', 'Dec 19', 'Dec 20', 'Dec 21']],
  ])('%s', (_name, n, heading, labels) => {
    const chart = one(HoursChart({ weeks: [{ week: '2026-12-14', seconds: 3600, billableSeconds: 0 }], days: days(n) }));
    expect(text(all(chart, (x) => x.type === 'h2')[0]!)).toBe(heading);
    expect(byClass(chart, 'xlabels')[0]!.children.map((l) => text(l))).toEqual(labels);
    expect(String(chart.props.class).includes('by-day')).toBe(n > 1);
  });

  it('names days by their date and tops their scale at 8 hours or the next four', () => {
    const chart = one(HoursChart({ weeks: [], days: days(2, 5400) }));
    expect(byClass(chart, 'bar')[0]!.props['aria-label']).toBe('Dec 14, 2026: 1.5 hours, 0.0 billable');
    expect(byClass(chart, 'gl').map((g) => text(g))).toEqual(['0 h', '4 h', '8 h']);
    expect([dayScaleTop([{ seconds: 8 * 3600 }]), dayScaleTop([{ seconds: 8 * 3600 + 1 }])]).toEqual([8, 12]);
    expect(expand(HoursChart({ weeks: [], days: [] }))).toEqual([]);
  });

  const months = (list: string[]) => list.map((month) => ({ month, seconds: 36000, billableSeconds: 18000 }));

  it.each([
    ['a half year of weeks stays weekly', mostWeekBars, 'Hours per week', mostWeekBars],
    ['more weeks than that go by month', mostWeekBars + 1, 'Hours per month', 3],
  ])('%s', (_name, n, heading, bars) => {
    const chart = one(HoursChart({ weeks: weeks(n), months: months(['2025-12', '2026-01', '2026-02']) }));
    expect(text(all(chart, (x) => x.type === 'h2')[0]!)).toBe(heading);
    expect(byClass(chart, 'bar')).toHaveLength(bars);
  });

  it('names months by month and year', () => {
    const chart = one(HoursChart({ weeks: weeks(40), months: months(['2025-12', '2026-01']) }));
    expect(byClass(chart, 'bar').map((b) => b.props['aria-label'])).toEqual([
      'Dec 2025: 10.0 hours, 5.0 billable',
      'Jan 2026: 10.0 hours, 5.0 billable',
    ]);
    expect(byClass(chart, 'xlabels')[0]!.children.map((l) => text(l))).toEqual(['Dec 2025', 'Jan 2026']);
  });

  it('gives no bar an inline custom property, and narrows the gaps as bars are added', () => {
    const chart = one(HoursChart({ weeks: [], days: days(31) }));
    for (const node of all(chart, () => true)) {
      const style = node.props.style;
      if (style && typeof style === 'object') expect(Object.keys(style).filter((k) => k.startsWith('--'))).toEqual([]);
    }
    expect(byClass(chart, 'bars')[0]!.props.style).toEqual({ gap: barGap(31) });
    // Up to twelve bars the gap stays 4 %; the 30 gaps of a month share what eleven take.
    expect([1, 7, 12, 13, 31].map(barGap)).toEqual(['4%', '4%', '4%', `${44 / 12}%`, `${44 / 30}%`]);
  });
});

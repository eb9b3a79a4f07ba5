// Bars of hours per day, week or month, the billable part shaded at the bottom of each.

import { formatDate, formatDayShort, formatMonth, formatWeekday } from '../../lib/days';
import { hoursText } from '../../reports';
import type { DayHours, MonthHours, WeekHours } from '../../reports';

export interface ChartBar {
  label: string;
  name: string;
  seconds: number;
  billableSeconds: number;
}

/** The scale's top in hours: the tallest bar, at least 10, up to a multiple of 10. */
export function weekScaleTop(bars: readonly { seconds: number }[]): number {
  const most = Math.max(10, ...bars.map((bar) => bar.seconds / 3600));
  return Math.ceil(most / 10) * 10;
}

/** The scale's top in hours for days: the tallest bar, at least 8, up to a multiple of 4. */
export function dayScaleTop(bars: readonly { seconds: number }[]): number {
  const most = Math.max(8, ...bars.map((bar) => bar.seconds / 3600));
  return Math.ceil(most / 4) * 4;
}

/** A week or less is told apart by weekday, a longer run by month and day. */
export function dayBars(days: readonly DayHours[]): ChartBar[] {
  const label = days.length <= 7 ? formatWeekday : formatDayShort;
  return days.map((d) => ({ label: label(d.day), name: formatDate(d.day), seconds: d.seconds, billableSeconds: d.billableSeconds }));
}

export function weekBars(weeks: readonly WeekHours[]): ChartBar[] {
  return weeks.map((w) => {
    const label = formatDayShort(w.week);
    return { label, name: `Week of ${label}`, seconds: w.seconds, billableSeconds: w.billableSeconds };
  });
}

export function monthBars(months: readonly MonthHours[]): ChartBar[] {
  return months.map((m) => {
    const label = formatMonth(m.month);
    return { label, name: label, seconds: m.seconds, billableSeconds: m.billableSeconds };
  });
}

/** Beyond this many weeks a bar a week gets too thin for the card, and the chart shows months. */
export const mostWeekBars = 26;

/**
 * The room between two bars, as a share of the row: 4 % up to twelve bars; beyond, the gaps share
 * the 44 % that eleven take, so that they never push the row wider than its card.
 */
export function barGap(bars: number): string {
  return `${Math.min(4, 44 / Math.max(1, bars - 1))}%`;
}

/** Room kept between two labels, in pixels. */
const labelGap = 6;

/**
 * Of the labels drawn, shows only every m-th, m the least that gives the widest its width whole
 * (a label may spread over the empty slots beside it, never up to the next one shown).
 */
function spaceLabels(row: HTMLElement): void {
  const slots = [...row.children] as HTMLElement[];
  const drawn = slots.flatMap((slot, i) => (slot.textContent ? [i] : []));
  if (drawn.length < 2) return;
  const pitch = slots[drawn[1]!]!.getBoundingClientRect().left - slots[drawn[0]!]!.getBoundingClientRect().left;
  const range = document.createRange();
  const widest = Math.max(
    ...drawn.map((i) => {
      range.selectNodeContents(slots[i]!);
      return range.getBoundingClientRect().width;
    }),
  );
  let m = 1;
  while (m < drawn.length && m * pitch < widest + labelGap) m += 1;
  drawn.forEach((i, n) => {
    // Through the DOM: the page's style policy refuses style attributes in markup.
    slots[i]!.style.visibility = n % m === 0 ? '' : 'hidden';
  });
}

/** A bar's hint is centred over it, or held inside the chart where centring would pass its edge. */
function placeTips(chart: HTMLElement): void {
  const edge = chart.getBoundingClientRect();
  for (const tip of chart.querySelectorAll<HTMLElement>('.bar > .tip')) {
    const bar = tip.parentElement!.getBoundingClientRect();
    const half = tip.offsetWidth / 2;
    const middle = bar.left + bar.width / 2;
    tip.classList.toggle('from-left', middle - half < edge.left);
    tip.classList.toggle('from-right', middle - half >= edge.left && middle + half > edge.right);
  }
}

function fitChart(chart: HTMLElement): void {
  const row = chart.querySelector<HTMLElement>('.xlabels');
  if (row) spaceLabels(row);
  placeTips(chart);
}

const charts =
  typeof ResizeObserver === 'undefined'
    ? null
    : new ResizeObserver((seen) => {
        for (const { target } of seen) {
          if (target.isConnected) fitChart(target as HTMLElement);
          else charts?.unobserve(target);
        }
      });

/** Fits the labels and hints on every drawing and whenever the chart changes size. */
function watchChart(chart: HTMLDivElement | null): void {
  if (!chart) return;
  charts?.observe(chart);
  fitChart(chart);
}

const percent = (part: number, whole: number) => `${whole > 0 ? Math.min(100, (part / whole) * 100) : 0}%`;

interface HoursChartProps {
  weeks: readonly WeekHours[];
  days?: readonly DayHours[];
  months?: readonly MonthHours[];
}

/**
 * Days when more than one day is given, else weeks, or months where there would be more than
 * `mostWeekBars` weeks and the months are given; nothing for an empty series.
 */
export function HoursChart({ weeks, days, months }: HoursChartProps) {
  const byDay = days !== undefined && days.length > 1;
  const byMonth = !byDay && weeks.length > mostWeekBars && months !== undefined && months.length > 0;
  if (!byDay && weeks.length === 0) return null;
  const bars = byDay ? dayBars(days) : byMonth ? monthBars(months) : weekBars(weeks);
  const top = byDay ? dayScaleTop(bars) : weekScaleTop(bars);
  // Every k-th bar is labelled, so that at most about ten labels stand under the plot.
  const every = Math.ceil(bars.length / 10);
  const gap = barGap(bars.length);
  return (
    <div class={byDay ? 'card chart by-day' : 'card chart'} ref={(chart) => watchChart(chart)}>
      <div class="chart-head">
        <h2>{byDay ? 'Hours per day' : byMonth ? 'Hours per month' : 'Hours per week'}</h2>
        <div class="legend">
          <span>
            <i />
            Billable
          </span>
          <span>
            <i class="rest" />
            Not billable
          </span>
        </div>
      </div>
      <div class="plot">
        {[0, top / 2, top].map((hours) => (
          <div key={hours} class={hours === 0 ? 'gl base' : 'gl'} style={{ bottom: percent(hours, top) }}>
            <span>{`${hours} h`}</span>
          </div>
        ))}
        <div class="bars" style={{ gap }}>
          {bars.map((bar) => {
            const hours = hoursText(bar.seconds);
            const billable = hoursText(bar.billableSeconds);
            const rest = bar.seconds - bar.billableSeconds;
            return (
              <div
                key={bar.name}
                class="bar"
                tabIndex={0}
                role="img"
                aria-label={`${bar.name}: ${hours} hours, ${billable} billable`}
                style={{ height: percent(bar.seconds / 3600, top) }}
              >
                <div class="b" style={{ height: percent(bar.billableSeconds, bar.seconds) }} />
                {rest > 0 && <div class="n" style={{ height: percent(rest, bar.seconds) }} />}
                <span class="tip">{`${bar.name}: ${hours} h (${billable} billable)`}</span>
              </div>
            );
          })}
        </div>
      </div>
      <div class="xlabels" style={{ gap }} aria-hidden="true">
        {bars.map((bar, i) => (
          <span key={bar.name}>{i % every === 0 ? bar.label : ''}</span>
        ))}
      </div>
    </div>
  );
}

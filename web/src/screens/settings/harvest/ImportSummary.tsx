// What came across from Harvest, shown once the import has finished.

import { useLayoutEffect, useRef } from 'preact/hooks';
import { navigate, runAction, usePlatform } from '../../../app/context';
import { Button } from '../../../kit/components';
import { prefersReducedMotion } from '../../../app/motion';
import { Icon } from '../../../kit/icons';
import { getSetting, setSetting } from '../../../lib/settings';
import { showConfetti } from '../../invoicing/shared';
import { countUp } from './count-up';
import type { ImportStats } from '../../../settings';
import {
  archivedText,
  chartScale,
  figure,
  formatMonth,
  goneKeptText,
  retainersText,
  schedulesText,
  skippedText,
  undatedText,
  summaryHeading,
  totalsCheckText,
} from '../../../settings';

const percent = (part: number, whole: number) => `${whole > 0 ? Math.min(100, (part / whole) * 100) : 0}%`;

export function MonthChart({ months }: { months: ImportStats['hoursByMonth'] }) {
  const first = months[0];
  const last = months[months.length - 1];
  if (first === undefined || last === undefined) return null;
  const scale = chartScale(months);
  return (
    <div class="card chart">
      <div class="chart-head">
        <h3>{`Hours per month since ${formatMonth(first.month)}`}</h3>
      </div>
      <div class="plot">
        {[0, scale / 2, scale].map((hours) => (
          <div key={hours} class={hours === 0 ? 'gl base' : 'gl'} style={{ bottom: percent(hours, scale) }}>
            <span>{`${hours} h`}</span>
          </div>
        ))}
        <div class="bars">
          {months.map((m) => {
            const tip = `${formatMonth(m.month)}: ${figure(Math.round(m.seconds / 3600))} h`;
            return (
              <div key={m.month} class="bar" tabIndex={0} role="img" aria-label={tip} style={{ height: percent(m.seconds / 3600, scale) }}>
                <div class="b" style={{ height: '100%' }} />
                <span class="tip">{tip}</span>
              </div>
            );
          })}
        </div>
      </div>
      <div class="xlabels" style={{ justifyContent: 'space-between' }} aria-hidden="true">
        <span style={{ flex: 'none' }}>{formatMonth(first.month)}</span>
        <span style={{ flex: 'none' }}>{formatMonth(last.month)}</span>
      </div>
    </div>
  );
}

async function openTimesheet(): Promise<void> {
  await runAction(async ({ db }) => {
    const tips = await getSetting<unknown>(db, 'firstTips', '');
    if (tips === '' || tips === null) await setSetting(db, 'firstTips', 'pending');
  });
  await navigate('timesheet');
}

interface ImportSummaryProps {
  stats: ImportStats;
  /** The celebration around the heading; the payment's burst unless told otherwise. */
  celebrate?: (element: Element | null) => void;
}

export function ImportSummary({ stats, celebrate = showConfetti }: ImportSummaryProps) {
  const platform = usePlatform();
  const root = useRef<HTMLDivElement>(null);
  const heading = useRef<HTMLHeadingElement>(null);

  // Before the first paint, so that the tiles are first drawn at zero, never at their totals.
  useLayoutEffect(() => {
    if (platform.kind !== 'hosted' || prefersReducedMotion()) return;
    const stopCount = root.current ? countUp(root.current, 900, 250) : null;
    const timer = setTimeout(() => celebrate(heading.current), 250);
    return () => {
      clearTimeout(timer);
      stopCount?.();
    };
  }, [platform]);

  const tiles: [number, string][] = [
    [stats.timeEntries, 'time records'],
    [Math.round(stats.seconds / 3600), 'hours'],
    [stats.invoices, 'invoices'],
    [stats.projects, 'projects'],
  ];
  const { recurringSchedules, retainers } = stats.cantImport;

  return (
    <div class="summary" ref={root}>
      <div class="kicker">
        <Icon name="check" /> Import complete
      </div>
      <h1 ref={heading}>{summaryHeading(stats)}</h1>
      <div class="tiles">
        {tiles.map(([n, label]) => (
          <div key={label} class="card stat tile">
            <b>{figure(n)}</b>
            <small>{label}</small>
          </div>
        ))}
      </div>
      <MonthChart months={stats.hoursByMonth} />
      {stats.archivedClients > 0 && (
        <div class="banner">
          <Icon name="spark" />
          <span>{archivedText(stats.archivedClients)}</span>
        </div>
      )}
      {stats.skippedOthers && <p class="muted">Only your own hours were imported.</p>}
      {stats.totalsCheck && (
        <div class={stats.totalsCheck.matches ? 'totals-check ok' : 'totals-check off'} role="status">
          <Icon name={stats.totalsCheck.matches ? 'check' : 'bell'} /> {totalsCheckText(stats.totalsCheck)}
        </div>
      )}
      {(recurringSchedules > 0 || retainers > 0) && (
        <div class="card set-up-again">
          <h3>Set these up again</h3>
          {recurringSchedules > 0 && (
            <div class="row">
              <span class="grow">{schedulesText(recurringSchedules)}</span>
              <Button size="sm" onClick={() => void navigate('invoices')}>
                Open invoices
              </Button>
            </div>
          )}
          {retainers > 0 && (
            <div class="row">
              <span class="grow">{retainersText(retainers)}</span>
              <Button size="sm" onClick={() => void navigate('invoices', { tab: 'retainers' })}>
                Set up retainers
              </Button>
            </div>
          )}
        </div>
      )}
      {stats.skipped.length > 0 && <p class="muted">{skippedText(stats.skipped)}</p>}
      {stats.goneKept.length > 0 && <p class="muted">{goneKeptText(stats.goneKept)}</p>}
      {stats.undated > 0 && <p class="muted">{undatedText(stats.undated)}</p>}
      <div>
        <Button variant="primary" size="lg" onClick={() => void openTimesheet()}>
          Open my timesheet
        </Button>
      </div>
    </div>
  );
}

// How time, dates and amounts are shown, how time is rounded on invoices, and
// what an hour of the user's own time costs.

import { useEffect, useRef, useState } from 'preact/hooks';
import { ask, currentRoute, runAction, showToast, useData, usePlatform } from '../../app/context';
import { Button, Segmented } from '../../kit/components';
import { formatDate } from '../../lib/days';
import { formatAmountFixed, formatPlain } from '../../lib/money';
import { updatePrefs } from '../../app/prefs';
import { type Prefs, getCostRate, getPrefs, setCostRate } from '../../lib/settings';
import { scrollIntoViewSoon } from '../../kit/scroll';
import { costPerHourMessage, formatChoicesFor, readCostPerHour, roundChoices } from '../../settings';

const timeDisplayChoices: readonly (readonly [Prefs['timeDisplay'], string])[] = [
  ['hmm', '1:30'],
  ['decimal', '1.50'],
];

const setPref = (patch: Partial<Prefs>) => void runAction((p) => updatePrefs(p, patch));

export function TimeAndFormatsCards({ currency }: { currency: string }) {
  const { locale } = usePlatform();
  const { data } = useData(async (p) => ({ prefs: await getPrefs(p.db), cost: await getCostRate(p.db) }));
  const [costText, setCostText] = useState<string | null>(null);
  const scrolled = useRef(false);
  useEffect(() => {
    if (data && !scrolled.current) {
      scrolled.current = true;
      if (currentRoute.value.params.section === 'prefs') scrollIntoViewSoon(document.getElementById('prefs'));
    }
  }, [data]);
  if (!data) return null;
  const { prefs } = data;

  const shownCost = costText ?? (data.cost === null ? '' : formatAmountFixed(data.cost, currency));
  const saveCost = async (all: boolean) => {
    const cents = readCostPerHour(shownCost);
    if (cents === undefined) {
      showToast(costPerHourMessage(), { kind: 'error' });
      return;
    }
    if (all) {
      const yes = await ask({
        title: 'Use this cost for all past time?',
        body: 'Every time entry is re-costed at this rate, which changes past profitability numbers.',
        confirm: 'Apply to all time',
      });
      if (yes !== true) return;
    }
    const done = await runAction(async (p) => {
      await setCostRate(p.db, cents, all);
      return true;
    }, all ? 'Cost applied to all time' : 'Cost per hour saved');
    if (done) setCostText(null);
  };

  return (
    <>
      <div class="card pref">
        <div class="txt">
          <b>Show time as</b>
          <p>
            {prefs.timeDisplay === 'decimal'
              ? `Decimal hours, like ${formatPlain(1.5, 2)}. You can type either way.`
              : 'Hours and minutes, like 1:30. You can type either way.'}
          </p>
        </div>
        <Segmented
          label="Show time as"
          value={prefs.timeDisplay}
          options={timeDisplayChoices}
          onChange={(timeDisplay) => setPref({ timeDisplay })}
        />
      </div>
      <div class="card pref">
        <div class="txt">
          <b>Round time on invoices</b>
          <p>Each entry is rounded up when it goes on an invoice or into the uninvoiced totals. Your timesheet keeps the exact time.</p>
        </div>
        <select aria-label="Round time" value={String(prefs.roundTo)} onChange={(e) => setPref({ roundTo: Number(e.currentTarget.value) as Prefs['roundTo'] })}>
          {roundChoices.map(([n, text]) => (
            <option key={n} value={String(n)}>
              {text}
            </option>
          ))}
        </select>
      </div>
      <div class="card pref">
        <div class="txt">
          <b>Date format</b>
          <p>On screen and on invoices, for example {formatDate('2026-11-27')}.</p>
        </div>
        <select aria-label="Date format" value={prefs.dateFormat} onChange={(e) => setPref({ dateFormat: e.currentTarget.value as Prefs['dateFormat'] })}>
          {formatChoicesFor('date', locale).map(([value, text]) => (
            <option key={value} value={value}>
              {text}
            </option>
          ))}
        </select>
      </div>
      <div class="card pref">
        <div class="txt">
          <b>Number format</b>
          <p>How amounts are written.</p>
        </div>
        <select
          aria-label="Number format"
          value={prefs.numberFormat}
          onChange={(e) => setPref({ numberFormat: e.currentTarget.value as Prefs['numberFormat'] })}
        >
          {formatChoicesFor('number', locale).map(([value, text]) => (
            <option key={value} value={value}>
              {text}
            </option>
          ))}
        </select>
      </div>
      <div class="card pref">
        <div class="txt">
          <b>Your cost per hour</b>
          <p>
            What an hour of your time costs you, in {currency}. Used for project costs and the profitability report. New time keeps the rate it
            was tracked at.
          </p>
        </div>
        <input
          aria-label="Cost per hour"
          class="cost-box"
          inputMode="decimal"
          placeholder="Not set"
          value={shownCost}
          onInput={(e) => setCostText(e.currentTarget.value)}
        />
        {/* Off while the box holds the stored cost: a save would only claim a change. */}
        <Button size="sm" disabled={readCostPerHour(shownCost) === data.cost} onClick={() => void saveCost(false)}>
          Save
        </Button>
        <Button size="sm" disabled={shownCost.trim() === ''} onClick={() => void saveCost(true)}>
          Apply to past time
        </Button>
      </div>
    </>
  );
}

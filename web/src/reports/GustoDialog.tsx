// The dialog that saves the team's hours for a pay period as Gusto's payroll
// file, and the settings card that opens it for team admins.

import { useEffect, useRef, useState } from 'preact/hooks';
import { failureText, showToast, useData, usePlatform } from '../app/context';
import { Button } from '../kit/components';
import { Dialog } from '../kit/overlays';
import { formatDuration } from '../lib/durations';
import { joinPath } from '../lib/paths';
import { isTeamAdmin } from '../people/identity';
import { gustoFileName, gustoHours } from './gusto';
import { dateRanges } from './ranges';

/** The pay periods; weeks here always start on Monday, whatever the week-start setting. */
export function payPeriods(today: string) {
  return dateRanges(today, 1).filter((p) => p.key !== 'last_12_weeks');
}

/** The toast's body after saving. */
export function gustoSavedText(people: number, leftOut: number, periodLabel: string, approvedOnly: boolean): string {
  const period = periodLabel.toLowerCase();
  if (people === 0) return `Nobody has ${approvedOnly ? 'approved ' : ''}time in ${period}, so the file only has headings.`;
  const who = people === 1 ? '1 person' : `${people} people`;
  const left = leftOut > 0 ? ` ${formatDuration(leftOut)} not yet approved was left out.` : '';
  return `${who} in ${period}.${left}`;
}

export function GustoDialog({ onClose }: { onClose: () => void }) {
  const platform = usePlatform();
  const periods = payPeriods(platform.clock.today());
  const [key, setKey] = useState<string>('last_month');
  const [approvedOnly, setApprovedOnly] = useState(true);
  const [busy, setBusy] = useState(false);
  const running = useRef(false);

  const save = async () => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      const folder = await platform.pickFolder('Choose where to save the file');
      if (!folder) return;
      const period = periods.find((p) => p.key === key) ?? periods[0]!;
      const result = await gustoHours(platform.db, period, { approvedOnly });
      await platform.files.ensureDir(folder);
      const path = joinPath(folder, gustoFileName(period));
      await platform.files.writeText(path, result.csv);
      showToast('Saved the Gusto file', {
        body: gustoSavedText(result.people, result.leftOut, period.label, approvedOnly),
        action: { label: 'Show in folder', run: () => void platform.files.reveal(path).catch(() => {}) },
      });
      onClose();
    } catch (failure) {
      showToast('Export failed', { kind: 'error', body: failureText(failure) });
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  return (
    <Dialog
      title="Hours for Gusto payroll"
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" icon="down" disabled={busy} onClick={() => void save()}>
            Save file
          </Button>
        </>
      }
    >
      <p>
        One row for each person with their regular hours and overtime (past 40 hours in a week). In Gusto, choose Pay, Run payroll, then
        Import payroll data, and upload this file.
      </p>
      <label class="field">
        <span>Pay period</span>
        <select aria-label="Pay period" value={key} onChange={(e) => setKey(e.currentTarget.value)}>
          {periods.map((p) => (
            <option key={p.key} value={p.key}>
              {p.label}
            </option>
          ))}
        </select>
      </label>
      <label class="check">
        <input type="checkbox" checked={approvedOnly} onChange={(e) => setApprovedOnly(e.currentTarget.checked)} />
        Only weeks an admin approved
      </label>
    </Dialog>
  );
}

/** Team admins only; nothing for anyone else. `scroll` brings it into view once shown. */
export function PayrollCard({ scroll = false }: { scroll?: boolean }) {
  const { data: admin } = useData((p) => isTeamAdmin(p.db));
  const [open, setOpen] = useState(false);
  const card = useRef<HTMLDivElement>(null);
  const scrolled = useRef(false);
  useEffect(() => {
    if (admin === true && scroll && !scrolled.current && card.current) {
      scrolled.current = true;
      card.current.scrollIntoView({ block: 'start' });
    }
  }, [admin]);
  if (admin !== true) return null;
  return (
    <div class="card pref row" ref={card}>
      <div class="txt grow">
        <b>Gusto payroll</b>
        <p class="muted">Your team's hours for a pay period, with overtime, as a file Gusto imports when you run payroll.</p>
      </div>
      <Button size="sm" icon="down" onClick={() => setOpen(true)}>
        Hours for Gusto
      </Button>
      {open && <GustoDialog onClose={() => setOpen(false)} />}
    </div>
  );
}

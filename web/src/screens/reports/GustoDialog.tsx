// The dialog that saves the team's hours for a pay period as Gusto's payroll
// file, and the settings card that opens it for team admins.

import { useEffect, useRef, useState } from 'preact/hooks';
import { failureText, showToast, useData, usePlatform } from '../../app/context';
import { Button } from '../../kit/components';
import { formatDuration } from '../../lib/durations';
import { joinPath } from '../../lib/paths';
import { isTeamAdmin } from '../../people/identity';
import { ExportDialog, PeriodField, exportPeriods } from './ExportDialog';
import { gustoFileName, gustoHours } from '../../reports';
import type { DatePresetKey } from '../../reports';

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
  const periods = exportPeriods(platform.clock.today());
  const [key, setKey] = useState<DatePresetKey>('last_month');
  const [approvedOnly, setApprovedOnly] = useState(true);

  const save = async () => {
    try {
      const folder = await platform.pickFolder('Choose where to save the file');
      if (!folder) return false;
      const period = periods.find((p) => p.key === key) ?? periods[0]!;
      const result = await gustoHours(platform.db, period, { approvedOnly });
      await platform.files.ensureDir(folder);
      const path = joinPath(folder, gustoFileName(period));
      await platform.files.writeText(path, result.csv);
      showToast('Saved the Gusto file', {
        body: gustoSavedText(result.people, result.leftOut, period.label, approvedOnly),
        action: { label: 'Show in folder', run: () => void platform.files.reveal(path).catch(() => {}) },
      });
      return true;
    } catch (failure) {
      showToast('Export failed', { kind: 'error', body: failureText(failure) });
      return false;
    }
  };

  return (
    <ExportDialog title="Hours for Gusto payroll" save="Save file" onSave={save} onClose={onClose}>
      <p>
        One row for each person with their regular hours and overtime (past 40 hours in a week). In Gusto, choose Pay, Run payroll, then
        Import payroll data, and upload this file.
      </p>
      <PeriodField label="Pay period" periods={periods} value={key} onChange={setKey} />
      <label class="check">
        <input type="checkbox" checked={approvedOnly} onChange={(e) => setApprovedOnly(e.currentTarget.checked)} />
        Only weeks an admin approved
      </label>
    </ExportDialog>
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

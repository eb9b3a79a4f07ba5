// The frame of the dialogs that save an export into a folder the user picks:
// the title, what goes in, the period and a save button that stays disabled
// while a save runs, so a second press writes nothing twice.

import type { ComponentChildren } from 'preact';
import { useRef, useState } from 'preact/hooks';
import { Button } from '../../kit/components';
import { Dialog } from '../../kit/overlays';
import { fileDecimalMark, userDecimalMark } from '../../lib/money';
import { type DatePreset, dateRanges } from '../../reports';

/** The periods an export offers; weeks here always start on Monday, whatever the week-start setting. */
export function exportPeriods(today: string): DatePreset[] {
  return dateRanges(today, 1).filter((p) => p.key !== 'last_12_weeks');
}

/**
 * What the files' numbers look like, said where the user's own format writes
 * a decimal comma: files keep the dot the receiving programs read.
 */
export function fileDecimalsText(): string {
  return userDecimalMark() === fileDecimalMark
    ? 'Amounts and hours in the files are written like 1234.56.'
    : 'Amounts and hours in the files are written with a decimal point, like 1234.56, as accounting and payroll programs read them, not with the comma you see in Tolvar.';
}

export function ExportDialog(props: {
  title: string;
  save: string;
  /** Writes the export; true closes the dialog. */
  onSave: () => Promise<boolean>;
  onClose: () => void;
  children: ComponentChildren;
}) {
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const save = async () => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      if (await props.onSave()) props.onClose();
    } finally {
      running.current = false;
      setBusy(false);
    }
  };
  return (
    <Dialog
      title={props.title}
      onClose={props.onClose}
      footer={
        <>
          <Button onClick={props.onClose}>Cancel</Button>
          <Button variant="primary" icon="down" disabled={busy} onClick={() => void save()}>
            {props.save}
          </Button>
        </>
      }
    >
      {props.children}
      <p class="muted">{fileDecimalsText()}</p>
    </Dialog>
  );
}

export function PeriodField<K extends string>(props: { label: string; periods: readonly { key: K; label: string }[]; value: K; onChange: (key: K) => void }) {
  return (
    <label class="field">
      <span>{props.label}</span>
      <select aria-label={props.label} value={props.value} onChange={(e) => props.onChange(e.currentTarget.value as K)}>
        {props.periods.map((p) => (
          <option key={p.key} value={p.key}>
            {p.label}
          </option>
        ))}
      </select>
    </label>
  );
}

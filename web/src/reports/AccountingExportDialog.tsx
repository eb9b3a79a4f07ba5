// "Export for accounting": the plain invoices, payments and expenses files of
// a period, written into a folder the user picks.

import { useState } from 'preact/hooks';
import { failureText, showToast, usePlatform } from '../app/context';
import { Button } from '../kit/components';
import { Dialog } from '../kit/overlays';
import { joinPath } from '../lib/paths';
import { plainAccountingFiles } from './accounting';
import { type DatePresetKey, dateRanges } from './ranges';

export function AccountingExportDialog({ onClose }: { onClose: () => void }) {
  const platform = usePlatform();
  const today = platform.clock.today();
  // Weeks start on Monday here whatever the week-start setting; twelve weeks is no accounting period.
  const periods = dateRanges(today, 1).filter((p) => p.key !== 'last_12_weeks');
  const [key, setKey] = useState<DatePresetKey>('last_month');
  const [busy, setBusy] = useState(false);
  const period = periods.find((p) => p.key === key) ?? periods[0]!;

  const save = async () => {
    if (busy) return;
    setBusy(true);
    try {
      const folder = await platform.pickFolder('Choose where to save the files');
      if (folder === null) return;
      const { files, empty } = await plainAccountingFiles(platform.db, period, today);
      await platform.files.ensureDir(folder);
      for (const [name, text] of files) await platform.files.writeText(joinPath(folder, name), text);
      const firstFile = joinPath(folder, [...files.keys()][0]!);
      showToast(`Saved ${files.size} files`, {
        body: empty ? `${folder}\nThere were no sent invoices or expenses in ${period.label.toLowerCase()}, so those files only have headings.` : folder,
        action: { label: 'Show in folder', run: () => void platform.files.reveal(firstFile).catch(() => {}) },
      });
      onClose();
    } catch (failure) {
      showToast('Export failed', { kind: 'error', body: failureText(failure) });
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      title="Export for accounting"
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" icon="down" disabled={busy} onClick={() => void save()}>
            Save files
          </Button>
        </>
      }
    >
      <div class="dialog-form">
        <p>Files your accounting software or accountant can import. Draft invoices are left out.</p>
        <label class="field">
          <span>Dates</span>
          <select aria-label="Dates" value={key} onChange={(e) => setKey(e.currentTarget.value as DatePresetKey)}>
            {periods.map((p) => (
              <option key={p.key} value={p.key}>
                {p.label}
              </option>
            ))}
          </select>
        </label>
      </div>
    </Dialog>
  );
}

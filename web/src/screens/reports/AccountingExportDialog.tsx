// "Export for accounting": the plain, Xero or QuickBooks files of a period,
// written into a folder the user picks.

import { useState } from 'preact/hooks';
import { failureText, showToast, usePlatform } from '../../app/context';
import { joinPath } from '../../lib/paths';
import type { Platform } from '../../platform/types';
import { accountingFiles, type AccountingFormat, onlyClientsHaveRows, teamExportRefusal } from '../../reports';
import { ExportDialog, PeriodField, exportPeriods } from './ExportDialog';
import type { DatePreset, DatePresetKey } from '../../reports';

export const accountingFormats: readonly { key: AccountingFormat; label: string }[] = [
  { key: 'csv', label: 'Plain CSV: invoices, payments and expenses' },
  { key: 'xero', label: 'Xero: contacts, invoices and expenses' },
  { key: 'quickbooks', label: 'QuickBooks Online: customers, invoices and expenses' },
];

const formatHints: Partial<Record<AccountingFormat, string>> = {
  xero: 'In Xero, import the contacts file first (Contacts, Import), then the invoices (Sales, Import). The expenses file is a bank statement: import it into the account you paid from.',
  quickbooks:
    'In QuickBooks, import the customers file first (Sales, Customers, Import), then the invoices (Settings, Import data, Invoices). The expenses file is a bank statement: upload it to the account you paid from.',
};
const hintTail = "Payments aren't included: record them against each invoice there. Expenses in more than one currency get one file per currency.";

/**
 * Writes the chosen set and shows its toast; answers true when it was written
 * (the dialog then closes). A refusal or a failure shows "Export failed".
 */
export async function saveAccountingFiles(platform: Platform, format: AccountingFormat, period: DatePreset): Promise<boolean> {
  try {
    // Asked before the folder dialog, so a member is not sent choosing a folder for nothing.
    const refusal = await teamExportRefusal(platform.db);
    if (refusal !== null) throw new Error(refusal);
    const folder = await platform.pickFolder('Choose where to save the files');
    if (folder === null) return false;
    const files = await accountingFiles(platform.db, format, period, platform.clock.today());
    await platform.files.ensureDir(folder);
    for (const [name, text] of files) await platform.files.writeText(joinPath(folder, name), text);
    const firstFile = joinPath(folder, [...files.keys()][0]!);
    const body = onlyClientsHaveRows(files)
      ? `${folder}\nThere were no sent invoices or expenses in ${period.label.toLowerCase()}, so those files only have headings.`
      : folder;
    showToast(`Saved ${files.size} files`, {
      body,
      action: { label: 'Show in folder', run: () => void platform.files.reveal(firstFile).catch(() => {}) },
    });
    return true;
  } catch (failure) {
    showToast('Export failed', { kind: 'error', body: failureText(failure) });
    return false;
  }
}

export function AccountingExportDialog({ onClose }: { onClose: () => void }) {
  const platform = usePlatform();
  // Twelve weeks is no accounting period.
  const periods = exportPeriods(platform.clock.today());
  const [format, setFormat] = useState<AccountingFormat>('csv');
  const [key, setKey] = useState<DatePresetKey>('last_month');
  const period = periods.find((p) => p.key === key) ?? periods[0]!;
  const hint = formatHints[format];

  return (
    <ExportDialog title="Export for accounting" save="Save files" onSave={() => saveAccountingFiles(platform, format, period)} onClose={onClose}>
      <div class="dialog-form">
        <p>Files your accounting software or accountant can import. Draft invoices are left out.</p>
        <label class="field">
          <span>Format</span>
          <select aria-label="Format" value={format} onChange={(e) => setFormat(e.currentTarget.value as AccountingFormat)}>
            {accountingFormats.map((f) => (
              <option key={f.key} value={f.key}>
                {f.label}
              </option>
            ))}
          </select>
        </label>
        {hint !== undefined && <p class="muted format-hint">{`${hint} ${hintTail}`}</p>}
        <PeriodField label="Dates" periods={periods} value={key} onChange={setKey} />
      </div>
    </ExportDialog>
  );
}

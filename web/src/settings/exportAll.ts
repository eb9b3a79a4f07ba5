// The whole data set as plain files any other program can read: one CSV per
// table, the receipt and logo files, and one JSON file of every row. Nothing
// reads these files back.

import { baseName, joinPath } from '../lib/paths';
import { exportedSettingKeys } from '../lib/settings';
import type { DbHandle, PlatformFiles, Row } from '../platform/types';
import { CsvWriter, teamExportRefusal } from '../reports';

/** The tables in the order their files are written and their members appear in the JSON file. */
export const exportedTables = [
  'people',
  'timesheet_weeks',
  'clients',
  'contacts',
  'tasks',
  'projects',
  'project_tasks',
  'time_entries',
  'expense_categories',
  'expenses',
  'invoices',
  'invoice_lines',
  'payments',
  'invoice_events',
  'estimates',
  'estimate_lines',
  'recurring_profiles',
  'retainers',
  'repeat_entries',
  'invoice_attachments',
  'saved_reports',
  'csv_imports',
  'settings',
] as const;

export const exportJsonName = 'tolvar-data.json';

/**
 * Writes the export into `folder` and returns the paths written: the CSV
 * files in table order, the copied files in the order copied, then the JSON
 * file. A team member's computer refuses before writing anything.
 */
export async function exportAllData(db: DbHandle, files: PlatformFiles, folder: string): Promise<string[]> {
  const refusal = await teamExportRefusal(db);
  if (refusal !== null) throw new Error(refusal);

  await files.ensureDir(folder);
  const written: string[] = [];
  const kept: Record<string, Row[]> = {};
  for (const table of exportedTables) {
    // Table names come only from the fixed list above.
    const columns = await db.all<{ name: string }>(`select name from pragma_table_info('${table}')`);
    const rows =
      table === 'settings'
        ? await db.all(
            `select * from settings where key in (${exportedSettingKeys.map(() => '?').join(', ')}) order by key`,
            exportedSettingKeys,
          )
        : await db.all(`select * from ${table} order by id`);
    kept[table] = rows;
    const writer = new CsvWriter(columns.map((c) => c.name));
    writer.addRows(rows);
    const path = joinPath(folder, `${table}.csv`);
    await files.writeText(path, writer.toString());
    written.push(path);
  }

  // Names used in this run only, so a rerun replaces its own earlier copies.
  const used = new Set<string>();
  const copyInto = async (sub: string, source: string) => {
    const name = baseName(source);
    if (name === '') return;
    const dir = joinPath(folder, sub);
    const target = joinPath(dir, freeName(name, used));
    try {
      await files.ensureDir(dir);
      await files.copyIn(source, target);
    } catch {
      // A missing or unreadable file is left out; the rows still name it.
      return;
    }
    used.add(baseName(target).toLowerCase());
    written.push(target);
  };

  for (const expense of kept.expenses ?? []) {
    const receipt = expense.receipt_path;
    if (typeof receipt === 'string' && receipt !== '') await copyInto('Receipts', receipt);
  }
  const logo = logoPath(kept.settings ?? []);
  if (logo !== null) await copyInto('Logo', logo);

  const jsonPath = joinPath(folder, exportJsonName);
  await files.writeText(jsonPath, JSON.stringify(kept, null, 2));
  written.push(jsonPath);
  return written;
}

/** The name, or name-2, name-3… before its extension while one of this run's copies holds it. */
function freeName(name: string, used: ReadonlySet<string>): string {
  const dot = name.lastIndexOf('.');
  const stem = dot > 0 ? name.slice(0, dot) : name;
  const extension = dot > 0 ? name.slice(dot) : '';
  for (let n = 1; ; n++) {
    const candidate = n === 1 ? name : `${stem}-${n}${extension}`;
    if (!used.has(candidate.toLowerCase())) return candidate;
  }
}

function logoPath(settings: readonly Row[]): string | null {
  const row = settings.find((r) => r.key === 'business');
  if (typeof row?.value !== 'string') return null;
  try {
    const business: unknown = JSON.parse(row.value);
    const path = (business as { logoPath?: unknown } | null)?.logoPath;
    return typeof path === 'string' && path !== '' ? path : null;
  } catch {
    return null;
  }
}

// Writes the rows of a CSV file that are not there yet in one transaction, with the clients,
// projects, tasks and categories they name, and undoes such an import later.

import { resolveRate } from '../clients/rates';
import { roundToCurrency } from '../lib/money';
import { getBusiness, getCostRate } from '../lib/settings';
import { revalueInvoices } from '../lib/time-value';
import type { Clock, DbHandle, SqlParam, Statement } from '../platform/types';
import { foldName, type ImportOptions, matchExistingRows, NameIndex, projectKey } from './csv-match';
import { type CsvImportKind, readImportRows } from './csv-read';

export interface CsvImport {
  id: number;
  kind: CsvImportKind;
  fileName: string;
  rows: number;
  at: number;
  undone: boolean;
}

export const missingImportMessage = 'That import no longer exists.';

/** Rows written per bridge call while importing. */
export const importBatchSize = 500;

/**
 * The rate of each project (by folded client name and project name) whose rows all give one and the
 * same rate: a project made by the import takes it, so hours entered on it later are not valued at
 * nothing. A project whose rows disagree, or leave the rate out, gets none.
 */
function agreedRates(rows: readonly { client: string; project: string; rateCents: number | null }[]): Map<string, number> {
  const seen = new Map<string, number | null>();
  for (const r of rows) {
    const key = projectKey(foldName(r.client), r.project);
    const before = seen.get(key);
    if (before === undefined) seen.set(key, r.rateCents);
    else if (before !== r.rateCents) seen.set(key, null);
  }
  const agreed = new Map<string, number>();
  for (const [key, rate] of seen) if (rate !== null) agreed.set(key, rate);
  return agreed;
}

export async function importCsv(
  db: DbHandle,
  clock: Clock,
  kind: CsvImportKind,
  text: string,
  fileName: string,
  options: ImportOptions = {},
): Promise<{ importId: number; added: number; skipped: number; existing: number }> {
  const { ok, problems } = await readImportRows(db, kind, text);
  const names = await NameIndex.load(db, kind);
  const { add, existing } = await matchExistingRows(db, kind, ok, options, names);
  const started = clock.now();
  const businessCurrency = (await getBusiness(db)).currency;
  const costRate = kind === 'time' ? await getCostRate(db) : null;

  const importId = await db.tx(async (tx) => {
    const id = (
      await tx.run('insert into csv_imports (kind, file_name, rows, at) values (?, ?, 0, ?)', [kind, fileName, started])
    ).lastId;
    const clients = new Map<string, { id: number; currency: string }>();
    const projects = new Map<string, number>();
    const items = new Map<string, number>();
    const rates = new Map<string, { billable: boolean; rateCents: number | null }>();
    const newProjectRates = kind === 'time' ? agreedRates(add) : new Map<string, number>();
    let pending: Statement[] = [];
    const flush = async () => {
      if (pending.length > 0) await tx.runMany(pending);
      pending = [];
    };

    for (const r of add) {
      const clientKey = foldName(r.client);
      let client = clients.get(clientKey);
      if (!client) {
        const stored = names.clients.get(clientKey);
        if (stored) {
          client = { id: stored.id, currency: stored.currency };
        } else {
          const currency = r.currency ?? businessCurrency;
          const made = await tx.run(
            'insert into clients (name, currency, csv_import_id, created_at, updated_at) values (?, ?, ?, ?, ?)',
            [r.client, currency, id, started, started],
          );
          client = { id: made.lastId, currency };
        }
        clients.set(clientKey, client);
      }
      const pKey = projectKey(client.id, r.project);
      let projectId = projects.get(pKey);
      if (projectId === undefined) {
        projectId =
          names.projects.get(pKey)?.id ??
          (
            await tx.run(
              "insert into projects (client_id, name, code, bill_by, rate_cents, csv_import_id, created_at, updated_at) values (?, ?, ?, 'project', ?, ?, ?, ?)",
              [client.id, r.project, r.code, newProjectRates.get(projectKey(clientKey, r.project)) ?? null, id, started, started],
            )
          ).lastId;
        projects.set(pKey, projectId);
      }
      const item = kind === 'time' ? r.task : r.category;
      const itemKey = foldName(item);
      let itemId = items.get(itemKey);
      if (itemId === undefined) {
        const stored = (kind === 'time' ? names.tasks : names.categories).get(itemKey);
        itemId =
          stored?.id ??
          (
            await tx.run(
              kind === 'time'
                ? 'insert into tasks (name, is_common, csv_import_id, created_at, updated_at) values (?, 0, ?, ?, ?)'
                : 'insert into expense_categories (name, csv_import_id, created_at, updated_at) values (?, ?, ?, ?)',
              [item, id, started, started],
            )
          ).lastId;
        items.set(itemKey, itemId);
      }

      let params: SqlParam[];
      if (kind === 'time') {
        const pair = `${projectId}:${itemId}`;
        let rate = rates.get(pair);
        if (!rate) {
          await flush();
          await tx.run(
            'insert or ignore into project_tasks (project_id, task_id, billable, created_at, updated_at) values (?, ?, ?, ?, ?)',
            [projectId, itemId, r.billable === false ? 0 : 1, started, started],
          );
          rate = await resolveRate(tx, projectId, itemId);
          rates.set(pair, rate);
        }
        const now = clock.now();
        params = [
          projectId,
          itemId,
          r.date,
          Math.max(0, Math.round(r.seconds)),
          r.notes,
          (r.billable ?? rate.billable) ? 1 : 0,
          r.billable === false ? null : (r.rateCents ?? rate.rateCents),
          r.costCents ?? costRate,
          r.invoiced ? 1 : 0,
          id,
          now,
          now,
        ];
        pending.push([
          'insert into time_entries (project_id, task_id, spent_date, seconds, notes, billable, rate_cents, cost_cents, ' +
            'billed_elsewhere, csv_import_id, created_at, updated_at) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
          params,
        ]);
      } else {
        params = [
          projectId,
          itemId,
          r.date,
          roundToCurrency(r.amountCents, client.currency),
          r.units,
          r.notes,
          r.billable === false ? 0 : 1,
          r.invoiced ? 1 : 0,
          id,
          started,
          started,
        ];
        pending.push([
          'insert into expenses (project_id, category_id, spent_date, amount_cents, units, notes, billable, ' +
            'billed_elsewhere, csv_import_id, created_at, updated_at) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
          params,
        ]);
      }
      if (pending.length >= importBatchSize) await flush();
    }
    await flush();
    await tx.run('update csv_imports set rows = ?, at = ? where id = ?', [add.length, clock.now(), id]);
    // Imported rows come on no invoice, but any invoice they touched is valued in this transaction.
    await revalueInvoices(tx);
    return id;
  });
  return { importId, added: add.length, skipped: problems.length, existing };
}

interface ImportRecordRow {
  id: number;
  kind: CsvImportKind;
  file_name: string;
  rows: number;
  at: number;
  undone_at: number | null;
}

export async function listCsvImports(db: DbHandle): Promise<CsvImport[]> {
  const rows = await db.all<ImportRecordRow>(
    'select id, kind, file_name, rows, at, undone_at from csv_imports order by at desc, id desc',
  );
  return rows.map((r) => ({ id: r.id, kind: r.kind, fileName: r.file_name, rows: r.rows, at: r.at, undone: r.undone_at !== null }));
}

// Everything that refers to a row undo may delete without an ON DELETE action
// keeps that row: deleting it would fail the whole undo on a foreign key.
const unusedProjectSql =
  'delete from projects where csv_import_id = ? ' +
  'and not exists (select 1 from time_entries e where e.project_id = projects.id) ' +
  'and not exists (select 1 from expenses x where x.project_id = projects.id) ' +
  'and not exists (select 1 from repeat_entries r where r.project_id = projects.id)';
const unusedTaskSql =
  'delete from tasks where csv_import_id = ? ' +
  'and not exists (select 1 from time_entries e where e.task_id = tasks.id) ' +
  'and not exists (select 1 from project_tasks l where l.task_id = tasks.id) ' +
  'and not exists (select 1 from repeat_entries r where r.task_id = tasks.id)';
const unusedCategorySql =
  'delete from expense_categories where csv_import_id = ? ' +
  'and not exists (select 1 from expenses x where x.category_id = expense_categories.id)';
const unusedClientSql =
  'delete from clients where csv_import_id = ? ' +
  'and not exists (select 1 from projects p where p.client_id = clients.id) ' +
  'and not exists (select 1 from invoices i where i.client_id = clients.id) ' +
  'and not exists (select 1 from estimates s where s.client_id = clients.id) ' +
  'and not exists (select 1 from retainers t where t.client_id = clients.id) ' +
  'and not exists (select 1 from recurring_profiles f where f.client_id = clients.id)';

export async function undoCsvImport(
  db: DbHandle,
  clock: Clock,
  importId: number,
): Promise<{ removed: number; kept: number }> {
  const found = (await db.all<{ at: number; undone_at: number | null }>('select at, undone_at from csv_imports where id = ?', [importId]))[0];
  if (!found) throw new Error(missingImportMessage);
  if (found.undone_at !== null) return { removed: 0, kept: 0 };
  return db.tx(async (tx) => {
    let removed = 0;
    let kept = 0;
    for (const table of ['time_entries', 'expenses'] as const) {
      const free = 'csv_import_id = ? and invoice_id is null and updated_at <= ?';
      const all = (await tx.all<{ n: number }>(`select count(*) as n from ${table} where csv_import_id = ?`, [importId]))[0]!.n;
      const gone = (await tx.run(`delete from ${table} where ${free}`, [importId, found.at])).changes;
      removed += gone;
      kept += all - gone;
    }
    for (const sql of [unusedProjectSql, unusedTaskSql, unusedCategorySql, unusedClientSql]) await tx.run(sql, [importId]);
    await tx.run('update csv_imports set undone_at = ? where id = ?', [clock.now(), importId]);
    return { removed, kept };
  });
}

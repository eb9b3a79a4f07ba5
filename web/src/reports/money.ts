// The budget report: every active project with a budget and how much of it is used.

import { getBudgetStatus, type BudgetStatus } from '../clients/budgets';
import { listProjects } from '../clients/projects';
import type { DbHandle } from '../platform/types';

export interface BudgetReportRow extends BudgetStatus {
  projectId: number;
  project: string;
  client: string;
  currency: string;
}

/** In the project list's order (client, then project name); the day decides the month of monthly budgets. */
export async function budgetReport(db: DbHandle, day: string): Promise<BudgetReportRow[]> {
  const rows: BudgetReportRow[] = [];
  // A project of an archived client is archived too, even where its own flag was never set.
  const archivedClients = new Set(
    (await db.all<{ id: number }>('select id from clients where archived <> 0')).map((row) => Number(row.id)),
  );
  for (const project of await listProjects(db, { archived: false })) {
    if (project.budgetBy === 'none' || archivedClients.has(project.clientId)) continue;
    const status = await getBudgetStatus(db, project.id, day);
    rows.push({ projectId: project.id, project: project.name, client: project.clientName, currency: project.currency, ...status });
  }
  return rows;
}

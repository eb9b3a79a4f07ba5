// The short texts that describe a project in lists and on its page.

import { formatMoney } from '../lib/money';
import type { BudgetStatus } from './budgets';
import type { Project, ProjectType } from './projects';

export const projectTypeLabels: Readonly<Record<ProjectType, string>> = {
  tm: 'Time and materials',
  fixed: 'Fixed fee',
  nonbillable: 'Non-billable',
};

/** Seconds as hours to one decimal without a trailing ".0": 45000 → "12.5", 43200 → "12". */
export function hoursFigure(seconds: number): string {
  // Adding 0 turns a rounded -0 into 0.
  return String(Math.round(seconds / 360) / 10 + 0);
}

/** How much of a budget is used: "$400.00 of $1,000.00", "3.5 of 20 h this month". */
export function budgetText(status: BudgetStatus, currency: string): string {
  if (status.by === 'fees') return `${formatMoney(status.used, currency)} of ${formatMoney(status.budget, currency)}`;
  return `${hoursFigure(status.used)} of ${hoursFigure(status.budget)} h${status.monthly ? ' this month' : ''}`;
}

/** How a project bills, in a few words. */
export function projectBillingText(project: Pick<Project, 'type' | 'feeCents' | 'billable' | 'billBy' | 'rateCents' | 'currency'>): string {
  if (project.type === 'fixed') return `Fixed fee ${formatMoney(project.feeCents ?? 0, project.currency)}`;
  if (!project.billable || project.billBy === 'none') return 'Not billed hourly';
  if (project.billBy === 'task') return 'Task rates';
  if (project.rateCents !== null && project.rateCents !== 0) return `${formatMoney(project.rateCents, project.currency)}/h`;
  return 'No rate set';
}

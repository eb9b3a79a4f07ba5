// Budget alerts as desktop notifications. This computer remembers, per
// project, the last level it told the user about, so each step up (warn, then
// over) is told once and a step back down stays quiet.

import { getSetting, setSetting } from '../lib/settings';
import type { Platform } from '../platform/types';
import { budgetReport, type BudgetReportRow } from '../reports/money';
import { notify } from './notices';

type AlertLevel = 'warn' | 'over';

/** More new alerts than this become one summary notification. */
export const summedUpAbove = 2;

/** The stored memory, with anything that is not a level left out. */
function remembered(stored: unknown): Record<string, AlertLevel> {
  const levels: Record<string, AlertLevel> = {};
  if (typeof stored !== 'object' || stored === null || Array.isArray(stored)) return levels;
  for (const [key, level] of Object.entries(stored)) if (level === 'warn' || level === 'over') levels[key] = level;
  return levels;
}

function alertText(status: BudgetReportRow): [string, string] {
  const share = status.level === 'over' ? '100%' : `${status.alertPct}%`;
  return [`${status.project} budget`, `${status.project} (${status.client}) has used ${share} of its budget.`];
}

export async function sendBudgetAlerts(platform: Platform): Promise<void> {
  if (!platform.notify) return;
  const { db, clock } = platform;
  const sent = remembered(await getSetting<unknown>(db, 'budgetAlertsSent', {}));
  const statuses = await budgetReport(db, clock.today());
  let changed = false;

  const alerting = new Set(statuses.filter((status) => status.level !== 'ok').map((status) => String(status.projectId)));
  for (const key of Object.keys(sent)) {
    if (alerting.has(key)) continue;
    delete sent[key];
    changed = true;
  }

  const fresh: BudgetReportRow[] = [];
  for (const status of statuses) {
    if (status.level === 'ok' || status.alertPct === null) continue;
    const key = String(status.projectId);
    const before = sent[key];
    if (before === status.level || (before === 'over' && status.level === 'warn')) continue;
    sent[key] = status.level;
    changed = true;
    fresh.push(status);
  }

  if (fresh.length > summedUpAbove) {
    notify(platform, 'Budgets', `${fresh.length} projects have reached their budget alert. See Reports > Budget.`);
  } else {
    for (const status of fresh) notify(platform, ...alertText(status));
  }
  if (changed) await setSetting(db, 'budgetAlertsSent', sent);
}

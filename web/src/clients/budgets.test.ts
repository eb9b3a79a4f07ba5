import { beforeEach, describe, expect, it } from 'vitest';
import type { DbHandle } from '../platform/types';
import { openTestDb } from '../seed/testing';
import { budgetLevel, budgetWindowStart, getBudgetStatus, getTaskBudgets } from './budgets';
import { addClient, addProject, addTask, linkTask } from './test-fixtures';

describe('budgetLevel', () => {
  it.each([
    ['40 of 50 h, no alert', 40, 50, null, 0.8, 'warn'],
    ['39.9 of 50 h, no alert', 39.9, 50, null, 0.798, 'ok'],
    ['alert 90 at 85 %', 85, 100, 90, 0.85, 'ok'],
    ['alert 90 at 90 %', 90, 100, 90, 0.9, 'warn'],
    ['alert 90 at 100 %', 100, 100, 90, 1, 'over'],
    ['alert 100 just under', 99.9, 100, 100, 0.999, 'ok'],
    ['alert above 100 is 100', 99.9, 100, 150, 0.999, 'ok'],
    ['alert 0 is no alert', 80, 100, 0, 0.8, 'warn'],
    ['zero budget, nothing used', 0, 0, 80, 0, 'ok'],
    ['zero budget, some use', 1, 0, 80, 1, 'over'],
    ['two thirds', 2, 3, null, 0.667, 'ok'],
    ['0.8125', 0.8125, 1, 90, 0.813, 'ok'],
  ] as const)('%s', (_name, used, budget, alert, ratio, level) => {
    expect(budgetLevel(used, budget, alert)).toEqual({ ratio, level });
  });

  it('counts from the month’s first only for a monthly budget on a given day', () => {
    expect(budgetWindowStart({ budgetMonthly: true }, '2024-03-15')).toBe('2024-03-01');
    expect(budgetWindowStart({ budgetMonthly: false }, '2024-03-15')).toBe('0000-00-00');
    expect(budgetWindowStart({ budgetMonthly: true })).toBe('0000-00-00');
  });
});

describe('project budgets on the database', () => {
  let db: DbHandle;
  let projectId: number;
  let taskA: number;
  let taskB: number;

  beforeEach(async () => {
    ({ db } = await openTestDb());
    projectId = await addProject(db, await addClient(db));
    taskA = await addTask(db, 1, null);
    taskB = await addTask(db, 1, null);
  });

  const budget = (sql: string, params: (string | number | null)[] = []) =>
    db.run(`update projects set ${sql} where id = ?`, [...params, projectId]);
  const entry = (day: string, seconds: number, extra: { task?: number; rate?: number | null; billable?: number } = {}) =>
    db.run(
      'insert into time_entries(project_id, task_id, spent_date, seconds, billable, rate_cents) values (?, ?, ?, ?, ?, ?)',
      [projectId, extra.task ?? taskA, day, seconds, extra.billable ?? 1, extra.rate ?? null],
    );
  const expense = (cents: number, billable: number) =>
    db.run(
      "insert into expenses(project_id, category_id, spent_date, amount_cents, billable) values (?, (select id from expense_categories limit 1), '2024-03-10', ?, ?)",
      [projectId, cents, billable],
    );

  it('has no budget for a missing project or kind none', async () => {
    const none = { by: 'none', used: 0, budget: 0, ratio: 0, level: 'ok', alertPct: null, monthly: false };
    expect(await getBudgetStatus(db, 999, '2024-03-15')).toEqual(none);
    await entry('2024-03-10', 3600);
    expect(await getBudgetStatus(db, projectId, '2024-03-15')).toEqual(none);
  });

  it('counts a monthly hours budget from the month’s first, and everything when not monthly', async () => {
    await budget("budget_by = 'hours', budget_seconds = 36000, budget_monthly = 1, budget_alert_pct = null");
    await entry('2024-02-29', 7200);
    await entry('2024-03-01', 3600, { billable: 0 });
    await entry('2024-04-02', 3600); // after the month still counts
    expect(await getBudgetStatus(db, projectId, '2024-03-15')).toEqual({
      by: 'hours', used: 7200, budget: 36000, ratio: 0.2, level: 'ok', alertPct: null, monthly: true,
    });
    await budget('budget_monthly = 0');
    expect(await getBudgetStatus(db, projectId, '2024-03-15')).toMatchObject({ used: 14400, monthly: false });
  });

  it('values a fees budget’s time not yet invoiced entry by entry, to the cent, with billable expenses', async () => {
    await db.run('insert into expense_categories(name) values (?)', ['Travel']);
    await budget("budget_by = 'fees', budget_cents = 100000");
    await entry('2024-03-10', 5400, { rate: 10000 }); // 15,000
    await entry('2024-03-10', 1800, { rate: 125 }); // 62.5 rounds to 63, not 62
    await entry('2024-03-10', 1, { rate: 100 }); // 0.03 cents adds 0
    await entry('2024-03-10', 3600, { rate: 10000, billable: 0 });
    await entry('2024-03-10', 3600, { rate: null });
    await expense(2500, 1);
    await expense(9999, 0);
    expect(await getBudgetStatus(db, projectId, '2024-03-15')).toMatchObject({ by: 'fees', used: 17563, budget: 100000 });
  });

  it('adds task budgets, archived rows too, while the task list shows only active tasks with a budget', async () => {
    const archived = await addTask(db, 1, null, 1);
    const unbudgeted = await addTask(db, 1, null);
    await budget("budget_by = 'task_hours', budget_alert_pct = 90");
    for (const [task, seconds] of [[taskA, 36000], [taskB, 18000], [archived, 10800], [unbudgeted, null]] as const) {
      await linkTask(db, projectId, task, 1, null);
      await db.run('update project_tasks set budget_seconds = ? where task_id = ?', [seconds, task]);
    }
    await entry('2024-03-10', 34200, { task: taskA });
    await entry('2024-03-10', 3600, { task: unbudgeted });
    expect(await getBudgetStatus(db, projectId, '2024-03-15')).toMatchObject({ used: 37800, budget: 64800, level: 'ok' });
    expect(await getTaskBudgets(db, projectId, '2024-03-15')).toEqual([
      { taskId: taskA, name: expect.any(String), used: 34200, budget: 36000, ratio: 0.95, level: 'warn' },
      { taskId: taskB, name: expect.any(String), used: 0, budget: 18000, ratio: 0, level: 'ok' },
    ]);
    await budget("budget_by = 'hours'");
    expect(await getTaskBudgets(db, projectId, '2024-03-15')).toEqual([]);
  });
});

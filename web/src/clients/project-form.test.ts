import { beforeEach, describe, expect, it } from 'vitest';
import type { DbHandle } from '../platform/types';
import { openTestDb, type TestClock, type TestDb } from '../seed/testing';
import { createClient, getClient, type Client } from './clients';
import { createProject, getProject, type Project } from './projects';
import {
  checkProjectForm,
  projectFormFrom,
  saveProjectForm,
  taskRowsFrom,
  type ProjectForm,
  type TaskRow,
} from './project-form';
import { archiveTask, listTasks } from './tasks';
import { addEntry } from './test-fixtures';

let test: TestDb;
let db: DbHandle;
let clock: TestClock;
let client: Client;

// The seed's tasks by name: Admin 5 (not billable, common), Design 1, Development 2, Meetings 3, Project management 4.
const [design, development, meetings, admin] = [1, 2, 3, 5];

beforeEach(async () => {
  test = await openTestDb({ seed: true });
  ({ db, clock } = test);
  client = (await getClient(db, await createClient(db, clock, { name: 'Acme' })))!;
});

async function newForm(): Promise<{ form: ProjectForm; rows: TaskRow[] }> {
  return { form: { ...projectFormFrom(undefined, [client]), name: 'Site' }, rows: taskRowsFrom(await listTasks(db), undefined) };
}

async function opened(id: number) {
  const project = (await getProject(db, id)) as Project;
  const rows = taskRowsFrom(await listTasks(db), project);
  return { project, form: projectFormFrom(project, [client]), rows, snapshot: rows };
}

const projectRow = (id: number) =>
  db.all<Record<string, unknown>>('select * from projects where id = ?', [id]).then((rows) => rows[0]!);

const taskRows = (id: number) =>
  db.all('select task_id, billable, rate_cents, budget_seconds from project_tasks where project_id = ? order by task_id', [id]);

describe('project checks', () => {
  const set = (rows: TaskRow[], taskId: number, change: Partial<TaskRow>) =>
    rows.map((row) => (row.taskId === taskId ? { ...row, ...change } : row));
  type Case = [string, Partial<ProjectForm>, ((rows: TaskRow[]) => TaskRow[]) | null, string | null];
  const cases: Case[] = [
    ['a blank name first', { name: ' ', clientId: null, rate: '-1' }, null, 'Give the project a name.'],
    ['no client', { clientId: null, rate: '-1' }, null, 'Pick a client.'],
    ['a negative rate', { rate: '-1', endsOn: '2026-01-01', startsOn: '2026-02-01' }, null, 'The hourly rate should be a number, like 95.'],
    ['a rate of 0 passes', { rate: '0' }, null, null],
    ['the end a day before the start', { startsOn: '2026-02-02', endsOn: '2026-02-01' }, (r) => r.map((x) => ({ ...x, on: false })),
      'The end date is before the start date.'],
    ['the end on the start day passes', { startsOn: '2026-02-02', endsOn: '2026-02-02' }, null, null],
    ['no task used', { type: 'fixed' }, (r) => r.map((x) => ({ ...x, on: false })), 'Pick at least one task.'],
    ['a fixed fee of 0', { type: 'fixed', fee: '0' }, null, 'Enter the fixed fee, like 2,500.'],
    ['an empty fixed fee, even before a bad budget', { type: 'fixed', fee: '', budgetBy: 'hours' }, null, 'Enter the fixed fee, like 2,500.'],
    ['a task budget that is no number', { budgetBy: 'task_hours' }, (r) => set(set(r, design, { budget: 'lots' }), development, { budget: '5' }),
      'The budget for Design should be hours, like 12.'],
    ['budgets only on unused tasks', { budgetBy: 'task_hours' }, (r) => set(r, meetings, { on: false, budget: '5' }),
      'Give at least one task a budget in hours.'],
    ['hours of 0', { budgetBy: 'hours', budgetAmount: '0' }, null, 'Enter the budget in hours, like 80.'],
    ['an unreadable fee budget', { budgetBy: 'fees', budgetAmount: 'much' }, null, 'Enter the budget amount, like 5,000.'],
    ['an alert of 0 with a budget', { budgetBy: 'hours', budgetAmount: '80', alert: '0' }, null,
      'The alert is a percentage from 1 to 100, like 80. Leave it empty for no alerts.'],
    ['an alert of 0 without a budget passes', { alert: '0' }, null, null],
    ['an empty alert and 80%', { budgetBy: 'hours', budgetAmount: '80', alert: '80%' }, null, null],
    ['a hidden task rate still counts', { billBy: 'project' }, (r) => set(r, design, { rate: 'x' }),
      'The rate for Design should be a number, like 95.'],
  ];
  it.each(cases)('%s', async (_name, fields, rowsChange, expected) => {
    const { form, rows } = await newForm();
    expect(checkProjectForm({ ...form, ...fields }, rowsChange ? rowsChange(rows) : rows)).toBe(expected);
  });
});

describe('saving a project', () => {
  it('starts a new project with the common tasks, tm, one project rate, no budget and the alert at 80', async () => {
    const { form, rows } = await newForm();
    expect(form).toMatchObject({ clientId: client.id, type: 'tm', billBy: 'project', budgetBy: 'none', alert: '80' });
    expect(rows.filter((r) => r.on).map((r) => r.taskId).sort()).toEqual([1, 2, 3, 4, 5]);
    const unticked = rows.map((r) => (r.taskId === meetings ? { ...r, on: false } : r.taskId === design ? { ...r, rate: '95' } : r));
    const id = await saveProjectForm(db, clock, undefined, { ...form, tags: 'Web, , Retainer' }, unticked, unticked);
    expect(await projectRow(id)).toMatchObject({ name: 'Site', budget_alert_pct: 80, tags: '["Web","Retainer"]' });
    expect(await taskRows(id)).toEqual([
      { task_id: design, billable: 1, rate_cents: 9500, budget_seconds: null },
      { task_id: development, billable: 1, rate_cents: null, budget_seconds: null },
      { task_id: 4, billable: 1, rate_cents: null, budget_seconds: null },
      { task_id: admin, billable: 0, rate_cents: null, budget_seconds: null },
    ]);
  });

  it('writes no project fields when nothing changed, and a whole group when one of its fields did', async () => {
    const id = await createProject(db, clock, { clientId: client.id, name: 'Site', budgetBy: 'hours', budgetSeconds: 36000 });
    let o = await opened(id);
    const stamp = (await projectRow(id)).updated_at;
    clock.advance(1000);
    await saveProjectForm(db, clock, o.project, o.form, o.rows, o.snapshot);
    expect((await projectRow(id)).updated_at).toBe(stamp);

    // Another PC renames the project and changes its hours; here only the alert changes.
    o = await opened(id);
    await db.run("update projects set name = 'Site 2', budget_seconds = 7200 where id = ?", [id]);
    await saveProjectForm(db, clock, o.project, { ...o.form, alert: '90' }, o.rows, o.snapshot);
    expect(await projectRow(id)).toMatchObject({ name: 'Site 2', budget_seconds: 36000, budget_alert_pct: 90, budget_by: 'hours' });

    // Switching to a fixed fee writes the type, the fee and the bill-by together.
    o = await opened(id);
    await db.run("update projects set bill_by = 'task' where id = ?", [id]);
    await saveProjectForm(db, clock, o.project, { ...o.form, type: 'fixed', fee: '2,500' }, o.rows, o.snapshot);
    expect(await projectRow(id)).toMatchObject({ project_type: 'fixed', fee_cents: 250000, bill_by: 'project' });
  });

  it('merges the task list: untouched rows as stored now, unticked rows with time kept, archived rows without time dropped', async () => {
    const id = await createProject(db, clock, { clientId: client.id, name: 'Site', taskIds: [design, development, meetings, admin] });
    await addEntry(db, id, { task: meetings });
    await archiveTask(db, clock, admin, true);
    const o = await opened(id);
    // Another PC gives Development a rate meanwhile.
    await db.run('update project_tasks set rate_cents = 7000 where project_id = ? and task_id = ?', [id, development]);
    const rows = o.rows.map((r) =>
      r.taskId === meetings ? { ...r, on: false } : r.taskId === design ? { ...r, billable: false, budget: '5' } : r,
    );
    await saveProjectForm(db, clock, o.project, o.form, rows, o.snapshot);
    expect(await taskRows(id)).toEqual([
      // Without "Hours per task" no row keeps a budget.
      { task_id: design, billable: 0, rate_cents: null, budget_seconds: null },
      { task_id: development, billable: 1, rate_cents: 7000, budget_seconds: null },
      { task_id: meetings, billable: 1, rate_cents: null, budget_seconds: null },
    ]);
  });

  it('stores task budgets in seconds for hours per task', async () => {
    const id = await createProject(db, clock, { clientId: client.id, name: 'Site', taskIds: [design] });
    const o = await opened(id);
    const rows = o.rows.map((r) => (r.taskId === design ? { ...r, budget: '12.5' } : r));
    await saveProjectForm(db, clock, o.project, { ...o.form, budgetBy: 'task_hours' }, rows, o.snapshot);
    expect(await taskRows(id)).toEqual([{ task_id: design, billable: 1, rate_cents: null, budget_seconds: 45000 }]);
    expect(taskRowsFrom(await listTasks(db), (await getProject(db, id))!).find((r) => r.taskId === design)?.budget).toBe('12.5');
  });

  it('leaves no new project when its task rows fail, and an edit as it was', async () => {
    test.engine.run(
      'create temp trigger refuse_rows before insert on project_tasks when new.task_id = 2 begin select raise(abort, \'disk full\'); end',
    );
    const { form, rows } = await newForm();
    await expect(saveProjectForm(db, clock, undefined, form, rows, rows)).rejects.toThrow('disk full');
    expect(await db.all('select id from projects')).toEqual([]);

    const id = await createProject(db, clock, { clientId: client.id, name: 'Site', taskIds: [design] });
    const o = await opened(id);
    const withDev = o.rows.map((r) => (r.taskId === development ? { ...r, on: true } : r));
    await expect(saveProjectForm(db, clock, o.project, { ...o.form, name: 'Renamed' }, withDev, o.snapshot)).rejects.toThrow('disk full');
    expect((await projectRow(id)).name).toBe('Site');
  });

  it('refuses to save an edit of a project deleted meanwhile', async () => {
    const id = await createProject(db, clock, { clientId: client.id, name: 'Site', taskIds: [design] });
    const o = await opened(id);
    await db.run('delete from projects where id = ?', [id]);
    await expect(saveProjectForm(db, clock, o.project, { ...o.form, name: 'X' }, o.rows, o.snapshot)).rejects.toThrow(
      'That project no longer exists.',
    );
  });
});

import { describe, expect, it } from 'vitest';
import { openTestDb } from '../seed/testing';
import { type RepriceCondition, repriceUnbilledTime, resolveRate } from './rates';
import {
  addClient,
  addEntry,
  addInvoice,
  addPerson,
  addProject,
  addTask,
  entryPrices,
  fixtureStamp,
  linkTask,
  type ProjectFields,
} from './test-fixtures';

describe('resolveRate', () => {
  const cases: {
    name: string;
    project: ProjectFields;
    task: [billableDefault: number, rateCents: number | null, archived?: number];
    link: [billable: number, rateCents: number | null] | null;
    want: { billable: boolean; rateCents: number | null };
  }[] = [
    {
      name: 'a non-billable project, even with a billable task row',
      project: { billable: 0, project_type: 'nonbillable', bill_by: 'task' },
      task: [1, 9500],
      link: [1, 11000],
      want: { billable: false, rateCents: null },
    },
    {
      name: 'fixed fee with a billable task row',
      project: { project_type: 'fixed', bill_by: 'task', rate_cents: 12000 },
      task: [1, 9500],
      link: [1, 11000],
      want: { billable: true, rateCents: null },
    },
    {
      name: 'fixed fee with a task row that is not billable',
      project: { project_type: 'fixed' },
      task: [1, null],
      link: [0, null],
      want: { billable: false, rateCents: null },
    },
    {
      name: 'by task, the row has no rate: the task default',
      project: { bill_by: 'task', rate_cents: 12000 },
      task: [1, 9500],
      link: [1, null],
      want: { billable: true, rateCents: 9500 },
    },
    {
      name: 'by task without a row: the task default flag and rate',
      project: { bill_by: 'task' },
      task: [0, 9500],
      link: null,
      want: { billable: false, rateCents: 9500 },
    },
    {
      name: "by task: the row's rate wins, a rate of 0 included",
      project: { bill_by: 'task' },
      task: [1, 9500],
      link: [1, 0],
      want: { billable: true, rateCents: 0 },
    },
    {
      name: 'by task with no rate anywhere',
      project: { bill_by: 'task', rate_cents: 12000 },
      task: [1, null],
      link: [1, null],
      want: { billable: true, rateCents: null },
    },
    {
      name: 'by project: the project rate, never the task rates',
      project: { bill_by: 'project', rate_cents: 12000 },
      task: [1, 9500],
      link: [1, 11000],
      want: { billable: true, rateCents: 12000 },
    },
    {
      name: 'by project without a project rate',
      project: { bill_by: 'project' },
      task: [0, 9500],
      link: null,
      want: { billable: false, rateCents: null },
    },
    {
      name: 'bill by none on a time-and-materials project',
      project: { bill_by: 'none', rate_cents: 12000 },
      task: [1, 9500],
      link: [1, 11000],
      want: { billable: true, rateCents: null },
    },
    {
      name: 'an unknown bill-by value prices nothing',
      project: { bill_by: 'hourly', rate_cents: 12000 },
      task: [1, 9500],
      link: null,
      want: { billable: true, rateCents: null },
    },
    {
      name: "an archived task's row still counts",
      project: { bill_by: 'task' },
      task: [1, 9500, 1],
      link: [0, 7000],
      want: { billable: false, rateCents: 7000 },
    },
  ];

  it.each(cases)('$name', async ({ project, task, link: row, want }) => {
    const { db } = await openTestDb();
    const clientId = await addClient(db);
    // The client's state is no input of the rule.
    await db.run('update clients set archived = 1 where id = ?', [clientId]);
    const projectId = await addProject(db, clientId, project);
    const taskId = await addTask(db, ...task);
    if (row) await linkTask(db, projectId, taskId, ...row);
    expect(await resolveRate(db, projectId, taskId)).toEqual(want);
  });

  it('is not billable when the project or the task does not exist', async () => {
    const { db } = await openTestDb({ seed: true });
    const projectId = await addProject(db, await addClient(db), { rate_cents: 12000 });
    expect(await resolveRate(db, projectId, 999)).toEqual({ billable: false, rateCents: null });
    expect(await resolveRate(db, 999, 1)).toEqual({ billable: false, rateCents: null });
  });
});

describe('repriceUnbilledTime', () => {
  const before = fixtureStamp;

  async function setting() {
    const t = await openTestDb({ seed: true });
    const clientId = await addClient(t.db);
    const invoiceId = await addInvoice(t.db, clientId);
    const personId = await addPerson(t.db);
    return { ...t, clientId, invoiceId, personId };
  }

  it('takes the rate off unbilled time when a project turns fixed-fee, and leaves billed time alone', async () => {
    const { db, clock, clientId, invoiceId, personId } = await setting();
    const projectId = await addProject(db, clientId, { rate_cents: 12000 });
    const other = await addProject(db, clientId, { rate_cents: 12000 });
    const plain = await addEntry(db, projectId);
    const running = await addEntry(db, projectId, { running: true });
    const theirs = await addEntry(db, projectId, { personId, task: 2 });
    const invoiced = await addEntry(db, projectId, { invoiceId });
    const elsewhere = await addEntry(db, projectId, { billedElsewhere: 1 });
    const otherProject = await addEntry(db, other);

    await db.run("update projects set project_type = 'fixed', fee_cents = 500000 where id = ?", [projectId]);
    await repriceUnbilledTime(db, clock, 'e.project_id = ?', [projectId]);

    const now = clock.now();
    expect(await entryPrices(db)).toEqual({
      [plain]: { billable: 1, rate: null, updated: now },
      [running]: { billable: 1, rate: null, updated: now },
      [theirs]: { billable: 1, rate: null, updated: now },
      [invoiced]: { billable: 1, rate: 12000, updated: before },
      [elsewhere]: { billable: 1, rate: 12000, updated: before },
      [otherProject]: { billable: 1, rate: 12000, updated: before },
    });
    const timer = await db.all('select timer_started_at from time_entries where id = ?', [running]);
    expect(timer).toEqual([{ timer_started_at: before }]);
  });

  it('writes only entries out of step, a rate of 0 differing from none', async () => {
    const { db, clock, clientId } = await setting();
    const projectId = await addProject(db, clientId, { bill_by: 'none' });
    const zero = await addEntry(db, projectId, { rate: 0 });
    const inStep = await addEntry(db, projectId, { rate: null });
    const wrongFlag = await addEntry(db, projectId, { rate: null, billable: 0 });
    // Admin is not billable by default.
    const admin = await addEntry(db, projectId, { rate: null, billable: 0, task: 5 });

    await repriceUnbilledTime(db, clock, 'e.project_id = ?', [projectId]);

    const now = clock.now();
    expect(await entryPrices(db)).toEqual({
      [zero]: { billable: 1, rate: null, updated: now },
      [inStep]: { billable: 1, rate: null, updated: before },
      [wrongFlag]: { billable: 1, rate: null, updated: now },
      [admin]: { billable: 0, rate: null, updated: before },
    });
  });

  it("follows a project's task row that is ticked off, on that project only", async () => {
    const { db, clock, clientId, personId } = await setting();
    const projectId = await addProject(db, clientId, { rate_cents: 9000 });
    const other = await addProject(db, clientId, { rate_cents: 9000 });
    await linkTask(db, projectId, 3, 0, null);
    await linkTask(db, other, 3, 1, null);
    const mine = await addEntry(db, projectId, { task: 3, rate: 9000, running: true });
    const theirs = await addEntry(db, projectId, { task: 3, rate: 9000, personId });
    const otherProject = await addEntry(db, other, { task: 3, rate: 9000 });

    await repriceUnbilledTime(db, clock, 'e.project_id = ?', [projectId]);

    const now = clock.now();
    expect(await entryPrices(db)).toEqual({
      [mine]: { billable: 0, rate: 9000, updated: now },
      [theirs]: { billable: 0, rate: 9000, updated: now },
      [otherProject]: { billable: 1, rate: 9000, updated: before },
    });
  });

  it('re-prices by task, here to not billable on a project that stopped billing', async () => {
    const { db, clock, clientId } = await setting();
    const projectId = await addProject(db, clientId, { rate_cents: 9000 });
    const entry = await addEntry(db, projectId, { task: 4, rate: 9000 });
    await db.run('update projects set billable = 0 where id = ?', [projectId]);
    await repriceUnbilledTime(db, clock, 'e.task_id = ?', [4]);
    expect((await entryPrices(db))[entry]).toEqual({ billable: 0, rate: null, updated: clock.now() });
  });

  it('refuses a condition that is not one of its own', async () => {
    const { db, clock } = await setting();
    const condition = '1 = 1; drop table time_entries' as RepriceCondition;
    await expect(repriceUnbilledTime(db, clock, condition, [])).rejects.toThrow(/can't be re-priced/);
  });

  it('runs inside the caller\'s transaction and rolls back with it', async () => {
    const { db, clock, clientId } = await setting();
    const projectId = await addProject(db, clientId, { rate_cents: 12000 });
    const entry = await addEntry(db, projectId);
    await expect(
      db.tx(async (tx) => {
        await tx.run('update projects set rate_cents = 15000 where id = ?', [projectId]);
        await repriceUnbilledTime(tx, clock, 'e.project_id = ?', [projectId]);
        expect((await entryPrices(tx))[entry]?.rate).toBe(15000);
        throw new Error('stop');
      }),
    ).rejects.toThrow('stop');
    expect((await entryPrices(db))[entry]).toEqual({ billable: 1, rate: 12000, updated: before });
  });
});

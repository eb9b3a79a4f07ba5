import { describe, expect, it } from 'vitest';
import { openTestDb } from '../seed/testing';
import { archiveTask, createTask, listTasks, updateTask } from './tasks';
import { addClient, addEntry, addProject, entryPrices, fixtureStamp, linkTask } from './test-fixtures';

const names = (tasks: { name: string }[]) => tasks.map((t) => t.name);

describe('createTask', () => {
  it('stores the trimmed name, billable and common by default, without a rate', async () => {
    const { db, clock } = await openTestDb();
    const id = await createTask(db, clock, { name: '  Research \t' });
    expect(await listTasks(db)).toEqual([
      { id, name: 'Research', billableDefault: true, rateCents: null, archived: false, isCommon: true },
    ]);
    expect(await db.all('select created_at, updated_at from tasks')).toEqual([
      { created_at: clock.now(), updated_at: clock.now() },
    ]);
  });

  it('keeps the flags and rate it is given', async () => {
    const { db, clock } = await openTestDb();
    await createTask(db, clock, { name: 'Travel', billableDefault: false, rateCents: 4500, isCommon: false });
    expect(await listTasks(db)).toMatchObject([{ billableDefault: false, rateCents: 4500, isCommon: false }]);
  });

  it.each([
    ['research', 'Research'],
    ['RESEARCH', 'Research'],
    [' reSearch ', 'Research'],
    // archived tasks still hold their name
    ['admin', 'Admin'],
  ])('refuses %j while %s exists, naming the stored spelling', async (name, stored) => {
    const { db, clock } = await openTestDb({ seed: true });
    await createTask(db, clock, { name: 'Research' });
    await archiveTask(db, clock, 5, true);
    await expect(createTask(db, clock, { name })).rejects.toThrow(`There's already a task called ${stored}.`);
    expect(await db.all('select count(*) as n from tasks')).toEqual([{ n: 6 }]);
  });

  it('tells apart names that differ only in letters beyond A to Z', async () => {
    const { db, clock } = await openTestDb();
    await createTask(db, clock, { name: 'Église' });
    await createTask(db, clock, { name: 'église' });
    await createTask(db, clock, { name: 'Straße' });
    await createTask(db, clock, { name: 'STRASSE' });
    expect(await db.all('select count(*) as n from tasks')).toEqual([{ n: 4 }]);
  });

  it.each(['', '   ', '\n\t'])('asks for a name instead of %j', async (name) => {
    const { db, clock } = await openTestDb();
    await expect(createTask(db, clock, { name })).rejects.toThrow('Give the task a name.');
    expect(await listTasks(db, { includeArchived: true })).toEqual([]);
  });
});

describe('listTasks', () => {
  it('orders by name whatever the case, archived ones only when asked', async () => {
    const { db, clock } = await openTestDb({ seed: true });
    await createTask(db, clock, { name: 'bookkeeping' });
    await archiveTask(db, clock, 2, true);
    expect(names(await listTasks(db))).toEqual(['Admin', 'bookkeeping', 'Design', 'Meetings', 'Project management']);
    const all = await listTasks(db, { includeArchived: true });
    expect(names(all)).toEqual(['Admin', 'bookkeeping', 'Design', 'Development', 'Meetings', 'Project management']);
    expect(all.find((t) => t.name === 'Development')?.archived).toBe(true);
  });
});

describe('updateTask', () => {
  it('re-prices unbilled time of the task on every project that takes its defaults', async () => {
    const { db, clock } = await openTestDb({ seed: true });
    const clientId = await addClient(db);
    const byTask = await addProject(db, clientId, { bill_by: 'task' });
    const ownRate = await addProject(db, clientId, { bill_by: 'task' });
    const ownFlag = await addProject(db, clientId, { bill_by: 'task' });
    await linkTask(db, ownRate, 1, 1, 15000);
    await linkTask(db, ownFlag, 1, 1, null);
    const a = await addEntry(db, byTask, { task: 1, rate: null });
    const b = await addEntry(db, ownRate, { task: 1, rate: 15000 });
    const c = await addEntry(db, ownFlag, { task: 1, rate: null });
    const otherTask = await addEntry(db, byTask, { task: 2, rate: null });

    clock.advance(60_000);
    await updateTask(db, clock, 1, { name: 'Design', billableDefault: false, rateCents: 9500 });

    const now = clock.now();
    expect(await entryPrices(db)).toEqual({
      [a]: { billable: 0, rate: 9500, updated: now },
      [b]: { billable: 1, rate: 15000, updated: fixtureStamp },
      [c]: { billable: 1, rate: 9500, updated: now },
      [otherTask]: { billable: 1, rate: null, updated: fixtureStamp },
    });
    expect(await db.all('select name, billable_default, rate_cents, is_common, updated_at from tasks where id = 1')).toEqual([
      { name: 'Design', billable_default: 0, rate_cents: 9500, is_common: 1, updated_at: now },
    ]);
  });

  it('writes the common flag only when given, and clears the rate with null', async () => {
    const { db, clock } = await openTestDb({ seed: true });
    await updateTask(db, clock, 3, { name: ' Meetings ', billableDefault: true, rateCents: 7000, isCommon: false });
    await updateTask(db, clock, 3, { name: 'Meetings', billableDefault: true, rateCents: null });
    expect((await listTasks(db)).find((t) => t.id === 3)).toMatchObject({ name: 'Meetings', rateCents: null, isCommon: false });
  });

  it('does nothing for a task that is gone', async () => {
    const { db, clock } = await openTestDb();
    await updateTask(db, clock, 42, { name: 'Gone', billableDefault: true, rateCents: null });
    expect(await listTasks(db, { includeArchived: true })).toEqual([]);
  });
});

describe('archiveTask', () => {
  it('hides the task and leaves its rows, time and running timer alone', async () => {
    const { db, clock } = await openTestDb({ seed: true });
    const projectId = await addProject(db, await addClient(db), { rate_cents: 12000 });
    await linkTask(db, projectId, 4, 1, null);
    const entry = await addEntry(db, projectId, { task: 4, running: true });
    const snapshot = async () => ({
      entries: await db.all('select * from time_entries'),
      rows: await db.all('select * from project_tasks'),
    });
    const before = await snapshot();

    await archiveTask(db, clock, 4, true);
    expect(names(await listTasks(db))).not.toContain('Project management');
    expect(await snapshot()).toEqual(before);
    expect(await db.all('select timer_started_at from time_entries where id = ?', [entry])).toEqual([
      { timer_started_at: fixtureStamp },
    ]);

    await archiveTask(db, clock, 4, false);
    expect(names(await listTasks(db))).toContain('Project management');
    expect(await snapshot()).toEqual(before);
  });
});

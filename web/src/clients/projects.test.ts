import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { DbHandle } from '../platform/types';
import { defaultTestNow, openTestDb, type TestClock, type TestDb } from '../seed/testing';
import { createClient, setClientArchived } from './clients';
import { addEntry, addInvoice, fixtureStamp } from './test-fixtures';
import {
  ArchivedProjectError,
  assertProjectOpen,
  createProject,
  getProject,
  listProjects,
  loadProjectTasks,
  normalizeTags,
  resolveProjectType,
  saveProjectTasks,
  updateProject,
  type ProjectInput,
  type ProjectPatch,
} from './projects';

let test: TestDb;
let db: DbHandle;
let clock: TestClock;
let clientId: number;

// The seed's tasks: Design 1, Development 2, Meetings 3, Project management 4 (billable), Admin 5 (not).
const [design, development, meetings, management, admin] = [1, 2, 3, 4, 5];

beforeEach(async () => {
  test = await openTestDb({ seed: true });
  ({ db, clock } = test);
  clientId = await createClient(db, clock, { name: 'Acme', currency: 'EUR' });
});

const fee = 'Enter the fixed fee for this project, like 2,500.';

const stored = (id: number) =>
  db.all<Record<string, unknown>>(
    'select project_type, billable, fee_cents, budget_alert_pct, tags, archived, updated_at from projects where id = ?',
    [id],
  ).then((rows) => rows[0]);

const make = (input: Partial<ProjectInput> = {}) => createProject(db, clock, { clientId, name: 'Site', taskIds: [], ...input });

/** An hour of time on the task, maybe on an invoice or with its timer started at a moment. */
async function entry(projectId: number, taskId: number, extra: { rate?: number | null; startedAt?: number; invoiced?: boolean } = {}) {
  const invoiceId = extra.invoiced ? await addInvoice(db, clientId) : null;
  const id = await addEntry(db, projectId, { task: taskId, rate: extra.rate ?? null, invoiceId });
  if (extra.startedAt !== undefined) await db.run('update time_entries set timer_started_at = ? where id = ?', [extra.startedAt, id]);
  return id;
}

const entryRow = (id: number) =>
  db.all('select seconds, billable, rate_cents, timer_started_at, updated_at from time_entries where id = ?', [id]).then((r) => r[0]);

describe('project type, billable flag and fee', () => {
  it('resolves the type from the patch and the current type', () => {
    const cases: [patch: Parameters<typeof resolveProjectType>[0], current: 'tm' | 'fixed' | 'nonbillable' | undefined, type: string][] = [
      [{}, undefined, 'tm'],
      [{ type: 'fixed' }, 'nonbillable', 'fixed'],
      [{ billable: false }, 'fixed', 'nonbillable'],
      [{ billable: true }, 'nonbillable', 'tm'],
      [{ billable: true }, 'fixed', 'fixed'],
      [{ billable: true }, undefined, 'tm'],
      [{ type: 'tm', billable: false }, 'fixed', 'tm'],
      [{}, 'fixed', 'fixed'],
    ];
    for (const [patch, current, type] of cases) expect(resolveProjectType(patch, current), JSON.stringify([patch, current])).toBe(type);
  });

  it('creates with the type deciding the billable flag and the fee', async () => {
    const cases: [input: Partial<ProjectInput>, row: Record<string, unknown> | string][] = [
      [{}, { project_type: 'tm', billable: 1, fee_cents: null }],
      [{ billable: false }, { project_type: 'nonbillable', billable: 0, fee_cents: null }],
      [{ type: 'nonbillable', billable: true }, { project_type: 'nonbillable', billable: 0, fee_cents: null }],
      [{ type: 'tm', feeCents: 5000 }, { project_type: 'tm', billable: 1, fee_cents: null }],
      [{ type: 'fixed', feeCents: 250_000 }, { project_type: 'fixed', billable: 1, fee_cents: 250_000 }],
      [{ type: 'fixed', feeCents: 0 }, fee],
      [{ type: 'fixed', feeCents: null }, fee],
      [{ type: 'fixed' }, fee],
      [{ type: 'fixed', feeCents: -100 }, fee],
    ];
    for (const [input, expected] of cases) {
      if (typeof expected === 'string') {
        await expect(make(input), JSON.stringify(input)).rejects.toThrow(expected);
      } else {
        expect(await stored(await make(input)), JSON.stringify(input)).toMatchObject(expected);
      }
    }
    expect(await db.all('select count(*) as n from projects')).toEqual([{ n: 5 }]);
  });

  it('updates keep type, flag and fee in line', async () => {
    const cases: [from: Partial<ProjectInput>, patch: ProjectPatch, row: Record<string, unknown> | string][] = [
      [{ type: 'fixed', feeCents: 9000 }, { billable: false }, { project_type: 'nonbillable', billable: 0, fee_cents: null }],
      [{ type: 'nonbillable' }, { billable: true }, { project_type: 'tm', billable: 1, fee_cents: null }],
      [{}, { billable: true }, { project_type: 'tm', billable: 1 }],
      [{}, { feeCents: 9000 }, { project_type: 'tm', fee_cents: null }],
      [{ type: 'fixed', feeCents: 9000 }, { type: 'tm' }, { project_type: 'tm', billable: 1, fee_cents: null }],
      [{ type: 'fixed', feeCents: 9000 }, { feeCents: 12000 }, { project_type: 'fixed', fee_cents: 12000 }],
      [{ type: 'fixed', feeCents: 9000 }, { name: 'Renamed', type: 'fixed' }, { project_type: 'fixed', fee_cents: 9000 }],
      [{}, { type: 'fixed' }, fee],
      [{ type: 'fixed', feeCents: 9000 }, { feeCents: 0 }, fee],
    ];
    for (const [from, patch, expected] of cases) {
      const id = await make(from);
      const before = await stored(id);
      const run = updateProject(db, clock, id, patch);
      if (typeof expected === 'string') {
        await expect(run, JSON.stringify(patch)).rejects.toThrow(expected);
        expect(await stored(id)).toEqual(before);
      } else {
        await run;
        expect(await stored(id), JSON.stringify([from, patch])).toMatchObject(expected);
      }
    }
    await expect(updateProject(db, clock, 999, { billable: false })).rejects.toThrow('That project no longer exists.');
  });
});

describe('creating projects', () => {
  it('stores 80 for a left-out alert and NULL for a null one', async () => {
    expect(await stored(await make())).toMatchObject({ budget_alert_pct: 80 });
    expect(await stored(await make({ budgetAlertPct: null }))).toMatchObject({ budget_alert_pct: null });
    expect(await stored(await make({ budgetAlertPct: 95 }))).toMatchObject({ budget_alert_pct: 95 });
  });

  it('adds every common, unarchived task when no list is given, and only the listed ones otherwise', async () => {
    await db.run('update tasks set archived = 1 where id = ?', [meetings]);
    await db.run('update tasks set is_common = 0 where id = ?', [management]);
    const rows = (id: number) => db.all('select task_id, billable, rate_cents, budget_seconds from project_tasks where project_id = ? order by task_id', [id]);

    const all = await createProject(db, clock, { clientId, name: 'All' });
    expect(await rows(all)).toEqual([
      { task_id: design, billable: 1, rate_cents: null, budget_seconds: null },
      { task_id: development, billable: 1, rate_cents: null, budget_seconds: null },
      { task_id: admin, billable: 0, rate_cents: null, budget_seconds: null },
    ]);
    expect(await rows(await make())).toEqual([]);
    // Listed ids are taken as given, archived or not; a repeat or an unknown id adds nothing more.
    const listed = await make({ taskIds: [meetings, admin, meetings, 99] });
    expect((await rows(listed)).map((r) => r.task_id)).toEqual([meetings, admin]);
  });

  it('trims the name, normalises tags, and reads the record back with its client', async () => {
    const id = await make({ name: '  Website  ', tags: [' Design', 'design', '', 'Web ', '  '], code: 'W1', budgetMonthly: true, taskIds: [design] });
    expect(await getProject(db, id)).toEqual({
      id,
      clientId,
      clientName: 'Acme',
      clientColor: '#C98512',
      currency: 'EUR',
      name: 'Website',
      code: 'W1',
      type: 'tm',
      feeCents: null,
      tags: ['Design', 'Web'],
      billable: true,
      billBy: 'project',
      rateCents: null,
      budgetBy: 'none',
      budgetSeconds: null,
      budgetCents: null,
      budgetMonthly: true,
      budgetAlertPct: 80,
      startsOn: null,
      endsOn: null,
      notes: '',
      archived: false,
      tasks: [{ taskId: design, name: 'Design', billable: true, rateCents: null, budgetSeconds: null }],
    });
    expect(await getProject(db, 999)).toBeNull();
  });
});

describe('tags', () => {
  it('keep the first spelling, in order, without blanks', () => {
    expect(normalizeTags([' Design', 'design', '', 'Web ', 'DESIGN', 'web', 'Print'])).toEqual(['Design', 'Web', 'Print']);
  });

  it('read as an empty list when the stored text is not a JSON array', async () => {
    const id = await make();
    const cases: [stored: string, tags: string[]][] = [
      ['not json', []],
      ['{"a":1}', []],
      ['"Design"', []],
      ['["A", 2, null]', ['A', '2', '']],
    ];
    for (const [text, tags] of cases) {
      await db.run('update projects set tags = ? where id = ?', [text, id]);
      expect((await getProject(db, id))?.tags, text).toEqual(tags);
    }
  });

  it('are normalised on update too', async () => {
    const id = await make();
    await updateProject(db, clock, id, { tags: ['b', ' B ', 'a'] });
    expect(await stored(id)).toMatchObject({ tags: '["b","a"]' });
  });
});

describe('updating projects', () => {
  it('writes nothing and re-prices nothing for a patch of unknown fields', async () => {
    const id = await make({ rateCents: 12000, taskIds: [design] });
    const time = await entry(id, design, { rate: 500 });
    const before = [await stored(id), await entryRow(time)];
    clock.advance(60_000);
    await updateProject(db, clock, id, { harvestId: 3, name: undefined } as ProjectPatch);
    expect([await stored(id), await entryRow(time)]).toEqual(before);
  });

  it('re-prices unbilled time after any written change, with the same moment', async () => {
    const id = await make({ rateCents: 12000, taskIds: [design] });
    const time = await entry(id, design, { rate: 500 });
    const billed = await entry(id, design, { rate: 500, invoiced: true });
    clock.advance(60_000);
    await updateProject(db, clock, id, { notes: 'Anything' });
    expect(await entryRow(time)).toMatchObject({ rate_cents: 12000, updated_at: clock.now() });
    expect(await stored(id)).toMatchObject({ updated_at: clock.now() });
    expect(await entryRow(billed)).toMatchObject({ rate_cents: 500, updated_at: fixtureStamp });
  });

  it('archiving stops the timers in the same transaction; unarchiving waits for the client', async () => {
    const id = await make({ taskIds: [design] });
    const running = await entry(id, design, { startedAt: defaultTestNow - 30_000 });
    clock.advance(1000);
    await updateProject(db, clock, id, { archived: true });
    expect(await stored(id)).toMatchObject({ archived: 1, updated_at: clock.now() });
    expect(await entryRow(running)).toMatchObject({ seconds: 3631, timer_started_at: null, updated_at: clock.now() });

    await updateProject(db, clock, id, { archived: false });
    expect(await stored(id)).toMatchObject({ archived: 0 });

    await setClientArchived(db, clock, clientId, true);
    expect(await stored(id)).toMatchObject({ archived: 2 });
    await expect(updateProject(db, clock, id, { archived: false, notes: 'x' })).rejects.toThrow(
      "This project's client is archived. Unarchive the client first, then the project.",
    );
    expect(await stored(id)).toMatchObject({ archived: 2 });
    await setClientArchived(db, clock, clientId, false);
    expect(await stored(id)).toMatchObject({ archived: 0 });
  });

  it('rolls back the timer stop when the update fails', async () => {
    const id = await make({ taskIds: [design] });
    const running = await entry(id, design, { startedAt: defaultTestNow - 30_000 });
    test.engine.run("create temp trigger refuse before update of archived on projects begin select raise(abort, 'disk full'); end");
    await expect(updateProject(db, clock, id, { archived: true })).rejects.toThrow('disk full');
    expect(await entryRow(running)).toMatchObject({ seconds: 3600, timer_started_at: defaultTestNow - 30_000 });
  });
});

describe('saving the task list', () => {
  const rows = (id: number) =>
    db.all('select task_id, billable, rate_cents, budget_seconds, created_at, updated_at from project_tasks where project_id = ? order by task_id', [id]);

  it('keeps a left-out task that has time, drops the others, and upserts the rest', async () => {
    const id = await make({ taskIds: [design, development, meetings, admin], billBy: 'task' });
    const other = await make({ taskIds: [development] });
    await entry(id, design, { invoiced: true });
    const time = await entry(id, admin, { rate: 100 });
    await entry(other, development);
    const kept = (await rows(id)).filter((r) => r.task_id === design || r.task_id === admin);
    clock.advance(1000);

    await saveProjectTasks(db, clock, id, [
      { taskId: development, billable: false, rateCents: 9000, budgetSeconds: 36_000 },
      { taskId: management, billable: true },
    ]);
    const now = clock.now();
    expect(await rows(id)).toEqual([
      kept[0],
      { task_id: development, billable: 0, rate_cents: 9000, budget_seconds: 36_000, created_at: defaultTestNow, updated_at: now },
      { task_id: management, billable: 1, rate_cents: null, budget_seconds: null, created_at: now, updated_at: now },
      kept[1],
    ]);
    // The other project's row of the same task is its own.
    expect(await rows(other)).toMatchObject([{ task_id: development, billable: 1 }]);
    // Re-priced after the save: Admin bills by task with no rate of its own.
    expect(await entryRow(time)).toMatchObject({ billable: 0, rate_cents: null, updated_at: now });

    await saveProjectTasks(db, clock, id, []);
    expect((await rows(id)).map((r) => r.task_id)).toEqual([design, admin]);
  });

  it('leaves archived tasks out of the record but still finds their rows', async () => {
    const id = await make({ taskIds: [design, meetings, admin] });
    await db.run('update tasks set archived = 1 where id in (?, ?)', [meetings, admin]);
    await entry(id, admin);
    expect((await getProject(db, id))?.tasks.map((t) => t.name)).toEqual(['Design']);
    await saveProjectTasks(db, clock, id, [{ taskId: design, billable: true }]);
    expect((await rows(id)).map((r) => r.task_id)).toEqual([design, admin]);
  });
});

describe('listing projects', () => {
  it('orders by client, then name, without regard to case, and filters', async () => {
    const beta = await createClient(db, clock, { name: 'beta' });
    await db.run("insert into tasks(id, name) values (10, 'analysis')");
    const site = await make({ name: 'site', taskIds: [development, 10, design] });
    const app = await make({ name: 'App' });
    const other = await createProject(db, clock, { clientId: beta, name: 'Zed', taskIds: [admin] });
    await updateProject(db, clock, app, { archived: true });

    const listed = await listProjects(db);
    expect(listed.map((p) => p.name)).toEqual(['App', 'site', 'Zed']);
    expect(listed[1]?.tasks.map((t) => t.name)).toEqual(['analysis', 'Design', 'Development']);
    expect((await listProjects(db, { archived: false })).map((p) => p.id)).toEqual([site, other]);
    expect((await listProjects(db, { archived: true })).map((p) => p.id)).toEqual([app]);
    expect((await listProjects(db, { clientId: beta })).map((p) => p.id)).toEqual([other]);
  });

  it('reads the task rows of all projects in one query, and none for no projects', async () => {
    await make({ taskIds: [design] });
    await make({ taskIds: [admin] });
    const all = vi.spyOn(db, 'all');
    await listProjects(db);
    expect(all).toHaveBeenCalledTimes(2);
    all.mockClear();
    expect(await listProjects(db, { clientId: 999 })).toEqual([]);
    expect(await loadProjectTasks(db, [])).toEqual(new Map());
    expect(all).toHaveBeenCalledTimes(1);
  });
});

describe('the archived guard', () => {
  it('refuses an archived project, and a project of an archived client, by the project name', async () => {
    const open = await make({ name: 'Site' });
    const closed = await make({ name: 'Old site' });
    await updateProject(db, clock, closed, { archived: true });
    await expect(assertProjectOpen(db, open)).resolves.toBeUndefined();
    await expect(assertProjectOpen(db, 999)).resolves.toBeUndefined();

    const refusal = await assertProjectOpen(db, closed).catch((e: unknown) => e);
    expect(refusal).toBeInstanceOf(ArchivedProjectError);
    expect(refusal).toMatchObject({ name: 'ArchivedProjectError', message: 'Old site is archived. Unarchive it in Projects to track time on it.' });

    await setClientArchived(db, clock, clientId, true);
    await expect(assertProjectOpen(db, open)).rejects.toThrow('Site is archived. Unarchive it in Projects to track time on it.');
  });
});

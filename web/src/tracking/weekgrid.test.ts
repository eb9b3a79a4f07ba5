import { beforeEach, describe, expect, it } from 'vitest';
import { ArchivedProjectError } from '../clients/projects';
import { addClient, addInvoice, addProject, linkTask } from '../clients/test-fixtures';
import { defaultTestNow, openTestDb, type TestClock } from '../seed/testing';
import type { DbHandle } from '../platform/types';
import { LockedEntryError, WeekLockedError } from '../lib/errors';
import { actAs, addBasics, ana, ben, rawEntry, rawWeek, type RawEntry } from './test-fixture';
import { copyLastWeek, dayIndexInWeek, getWeekGrid, setWeekCell } from './weekgrid';
import { setNumberFormat } from '../lib/money';
import { parseDuration } from '../lib/durations';
import { durationHintText } from '../screens/tracking/EntryForm';
import { weekHint } from '../screens/tracking/WeekView';

let db: DbHandle;
let clock: TestClock;

beforeEach(async () => {
  ({ db, clock } = await openTestDb());
  await addBasics(db);
});

const ws = '2026-03-16';
const lastWs = '2026-03-09';

interface Stored {
  id: number;
  spent_date: string;
  seconds: number;
  notes: string;
  task_id: number;
  project_id: number;
  invoice_id: number | null;
  timer_started_at: number | null;
  repeat_id: number | null;
  person_id: number | null;
  rate_cents: number | null;
  created_at: number;
  updated_at: number;
}
const stored = () => db.all<Stored>('SELECT * FROM time_entries ORDER BY id');

describe('the week grid', () => {
  it('sums each project and task by day, sorts rows by client then label in the page\u2019s collation, and marks archived ones', async () => {
    const emile = await addClient(db, 'Émile');
    const logo = await addProject(db, emile, { name: 'Logo' });
    await linkTask(db, logo, 1, 1, null);
    const beta = await addClient(db, 'beta');
    const old = await addProject(db, beta, { name: 'Old', archived: 1 });
    await linkTask(db, old, 2, 1, null);
    const a = await rawEntry(db, { day: '2026-03-16', seconds: 600 });
    const b = await rawEntry(db, { day: '2026-03-16', seconds: 900 });
    const c = await rawEntry(db, { day: '2026-03-22', seconds: 60, task: 2 });
    const d = await rawEntry(db, { day: '2026-03-18', seconds: 1200, project: logo });
    const e = await rawEntry(db, { day: '2026-03-19', seconds: 300, project: old, task: 2, running: 5 });
    await rawEntry(db, { day: '2026-03-15', seconds: 7 }); // the day before the week
    await rawEntry(db, { day: '2026-03-23', seconds: 7 }); // the day after it

    const grid = await getWeekGrid(db, ws);
    expect(grid.rows.map((r) => [r.clientName, r.label, r.archived])).toEqual([
      ['Acme', 'Site · Admin', false],
      ['Acme', 'Site · Design', false],
      ['beta', 'Old · Admin', true],
      ['Émile', 'Logo · Design', false],
    ]);
    expect(grid.rows[1]).toMatchObject({ days: [1500, 0, 0, 0, 0, 0, 0], entryIds: [[a, b], [], [], [], [], [], []], total: 1500 });
    expect(grid.rows[0]?.entryIds[6]).toEqual([c]);
    expect(grid.rows[2]?.days[3]).toBe(300); // stored seconds only, the run is the view's to add
    expect(grid.rows[3]?.entryIds[2]).toEqual([d]);
    expect(grid.dayTotals).toEqual([1500, 0, 1200, 300, 0, 0, 60]);
    expect(grid.total).toBe(3060);
    expect(grid.entries.map((x) => x.id)).toEqual([a, b, d, e, c]);
  });

  it('holds one person\u2019s entries, or mine', async () => {
    await rawEntry(db, { day: ws, seconds: 10, person: null });
    await rawEntry(db, { day: ws, seconds: 20, person: ana });
    await rawEntry(db, { day: ws, seconds: 40, person: ben });
    await actAs(db, ana);
    expect((await getWeekGrid(db, ws)).total).toBe(30);
    expect((await getWeekGrid(db, ws, ben)).total).toBe(40);
  });

  it('places a day in its week, and a day outside at 0', () => {
    expect([ws, '2026-03-22', '2026-03-23', '2026-03-15'].map((d) => dayIndexInWeek(ws, d))).toEqual([0, 6, 0, 0]);
  });
});

describe('typing a total into a cell', () => {
  const day = '2026-03-17';
  // The moment of the change: the tests move the clock on by a minute first.
  const later = defaultTestNow + 60_000;
  type Row = Partial<Stored>;
  interface Case {
    name: string;
    entries: RawEntry[];
    total: number;
    setup?: () => Promise<void>;
    fails?: unknown;
    after: Row[];
  }
  const cases: Case[] = [
    {
      name: 'grows the newest editable entry',
      entries: [{ day, seconds: 3600 }, { day, seconds: 1800 }],
      total: 7200,
      after: [
        { seconds: 3600, updated_at: 1 },
        { seconds: 3600, updated_at: later },
      ],
    },
    {
      name: 'shrinks newest first and deletes an emptied entry without notes',
      entries: [{ day, seconds: 3600 }, { day, seconds: 1800 }],
      total: 1200,
      after: [{ seconds: 1200, updated_at: later }],
    },
    {
      name: 'keeps an emptied entry with notes at 0 seconds',
      entries: [{ day, seconds: 3600 }, { day, seconds: 1800, notes: 'Call' }],
      total: 1200,
      after: [{ seconds: 1200 }, { seconds: 0, notes: 'Call', updated_at: later }],
    },
    {
      name: 'refuses to go below invoiced time',
      entries: [{ day, seconds: 3600, invoice: 1 }],
      total: 1800,
      fails: new LockedEntryError('INV-0001'),
      after: [{ seconds: 3600, updated_at: 1 }],
    },
    {
      name: 'books time above invoiced time in a new entry',
      entries: [{ day, seconds: 3600, invoice: 1 }],
      total: 5400,
      after: [{ seconds: 3600, invoice_id: 1 }, { seconds: 1800, invoice_id: null, rate_cents: 10000, created_at: later }],
    },
    {
      name: 'adds above invoiced time to the newest editable entry',
      entries: [{ day, seconds: 900 }, { day, seconds: 3600, invoice: 1 }],
      total: 5400,
      after: [{ seconds: 1800 }, { seconds: 3600 }],
    },
    {
      name: 'takes nothing from a running entry and raises no error',
      entries: [{ day, seconds: 600, running: 5 }],
      total: 0,
      after: [{ seconds: 600, timer_started_at: 5, updated_at: 1 }],
    },
    {
      name: 'empties the editable entries beside a running one',
      entries: [{ day, seconds: 600 }, { day, seconds: 600, running: 5 }],
      total: 300,
      after: [{ seconds: 600, timer_started_at: 5 }],
    },
    {
      name: 'lowers a cell of an archived project',
      setup: () => db.run('UPDATE projects SET archived = 1').then(() => undefined),
      entries: [{ day, seconds: 3600 }],
      total: 1800,
      after: [{ seconds: 1800 }],
    },
    {
      name: 'does not raise a cell of an archived client',
      setup: () => db.run('UPDATE clients SET archived = 1').then(() => undefined),
      entries: [{ day, seconds: 3600 }],
      total: 5400,
      fails: ArchivedProjectError,
      after: [{ seconds: 3600, updated_at: 1 }],
    },
    {
      name: 'writes nothing for the value it holds',
      entries: [{ day, seconds: 3600 }, { day, seconds: 1800 }],
      total: 5400,
      after: [{ updated_at: 1 }, { updated_at: 1 }],
    },
    {
      name: 'refuses a day of a submitted week',
      setup: async () => {
        await actAs(db, ana);
        await rawWeek(db, ana, ws, 'submitted');
      },
      entries: [{ day, seconds: 3600, person: ana }],
      total: 7200,
      fails: WeekLockedError,
      after: [{ seconds: 3600, updated_at: 1 }],
    },
  ];

  it.each(cases)('$name', async (c) => {
    await addInvoice(db, 1);
    await c.setup?.();
    for (const e of c.entries) await rawEntry(db, e);
    clock.advance(60_000);
    const run = setWeekCell(db, clock, 1, 1, day, c.total);
    if (c.fails instanceof Error) await expect(run).rejects.toThrow(c.fails.message);
    else if (c.fails) await expect(run).rejects.toBeInstanceOf(c.fails);
    else await run;
    const rows = await stored();
    expect(rows).toHaveLength(c.after.length);
    c.after.forEach((want, i) => expect(rows[i]).toMatchObject(want));
  });

  it('books a new cell for the person given', async () => {
    await setWeekCell(db, clock, 1, 2, day, 2700, ben);
    expect(await stored()).toMatchObject([{ task_id: 2, spent_date: day, seconds: 2700, notes: '', person_id: ben }]);
  });
});

describe('copying last week', () => {
  it('adds one empty entry per missing row, skipping archived projects and rows already there', async () => {
    const old = await addProject(db, 1, { name: 'Old', archived: 1 });
    await linkTask(db, old, 1, 1, null);
    await rawEntry(db, { day: '2026-03-10', task: 1 });
    await rawEntry(db, { day: '2026-03-11', task: 1 });
    await rawEntry(db, { day: '2026-03-12', task: 2 });
    await rawEntry(db, { day: '2026-03-12', project: old });
    await rawEntry(db, { day: '2026-03-18', task: 2, seconds: 60 }); // this week has Admin already
    const before = (await stored()).length;

    expect(await copyLastWeek(db, clock, ws, { withTime: false })).toBe(1);
    const added = (await stored()).slice(before);
    expect(added).toMatchObject([{ project_id: 1, task_id: 1, spent_date: ws, seconds: 0, notes: '', person_id: null }]);
    expect(await copyLastWeek(db, clock, ws, { withTime: false })).toBe(0);
  });

  it('copies entries a week on, leaving out running and schedule-made ones, and counts rows that had none to copy', async () => {
    await addInvoice(db, 1);
    const person = ana;
    await rawEntry(db, { day: '2026-03-11', seconds: 2700, notes: 'Wireframes', invoice: 1, person });
    await rawEntry(db, { day: '2026-03-12', seconds: 600, running: 5, person });
    const made = await rawEntry(db, { day: '2026-03-13', seconds: 900, person });
    await db.run('UPDATE time_entries SET repeat_id = 4 WHERE id = ?', [made]);
    await rawEntry(db, { day: '2026-03-13', task: 2, seconds: 100, running: 6, person });
    await rawEntry(db, { day: '2026-03-10', seconds: 50, person: ben }); // someone else's
    const before = (await stored()).length;

    expect(await copyLastWeek(db, clock, ws, { withTime: true, who: ana })).toBe(2);
    expect((await stored()).slice(before)).toMatchObject([
      {
        project_id: 1,
        task_id: 1,
        spent_date: '2026-03-18',
        seconds: 2700,
        notes: 'Wireframes',
        invoice_id: null,
        timer_started_at: null,
        repeat_id: null,
        person_id: ana,
        rate_cents: 10000,
      },
    ]);
  });

  it('copies nothing when one day of the week is locked', async () => {
    await actAs(db, ana);
    // Admin sorts first: its Monday is copied before Design's Thursday meets the lock.
    await rawEntry(db, { day: lastWs, person: ana, task: 2 });
    await rawEntry(db, { day: '2026-03-12', person: ana });
    // A week written while weeks began on Thursday locks only the second half of this one.
    await rawWeek(db, ana, '2026-03-19', 'submitted');
    const before = await stored();
    await expect(copyLastWeek(db, clock, ws, { withTime: true })).rejects.toBeInstanceOf(WeekLockedError);
    expect(await stored()).toEqual(before);
  });
});

describe('the duration hints in the user\'s number format', () => {
  it.each([
    ['locale', 'Use a time like 1:30, 1.5 or 90m', 'Type 1:30, 1.5 or 90m into any cell.'],
    ['dot', 'Use a time like 1:30, 1,5 or 90m', 'Type 1:30, 1,5 or 90m into any cell.'],
    ['space', 'Use a time like 1:30, 1,5 or 90m', 'Type 1:30, 1,5 or 90m into any cell.'],
  ])('%s', (format, field, grid) => {
    try {
      setNumberFormat(format);
      expect(durationHintText()).toBe(field);
      expect(weekHint().startsWith(grid)).toBe(true);
      // What the hint offers reads back as the same one and a half hours.
      expect(parseDuration(format === 'locale' ? '1.5' : '1,5')).toBe(5400);
    } finally {
      setNumberFormat('locale');
    }
  });
});

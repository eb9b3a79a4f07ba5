import { beforeEach, describe, expect, it } from 'vitest';
import { addInvoice } from '../clients/test-fixtures';
import { setSetting } from '../lib/settings-store';
import { openTestDb, type TestClock } from '../seed/testing';
import type { DbHandle } from '../platform/types';
import {
  deleteTimeEntry,
  getTimeEntry,
  insertTimeEntry,
  listDayEntries,
  queryEntries,
  recentEntries,
  recentWindow,
  updateTimeEntry,
} from './entries';
import { LockedEntryError, WeekLockedError } from '../lib/errors';
import { actAs, addBasics, ana, ben, rawEntry, rawWeek } from './test-fixture';

let db: DbHandle;
let clock: TestClock;

beforeEach(async () => {
  ({ db, clock } = await openTestDb());
  await addBasics(db);
});

const row = async (id: number) => (await db.all('SELECT * FROM time_entries WHERE id = ?', [id]))[0] as Record<string, unknown>;
const count = async () => (await db.all<{ n: number }>('SELECT count(*) AS n FROM time_entries'))[0]?.n;
const book = (more: Partial<Parameters<typeof insertTimeEntry>[2]> = {}) =>
  insertTimeEntry(db, clock, { projectId: 1, taskId: 1, spentDate: '2026-03-16', seconds: 3600, notes: '', ...more });

describe('booking time', () => {
  it('stores whole seconds of at least 0, trimmed notes, the resolved rate and the cost per hour', async () => {
    await setSetting(db, 'costRateCents', 4000);
    await db.run('UPDATE project_tasks SET billable = 0 WHERE task_id = 2');
    for (const [given, stored] of [
      [90.4, 90],
      [90.5, 91],
      [-5, 0],
    ] as const) {
      const id = await book({ seconds: given, notes: '  Wireframes ' });
      expect(await row(id)).toMatchObject({ seconds: stored, notes: 'Wireframes', billable: 1, rate_cents: 10000, cost_cents: 4000 });
    }
    const id = await book({ taskId: 2, repeatId: 3, timerStartedAt: 123 });
    expect(await row(id)).toMatchObject({
      billable: 0,
      rate_cents: 10000,
      repeat_id: 3,
      timer_started_at: 123,
      person_id: null,
      created_at: clock.now(),
      updated_at: clock.now(),
    });
    await setSetting(db, 'costRateCents', null);
    expect((await row(await book()))?.cost_cents).toBeNull();
  });

  it('refuses a day of a locked week, for the given person or this computer\u2019s', async () => {
    await rawWeek(db, ana, '2026-03-16', 'submitted');
    await expect(book({ personId: ana, spentDate: '2026-03-20' })).rejects.toBeInstanceOf(WeekLockedError);
    expect(await book({ personId: ben })).toBeGreaterThan(0);
    await actAs(db, ana);
    await expect(book()).rejects.toBeInstanceOf(WeekLockedError);
    const id = await book({ spentDate: '2026-03-23' });
    expect((await row(id))?.person_id).toBe(ana); // given by the insert trigger
    expect(await count()).toBe(2);
  });
});

describe('whose rows are mine', () => {
  beforeEach(async () => {
    for (const person of [null, ana, ben]) await rawEntry(db, { day: '2026-03-16', person });
  });
  const people = (list: { personId: number | null }[]) => list.map((e) => e.personId);

  it('takes every row outside a team, and only mine and unowned ones in it', async () => {
    expect(people(await listDayEntries(db, '2026-03-16'))).toEqual([null, ana, ben]);
    await actAs(db, ana);
    expect(people(await listDayEntries(db, '2026-03-16'))).toEqual([null, ana]);
    expect(people(await listDayEntries(db, '2026-03-16', ben))).toEqual([ben]);
    await actAs(db, null, null);
    expect(people(await listDayEntries(db, '2026-03-16'))).toEqual([null, ana, ben]);
  });
});

describe('changing time', () => {
  it('checks the lock only when the time itself changes', async () => {
    const id = await rawEntry(db, { day: '2026-03-17', person: ana, seconds: 1800, notes: 'Call' });
    await rawWeek(db, ana, '2026-03-16', 'submitted');
    await expect(updateTimeEntry(db, clock, id, { notes: 'Call with Bo' })).rejects.toBeInstanceOf(WeekLockedError);
    await expect(updateTimeEntry(db, clock, id, { seconds: 1801 })).rejects.toBeInstanceOf(WeekLockedError);
    await expect(deleteTimeEntry(db, id)).rejects.toBeInstanceOf(WeekLockedError);
    await updateTimeEntry(db, clock, id, { notes: ' Call ', seconds: 1800.2, spentDate: '2026-03-17', projectId: 1, taskId: 1 });
    expect(await row(id)).toMatchObject({ notes: 'Call', seconds: 1800, updated_at: clock.now() });
  });

  it.each([
    ['into an approved week', '2026-03-10', '2026-03-17', 'approved'],
    ['out of a submitted week', '2026-03-17', '2026-03-10', 'submitted'],
  ])('refuses a move %s', async (_what, from, to, status) => {
    const id = await rawEntry(db, { day: from, person: ana });
    await rawWeek(db, ana, '2026-03-16', status);
    await expect(updateTimeEntry(db, clock, id, { spentDate: to })).rejects.toBeInstanceOf(WeekLockedError);
    expect((await row(id))?.spent_date).toBe(from);
  });

  it('resolves the flag and rate again only when the project or task changes', async () => {
    const id = await book({ notes: 'Plan' });
    await db.run('UPDATE projects SET rate_cents = 12000');
    await db.run('UPDATE project_tasks SET billable = 0 WHERE task_id = 2');
    await updateTimeEntry(db, clock, id, { notes: 'Planning', seconds: 7200, billable: false, rateCents: 1 } as never);
    expect(await row(id)).toMatchObject({ billable: 1, rate_cents: 10000, seconds: 7200, notes: 'Planning' });
    await updateTimeEntry(db, clock, id, { taskId: 2 });
    expect(await row(id)).toMatchObject({ billable: 0, rate_cents: 12000, task_id: 2 });
  });

  it('refuses invoiced and vanished entries', async () => {
    const invoice = await addInvoice(db, 1);
    const billed = await rawEntry(db, { day: '2026-03-10', invoice });
    const orphan = await rawEntry(db, { day: '2026-03-10' });
    await db.run('PRAGMA foreign_keys = OFF');
    await db.run('UPDATE time_entries SET invoice_id = 999 WHERE id = ?', [orphan]);
    await db.run('PRAGMA foreign_keys = ON');

    const failure = await updateTimeEntry(db, clock, billed, { notes: 'x' }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(LockedEntryError);
    expect(failure).toMatchObject({
      invoiceNumber: 'INV-0001',
      message: 'This time is on invoice INV-0001. Remove it from the invoice first.',
    });
    await expect(deleteTimeEntry(db, orphan)).rejects.toThrow('This time is on an invoice. Remove it from the invoice first.');
    await expect(updateTimeEntry(db, clock, 404, {})).rejects.toThrow('That time entry no longer exists.');
    expect(await count()).toBe(2);
  });

  it('deletes a running entry with its timer', async () => {
    const id = await rawEntry(db, { day: '2026-03-16', running: 1000 });
    await deleteTimeEntry(db, id);
    expect(await getTimeEntry(db, id)).toBeNull();
  });
});

describe('the entry query', () => {
  it('reads each entry with its project, client, task and invoice number, and leaves out entries without them', async () => {
    const invoice = await addInvoice(db, 1);
    const id = await rawEntry(db, { day: '2026-03-16', invoice, seconds: 60, notes: 'Logo' });
    await db.run('PRAGMA foreign_keys = OFF');
    await rawEntry(db, { day: '2026-03-16', task: 99 });
    await db.run('PRAGMA foreign_keys = ON');
    expect(await queryEntries(db)).toEqual([
      {
        id,
        projectId: 1,
        taskId: 1,
        spentDate: '2026-03-16',
        seconds: 60,
        notes: 'Logo',
        billable: true,
        rateCents: null,
        timerStartedAt: null,
        invoiceId: invoice,
        invoiceNumber: 'INV-0001',
        repeatId: null,
        clientId: 1,
        clientName: 'Acme',
        clientColor: '#2E8A76',
        currency: 'USD',
        projectName: 'Site',
        taskName: 'Design',
        createdAt: 1,
        personId: null,
      },
    ]);
  });
});

describe('recentEntries', () => {
  it('keeps the newest of each project, task and notes among my entries with time, on active work', async () => {
    await db.run("INSERT INTO projects (id, client_id, name) VALUES (2, 1, 'Old')");
    await db.run("INSERT INTO clients (id, name, archived) VALUES (2, 'Gone', 1)");
    await db.run("INSERT INTO projects (id, client_id, name) VALUES (3, 2, 'Under gone')");
    const entries = [
      { notes: 'Logo', updatedAt: 10 },
      { notes: 'Logo', updatedAt: 5 }, // the newer id of the pair stands for it
      { notes: 'logo', updatedAt: 20 }, // another group: case counts
      { notes: 'Empty', seconds: 0, updatedAt: 90 },
      { notes: 'Running', seconds: 0, running: 1, updatedAt: 30 },
      { notes: 'Archived', project: 2, updatedAt: 80 },
      { notes: 'Archived client', project: 3, updatedAt: 80 },
      { notes: 'Ben', person: ben, updatedAt: 70 },
      { notes: 'Ana', person: ana, updatedAt: 1 },
    ];
    for (const e of entries) await rawEntry(db, { day: '2026-03-16', ...e });
    await db.run('UPDATE projects SET archived = 2 WHERE id = 2');
    await actAs(db, ana);
    const notes = async (n?: number) => (await recentEntries(db, n)).map((e) => [e.notes, e.id]);
    expect(await notes()).toEqual([
      ['Running', 5],
      ['logo', 3],
      ['Logo', 2],
      ['Ana', 9],
    ]);
    expect(await notes(2)).toEqual([
      ['Running', 5],
      ['logo', 3],
    ]);
  });

  it('picks from my newest entries only, however many a teammate made after them', async () => {
    await actAs(db, ana);
    const old = await rawEntry(db, { day: '2025-01-06', notes: 'Edited long ago', person: ana, updatedAt: 99 });
    const many = (count: number, person: number, notes: string) =>
      db.run(
        'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) ' +
          "INSERT INTO time_entries (project_id, task_id, spent_date, seconds, notes, person_id, created_at, updated_at) SELECT 1, 1, '2026-03-16', 60, ?, ?, 1, 2 FROM n",
        [count, notes, person],
      );
    await many(recentWindow, ana, 'Recent');
    await many(3 * recentWindow, ben, 'Theirs');
    await db.run("UPDATE time_entries SET person_id = ? WHERE notes = 'Theirs'", [ben]);
    await db.run("UPDATE time_entries SET person_id = ? WHERE notes = 'Recent'", [ana]);
    const picked = await recentEntries(db);
    expect(picked.map((e) => e.notes)).toEqual(['Recent']);
    expect(picked[0]!.id).toBeGreaterThan(old);
  });
});

import { beforeEach, describe, expect, it } from 'vitest';
import { setSetting } from '../../lib/settings-store';
import type { DbHandle } from '../../platform/types';
import { openTestDb } from '../../seed/testing';
import { actAs, addBasics, ana, ben, rawEntry, rawWeek } from '../../tracking/test-fixture';
import { migrations } from '../../seed/migrations';
import { readKey, recordReads } from '../../seed/start-reads';
import { addDays } from '../../lib/days';
import { loadTimesheet, planStartReads } from './timesheetData';

let db: DbHandle;

// Wednesday 18 March 2026: Ana has an hour that day and half an hour on Tuesday, in a submitted
// week; Ben has two hours that day and a timer running on it; one project is archived.
beforeEach(async () => {
  ({ db } = await openTestDb());
  await addBasics(db);
  await db.run("INSERT INTO projects (id, client_id, name, archived) VALUES (2, 1, 'Old', 1)");
  await rawEntry(db, { day: '2026-03-18', seconds: 3600, person: ana, notes: 'ana wed' });
  await rawEntry(db, { day: '2026-03-17', seconds: 1800, person: ana, notes: 'ana tue' });
  await rawEntry(db, { day: '2026-03-18', seconds: 7200, person: ben, notes: 'ben wed' });
  await rawEntry(db, { day: '2026-03-18', seconds: 60, person: ben, notes: 'ben runs', running: 1 });
  await rawWeek(db, ana, '2026-03-16', 'submitted');
});

const notes = (list: readonly { notes: string }[]) => list.map((e) => e.notes).sort();

describe('the timesheet loader', () => {
  it("gives the admin another member's day, week and week state, and everyone else their own", async () => {
    const cases = [
      // who asks, as, requested, shown person, day's notes, week's day totals Mon..Sun, week status
      [ben, 'admin', ana, ana, ['ana wed'], [0, 1800, 3600, 0, 0, 0, 0], 'submitted'],
      [ben, 'admin', null, null, ['ben runs', 'ben wed'], [0, 0, 7260, 0, 0, 0, 0], null],
      [ana, 'member', ben, null, ['ana wed'], [0, 1800, 3600, 0, 0, 0, 0], 'submitted'],
    ] as const;
    for (const [me, role, requested, who, day, totals, status] of cases) {
      await actAs(db, me, role);
      const data = await loadTimesheet({ db }, '2026-03-18', requested);
      const label = `${me} as ${role} asking for ${requested}`;
      expect.soft(data.who, label).toBe(who);
      expect.soft(notes(data.entries), label).toEqual(day);
      expect.soft(data.week.dayTotals, label).toEqual(totals);
      expect.soft(data.approval?.status ?? null, label).toBe(status);
    }
  });

  it('reads the running timer, the week and its days off from the chosen first day, and leaves archived projects out of the choices', async () => {
    await actAs(db, ben, 'admin');
    await setSetting(db, 'weekStartsOn', 0);
    const days = ['2026-03-14', '2026-03-15', '2026-03-21', '2026-03-22'];
    await setSetting(db, 'timeOff', days.map((date, i) => ({ id: i + 1, date, kind: 'holiday', hours: 8, note: '' })));
    const data = await loadTimesheet({ db }, '2026-03-18', null);
    expect(data.ws).toBe('2026-03-15');
    expect(data.timeOff.map((t) => t.date)).toEqual(['2026-03-15', '2026-03-21']);
    expect(data.running?.notes).toBe('ben runs');
    expect(data.projects.map((p) => p.name)).toEqual(['Site']);
    expect(data.allProjects.map((p) => p.name)).toEqual(['Site']);
    expect(data.anyProject).toBe(true);
  });

  it('brings an archived project along only when a shown entry is on it, and knows of projects when all are archived', async () => {
    await actAs(db, ben, 'admin');
    // Another week's entry on the archived project: not shown, so not read.
    await rawEntry(db, { day: '2026-03-02', seconds: 600, person: ben, project: 2 });
    expect((await loadTimesheet({ db }, '2026-03-18', null)).allProjects.map((p) => p.name)).toEqual(['Site']);
    // One in the shown week (not the shown day) lets the week's row be opened to edit.
    await rawEntry(db, { day: '2026-03-19', seconds: 600, person: ben, project: 2 });
    const week = await loadTimesheet({ db }, '2026-03-18', null);
    expect(week.allProjects.map((p) => p.name)).toEqual(['Site', 'Old']);
    expect(week.projects.map((p) => p.name)).toEqual(['Site']);
    await db.run('UPDATE projects SET archived = 1');
    const none = await loadTimesheet({ db }, '2026-03-25', null);
    expect([none.projects, none.allProjects, none.anyProject]).toEqual([[], [], true]);
  });

  it('outside a team there is no week state to show', async () => {
    const data = await loadTimesheet({ db }, '2026-03-18', ana);
    expect(data.who).toBeNull();
    expect(data.approval).toBeUndefined();
  });

  it('reads in rounds, each round one call to the database', async () => {
    const calls: string[] = [];
    const counted: DbHandle = {
      ...db,
      all: (sql, params) => (calls.push('all'), db.all(sql, params)),
      allMany: (list) => (calls.push(`list of ${list.length}`), db.allMany(list)),
    };
    await actAs(db, ben, 'admin');
    await rawEntry(db, { day: '2026-03-19', seconds: 600, person: ben, project: 2 });
    const data = await loadTimesheet({ db: counted }, '2026-03-18', ana);
    expect(data.allProjects.map((p) => p.name)).toEqual(['Site']);
    // The settings, team, projects and timer; the projects' tasks and the team's people; the day,
    // the week, its days off and its state; the week's archived projects.
    expect(calls).toEqual(['list of 7', 'list of 2', 'list of 4', 'list of 1']);
  });
});

describe("the next starts' reads", () => {
  // What a start on `day` asks, read for real through a record like the desktop's.
  const recordStart = async (day: string | null) => {
    const record = recordReads((sql, params) => db.all(sql, params), (list) => db.allMany(list));
    await record.all('PRAGMA user_version', []);
    if (day !== null) await loadTimesheet({ db: { ...db, all: record.all, allMany: record.allMany } as DbHandle }, day, null);
    return record.take();
  };

  it("holds, for each coming day, every read that day's start asks, without reading anything", async () => {
    await actAs(db, ana, 'member');
    // Sunday: the week changes the next day, and the plan runs past the month's end.
    const plan = await planStartReads(await recordStart('2026-03-29'), '2026-03-29', null);
    expect(plan.schema).toBe(migrations.length);
    expect(plan.days.map((d) => d.day)).toEqual([0, 1, 2, 3, 4, 5, 6].map((i) => addDays('2026-03-29', i)));
    for (const { day, reads } of plan.days) {
      const planned = new Set(reads.map(readKey));
      const asked = (await recordStart(day)).map((read) => readKey(read.statement));
      expect(asked.filter((key) => !planned.has(key)), day).toEqual([]);
      expect(planned.size, `${day}: each read once`).toBe(reads.length);
    }
    // The week of Monday 30 March is not the week of the day before.
    expect(plan.days[1]!.reads.map(readKey)).not.toEqual(plan.days[0]!.reads.map(readKey));
  });

  it("gives every day only the start's other reads when the start did not read the Timesheet", async () => {
    const plan = await planStartReads(await recordStart(null), '2026-03-18', null);
    for (const { day, reads } of plan.days) expect(reads, day).toEqual([['PRAGMA user_version', []]]);
  });
});

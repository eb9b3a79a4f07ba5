import { beforeEach, describe, expect, it } from 'vitest';
import { addClient, addEntry, addProject } from '../clients/test-fixtures';
import { setSetting } from '../lib/settings-store';
import type { DbHandle } from '../platform/types';
import { openTestDb, type TestDb } from '../seed/testing';
import { gustoFileName, gustoHours, splitPersonName } from './gusto';
import { exportPeriods } from '../screens/reports/ExportDialog';
import { gustoSavedText } from '../screens/reports/GustoDialog';

describe('splitPersonName', () => {
  it.each([
    ['', ['', '']],
    ['   ', ['', '']],
    ['Cher', ['Cher', '']],
    ['Ana Lopez', ['Ana', 'Lopez']],
    ['  Ana   Maria\tLopez ', ['Ana Maria', 'Lopez']],
  ])('%j', (name, parts) => {
    expect(splitPersonName(name)).toEqual(parts);
  });
});

const h = 3600;
const file = (...rows: string[]) =>
  `\uFEFF${['First name,Last name,Email,Regular hours,Overtime hours,Total hours', ...rows].map((l) => `${l}\r\n`).join('')}`;

describe('gustoHours', () => {
  let t: TestDb;
  let db: DbHandle;
  let project: number;
  let ana: number;
  let bo: number;
  const november = { from: '2026-11-01', to: '2026-11-30' };

  beforeEach(async () => {
    t = await openTestDb({ seed: true });
    db = t.db;
    project = await addProject(db, await addClient(db));
    ana = (await db.run("insert into people(email, name) values ('zed@example.com', 'Ana Maria Lopez')")).lastId;
    bo = (await db.run("insert into people(email, name) values ('bo@example.com', 'Bo')")).lastId;
  });

  const work = (personId: number | null, day: string, seconds: number) => addEntry(db, project, { personId, day, seconds });
  const week = (personId: number, weekStart: string, status: string, updatedAt: number) =>
    db.run('insert into timesheet_weeks(person_id, week_start, status, updated_at) values (?, ?, ?, ?)', [personId, weekStart, status, updatedAt]);

  it('caps each week alone and sorts by e-mail', async () => {
    await work(ana, '2026-11-09', 45 * h); // Monday weeks: 45 h, then 30 h
    await work(ana, '2026-11-16', 30 * h);
    await work(bo, '2026-11-10', 90);
    await work(null, '2026-11-10', 10 * h); // nobody's
    await work(bo, '2026-11-11', 0);
    const result = await gustoHours(db, november, { approvedOnly: false });
    expect(result).toEqual({
      csv: file('Bo,,bo@example.com,0.03,0.00,0.03', 'Ana Maria,Lopez,zed@example.com,70.00,5.00,75.00'),
      people: 2,
      leftOut: 0,
    });
  });

  it('caps only the days of a cut week inside the period, weeks following the setting', async () => {
    // Monday weeks: the week of Sunday 1 Nov began on 26 Oct, whose time stays out of its cap.
    await work(ana, '2026-10-30', 30 * h);
    await work(ana, '2026-11-01', 30 * h);
    await work(ana, '2026-11-02', 20 * h);
    expect((await gustoHours(db, november, { approvedOnly: false })).csv).toBe(file('Ana Maria,Lopez,zed@example.com,50.00,0.00,50.00'));
    await setSetting(db, 'weekStartsOn', 0); // Sunday weeks put 1 and 2 Nov together
    expect((await gustoHours(db, november, { approvedOnly: false })).csv).toBe(file('Ana Maria,Lopez,zed@example.com,40.00,10.00,50.00'));
  });

  it('counts only days of weeks whose latest row is approved, by that row own week', async () => {
    await work(ana, '2026-11-09', 8 * h);
    await work(ana, '2026-11-16', 4 * h);
    await work(bo, '2026-11-17', 2 * h);
    await work(bo, '2026-11-23', 1 * h);
    await week(ana, '2026-11-09', 'submitted', 1);
    await week(ana, '2026-11-09', 'approved', 2);
    await week(ana, '2026-11-16', 'approved', 1);
    await week(ana, '2026-11-16', 'open', 2); // reopened after approval
    // A Sunday week start from an earlier setting still covers its own seven days.
    await week(bo, '2026-11-15', 'approved', 5);
    const result = await gustoHours(db, november, { approvedOnly: true });
    expect(result).toEqual({
      csv: file('Bo,,bo@example.com,2.00,0.00,2.00', 'Ana Maria,Lopez,zed@example.com,8.00,0.00,8.00'),
      people: 2,
      leftOut: 5 * h,
    });
  });

  it('equal change times go by the highest id', async () => {
    await work(ana, '2026-11-09', h);
    await week(ana, '2026-11-09', 'open', 7);
    await week(ana, '2026-11-09', 'approved', 7);
    expect((await gustoHours(db, november, { approvedOnly: true })).leftOut).toBe(0);
  });

  it('gives headings alone without time, and neither a row nor left-out time for a person who is gone', async () => {
    expect(await gustoHours(db, november, { approvedOnly: true })).toEqual({ csv: file(), people: 0, leftOut: 0 });
    t.engine.run('PRAGMA foreign_keys = OFF');
    await work(999, '2026-11-10', 10 * h);
    expect(await gustoHours(db, november, { approvedOnly: false })).toEqual({ csv: file(), people: 0, leftOut: 0 });
    // Beside 30 h of a real person's unapproved time, the gone person's 10 h are not left out.
    await work(ana, '2026-11-11', 30 * h);
    await work(bo, '2026-11-11', 2 * h);
    await week(bo, '2026-11-09', 'approved', 1);
    const approved = await gustoHours(db, november, { approvedOnly: true });
    expect(approved).toEqual({ csv: file('Bo,,bo@example.com,2.00,0.00,2.00'), people: 1, leftOut: 30 * h });
    expect(gustoSavedText(approved.people, approved.leftOut, 'Last month', true)).toBe(
      '1 person in last month. 30:00 not yet approved was left out.',
    );
  });

  it('names the file by its days', () => {
    expect(gustoFileName(november)).toBe('gusto-hours-2026-11-01-to-2026-11-30.csv');
  });
});

describe('the saved toast and the pay periods', () => {
  it.each([
    [1, 0, 'Last month', true, '1 person in last month.'],
    [3, 5400, 'This week', true, '3 people in this week. 1:30 not yet approved was left out.'],
    [0, 3600, 'Last month', true, 'Nobody has approved time in last month, so the file only has headings.'],
    [0, 0, 'All time', false, 'Nobody has time in all time, so the file only has headings.'],
  ])('%i people, %i s left out', (people, leftOut, label, approvedOnly, body) => {
    expect(gustoSavedText(people, leftOut, label, approvedOnly)).toBe(body);
  });

  it('offers seven periods with weeks from Monday', () => {
    const periods = exportPeriods('2026-12-16');
    expect(periods.map((p) => p.label)).toEqual(['This week', 'Last week', 'This month', 'Last month', 'This year', 'Last year', 'All time']);
    expect(periods[0]).toMatchObject({ from: '2026-12-14', to: '2026-12-20' });
  });
});

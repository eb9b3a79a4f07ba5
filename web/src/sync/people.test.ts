import { beforeEach, describe, expect, it } from 'vitest';
import { addClient, addProject, addTask } from '../clients/test-fixtures';
import { setSetting } from '../lib/settings-store';
import type { DbHandle } from '../platform/types';
import { openTestDb, type TestClock } from '../seed/testing';
import { getMyPersonId, listPeople } from '../people/identity';
import { claimUnownedRows, mirrorMembers, setMyPerson, upsertPerson } from './people';

let db: DbHandle;
let clock: TestClock;

beforeEach(async () => {
  ({ db, clock } = await openTestDb());
});

const stamps = () => db.all('SELECT email, name, role, active, created_at, updated_at FROM people ORDER BY email');

describe('keeping people', () => {
  it('upsertPerson finds the row by its trimmed lower-cased e-mail and writes only what differs', async () => {
    const id = await upsertPerson(db, clock, { email: 'ana@studio.test', name: 'Ana', role: 'member' });
    const first = await stamps();
    expect(first).toEqual([{ email: 'ana@studio.test', name: 'Ana', role: 'member', active: 1, created_at: clock.now(), updated_at: clock.now() }]);
    clock.advance(1000);
    expect(await upsertPerson(db, clock, { email: '  ANA@Studio.test ', role: 'member' })).toBe(id);
    expect(await upsertPerson(db, clock, { email: 'ana@studio.test', name: 'Ana', role: 'member', active: true })).toBe(id);
    expect(await stamps()).toEqual(first);
    await upsertPerson(db, clock, { email: 'Ana@studio.test', role: 'admin', active: false });
    expect(await stamps()).toEqual([{ ...first[0], role: 'admin', active: 0, updated_at: clock.now() }]);
  });

  it('mirrorMembers deactivates who left and reactivates who came back, keeping names', async () => {
    const team = (...emails: [string, string][]) => ({ members: emails.map(([email, role]) => ({ email, role, status: 'active' })) });
    await mirrorMembers({ db, clock }, team(['owner@studio.test', 'admin'], ['Bo@Studio.test', 'member'], ['cy@studio.test', 'member']));
    await upsertPerson(db, clock, { email: 'bo@studio.test', name: 'Bo', role: 'member' });
    await mirrorMembers({ db, clock }, team(['owner@studio.test', 'admin'], ['cy@studio.test', 'admin']));
    const view = async () => (await listPeople(db)).map(({ email, name, role, active }) => [email, name, role, active]);
    expect(await view()).toEqual([
      ['cy@studio.test', '', 'admin', true],
      ['owner@studio.test', '', 'admin', true],
      ['bo@studio.test', 'Bo', 'member', false],
    ]);
    await mirrorMembers({ db, clock }, team(['owner@studio.test', 'admin'], ['cy@studio.test', 'admin'], ['bo@studio.test', 'member']));
    expect((await view()).find(([email]) => email === 'bo@studio.test')).toEqual(['bo@studio.test', 'Bo', 'member', true]);
  });

  it('setMyPerson points at the person of that e-mail, and changes nothing for an unknown one', async () => {
    const id = await upsertPerson(db, clock, { email: 'ana@studio.test', role: 'admin' });
    await setMyPerson({ db, clock }, 'nobody@studio.test');
    expect(await getMyPersonId(db)).toBeNull();
    await setMyPerson({ db, clock }, 'ANA@studio.test');
    expect(await getMyPersonId(db)).toBe(id);
  });

  it('claimUnownedRows gives rows without a person to that person and leaves the others', async () => {
    const ana = await upsertPerson(db, clock, { email: 'ana@studio.test', role: 'admin' });
    const bo = await upsertPerson(db, clock, { email: 'bo@studio.test', role: 'member' });
    const project = await addProject(db, await addClient(db));
    const task = await addTask(db, 1, null);
    const category = await db.run("INSERT INTO expense_categories (name) VALUES ('Travel')");
    for (const person of [null, bo]) {
      await db.run("INSERT INTO time_entries (project_id, task_id, spent_date, person_id) VALUES (?, ?, '2026-03-02', ?)", [project, task, person]);
      await db.run("INSERT INTO expenses (project_id, category_id, spent_date, person_id) VALUES (?, ?, '2026-03-02', ?)", [
        project,
        category.lastId,
        person,
      ]);
    }
    await claimUnownedRows(db, ana);
    for (const table of ['time_entries', 'expenses']) {
      expect((await db.all<{ person_id: number }>(`SELECT person_id FROM ${table} ORDER BY id`)).map((r) => r.person_id)).toEqual([ana, bo]);
    }
  });
});

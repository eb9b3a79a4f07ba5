import { beforeEach, describe, expect, it } from 'vitest';
import { setSetting } from '../lib/settings-store';
import type { DbHandle } from '../platform/types';
import { openTestDb } from '../seed/testing';
import { getMyPersonId, getTeamRole, isTeamAdmin, listPeople, personSql } from './identity';

let db: DbHandle;

beforeEach(async () => {
  ({ db } = await openTestDb());
});

describe('people', () => {
  it('lists people by name without regard to case, then e-mail', async () => {
    await db.run(
      "INSERT INTO people (id, email, name, role, active) VALUES (1, 'zed@x.io', 'bea', 'admin', 1), " +
        "(2, 'amy@x.io', 'Bea', 'member', 0), (3, 'cy@x.io', 'Al', 'owner?', 1)",
    );
    expect(await listPeople(db)).toEqual([
      { id: 3, email: 'cy@x.io', name: 'Al', role: 'member', active: true },
      { id: 2, email: 'amy@x.io', name: 'Bea', role: 'member', active: false },
      { id: 1, email: 'zed@x.io', name: 'bea', role: 'admin', active: true },
    ]);
  });

  it.each([
    ['no setting', undefined, null],
    ['a person', 7, 7],
    ['a null left by a merge', 'raw-null', null],
  ])('reads this computer\u2019s person from %s', async (_what, value, person) => {
    if (value === 'raw-null') await db.run("INSERT INTO settings (key, value) VALUES ('myPersonId', 'null')");
    else if (value !== undefined) await setSetting(db, 'myPersonId', value);
    expect(await getMyPersonId(db)).toBe(person);
  });

  it('knows the team role only as admin or member', async () => {
    expect([await getTeamRole(db), await isTeamAdmin(db)]).toEqual([null, false]);
    await setSetting(db, 'teamRole', 'admin');
    expect([await getTeamRole(db), await isTeamAdmin(db)]).toEqual(['admin', true]);
    await setSetting(db, 'teamRole', 'owner');
    expect(await getTeamRole(db)).toBeNull();
  });

  it('lets only an integer person into the statement', () => {
    expect(personSql('e', 8)).toBe('e.person_id = 8');
    for (const bad of [1.5, Number.NaN, '8 OR 1 = 1']) expect(() => personSql('e', bad as number)).toThrow('Pick a person.');
  });
});

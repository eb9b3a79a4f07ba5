import { beforeEach, describe, expect, it } from 'vitest';
import { openTestDb } from '../seed/testing';
import type { DbHandle } from '../platform/types';
import { loadTeamView, whoFor } from './team';
import { actAs, addBasics, ana, ben } from './test-fixture';

let db: DbHandle;

beforeEach(async () => {
  ({ db } = await openTestDb());
  await addBasics(db);
  await db.run("INSERT INTO people (id, email, name, role, active) VALUES (9, 'cy@example.com', '', 'member', 0), (10, 'al@example.com', 'al', 'member', 1)");
});

describe('the team view', () => {
  it('outside a team there is no one, and any request shows the own timesheet', async () => {
    const team = await loadTeamView({ db });
    expect(team).toEqual({ me: null, admin: false, people: [] });
    expect(whoFor(ana, team)).toBeNull();
  });

  it('a member sees no people and may view no one', async () => {
    await actAs(db, ana, 'member');
    const team = await loadTeamView({ db });
    expect(team.me).toBe(ana);
    expect(team.people).toEqual([]);
    expect(whoFor(ben, team)).toBeNull();
  });

  it('an admin sees the active people by name and may view another active one', async () => {
    await actAs(db, ben, 'admin');
    const team = await loadTeamView({ db });
    expect(team.admin).toBe(true);
    expect(team.people.map((p) => p.id)).toEqual([10, ana, ben]);
    expect.soft(whoFor(ana, team)).toBe(ana);
    expect.soft(whoFor(ben, team)).toBeNull(); // the admin's own id
    expect.soft(whoFor(9, team)).toBeNull(); // inactive
    expect.soft(whoFor(404, team)).toBeNull(); // gone
    expect.soft(whoFor(null, team)).toBeNull();
  });
});

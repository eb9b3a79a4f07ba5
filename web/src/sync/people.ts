// The team's people and which of them uses this computer, as the rest of the
// page reads them. The team functions write `myPersonId` and `teamRole`; until
// this computer is in a team both are absent and every row is its own.

import { myPersonIdSql } from '../seed/migrations';
import { getSetting } from '../lib/settings';
import type { DbHandle } from '../platform/types';

export type TeamRole = 'admin' | 'member';

/** A row of `people`. */
export interface Person {
  id: number;
  email: string;
  name: string;
  role: TeamRole;
  active: boolean;
}

/**
 * The person using this computer, or null outside a team. Read with the same
 * expression as the SQL of the mine rule and the insert triggers, so the page
 * and the statements never disagree about who that is.
 */
export async function getMyPersonId(db: DbHandle): Promise<number | null> {
  const rows = await db.all<{ id: number | null }>(`SELECT ${myPersonIdSql} AS id`);
  const id = rows[0]?.id;
  return typeof id === 'number' ? id : null;
}

/** "admin" or "member" in a team, else null. */
export async function getTeamRole(db: DbHandle): Promise<TeamRole | null> {
  const role = await getSetting<unknown>(db, 'teamRole', null);
  return role === 'admin' || role === 'member' ? role : null;
}

export async function isTeamAdmin(db: DbHandle): Promise<boolean> {
  return (await getTeamRole(db)) === 'admin';
}

interface PersonRow {
  id: number;
  email: string;
  name: string;
  role: string;
  active: number;
}

/** Everyone the team has had, by name without regard to case, then e-mail. */
export async function listPeople(db: DbHandle): Promise<Person[]> {
  const rows = await db.all<PersonRow>(
    'SELECT id, email, name, role, active FROM people ORDER BY lower(name), email, id',
  );
  return rows.map((r) => ({
    id: r.id,
    email: r.email,
    name: r.name,
    role: r.role === 'admin' ? 'admin' : 'member',
    active: r.active !== 0,
  }));
}

/** Whether the entry's current run was started on another computer of the vault. */
export { timerStartedOnOtherPc } from './repairs';

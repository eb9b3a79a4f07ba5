// Who uses this computer and in which role, as every area reads it. The team
// functions of the sync write `myPersonId` and `teamRole`; until this computer
// is in a team both are absent and every row is its own.

import { getSetting } from '../lib/settings';
import type { DbHandle } from '../platform/types';
import { myPersonIdSql } from '../seed/migrations';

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

export interface PersonRow {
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

const aliasShape = /^[a-z_][a-z0-9_]*$/i;

function checkedAlias(alias: string): string {
  if (!aliasShape.test(alias)) throw new Error(`${alias} is not a table alias.`);
  return alias;
}

/**
 * True for a row of the person using this computer: a row without a person,
 * a row of this computer's person, or any row while this computer has no
 * person (outside a team). Read inside the statement, so it always sees the
 * current setting.
 */
export function minePersonSql(alias: string): string {
  const a = checkedAlias(alias);
  return `(${a}.person_id IS NULL OR ${a}.person_id = ${myPersonIdSql} OR ${myPersonIdSql} IS NULL)`;
}

/** The rows of one person, or mine without one. Only a checked integer enters the statement. */
export function personSql(alias: string, personId?: number | null): string {
  if (personId == null) return minePersonSql(alias);
  if (!Number.isSafeInteger(personId)) throw new Error('Pick a person.');
  return `${checkedAlias(alias)}.person_id = ${personId}`;
}

/**
 * SQL that is true when the person id in `column` is someone the service
 * named an admin. Off a team (no list kept) every decider counts.
 */
export function verifiedAdminSql(column: string): string {
  return (
    "(not exists (select 1 from settings where key = 'teamAdmins' and value is not null and value != 'null') or " +
    `${column} in (select p.id from people p, json_each((select value from settings where key = 'teamAdmins')) a ` +
    'where lower(p.email) = a.value))'
  );
}

export async function isVerifiedAdmin(db: DbHandle, personId: number | null): Promise<boolean> {
  const rows = await db.all<{ ok: number }>(`select ${verifiedAdminSql('?')} as ok`, [personId]);
  return rows[0]?.ok === 1;
}

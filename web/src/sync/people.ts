// The team's people and which of them uses this computer, as the rest of the
// page reads them. The team functions write `myPersonId` and `teamRole`; until
// this computer is in a team both are absent and every row is its own.

import { myPersonIdSql } from '../seed/migrations';
import { getSetting, setSetting } from '../lib/settings';
import type { Clock, DbHandle } from '../platform/types';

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

/** What the people functions use of the team context. */
export interface PeopleContext {
  db: DbHandle;
  clock: Clock;
}

/** A member as the service lists it; only these fields are read. */
export interface ListedMember {
  email: string;
  role: string;
}

export interface PersonInput {
  email: string;
  name?: string;
  role: TeamRole;
  active?: boolean;
}

/** People are keyed by their e-mail, trimmed and lower-cased. */
export function personKey(email: string): string {
  return email.trim().toLowerCase();
}

/** Adds the person, or brings the row of that e-mail up to date; writes nothing when nothing differs. */
export async function upsertPerson(db: DbHandle, clock: Clock, person: PersonInput): Promise<number> {
  const email = personKey(person.email);
  const active = person.active === false ? 0 : 1;
  const [row] = await db.all<PersonRow>('SELECT id, email, name, role, active FROM people WHERE email = ?', [email]);
  if (row) {
    const name = person.name ?? row.name;
    if (name !== row.name || person.role !== row.role || active !== row.active) {
      await db.run('UPDATE people SET name = ?, role = ?, active = ?, updated_at = ? WHERE id = ?', [
        name,
        person.role,
        active,
        clock.now(),
        row.id,
      ]);
    }
    return row.id;
  }
  const now = clock.now();
  const added = await db.run('INSERT INTO people (email, name, role, active, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)', [
    email,
    person.name ?? '',
    person.role,
    active,
    now,
    now,
  ]);
  return added.lastId;
}

/** Gives every entry, expense and repeating entry without a person to this person. */
export async function claimUnownedRows(db: DbHandle, personId: number): Promise<void> {
  await db.tx(async (tx) => {
    for (const table of ['time_entries', 'expenses', 'repeat_entries']) {
      await tx.run(`UPDATE ${table} SET person_id = ? WHERE person_id IS NULL`, [personId]);
    }
  });
}

/** Copies the service's member list into `people`; those no longer listed stay, inactive, and keep their rows. */
export async function mirrorMembers(ctx: PeopleContext, team: { members: readonly ListedMember[] }): Promise<void> {
  await ctx.db.tx(async (tx) => {
    const listed = new Set<string>();
    for (const member of team.members) {
      listed.add(personKey(member.email));
      await upsertPerson(tx, ctx.clock, { email: member.email, role: member.role === 'admin' ? 'admin' : 'member' });
    }
    for (const person of await listPeople(tx)) {
      if (person.active && !listed.has(personKey(person.email))) {
        await upsertPerson(tx, ctx.clock, { email: person.email, role: person.role, active: false });
      }
    }
  });
}

/** Points this computer at the person with that e-mail, when there is one. */
export async function setMyPerson(ctx: PeopleContext, email: string): Promise<void> {
  const [row] = await ctx.db.all<{ id: number }>('SELECT id FROM people WHERE email = ?', [personKey(email)]);
  if (row && (await getMyPersonId(ctx.db)) !== row.id) await setSetting(ctx.db, 'myPersonId', row.id);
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

/** Whether the entry's current run was started on another computer of the vault. */
export { timerStartedOnOtherPc } from './repairs';

// Keeping the team's people in step with the service: the natural key of a
// person, the mirror of the service's member list, and which of them uses this
// computer. Reading who that is belongs to people/identity.

import { setSetting } from '../lib/settings';
import { getMyPersonId, listPeople, type PersonRow, type TeamRole } from '../people/identity';
import type { Clock, DbHandle } from '../platform/types';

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

// Whose timesheet is shown. The choice lives outside the page so that it
// survives navigation (the approvals page sets it to open a member's week),
// and the page honours it only for an admin looking at another active person.

import { signal } from '@preact/signals';
import { getSetting } from '../lib/settings-store';
import type { DbHandle } from '../platform/types';
import { getMyPersonId, getTeamRole, listPeople, type Person } from '../people/identity';

export const viewedPersonId = signal<number | null>(null);

export interface TeamView {
  me: number | null;
  admin: boolean;
  people: Person[];
}

export async function loadTeamView(platform: { db: DbHandle }): Promise<TeamView> {
  const { db } = platform;
  // Read together: each is one short statement, and a loader gathering its reads sends them as one.
  const [role, myId, teamRole] = await Promise.all([getSetting<unknown>(db, 'teamRole', null), getMyPersonId(db), getTeamRole(db)]);
  const me = role === null || role === undefined ? null : myId;
  const admin = teamRole === 'admin';
  const people = admin ? (await listPeople(db)).filter((p) => p.active) : [];
  return { me, admin, people };
}

/** The person whose timesheet may be shown for a request, or null for the user's own. */
export function whoFor(requested: number | null, team: TeamView): number | null {
  if (requested === null || requested === team.me) return null;
  return team.people.some((p) => p.id === requested) ? requested : null;
}

export function displayName(person: Pick<Person, 'name' | 'email'>): string {
  return person.name || person.email;
}

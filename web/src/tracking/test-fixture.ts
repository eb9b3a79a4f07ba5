// Test support for time tracking: a client, a project and tasks, people, and
// raw time rows written past the operations under test.

import { setSetting } from '../lib/settings-store';
import type { DbHandle } from '../platform/types';

export const ana = 7;
export const ben = 8;

/** Client 1 (Acme) with project 1 (Site, billed at 10000 by project) and tasks 1 (Design) and 2 (Admin). */
export async function addBasics(db: DbHandle): Promise<void> {
  await db.run("INSERT INTO clients (id, name) VALUES (1, 'Acme')");
  await db.run("INSERT INTO projects (id, client_id, name, rate_cents) VALUES (1, 1, 'Site', 10000)");
  await db.run("INSERT INTO tasks (id, name) VALUES (1, 'Design'), (2, 'Admin')");
  await db.run('INSERT INTO project_tasks (project_id, task_id) VALUES (1, 1), (1, 2)');
  await db.run("INSERT INTO people (id, email, name, role) VALUES (7, 'ana@example.com', 'Ana', 'member'), (8, 'ben@example.com', 'Ben', 'admin')");
}

/** Makes this computer a team member's (or admin's) computer; null leaves the team. */
export async function actAs(db: DbHandle, personId: number | null, role: 'admin' | 'member' | null = 'member'): Promise<void> {
  await setSetting(db, 'myPersonId', personId);
  await setSetting(db, 'teamRole', role);
}

export interface RawEntry {
  day: string;
  seconds?: number;
  person?: number | null;
  notes?: string;
  task?: number;
  project?: number;
  running?: number | null;
  invoice?: number | null;
  updatedAt?: number;
}

/** A time row as another computer or an import might have written it; answers its id. */
export async function rawEntry(db: DbHandle, e: RawEntry): Promise<number> {
  const r = await db.run(
    'INSERT INTO time_entries (project_id, task_id, spent_date, seconds, notes, person_id, timer_started_at, invoice_id, created_at, updated_at) ' +
      'VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1, ?)',
    [e.project ?? 1, e.task ?? 1, e.day, e.seconds ?? 3600, e.notes ?? '', e.person ?? null, e.running ?? null, e.invoice ?? null, e.updatedAt ?? 1],
  );
  // The insert trigger gives rows without a person to this computer's person; a raw row keeps what it was given.
  await db.run('UPDATE time_entries SET person_id = ? WHERE id = ?', [e.person ?? null, r.lastId]);
  return r.lastId;
}

/** A week row written straight into the table, as a merge from another computer would. */
export async function rawWeek(db: DbHandle, person: number, weekStart: string, status: string, updatedAt = 1): Promise<number> {
  const r = await db.run('INSERT INTO timesheet_weeks (person_id, week_start, status, updated_at) VALUES (?, ?, ?, ?)', [
    person,
    weekStart,
    status,
    updatedAt,
  ]);
  return r.lastId;
}

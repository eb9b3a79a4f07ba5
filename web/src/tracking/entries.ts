// Time entries: an amount of work on one day against a project and one of its
// tasks. Every writer of time goes through these operations, so the two locks
// hold everywhere: time on an invoice never changes, and neither does time in
// a submitted or approved week. The billable flag and rate are fixed when an
// entry is booked or moved, and kept in step later by re-pricing.

import { resolveRate } from '../clients/rates';
import { formatDayLong } from '../lib/days';
import { getCostRate } from '../lib/settings';
import { minePersonSql, personSql } from '../people/identity';
import type { Clock, DbHandle, SqlParam } from '../platform/types';
import { LockedEntryError } from '../lib/errors';
import { assertWeekOpen } from './weeks';

export interface TimeEntry {
  id: number;
  projectId: number;
  taskId: number;
  spentDate: string;
  seconds: number;
  notes: string;
  billable: boolean;
  rateCents: number | null;
  timerStartedAt: number | null;
  invoiceId: number | null;
  invoiceNumber: string | null;
  repeatId: number | null;
  clientId: number;
  clientName: string;
  clientColor: string;
  currency: string;
  projectName: string;
  taskName: string;
  createdAt: number;
  personId: number | null;
}

// Callers write their conditions against these aliases: e (the entry), p
// (project), c (client), t (task) and i (invoice, outer-joined).
const entrySelectSql =
  'SELECT e.id, e.project_id, e.task_id, e.spent_date, e.seconds, e.notes, e.billable, e.rate_cents, e.timer_started_at, ' +
  'e.invoice_id, i.number AS invoice_number, e.repeat_id, p.client_id, c.name AS client_name, c.color AS client_color, ' +
  'c.currency, p.name AS project_name, t.name AS task_name, e.created_at, e.person_id ' +
  'FROM time_entries e JOIN projects p ON p.id = e.project_id JOIN clients c ON c.id = p.client_id ' +
  'JOIN tasks t ON t.id = e.task_id LEFT JOIN invoices i ON i.id = e.invoice_id';

interface EntryRow {
  id: number;
  project_id: number;
  task_id: number;
  spent_date: string;
  seconds: number;
  notes: string;
  billable: number;
  rate_cents: number | null;
  timer_started_at: number | null;
  invoice_id: number | null;
  invoice_number: string | null;
  repeat_id: number | null;
  client_id: number;
  client_name: string;
  client_color: string;
  currency: string;
  project_name: string;
  task_name: string;
  created_at: number;
  person_id: number | null;
}

function entryFromRow(r: EntryRow): TimeEntry {
  return {
    id: r.id,
    projectId: r.project_id,
    taskId: r.task_id,
    spentDate: r.spent_date,
    seconds: r.seconds,
    notes: r.notes,
    billable: r.billable !== 0,
    rateCents: r.rate_cents ?? null,
    timerStartedAt: r.timer_started_at ?? null,
    invoiceId: r.invoice_id ?? null,
    invoiceNumber: r.invoice_number ?? null,
    repeatId: r.repeat_id ?? null,
    clientId: r.client_id,
    clientName: r.client_name,
    clientColor: r.client_color,
    currency: r.currency,
    projectName: r.project_name,
    taskName: r.task_name,
    createdAt: r.created_at,
    personId: r.person_id ?? null,
  };
}

export const defaultEntryOrder = 'e.spent_date, e.created_at, e.id';

/**
 * Entries matching a condition over the aliases above. The condition and order
 * are our own SQL text; values always travel as parameters.
 */
export async function queryEntries(
  db: DbHandle,
  where = '1 = 1',
  params: readonly SqlParam[] = [],
  order = defaultEntryOrder,
): Promise<TimeEntry[]> {
  const rows = await db.all<EntryRow>(`${entrySelectSql} WHERE ${where} ORDER BY ${order}`, params);
  return rows.map(entryFromRow);
}

export async function getTimeEntry(db: DbHandle, id: number): Promise<TimeEntry | null> {
  return (await queryEntries(db, 'e.id = ?', [id]))[0] ?? null;
}

export const entryGoneMessage = 'That time entry no longer exists.';

export function assertEntryEditable(entry: TimeEntry | null): asserts entry is TimeEntry {
  if (entry === null) throw new Error(entryGoneMessage);
  if (entry.invoiceId !== null) throw new LockedEntryError(entry.invoiceNumber);
}

/** Whole seconds, halves up, never below 0. */
function wholeSeconds(seconds: number): number {
  return Math.max(0, Math.round(seconds));
}

export interface NewTimeEntry {
  projectId: number;
  taskId: number;
  spentDate: string;
  seconds: number;
  /** Empty text for none. */
  notes: string;
  timerStartedAt?: number | null;
  repeatId?: number | null;
  personId?: number | null;
}

/**
 * Books time and answers the new entry's id. There is no archived-project
 * check here: the timer and the week grid guard their own starts. A row given
 * no person gets this computer's from the insert trigger.
 */
export async function insertTimeEntry(db: DbHandle, clock: Clock, input: NewTimeEntry): Promise<number> {
  await assertWeekOpen(db, input.personId, input.spentDate);
  const rate = await resolveRate(db, input.projectId, input.taskId);
  const cost = await getCostRate(db);
  const now = clock.now();
  const result = await db.run(
    'INSERT INTO time_entries (project_id, task_id, spent_date, seconds, notes, billable, rate_cents, cost_cents, ' +
      'timer_started_at, repeat_id, person_id, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
    [
      input.projectId,
      input.taskId,
      input.spentDate,
      wholeSeconds(input.seconds),
      input.notes.trim(),
      rate.billable ? 1 : 0,
      rate.rateCents,
      cost,
      input.timerStartedAt ?? null,
      input.repeatId ?? null,
      input.personId ?? null,
      now,
      now,
    ],
  );
  return result.lastId;
}

/** The fields an update may change; anything else in a patch is ignored. */
export type TimeEntryPatch = Partial<Pick<TimeEntry, 'projectId' | 'taskId' | 'spentDate' | 'seconds' | 'notes'>>;

/**
 * Changes an entry. The week lock is checked only when the time itself
 * changes (day, seconds, project, task or notes): for the stored day, and on
 * a move also for the new one. The flag and rate follow a new project or task
 * and otherwise stay as booked. `updated_at` always moves.
 */
export async function updateTimeEntry(db: DbHandle, clock: Clock, id: number, patch: TimeEntryPatch): Promise<void> {
  const stored = await getTimeEntry(db, id);
  assertEntryEditable(stored);
  const projectId = patch.projectId ?? stored.projectId;
  const taskId = patch.taskId ?? stored.taskId;
  const spentDate = patch.spentDate ?? stored.spentDate;
  const seconds = wholeSeconds(patch.seconds ?? stored.seconds);
  const notes = (patch.notes ?? stored.notes).trim();

  const moved = projectId !== stored.projectId || taskId !== stored.taskId;
  const changed = moved || spentDate !== stored.spentDate || seconds !== stored.seconds || notes !== stored.notes;
  if (changed) {
    await assertWeekOpen(db, stored.personId, stored.spentDate);
    if (spentDate !== stored.spentDate) await assertWeekOpen(db, stored.personId, spentDate);
  }
  const rate = moved ? await resolveRate(db, projectId, taskId) : { billable: stored.billable, rateCents: stored.rateCents };
  await db.run(
    'UPDATE time_entries SET project_id = ?, task_id = ?, spent_date = ?, seconds = ?, notes = ?, billable = ?, rate_cents = ?, ' +
      'updated_at = ? WHERE id = ?',
    [projectId, taskId, spentDate, seconds, notes, rate.billable ? 1 : 0, rate.rateCents, clock.now(), id],
  );
}

/** Deletes an entry, a running one too: its timer ends with it. */
export async function deleteTimeEntry(db: DbHandle, id: number): Promise<void> {
  const stored = await getTimeEntry(db, id);
  assertEntryEditable(stored);
  await assertWeekOpen(db, stored.personId, stored.spentDate);
  await db.run('DELETE FROM time_entries WHERE id = ?', [id]);
}

/** One day's entries of a person, or mine. */
export function listDayEntries(db: DbHandle, day: string, personId?: number | null): Promise<TimeEntry[]> {
  return queryEntries(db, `e.spent_date = ? AND ${personSql('e', personId)}`, [day], 'e.created_at, e.id');
}

/** How many of my newest entries the recent work is picked from. */
export const recentWindow = 500;

/**
 * The latest distinct pieces of my work that can be taken up again: one
 * entry (the newest) per project, task and notes, letter case counting, from
 * entries with time or a running timer on active projects of active clients.
 * They are picked from my newest entries (`recentWindow` of them, by when they
 * were made), so that the years behind are never read.
 */
export function recentEntries(db: DbHandle, count = 5): Promise<TimeEntry[]> {
  const newest = `SELECT w.id FROM time_entries w WHERE ${minePersonSql('w')} ORDER BY w.id DESC LIMIT ?`;
  const newestOfEach =
    'SELECT max(x.id) FROM time_entries x JOIN projects xp ON xp.id = x.project_id JOIN clients xc ON xc.id = xp.client_id ' +
    `WHERE x.id IN (${newest}) AND (x.seconds > 0 OR x.timer_started_at IS NOT NULL) AND xp.archived = 0 AND xc.archived = 0 ` +
    'GROUP BY x.project_id, x.task_id, x.notes';
  return queryEntries(db, `e.id IN (${newestOfEach})`, [recentWindow, Math.max(0, Math.floor(count))], 'e.updated_at DESC, e.id DESC LIMIT ?');
}

/** What an entry's controls name as the thing they act on: "Website · Design". */
export function entryName(entry: Pick<TimeEntry, 'projectName' | 'taskName'>): string {
  return `${entry.projectName} · ${entry.taskName}`;
}

/** What a screen reader is told when a timer starts on `entry`. */
export function timerStartedText(entry: Pick<TimeEntry, 'projectName' | 'taskName'>): string {
  return `Timer started on ${entryName(entry)}`;
}

/** What a screen reader is told when the timer of `entry` stops, with the entry's time. */
export function timerStoppedText(entry: Pick<TimeEntry, 'projectName' | 'taskName'>, time: string): string {
  return `Timer stopped: ${time} on ${entryName(entry)}`;
}

/** Where time just added went, for its toast: "Audit (Dupont SARL), Friday, Dec 18". */
export async function timeAddedWhere(db: DbHandle, projectId: number, day: string): Promise<string> {
  const [row] = await db.all<{ project: string; client: string }>(
    'select p.name as project, c.name as client from projects p join clients c on c.id = p.client_id where p.id = ?',
    [projectId],
  );
  const when = formatDayLong(day);
  return row === undefined ? when : `${row.project} (${row.client}), ${when}`;
}

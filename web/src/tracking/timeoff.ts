// Days off (holidays, vacation, sick days) with the hours off each day. They
// are not tracked time: one synchronised setting holds the whole list, at most
// one record per day.

import { addDays, dayToDate, daysBetween } from '../lib/days';
import { getSetting, setSetting } from '../lib/settings-store';
import type { DbHandle } from '../platform/types';

export interface TimeOffEntry {
  id: number;
  /** YYYY-MM-DD */
  date: string;
  kind: string;
  /** More than 0, at most 24. */
  hours: number;
  note: string;
}

export type TimeOffKind = 'holiday' | 'vacation' | 'sick' | 'other';

export const timeOffKinds: readonly (readonly [TimeOffKind, string])[] = [
  ['holiday', 'Holiday'],
  ['vacation', 'Vacation'],
  ['sick', 'Sick day'],
  ['other', 'Other'],
];

export interface NewTimeOff {
  from: string;
  to: string;
  kind: string;
  hours: number;
  note?: string;
}

const key = 'timeOff';
const mostDays = 366;

export function timeOffLabel(kind: unknown): string {
  return timeOffKinds.find(([k]) => k === kind)?.[1] ?? 'Time off';
}

/** Saturday or Sunday of the calendar date, whatever the machine's zone. */
export function isWeekendDay(day: string): boolean {
  const weekday = dayToDate(day).getUTCDay();
  return weekday === 0 || weekday === 6;
}

// Another computer may have merged in records of its own making; only those with a day count.
async function readList(db: DbHandle): Promise<TimeOffEntry[]> {
  const value = await getSetting<unknown>(db, key, []);
  if (!Array.isArray(value)) return [];
  return value.filter((e): e is TimeOffEntry => typeof e === 'object' && e !== null && typeof (e as TimeOffEntry).date === 'string');
}

const byDate = (a: TimeOffEntry, b: TimeOffEntry) => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0);

/** The records from `first` to `last`, both included; a missing bound does not limit. */
export async function listTimeOff(db: DbHandle, first?: string | null, last?: string | null): Promise<TimeOffEntry[]> {
  const list = await readList(db);
  return list.filter((e) => (!first || e.date >= first) && (!last || e.date <= last)).sort(byDate);
}

/**
 * Marks the days from `from` to `to` off. A range skips weekends (a single
 * day is taken even on a weekend) and stops after 366 days; whatever was
 * recorded on those days before is replaced.
 */
export async function addTimeOff(db: DbHandle, input: NewTimeOff): Promise<void> {
  const { from, to, kind, hours } = input;
  if (daysBetween(from, to) < 0) throw new Error('The end date is before the start date.');
  if (!(typeof hours === 'number' && hours > 0 && hours <= 24)) throw new Error('Hours off must be between 0 and 24.');
  const note = (input.note ?? '').trim();
  await db.tx(async (tx) => {
    const list = await readList(tx);
    let id = list.reduce((top, e) => (typeof e.id === 'number' && e.id > top ? e.id : top), 0) + 1;
    const count = Math.min(daysBetween(from, to) + 1, mostDays);
    const days: string[] = [];
    for (let i = 0; i < count; i++) {
      const day = addDays(from, i);
      if (from === to || !isWeekendDay(day)) days.push(day);
    }
    const taken = new Set(days);
    const kept = list.filter((e) => !taken.has(e.date));
    for (const date of days) kept.push({ id: id++, date, kind, hours, note });
    await setSetting(tx, key, kept);
  });
}

/** Takes one record off the list; an unknown id changes nothing. */
export async function removeTimeOff(db: DbHandle, id: number): Promise<void> {
  await db.tx(async (tx) => {
    const list = await readList(tx);
    await setSetting(
      tx,
      key,
      list.filter((e) => e.id !== id),
    );
  });
}

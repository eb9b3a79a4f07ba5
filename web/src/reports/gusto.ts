// The hours file for Gusto payroll: one row per person with regular time,
// overtime past 40 hours in each week, and the total.

import { addDays, startOfWeek } from '../lib/days';
import { getWeekStartsOn } from '../lib/settings';
import type { DbHandle } from '../platform/types';
import { verifiedAdminSql } from '../people/identity';
import { toCsv } from './csv';
import { hoursText2 } from './format';
import type { DateRange } from './ranges';

/** Regular time per person and week; the rest of the week is overtime. */
export const regularHoursCap = 144_000;

export const gustoHeadings = ['First name', 'Last name', 'Email', 'Regular hours', 'Overtime hours', 'Total hours'];

/** "Ana  Maria Lopez" → ["Ana Maria", "Lopez"]. */
export function splitPersonName(name: string): [string, string] {
  const words = name.trim().split(/\s+/).filter((w) => w !== '');
  if (words.length === 0) return ['', ''];
  if (words.length === 1) return [words[0]!, ''];
  return [words.slice(0, -1).join(' '), words[words.length - 1]!];
}

export function gustoFileName(range: DateRange): string {
  return `gusto-hours-${range.from}-to-${range.to}.csv`;
}

export interface GustoFile {
  csv: string;
  /** Rows in the file. */
  people: number;
  /** Seconds left out because their week was not approved. */
  leftOut: number;
}

export async function gustoHours(db: DbHandle, range: DateRange, options: { approvedOnly: boolean }): Promise<GustoFile> {
  const weekStart = await getWeekStartsOn(db);
  // Time of a person id with no people row is nobody's: no row, and not left out either.
  const entries = await db.all<{ person_id: number; day: string; seconds: number }>(
    'select e.person_id, e.spent_date as day, e.seconds from time_entries e join people p on p.id = e.person_id ' +
      'where e.spent_date between ? and ? and e.seconds > 0',
    [range.from, range.to],
  );

  // Approval goes by each latest row's own week, whatever the week start is now,
  // and counts only when someone this computer knows as an admin made it.
  const approvedDays = new Set<string>();
  if (options.approvedOnly) {
    const weeks = await db.all<{ person_id: number; week_start: string }>(
      'select w.person_id, w.week_start, w.status from timesheet_weeks w where w.id = (select l.id from timesheet_weeks l ' +
        'where l.person_id = w.person_id and l.week_start = w.week_start order by l.updated_at desc, l.id desc limit 1) ' +
        `and w.status = 'approved' and ${verifiedAdminSql('w.decider_id')}`,
    );
    for (const w of weeks) for (let i = 0; i < 7; i++) approvedDays.add(`${w.person_id}|${addDays(w.week_start, i)}`);
  }

  let leftOut = 0;
  const weekOf = new Map<string, string>();
  const totals = new Map<number, Map<string, number>>();
  for (const e of entries) {
    const person = Number(e.person_id);
    const seconds = Number(e.seconds);
    if (options.approvedOnly && !approvedDays.has(`${person}|${e.day}`)) {
      leftOut += seconds;
      continue;
    }
    let week = weekOf.get(e.day);
    if (week === undefined) weekOf.set(e.day, (week = startOfWeek(e.day, weekStart)));
    let weeks = totals.get(person);
    if (weeks === undefined) totals.set(person, (weeks = new Map()));
    weeks.set(week, (weeks.get(week) ?? 0) + seconds);
  }

  const people = await db.all<{ id: number; email: string; name: string }>('select id, email, name from people');
  const rows = people
    .filter((p) => totals.has(Number(p.id)))
    .map((p) => {
      let regular = 0;
      let overtime = 0;
      for (const seconds of totals.get(Number(p.id))!.values()) {
        regular += Math.min(seconds, regularHoursCap);
        overtime += Math.max(0, seconds - regularHoursCap);
      }
      const [first, last] = splitPersonName(String(p.name ?? ''));
      return { email: String(p.email), first, last, regular, overtime };
    })
    .sort((a, b) => a.email.localeCompare(b.email));

  const csv = toCsv(
    rows.map((r) => ({
      'First name': r.first,
      'Last name': r.last,
      Email: r.email,
      'Regular hours': hoursText2(r.regular),
      'Overtime hours': hoursText2(r.overtime),
      'Total hours': hoursText2(r.regular + r.overtime),
    })),
    gustoHeadings,
  );
  return { csv, people: rows.length, leftOut };
}

// What the Timesheet reads for one shown day, in one loader for all three of its
// modes, so that a change of mode reads nothing.

import { hasAnyProject, listProjects, type Project } from '../../clients';
import { addDays, startOfWeek } from '../../lib/days';
import { getWeekStartsOn } from '../../lib/settings';
import { beginEarlyLoad } from '../../app/context';
import { gatherReads } from '../../seed/db';
import { migrations } from '../../seed/migrations';
import { readKey, replayReads } from '../../seed/start-reads';
import type { Platform, StartRead, StartReadPlan, Statement } from '../../platform/types';
import { getRunningEntry, getWeekGrid, getWeekState, listDayEntries, listTimeOff, loadTeamView, type TimeEntry, type TimeOffEntry, type TimesheetWeek, viewedPersonId, type WeekGrid, whoFor } from '../../tracking';

export interface TimesheetData {
  first: number;
  ws: string;
  team: Awaited<ReturnType<typeof loadTeamView>>;
  who: number | null;
  entries: TimeEntry[];
  week: WeekGrid;
  /** The week's days off, read with its grid so that their labels are drawn with it. */
  timeOff: TimeOffEntry[];
  projects: Project[];
  /** The active projects and the archived ones of the shown entries. */
  allProjects: Project[];
  /** Whether any project exists, archived or not. */
  anyProject: boolean;
  running: TimeEntry | null;
  approval: TimesheetWeek | null | undefined;
}

export async function loadTimesheet(p: Pick<Platform, 'db'>, day: string, requested: number | null): Promise<TimesheetData> {
  // In rounds of the reads that do not wait for each other, each round one call to the database:
  // each round trip waits for the page's main thread, so the rounds, not the statements, are what
  // the user waits for.
  const db = gatherReads(p.db);
  const [first, team, projects, running, anyProjectAtAll] = await Promise.all([
    getWeekStartsOn(db),
    loadTeamView({ db }),
    // The pickers offer the active projects; an archived one comes along only where a shown entry
    // is on it (to edit that entry), so the years of archived projects behind are never read.
    listProjects(db, { archived: false }),
    getRunningEntry(db),
    hasAnyProject(db),
  ]);
  const ws = startOfWeek(day, first);
  const who = whoFor(requested, team);
  const [entries, week, timeOff, approval] = await Promise.all([
    listDayEntries(db, day, who),
    getWeekGrid(db, ws, who),
    listTimeOff(db, ws, addDays(ws, 6)),
    team.me === null ? undefined : getWeekState(db, who ?? team.me, ws),
  ]);
  const active = new Set(projects.map((project) => project.id));
  const archivedIds = [...new Set([...entries, ...week.entries].map((e) => e.projectId))].filter((id) => !active.has(id));
  const archived = archivedIds.length === 0 ? [] : await listProjects(db, { ids: archivedIds });
  const anyProject = projects.length > 0 || anyProjectAtAll;
  const allProjects = [...projects, ...archived];
  return { first, ws, team, who, entries, week, timeOff, projects, allProjects, anyProject, running, approval };
}

/** The key under which a Timesheet read of `day` for `requested` is begun early. */
export function timesheetReadKey(day: string, requested: number | null): string {
  return `timesheet:${day}:${requested ?? ''}`;
}

/** Begins the read of today's Timesheet at start, beside the boot step, for the page's first frame. */
export function beginTimesheetRead(p: Pick<Platform, 'db' | 'clock'>): void {
  const day = p.clock.today();
  const requested = viewedPersonId.value;
  beginEarlyLoad(timesheetReadKey(day, requested), async () => {
    const data = await loadTimesheet(p, day, requested);
    performance.mark('timesheet-read');
    return data;
  });
}

/** The coming days a plan covers, today first: a start after a long weekend still finds its day. */
const planDays = 7;

/**
 * What the starts of the coming days will read first, from this start's reads (`recorded`): the
 * reads that do not depend on the day as they were, and the Timesheet's, worked out for each day
 * from this start's answers (its week's first day, the person shown) without reading anything.
 * When this start did not read the Timesheet, each day gets only the other reads.
 */
export async function planStartReads(recorded: readonly StartRead[], today: string, requested: number | null): Promise<StartReadPlan> {
  const replayDay = async (day: string) => {
    const replay = replayReads(recorded);
    await loadTimesheet(replay, day, requested);
    return replay;
  };
  const now = await replayDay(today);
  const timesheet = new Set(now.asked.map(readKey));
  const others = recorded.map((read) => read.statement).filter((statement) => !timesheet.has(readKey(statement)));
  const readToday = now.missed.length === 0;
  const days: StartReadPlan['days'] = [];
  for (let i = 0; i < planDays; i++) {
    const day = addDays(today, i);
    const own: Statement[] = readToday ? (await replayDay(day)).asked : [];
    const seen = new Set<string>();
    const reads = [...others, ...own].filter((statement) => !seen.has(readKey(statement)) && seen.add(readKey(statement)));
    days.push({ day, reads });
  }
  return { schema: migrations.length, days };
}

/** Leaves the host the plan of the next starts; a host that cannot keep it costs only speed. */
export async function saveStartReads(p: Pick<Platform, 'clock' | 'startReads'>, recorded: readonly StartRead[]): Promise<void> {
  if (!p.startReads) return;
  await p.startReads.save(await planStartReads(recorded, p.clock.today(), viewedPersonId.value));
}

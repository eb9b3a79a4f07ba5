// What the Timesheet reads for one shown day, in one loader for all three of its
// modes, so that a change of mode reads nothing.

import { listProjects, type Project } from '../clients/projects';
import { addDays, startOfWeek } from '../lib/days';
import { getWeekStartsOn } from '../lib/settings';
import type { Platform } from '../platform/types';
import { listDayEntries, type TimeEntry } from './entries';
import { loadTeamView, whoFor } from './team';
import { listTimeOff, type TimeOffEntry } from './timeoff';
import { getRunningEntry } from './timer';
import { getWeekGrid, type WeekGrid } from './weekgrid';
import { getWeekState, type TimesheetWeek } from './weeks';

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
  allProjects: Project[];
  running: TimeEntry | null;
  approval: TimesheetWeek | null | undefined;
}

export async function loadTimesheet(p: Pick<Platform, 'db'>, day: string, requested: number | null): Promise<TimesheetData> {
  const { db } = p;
  const first = await getWeekStartsOn(db);
  const ws = startOfWeek(day, first);
  const team = await loadTeamView(p);
  const who = whoFor(requested, team);
  const entries = await listDayEntries(db, day, who);
  const week = await getWeekGrid(db, ws, who);
  const timeOff = await listTimeOff(db, ws, addDays(ws, 6));
  const allProjects = await listProjects(db);
  const projects = allProjects.filter((project) => !project.archived);
  const running = await getRunningEntry(db);
  const approval = team.me === null ? undefined : await getWeekState(db, who ?? team.me, ws);
  return { first, ws, team, who, entries, week, timeOff, projects, allProjects, running, approval };
}

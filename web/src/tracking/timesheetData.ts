// What the Timesheet reads for one shown day, in one loader for all three of its
// modes, so that a change of mode reads nothing.

import { hasAnyProject, listProjects, type Project } from '../clients/projects';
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
  /** The active projects and the archived ones of the shown entries. */
  allProjects: Project[];
  /** Whether any project exists, archived or not. */
  anyProject: boolean;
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
  // The pickers offer the active projects; an archived one comes along only where a shown entry
  // is on it (to edit that entry), so the years of archived projects behind are never read.
  const projects = await listProjects(db, { archived: false });
  const active = new Set(projects.map((project) => project.id));
  const archivedIds = [...new Set([...entries, ...week.entries].map((e) => e.projectId))].filter((id) => !active.has(id));
  const archived = archivedIds.length === 0 ? [] : await listProjects(db, { ids: archivedIds });
  const allProjects = [...projects, ...archived];
  const anyProject = projects.length > 0 || (await hasAnyProject(db));
  const running = await getRunningEntry(db);
  const approval = team.me === null ? undefined : await getWeekState(db, who ?? team.me, ws);
  return { first, ws, team, who, entries, week, timeOff, projects, allProjects, anyProject, running, approval };
}

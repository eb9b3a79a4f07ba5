// The groupings the invoice builder makes of tracked time. The value of invoiced time finds each
// of an invoice's lines by grouping its entries again, so both read them from here.

export type Grouping = 'project_task' | 'project' | 'task' | 'detailed';

/** What a grouping reads of an entry; the rate in cents. */
export interface GroupedEntry {
  id: number;
  projectId: number;
  taskId: number;
  project: string;
  task: string;
  rate: number;
}

/** An entry's group: its key, the first line of the group's invoice line, and the project it bills. */
export interface GroupKey {
  key: string;
  text: string;
  projectId: number | null;
}

/** The builder's groupings, the default first. */
export const groupings: readonly (readonly [Grouping, (e: GroupedEntry) => GroupKey])[] = [
  ['project_task', (e) => ({ key: `${e.projectId}:${e.taskId}:${e.rate}`, text: `${e.project} · ${e.task}`, projectId: e.projectId })],
  ['project', (e) => ({ key: `${e.projectId}:${e.rate}`, text: e.project, projectId: e.projectId })],
  // Tasks of one name merge across projects, so the line bills no single project.
  ['task', (e) => ({ key: `${JSON.stringify(e.task)}:${e.rate}`, text: e.task, projectId: null })],
  ['detailed', (e) => ({ key: `${e.id}`, text: `${e.project} · ${e.task}`, projectId: e.projectId })],
];

/** An entry's group under a grouping; one not known groups as the default. */
export function groupOf(grouping: string, entry: GroupedEntry): GroupKey {
  const [, group] = groupings.find(([name]) => name === grouping) ?? groupings[0]!;
  return group(entry);
}

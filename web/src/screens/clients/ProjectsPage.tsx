// The Projects page: projects by client with budget, hours, what is left and
// what is not yet invoiced, and the one list of tasks with their defaults.

import { Fragment } from 'preact';
import { useState } from 'preact/hooks';
import { navigate, runAction, useData } from '../../app/context';
import { Button, DotName, Meter, Switch } from '../../kit/components';
import { ClickRow, type TabItem, TabRow } from '../../kit/lists';
import { VirtualRows } from '../../kit/virtual-rows';
import { formatDuration } from '../../lib/durations';
import { formatMoney } from '../../lib/money';
import { fixedFeeRemaining } from '../../invoicing';
import type { Platform } from '../../platform/types';
import { uninvoicedReport } from '../../reports';
import type { PageProps } from '../../frame/registry';
import { type BudgetStatus, budgetStatusesOf, type Client, createTask, hoursFigure, listClients, listProjects, listTasks, type Project, projectTypeLabels, type Task, updateTask } from '../../clients';
import { allDays } from './ClientsPage';
import { ProjectDialog } from './ProjectDialog';
import { todaySignal } from '../../app/clock';
import { gatherReads } from '../../seed/db';

export interface ProjectsData {
  clients: Client[];
  projects: Project[];
  budgets: Map<number, BudgetStatus>;
  hours: Map<number, number>;
  un: Map<number, number>;
  fees: Map<number, number>;
  tasks: Task[];
  taskHours: Map<number, number>;
}

const sumsBy = (rows: readonly Record<string, unknown>[], key: string) =>
  new Map(rows.map((row) => [Number(row[key]), Number(row.seconds ?? 0)]));

export async function loadProjects(p: Pick<Platform, 'db'>, today: string): Promise<ProjectsData> {
  // Reads that do not wait for one another go to the database together, each round one call.
  const db = gatherReads(p.db);
  // The hours come from the day sums: a sum over every entry grows with the years, these barely.
  const [clients, projects, tasks, hourRows, taskRows, uninvoiced] = await Promise.all([
    listClients(db),
    listProjects(db),
    listTasks(db),
    db.all('select project_id, sum(seconds) as seconds from time_day_sums group by project_id'),
    db.all('select task_id, sum(seconds) as seconds from time_day_sums where spent_date >= ? group by task_id', [`${today.slice(0, 7)}-01`]),
    uninvoicedReport(db, allDays),
  ]);
  const budgeted = projects.filter((p) => p.budgetBy !== 'none');
  const fixed = projects.filter((p) => p.type === 'fixed');
  const [statuses, left] = await Promise.all([
    budgetStatusesOf(db, budgeted, today),
    Promise.all(fixed.map((p) => fixedFeeRemaining(db, p.id))),
  ]);
  const budgets = new Map<number, BudgetStatus>(budgeted.map((p, i) => [p.id, statuses[i]!]));
  const fees = new Map<number, number>(fixed.map((p, i) => [p.id, left[i]!]));
  const un = new Map<number, number>();
  for (const row of uninvoiced) un.set(row.projectId, row.amountCents + row.expensesCents);
  return { clients, projects, budgets, hours: sumsBy(hourRows, 'project_id'), un, fees, tasks, taskHours: sumsBy(taskRows, 'task_id') };
}

type Tab = 'list' | 'archived' | 'tasks';

const hours = (seconds: number) => `${hoursFigure(seconds)} h`;

function ProjectRow({ project, data }: { project: Project; data: ProjectsData }) {
  const status = data.budgets.get(project.id);
  const allHours = data.hours.get(project.id) ?? 0;
  const fees = status?.by === 'fees';
  const amount = (value: number) => (fees ? formatMoney(value, project.currency) : hours(value));
  const open = () => void navigate('project', { id: project.id });
  const remaining = status ? status.budget - status.used : 0;
  // Where the card is narrow the meter leaves its column for the line under what was spent.
  const meter = status && <Meter ratio={status.ratio} level={status.level} label={`${project.name} budget used`} />;
  let unbilled: preact.ComponentChildren;
  if (project.type === 'fixed') {
    unbilled = (
      <>
        {formatMoney(data.fees.get(project.id) ?? 0, project.currency)} <span class="muted">of fee</span>
      </>
    );
  } else if (project.type === 'nonbillable') {
    unbilled = '–';
  } else {
    unbilled = formatMoney(data.un.get(project.id) ?? 0, project.currency);
  }
  return (
    <ClickRow keys onOpen={open}>
      <td class="wrap">
        <b>{project.name}</b>
        {project.code !== '' && (
          <>
            {' '}
            <span class="code">{project.code}</span>
          </>
        )}
        <span class="sub">
          {projectTypeLabels[project.type]}
          {project.tags.map((tag) => (
            <Fragment key={tag}>
              {' '}
              <span class="tag">{tag}</span>
            </Fragment>
          ))}
        </span>
      </td>
      <td class="r">
        {status ? (
          `${amount(status.budget)}${!fees && status.monthly ? ' a month' : ''}`
        ) : (
          <span class="muted">None</span>
        )}
      </td>
      <td class="r">
        {status ? amount(fees || status.monthly ? status.used : allHours) : hours(allHours)}
        {status && <span class="folded">{meter}</span>}
      </td>
      <td class="fold">{status && meter}</td>
      <td class={status && remaining < 0 ? 'r neg' : 'r'}>{status ? amount(remaining) : '–'}</td>
      <td class="r">{unbilled}</td>
    </ClickRow>
  );
}

type ProjectLine = { client: ProjectsData['clients'][number]; project?: undefined } | { client?: undefined; project: Project };

function ProjectTable({ projects, data }: { projects: readonly Project[]; data: ProjectsData }) {
  // Each client's projects under a line naming the client.
  const lines: ProjectLine[] = data.clients.flatMap((client) => {
    const own = projects.filter((p) => p.clientId === client.id);
    return own.length === 0 ? [] : [{ client }, ...own.map((project) => ({ project }))];
  });
  return (
    <>
      <div class="card table-wrap">
        <table class="tbl" aria-rowcount={lines.length + 1}>
          <thead>
            <tr aria-rowindex={1}>
              <th>Project</th>
              <th class="r">Budget</th>
              <th class="r">Spent</th>
              <th class="fold" style={{ width: '140px' }} />
              <th class="r">Remaining</th>
              <th class="r">Not yet invoiced</th>
            </tr>
          </thead>
          <VirtualRows
            rows={lines}
            rowKey={(line) => (line.client ? `c${line.client.id}` : `p${line.project.id}`)}
            columns={6}
            row={(line) =>
              line.client ? (
                <tr class="grp">
                  <td colSpan={6}>
                    <DotName color={line.client.color} name={line.client.name} />
                  </td>
                </tr>
              ) : (
                // Called, not drawn as a component, so that the row's place lands on its `tr`.
                ProjectRow({ project: line.project, data })
              )
            }
          />
        </table>
      </div>
      <p class="muted page-note">Click a project for its hours, budget, costs and invoices.</p>
    </>
  );
}

function TasksTab({ data }: { data: ProjectsData }) {
  const [name, setName] = useState('');
  const [billable, setBillable] = useState(true);
  const [common, setCommon] = useState(true);

  const add = async (e: Event) => {
    e.preventDefault();
    const id = await runAction(
      ({ db, clock }) => createTask(db, clock, { name, billableDefault: billable, isCommon: common }),
      'Task added',
    );
    if (id !== undefined) setName('');
  };
  const change = (task: Task, patch: { billableDefault?: boolean; isCommon?: boolean }) =>
    void runAction(({ db, clock }) =>
      updateTask(db, clock, task.id, {
        name: task.name,
        billableDefault: patch.billableDefault ?? task.billableDefault,
        rateCents: task.rateCents,
        ...(patch.isCommon === undefined ? {} : { isCommon: patch.isCommon }),
      }),
    );

  return (
    <>
      <form class="card new-entry" onSubmit={add}>
        <div class="row">
          <input
            class="grow"
            type="text"
            aria-label="New task name"
            placeholder="New task, like Research"
            value={name}
            onInput={(e) => setName(e.currentTarget.value)}
          />
          <label class="check">
            <input type="checkbox" checked={billable} onChange={(e) => setBillable(e.currentTarget.checked)} />
            Billable
          </label>
          <label class="check">
            <input type="checkbox" checked={common} onChange={(e) => setCommon(e.currentTarget.checked)} />
            Add to new projects
          </label>
          <Button type="submit" variant="primary" icon="plus">
            Add task
          </Button>
        </div>
      </form>
      <div class="card table-wrap">
        <table class="tbl">
          <thead>
            <tr>
              <th>Task</th>
              <th>Billable by default</th>
              <th>Add to every new project</th>
              <th class="r">Hours this month</th>
            </tr>
          </thead>
          <tbody>
            {data.tasks.map((task) => (
              <tr key={task.id}>
                <td class="wrap">{task.name}</td>
                <td>
                  <Switch
                    on={task.billableDefault}
                    label={`${task.name} billable by default`}
                    onChange={(on) => change(task, { billableDefault: on })}
                  />
                </td>
                <td>
                  <Switch
                    on={task.isCommon}
                    label={`Add ${task.name} to every new project`}
                    onChange={(on) => change(task, { isCommon: on })}
                  />
                </td>
                <td class="r">{formatDuration(data.taskHours.get(task.id) ?? 0)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <p class="muted page-note">Tasks set to "add to every new project" are ticked for you each time you make a project.</p>
    </>
  );
}

export function ProjectsPage({ params }: PageProps) {
  const [tab, setTab] = useState<Tab>(params.tab === 'archived' || params.tab === 'tasks' ? params.tab : 'list');
  const [dialogOpen, setDialogOpen] = useState(false);
  const today = todaySignal.value;
  const { data } = useData((platform) => loadProjects(platform, today), [today]);

  const activeClients = data?.clients.filter((c) => !c.archived) ?? [];
  const active = data?.projects.filter((p) => !p.archived) ?? [];
  const archived = data?.projects.filter((p) => p.archived) ?? [];
  const shown = tab === 'archived' ? archived : active;
  // Each label is one text, counts and all, as these tabs have always been drawn.
  const tabs: readonly TabItem<Tab>[] = [
    { key: 'list', label: `Active (${active.length})` },
    { key: 'archived', label: `Archived (${archived.length})` },
    { key: 'tasks', label: `Tasks (${data?.tasks.length ?? 0})` },
  ];

  return (
    <>
      <div class="page-head">
        <h1>Projects</h1>
        {tab !== 'tasks' && (
          <Button variant="primary" icon="plus" disabled={activeClients.length === 0} onClick={() => setDialogOpen(true)}>
            New project
          </Button>
        )}
      </div>
      {data && (
        <>
          <TabRow tabs={tabs} value={tab} onChange={setTab} />
          {tab === 'tasks' ? (
            <TasksTab data={data} />
          ) : shown.length > 0 ? (
            <ProjectTable projects={shown} data={data} />
          ) : tab === 'archived' ? (
            <div class="card empty">Nothing archived.</div>
          ) : activeClients.length > 0 ? (
            <div class="card empty">No projects yet. A project holds the time and expenses you bill a client for.</div>
          ) : (
            <div class="card empty">
              Add a client first, then a project for them.
              <button type="button" class="link" onClick={() => void navigate('clients')}>
                Go to Clients
              </button>
            </div>
          )}
        </>
      )}
      {dialogOpen && data && <ProjectDialog clients={activeClients} onClose={() => setDialogOpen(false)} />}
    </>
  );
}

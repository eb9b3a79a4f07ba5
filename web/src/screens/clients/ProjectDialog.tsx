// The dialog that adds or edits a project with its task list.

import { useState } from 'preact/hooks';
import { navigate, requirePlatform, runAction, showToast, useData } from '../../app/context';
import { Button, FormError, FormField } from '../../kit/components';
import type { Client } from '../../clients';
import { RecordDialog, choiceOptions } from './ClientDialog';
import { type BillBy, type BudgetBy, checkProjectForm, createTask, listTasks, type Project, type ProjectForm, projectFormFrom, type ProjectType, saveProjectForm, type TaskRow, taskRowsFrom, updateProject } from '../../clients';
import { DateField } from '../../kit/date-field';

export interface ProjectDialogProps {
  project?: Project;
  /** The clients to pick from: the active ones, plus the project's own when editing. */
  clients: readonly Client[];
  /** The client a new project is for. */
  clientId?: number;
  onClose: () => void;
}

const typeOptions: readonly (readonly [ProjectType, string])[] = [
  ['tm', 'Time and materials (bill by the hour)'],
  ['fixed', 'Fixed fee'],
  ['nonbillable', 'Non-billable'],
];
const billByOptions: readonly (readonly [BillBy, string])[] = [
  ['project', 'One project rate'],
  ['task', 'Task rates'],
  ['none', 'No hourly rate'],
];
const budgetOptions: readonly (readonly [BudgetBy, string])[] = [
  ['none', 'No budget'],
  ['hours', 'Total hours'],
  ['task_hours', 'Hours per task'],
  ['fees', 'Total fees'],
];

interface EditedRows {
  rows: TaskRow[];
  snapshot: TaskRow[];
}

export function ProjectDialog({ project, clients, clientId, onClose }: ProjectDialogProps) {
  const [opened] = useState(project);
  const [form, setForm] = useState<ProjectForm>(() => projectFormFrom(opened, clients, clientId));
  const tasks = useData(({ db }) => listTasks(db));
  // Until the first edit the rows and their snapshot follow the loaded tasks; from then on both stay.
  const [edited, setEdited] = useState<EditedRows | null>(null);
  const loadedRows = tasks.data ? taskRowsFrom(tasks.data, opened) : [];
  const rows = edited?.rows ?? loadedRows;
  const snapshot = edited?.snapshot ?? loadedRows;
  const [newTask, setNewTask] = useState('');
  const [error, setError] = useState('');
  const [saving, setSaving] = useState(false);

  const set = (patch: Partial<ProjectForm>) => setForm((f) => ({ ...f, ...patch }));
  const editRows = (change: (rows: TaskRow[]) => TaskRow[]) =>
    setEdited((before) => {
      const base = before ?? { rows: loadedRows, snapshot: loadedRows };
      return { ...base, rows: change(base.rows) };
    });
  const setRow = (taskId: number, patch: Partial<TaskRow>) =>
    editRows((list) => list.map((row) => (row.taskId === taskId ? { ...row, ...patch } : row)));

  const addTask = async () => {
    const name = newTask.trim();
    if (name === '') return;
    const id = await runAction(({ db, clock }) => createTask(db, clock, { name }));
    if (id === undefined) return;
    editRows((list) => [...list, { taskId: id, name, on: true, billable: true, rate: '', budget: '' }]);
    setNewTask('');
  };

  const submit = async () => {
    if (saving) return;
    const failed = checkProjectForm(form, rows);
    if (failed !== null) {
      setError(failed);
      return;
    }
    setSaving(true);
    const id = await runAction(
      ({ db, clock }) => saveProjectForm(db, clock, opened, form, rows, snapshot),
      opened ? 'Project saved' : undefined,
    );
    setSaving(false);
    if (id === undefined) return;
    setError('');
    if (!opened) {
      showToast('Project added', {
        body: 'Ready for your first hours.',
        action: { label: 'Track time', run: () => void navigate('timesheet', { track: requirePlatform().clock.now() }) },
      });
    }
    onClose();
  };

  const toggleArchived = async () => {
    if (!opened) return;
    const archived = !opened.archived;
    const done = await runAction(
      async ({ db, clock }) => {
        await updateProject(db, clock, opened.id, { archived });
        return true;
      },
      archived ? 'Project archived' : 'Project unarchived',
    );
    if (done) onClose();
  };

  const showRate = form.type === 'tm' && form.billBy === 'task';
  const showBudget = form.budgetBy === 'task_hours';

  return (
    <RecordDialog
      title={opened ? 'Edit project' : 'New project'}
      submit="Save project"
      saving={saving}
      onSubmit={submit}
      onClose={onClose}
      before={
        <>
          {opened && (
            <Button icon="archive" onClick={() => void toggleArchived()}>
              {opened.archived ? 'Unarchive project' : 'Archive project'}
            </Button>
          )}
          <span class="grow" />
        </>
      }
    >
      <div class="two">
        <FormField label="Client">
          <select
            aria-label="Client"
            value={form.clientId === null ? '' : String(form.clientId)}
            onChange={(e) => set({ clientId: e.currentTarget.value === '' ? null : Number(e.currentTarget.value) })}
          >
            {clients.map((c) => (
              <option key={c.id} value={String(c.id)}>
                {c.archived ? `${c.name} (archived)` : c.name}
              </option>
            ))}
          </select>
        </FormField>
        <FormField label="Project name" required>
          <input aria-label="Project name" value={form.name} onInput={(e) => set({ name: e.currentTarget.value })} />
        </FormField>
      </div>
      <div class="form-grid">
        <FormField label="Code">
          <input
            aria-label="Project code"
            placeholder="Optional"
            value={form.code}
            onInput={(e) => set({ code: e.currentTarget.value })}
          />
        </FormField>
        <FormField label="Starts">
          <DateField label="Starts" value={form.startsOn} onChange={(day) => set({ startsOn: day })} />
        </FormField>
        <FormField label="Ends">
          <DateField label="Ends" value={form.endsOn} onChange={(day) => set({ endsOn: day })} />
        </FormField>
      </div>
      <div class="two">
        <FormField label="Project type">
          <select
            aria-label="Project type"
            value={form.type}
            onChange={(e) => set({ type: e.currentTarget.value as ProjectType })}
          >
            {choiceOptions(typeOptions)}
          </select>
        </FormField>
        {form.type === 'fixed' && (
          <FormField label="Fixed fee" hint="Invoice it in parts or all at once from the project page.">
            <input
              aria-label="Fixed fee"
              placeholder="2,500"
              inputMode="decimal"
              value={form.fee}
              onInput={(e) => set({ fee: e.currentTarget.value })}
            />
          </FormField>
        )}
        {form.type === 'tm' && (
          <FormField label="Bill by">
            <select aria-label="Bill by" value={form.billBy} onChange={(e) => set({ billBy: e.currentTarget.value as BillBy })}>
              {choiceOptions(billByOptions)}
            </select>
          </FormField>
        )}
      </div>
      {form.type === 'tm' && form.billBy === 'project' && (
        <div class="two">
          <FormField label="Hourly rate">
            <input
              aria-label="Hourly rate"
              placeholder="95"
              inputMode="decimal"
              value={form.rate}
              onInput={(e) => set({ rate: e.currentTarget.value })}
            />
          </FormField>
        </div>
      )}
      <div class="two">
        <FormField label="Budget">
          <select aria-label="Budget" value={form.budgetBy} onChange={(e) => set({ budgetBy: e.currentTarget.value as BudgetBy })}>
            {choiceOptions(budgetOptions)}
          </select>
        </FormField>
        {(form.budgetBy === 'hours' || form.budgetBy === 'fees') && (
          <FormField label={form.budgetBy === 'hours' ? 'Hours' : 'Amount'}>
            <input
              aria-label="Budget amount"
              inputMode="decimal"
              value={form.budgetAmount}
              onInput={(e) => set({ budgetAmount: e.currentTarget.value })}
            />
          </FormField>
        )}
      </div>
      {form.budgetBy !== 'none' && (
        <>
          <label class="check">
            <input
              type="checkbox"
              checked={form.budgetMonthly}
              onChange={(e) => set({ budgetMonthly: e.currentTarget.checked })}
            />
            The budget starts again on the 1st of every month
          </label>
          <FormField
            label="Alert me at"
            hint="A desktop alert when the project uses this much of its budget, and again at 100%. Leave empty for no alerts."
          >
            <span class="row">
              <input
                aria-label="Budget alert percentage"
                placeholder="Off"
                inputMode="decimal"
                style={{ width: '90px' }}
                value={form.alert}
                onInput={(e) => set({ alert: e.currentTarget.value })}
              />
              <span class="muted">% of the budget</span>
            </span>
          </FormField>
        </>
      )}
      <div class="field">
        <span>Tasks</span>
        <div class="card table-wrap">
          <table class="tbl tasks-table">
            <thead>
              <tr>
                <th>Task</th>
                <th>Billable</th>
                {showRate && <th class="r">Rate</th>}
                {showBudget && <th class="r">Budget (h)</th>}
              </tr>
            </thead>
            <tbody>
              {rows.map((row) => (
                <tr key={row.taskId}>
                  <td>
                    <label class="check">
                      <input
                        type="checkbox"
                        aria-label={`Use ${row.name}`}
                        checked={row.on}
                        onChange={(e) => setRow(row.taskId, { on: e.currentTarget.checked })}
                      />
                      {row.name}
                    </label>
                  </td>
                  <td>
                    <input
                      type="checkbox"
                      aria-label={`${row.name} billable`}
                      checked={row.billable}
                      disabled={!row.on}
                      onChange={(e) => setRow(row.taskId, { billable: e.currentTarget.checked })}
                    />
                  </td>
                  {showRate && (
                    <td class="r">
                      <input
                        aria-label={`${row.name} rate`}
                        placeholder="Default"
                        inputMode="decimal"
                        disabled={!row.on}
                        value={row.rate}
                        onInput={(e) => setRow(row.taskId, { rate: e.currentTarget.value })}
                      />
                    </td>
                  )}
                  {showBudget && (
                    <td class="r">
                      <input
                        aria-label={`${row.name} budget in hours`}
                        placeholder="None"
                        style={{ width: '80px' }}
                        disabled={!row.on}
                        value={row.budget}
                        onInput={(e) => setRow(row.taskId, { budget: e.currentTarget.value })}
                      />
                    </td>
                  )}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
        <div class="row">
          <input
            aria-label="New task name"
            placeholder="Add a task"
            value={newTask}
            onInput={(e) => setNewTask(e.currentTarget.value)}
            onKeyDown={(e) => {
              // Enter here adds the task; it must not submit the whole form.
              if (e.key === 'Enter') {
                e.preventDefault();
                void addTask();
              }
            }}
          />
          <Button size="sm" onClick={() => void addTask()}>
            Add task
          </Button>
        </div>
      </div>
      <FormField label="Tags" hint="Comma separated, like Web, Retainer.">
        <input aria-label="Tags" value={form.tags} onInput={(e) => set({ tags: e.currentTarget.value })} />
      </FormField>
      <FormField label="Notes">
        <textarea aria-label="Project notes" rows={2} value={form.notes} onInput={(e) => set({ notes: e.currentTarget.value })} />
      </FormField>
      <FormError error={error} />
    </RecordDialog>
  );
}

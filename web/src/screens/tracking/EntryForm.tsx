// The form in which time is typed by hand: a new entry or timer, the change of
// an entry, or a meeting turned into time. It only checks what was typed and
// hands the values to its caller, which decides what to store.

import { useRef, useState } from 'preact/hooks';
import { lacksRate, noRateHint, type Project, type ProjectTask } from '../../clients';
import { Button, closeOnEscape, FormField } from '../../kit/components';
import { useAutoFocus } from '../../kit/overlays';
import { formatDuration, parseDuration } from '../../lib/durations';
import { typedDecimal } from '../../lib/money';
import type { RepeatFrequency } from '../../tracking';
import { DateField } from '../../kit/date-field';

/** The one hint for a duration that cannot be read. */
export const durationHint = 'Use a time like 1:30, 1.5 or 90m';

/** The hint with one and a half hours written with the user's decimal mark ("1,5"). */
export function durationHintText(): string {
  return `Use a time like 1:30, ${typedDecimal('1.5')} or 90m`;
}

const repeatNeedsTime = 'A repeating entry needs a duration, like 0:30.';
const timerHint = 'Leave the duration empty to start a timer.';

/** Option groups of a project choice: one per client, in the order the clients first occur. */
export function ProjectOptions({ projects, selected }: { projects: readonly Project[]; selected?: number | null }) {
  const groups: { clientName: string; projects: Project[] }[] = [];
  const byClient = new Map<number, Project[]>();
  for (const p of projects) {
    let list = byClient.get(p.clientId);
    if (!list) {
      list = [];
      byClient.set(p.clientId, list);
      groups.push({ clientName: p.clientName, projects: list });
    }
    list.push(p);
  }
  return (
    <>
      {groups.map((g, i) => (
        <optgroup key={i} label={g.clientName}>
          {g.projects.map((p) => (
            <option key={p.id} value={String(p.id)} selected={p.id === selected}>
              {p.archived ? `${p.name} (archived)` : p.name}
            </option>
          ))}
        </optgroup>
      ))}
    </>
  );
}

export interface EntryFormInitial {
  projectId?: number;
  taskId?: number;
  taskName?: string;
  notes?: string;
  spentDate?: string;
  seconds?: number;
}

export interface EntryFormValues {
  projectId: number;
  taskId: number;
  /** As typed; the data functions trim it. */
  notes: string;
  /** Null: no duration (a new entry starts a timer, an edit keeps its time). */
  seconds: number | null;
  spentDate?: string;
  repeat?: RepeatFrequency;
}

export interface EntryFormProps {
  projects: readonly Project[];
  initial?: EntryFormInitial;
  onSave: (values: EntryFormValues) => Promise<unknown>;
  onCancel: () => void;
  editing?: boolean;
  allowRepeat?: boolean;
  /** An empty duration is refused: no timer may start from here. */
  noTimer?: boolean;
}

type TaskChoice = Pick<ProjectTask, 'taskId' | 'name' | 'billable'>;

const repeatChoices: [RepeatFrequency | '', string][] = [
  ['', 'Does not repeat'],
  ['weekdays', 'Every weekday'],
  ['daily', 'Every day'],
  ['weekly', 'Every week'],
  ['monthly', 'Every month'],
];

function firstBillableOr(tasks: readonly TaskChoice[]): number | undefined {
  return (tasks.find((t) => t.billable) ?? tasks[0])?.taskId;
}

export function EntryForm({ projects, initial = {}, onSave, onCancel, editing = false, allowRepeat = false, noTimer = false }: EntryFormProps) {
  const ref = useAutoFocus<HTMLFormElement>();
  // In an edit nothing is chosen until the user chooses, so the entry's own values stand.
  const [chosenProject, setChosenProject] = useState<number | null>(() => (editing ? null : (initial.projectId ?? projects[0]?.id ?? null)));
  const project = (() => {
    const id = chosenProject ?? initial.projectId ?? projects[0]?.id;
    return projects.find((p) => p.id === id) ?? projects[0];
  })();

  const tasks: TaskChoice[] = project ? [...project.tasks] : [];
  // A task taken off its project stays offered for the entry that has it.
  if (project && initial.taskId !== undefined && project.id === initial.projectId && !tasks.some((t) => t.taskId === initial.taskId)) {
    tasks.push({ taskId: initial.taskId, name: initial.taskName || 'Current task', billable: true });
  }
  const defaultTask = initial.taskId ?? firstBillableOr(project?.tasks ?? []);
  const [chosenTask, setChosenTask] = useState<number | null>(() => (editing ? null : (defaultTask ?? null)));
  const wantedTask = chosenTask ?? defaultTask;
  const taskId = tasks.some((t) => t.taskId === wantedTask) ? wantedTask : firstBillableOr(tasks);

  const [notes, setNotes] = useState(initial.notes ?? '');
  const [date, setDate] = useState(initial.spentDate ?? '');
  const initialText = initial.seconds !== undefined ? formatDuration(initial.seconds) : '';
  const [typed, setTyped] = useState<string | null>(null);
  const durationText = typed ?? initialText;
  const [repeat, setRepeat] = useState<RepeatFrequency | ''>('');
  const [bad, setBad] = useState(false);
  const saving = useRef(false);
  // The button says so at once: the save and the list drawn again take a moment on a busy machine.
  const [savingShown, setSavingShown] = useState(false);

  const canStartTimer = !editing && !noTimer;
  const timerMode = canStartTimer && durationText.trim() === '' && repeat === '';
  const parsedText = parseDuration(durationText);
  const errorText = repeat !== '' && !(parsedText !== null && parsedText > 0) ? repeatNeedsTime : durationHintText();

  async function submit(e: Event) {
    e.preventDefault();
    if (saving.current) return;
    const untouched = (typed === null || typed === initialText) && initial.seconds !== undefined;
    const seconds = untouched ? (editing ? null : (initial.seconds ?? null)) : parsedText;
    if (Number.isNaN(seconds) || (editing && typed !== null && typed.trim() === '')) {
      setBad(true);
      return;
    }
    if (!project || taskId === undefined) return;
    if ((repeat !== '' && !(seconds !== null && seconds > 0)) || (noTimer && seconds === null)) {
      setBad(true);
      return;
    }
    const values: EntryFormValues = { projectId: project.id, taskId, notes, seconds };
    if (editing && date !== '') values.spentDate = date;
    if (repeat !== '') values.repeat = repeat;
    saving.current = true;
    setSavingShown(true);
    try {
      await onSave(values);
    } finally {
      saving.current = false;
      setSavingShown(false);
    }
  }

  const onKeyDown = closeOnEscape(onCancel);

  return (
    <form class="card new-entry" ref={ref} onSubmit={submit} onKeyDown={onKeyDown}>
      <div class="grid">
        <FormField label="Project">
          <select
            value={project ? String(project.id) : ''}
            onChange={(e) => setChosenProject(Number(e.currentTarget.value))}
          >
            <ProjectOptions projects={projects} selected={project?.id ?? null} />
          </select>
        </FormField>
        <FormField label="Task" hint={project && lacksRate(project) && tasks.find((t) => t.taskId === taskId)?.billable ? noRateHint : undefined}>
          <select value={taskId === undefined ? '' : String(taskId)} onChange={(e) => setChosenTask(Number(e.currentTarget.value))}>
            {tasks.map((t) => (
              <option key={t.taskId} value={String(t.taskId)}>
                {t.billable ? t.name : `${t.name} (not billable)`}
              </option>
            ))}
          </select>
        </FormField>
        <FormField label="Duration">
          <input
            class={bad ? 'bad' : undefined}
            aria-label="Duration"
            aria-invalid={bad || undefined}
            placeholder="0:00"
            inputMode="decimal"
            autoComplete="off"
            value={durationText}
            onInput={(e) => {
              setTyped(e.currentTarget.value);
              setBad(false);
            }}
          />
        </FormField>
      </div>
      {editing && initial.spentDate !== undefined && (
        <div class="row">
          <FormField label="Date">
            <DateField label="Date" value={date} onChange={setDate} />
          </FormField>
        </div>
      )}
      <div class="row">
        <label class="field grow">
          <span>Notes</span>
          <input
            aria-label="Notes"
            placeholder="What are you working on?"
            value={notes}
            onInput={(e) => setNotes(e.currentTarget.value)}
          />
        </label>
        {allowRepeat && !editing && (
          <FormField label="Repeat">
            <select aria-label="Repeat" value={repeat} onChange={(e) => setRepeat(e.currentTarget.value as RepeatFrequency | '')}>
              {repeatChoices.map(([value, label]) => (
                <option key={value} value={value}>
                  {label}
                </option>
              ))}
            </select>
          </FormField>
        )}
      </div>
      {bad && (
        <p class="err" role="alert">
          {errorText}
        </p>
      )}
      <div class="row">
        <span class="muted grow">{canStartTimer ? timerHint : ''}</span>
        <Button onClick={onCancel}>Cancel</Button>
        <Button type="submit" variant="primary" icon={timerMode ? 'play' : undefined}>
          {savingShown ? (timerMode ? 'Starting…' : 'Saving…') : timerMode ? 'Start timer' : 'Save entry'}
        </Button>
      </div>
    </form>
  );
}

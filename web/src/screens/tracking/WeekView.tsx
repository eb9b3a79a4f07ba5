// The timesheet's week grid: a row per project and task, a cell per day, hours
// typed straight into the cells and saved when a cell is left. Rows are added
// empty or copied from last week, and each day's entry of a row can carry its
// own note. A running timer's cell and the totals it feeds move every second
// from the stored seconds, with no database read per tick.

import type { ComponentChildren } from 'preact';
import { useEffect, useId, useRef, useState } from 'preact/hooks';
import { runAction, showToast, usePlatform } from '../../app/context';
import type { Project } from '../../clients';
import { Button, FormField, IconButton } from '../../kit/components';
import { Icon } from '../../kit/icons';
import { Dialog, useAutoFocus } from '../../kit/overlays';
import { addDays, formatDayShort, formatWeekday } from '../../lib/days';
import { formatDuration, parseDuration } from '../../lib/durations';
import { typedDecimal } from '../../lib/money';
import { durationHintText, ProjectOptions } from './EntryForm';
import { copyLastWeek, insertTimeEntry, secondsSoFar, setWeekCell, type TimeEntry, type TimeOffEntry, timeOffLabel, updateTimeEntry, type WeekGrid, type WeekGridRow } from '../../tracking';

export const weekLockedHint = 'This week is submitted or approved, so its time is locked.';
export const archivedHint = 'This project is archived. Unarchive it to add time.';
export const rowExistsMessage = 'That row is already in this week.';
export const nothingToCopyMessage = 'Nothing new to copy from last week.';
const emptyWeekText = 'No time this week yet. Type hours straight into the grid, or use Add row.';
// One and a half hours in the user's own decimal mark: a comma-decimal user types "1,5".
export const weekHint = () =>
  `Type 1:30, ${typedDecimal('1.5')} or 90m into any cell. Changes save as you go. The note icon on a row adds a note for each day.`;
const noEntriesText = "Type some hours into this row first; each day's entry can then have its own note.";

/** "Mon Jan 5" */
export function dayLabel(day: string): string {
  return `${formatWeekday(day)} ${formatDayShort(day)}`;
}

/** The accessible label of a day cell: "Website · Design on Mon Jan 5". */
export function cellLabel(rowLabel: string, day: string): string {
  return `${rowLabel} on ${dayLabel(day)}`;
}

/**
 * What locks a cell by invoice, as said after "on": "invoice INV-7", or
 * "an invoice" when the invoice has no number. Null unless the cell has
 * entries and every one of them is invoiced.
 */
export function cellInvoiceLock(entries: readonly TimeEntry[]): string | null {
  const first = entries[0];
  if (!first || !entries.every((e) => e.invoiceId !== null)) return null;
  return first.invoiceNumber ? `invoice ${first.invoiceNumber}` : 'an invoice';
}

export interface WeekCellProps {
  label: string;
  seconds: number;
  onSave: (seconds: number) => void;
  /** See `cellInvoiceLock`. */
  lockedBy?: string | null;
  archived?: boolean;
  weekLocked?: boolean;
}

export function WeekCell({ label, seconds, onSave, lockedBy, archived = false, weekLocked = false }: WeekCellProps) {
  const [typed, setTyped] = useState<string | null>(null);
  const [bad, setBad] = useState(false);
  const labelId = useId();
  const stored = seconds === 0 ? '' : formatDuration(seconds);
  const readOnly = Boolean(lockedBy) || archived || weekLocked;
  const hint = bad
    ? durationHintText()
    : lockedBy
      ? `This time is on ${lockedBy}`
      : weekLocked
        ? weekLockedHint
        : archived
          ? archivedHint
          : undefined;

  function commit() {
    if (typed === null) return;
    const text = typed.trim();
    if (text === stored) {
      setTyped(null);
      setBad(false);
      return;
    }
    const value = text === '' ? 0 : parseDuration(text);
    if (value === null || Number.isNaN(value)) {
      setBad(true);
      return;
    }
    setTyped(null);
    setBad(false);
    if (value !== seconds) onSave(value);
  }

  return (
    <span class="cell-wrap">
      {/* A label of its own rather than aria-label: Orca guesses a label from the table (a figure
          of the column) for a field that has none, and says it instead of the field's name. */}
      <span id={labelId} class="sr-only">
        {lockedBy ? `${label}, on ${lockedBy}` : label}
      </span>
      <input
        class={bad ? 'bad' : undefined}
        aria-labelledby={labelId}
        aria-invalid={bad || undefined}
        title={hint}
        readOnly={readOnly}
        inputMode="decimal"
        autoComplete="off"
        value={typed ?? stored}
        onInput={(e) => setTyped(e.currentTarget.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            // Saves in place: the focus stays in the grid for the next cell.
            e.preventDefault();
            commit();
          } else if (e.key === 'Escape') {
            setTyped(null);
            setBad(false);
          }
        }}
      />
      {bad && (
        <span class="cell-err" role="alert">
          {durationHintText()}
        </span>
      )}
    </span>
  );
}

export interface NewRowCardProps {
  onCancel: () => void;
  children?: ComponentChildren;
}

/** The frame of the row form: focus in on mount and back on unmount, Escape cancels. */
export function NewRowCard({ onCancel, children }: NewRowCardProps) {
  const ref = useAutoFocus<HTMLDivElement>();
  return (
    <div
      class="card new-entry"
      ref={ref}
      onKeyDown={(e) => {
        if (e.key !== 'Escape') return;
        e.preventDefault();
        onCancel();
      }}
    >
      {children}
    </div>
  );
}

export interface RowNotesDialogProps {
  ws: string;
  row: WeekGridRow;
  /** The week's entries. */
  entries: readonly TimeEntry[];
  onClose: () => void;
}

/** Each day's entries of one row with a note field each. */
export function RowNotesDialog({ ws, row, entries, onClose }: RowNotesDialogProps) {
  const mine = entries.filter((e) => e.projectId === row.projectId && e.taskId === row.taskId);
  const [notes, setNotes] = useState<Record<number, string>>(() => Object.fromEntries(mine.map((e) => [e.id, e.notes])));
  const [saving, setSaving] = useState(false);
  const days = Array.from({ length: 7 }, (_, i) => addDays(ws, i));

  async function save() {
    if (saving) return;
    setSaving(true);
    // Entry by entry: a failure leaves the ones before it saved and the dialog open.
    const done = await runAction(async (p) => {
      for (const e of mine) {
        const text = notes[e.id] ?? e.notes;
        if (e.invoiceId !== null || text.trim() === e.notes) continue;
        await updateTimeEntry(p.db, p.clock, e.id, { notes: text });
      }
      return true;
    }, 'Notes saved');
    setSaving(false);
    if (done) onClose();
  }

  const footer = (
    <>
      <Button onClick={onClose}>Cancel</Button>
      <Button variant="primary" disabled={saving} onClick={() => void save()}>
        Save notes
      </Button>
    </>
  );

  return (
    <Dialog title={`Notes for ${row.label}`} footer={footer} onClose={onClose}>
      {mine.length === 0 ? (
        <p class="muted">{noEntriesText}</p>
      ) : (
        days.flatMap((day) => {
          const ofDay = mine.filter((e) => e.spentDate === day);
          return ofDay.map((e, i) => (
            <div key={e.id} class="note-row">
              <span>
                {dayLabel(day)}
                {ofDay.length > 1 ? ` (${i + 1})` : ''}
              </span>
              <input
                aria-label={`Notes for ${dayLabel(day)}`}
                placeholder={formatDuration(e.seconds)}
                readOnly={e.invoiceId !== null}
                value={notes[e.id] ?? ''}
                onInput={(ev) => {
                  const value = ev.currentTarget.value;
                  setNotes((n) => ({ ...n, [e.id]: value }));
                }}
              />
            </div>
          ));
        })
      )}
    </Dialog>
  );
}

export interface WeekViewProps {
  /** First day of the week shown. */
  ws: string;
  week: WeekGrid;
  /** The open projects, for the row form. */
  /** The week's days off. */
  timeOff: readonly TimeOffEntry[];
  projects: readonly Project[];
  /** The user's running entry; null while another person's timesheet is shown. */
  running: TimeEntry | null;
  /** The current time in ms, ticking every second. */
  now: number;
  today: string;
  /** Whose timesheet this is; null for the user's own. */
  who: number | null;
  /** The week is submitted or approved. */
  locked: boolean;
}

const sameRow = (a: { projectId: number; taskId: number }, b: { projectId: number; taskId: number }) =>
  a.projectId === b.projectId && a.taskId === b.taskId;

export function WeekView({ ws, week, timeOff, projects, running, now, today, who, locked }: WeekViewProps) {
  const platform = usePlatform();
  const days = Array.from({ length: 7 }, (_, i) => addDays(ws, i));
  const [formOpen, setFormOpen] = useState(false);
  const [notesRow, setNotesRow] = useState<WeekGridRow | null>(null);
  const [savedAt, setSavedAt] = useState<string | null>(null);
  const [chosenProject, setChosenProject] = useState<number | null>(null);
  const [chosenTask, setChosenTask] = useState<number | null>(null);
  // The button that opened the row form is gone while the form shows, so the focus is given back here.
  const actions = useRef<HTMLDivElement>(null);
  const formWasOpen = useRef(false);
  useEffect(() => {
    if (formWasOpen.current && !formOpen) actions.current?.querySelector('button')?.focus();
    formWasOpen.current = formOpen;
  }, [formOpen]);

  const runningDay = running ? days.indexOf(running.spentDate) : -1;
  const runningPart = running && runningDay >= 0 ? secondsSoFar(running, now) - running.seconds : 0;
  const liveIn = (row: WeekGridRow, i: number) => running !== null && runningDay === i && sameRow(running, row);
  const columnTotals = week.dayTotals.map((s, i) => s + (i === runningDay ? runningPart : 0));
  const byId = new Map(week.entries.map((e) => [e.id, e]));

  async function saveCell(row: WeekGridRow, day: string, seconds: number) {
    const done = await runAction(async (p) => {
      await setWeekCell(p.db, p.clock, row.projectId, row.taskId, day, seconds, who);
      return true;
    });
    if (done) {
      setSavedAt(new Date(platform.clock.now()).toLocaleTimeString(platform.locale || undefined, { hour: 'numeric', minute: '2-digit' }));
    }
  }

  const formProject = projects.find((p) => p.id === chosenProject) ?? projects[0];
  const formTasks = formProject?.tasks ?? [];

  async function addRow() {
    const project = formProject;
    const task = formTasks.find((t) => t.taskId === chosenTask) ?? formTasks.find((t) => t.billable) ?? formTasks[0];
    if (!project || !task) return;
    if (week.rows.some((r) => r.projectId === project.id && r.taskId === task.taskId)) {
      showToast(rowExistsMessage);
      setFormOpen(false);
      return;
    }
    setFormOpen(false);
    await runAction((p) =>
      insertTimeEntry(p.db, p.clock, { projectId: project.id, taskId: task.taskId, spentDate: ws, seconds: 0, notes: '', personId: who }),
    );
  }

  async function copyRows(withTime: boolean) {
    await runAction(
      async (p) => {
        const copied = await copyLastWeek(p.db, p.clock, ws, { withTime, who });
        if (copied === 0) throw new Error(nothingToCopyMessage);
        return copied;
      },
      withTime ? "Copied last week's rows and time" : "Copied last week's rows",
    );
  }

  function openForm() {
    setChosenProject(null);
    setChosenTask(null);
    setFormOpen(true);
  }

  return (
    <>
      <div class="card table-wrap">
        <table class="week">
          <thead>
            <tr>
              <th>Project and task</th>
              {days.map((day) => {
                const off = timeOff.find((t) => t.date === day);
                return (
                  <th key={day} class={day === today ? 'today' : undefined}>
                    {formatWeekday(day)}
                    <br />
                    <span class="muted">{formatDayShort(day)}</span>
                    {off && (
                      <>
                        <br />
                        <span class="cw-off">{timeOffLabel(off.kind)}</span>
                      </>
                    )}
                  </th>
                );
              })}
              <th>Total</th>
            </tr>
          </thead>
          <tbody>
            {week.rows.length === 0 && (
              <tr>
                <td colSpan={9} class="empty">
                  {emptyWeekText}
                </td>
              </tr>
            )}
            {week.rows.map((row) => {
              const rowLive = days.reduce((sum, _d, i) => sum + (liveIn(row, i) ? runningPart : 0), 0);
              return (
                <tr key={`${row.projectId}:${row.taskId}`}>
                  <td class="proj-cell">
                    <div class="row">
                      <span class="dot" style={{ color: row.clientColor }} />
                      <div class="grow">
                        <b>{row.label}</b>
                        <span>{row.clientName}</span>
                      </div>
                      <span class="row-note">
                        <IconButton icon="note" label={`Notes for ${row.label}`} onClick={() => setNotesRow(row)} />
                      </span>
                    </div>
                  </td>
                  {days.map((day, i) => (
                    <td key={day}>
                      {liveIn(row, i) ? (
                        <span class="live">
                          <span class="sr-only">{cellLabel(row.label, day)}: </span>
                          {formatDuration((row.days[i] ?? 0) + runningPart)}
                        </span>
                      ) : (
                        <WeekCell
                          label={cellLabel(row.label, day)}
                          seconds={row.days[i] ?? 0}
                          lockedBy={cellInvoiceLock((row.entryIds[i] ?? []).flatMap((id) => byId.get(id) ?? []))}
                          archived={row.archived}
                          weekLocked={locked}
                          onSave={(seconds) => void saveCell(row, day, seconds)}
                        />
                      )}
                    </td>
                  ))}
                  <td>
                    <b>{formatDuration(row.total + rowLive)}</b>
                  </td>
                </tr>
              );
            })}
          </tbody>
          <tfoot>
            <tr>
              <td>Total</td>
              {columnTotals.map((s, i) => (
                <td key={i}>{formatDuration(s)}</td>
              ))}
              <td>{formatDuration(columnTotals.reduce((a, b) => a + b, 0))}</td>
            </tr>
          </tfoot>
        </table>
      </div>
      {!locked &&
        (formOpen ? (
          <NewRowCard onCancel={() => setFormOpen(false)}>
            <div class="grid">
              <FormField label="Project">
                <select
                  value={formProject ? String(formProject.id) : ''}
                  onChange={(e) => {
                    setChosenProject(Number(e.currentTarget.value));
                    setChosenTask(null);
                  }}
                >
                  <ProjectOptions projects={projects} selected={formProject?.id ?? null} />
                </select>
              </FormField>
              <FormField label="Task">
                <select
                  value={String(chosenTask ?? formTasks.find((t) => t.billable)?.taskId ?? formTasks[0]?.taskId ?? '')}
                  onChange={(e) => setChosenTask(Number(e.currentTarget.value))}
                >
                  {formTasks.map((t) => (
                    <option key={t.taskId} value={String(t.taskId)}>
                      {t.name}
                    </option>
                  ))}
                </select>
              </FormField>
              <div class="row">
                <Button onClick={() => setFormOpen(false)}>Cancel</Button>
                <Button variant="primary" onClick={() => void addRow()}>
                  Add row
                </Button>
              </div>
            </div>
          </NewRowCard>
        ) : (
          <div class="row week-actions" ref={actions}>
            <Button icon="plus" onClick={openForm}>
              Add row
            </Button>
            <Button icon="copy" onClick={() => void copyRows(false)}>
              Copy rows from last week
            </Button>
            <Button onClick={() => void copyRows(true)}>Copy rows and time</Button>
            {savedAt !== null && (
              <span class="saved-ind grow-left" role="status">
                <Icon name="check" /> Saved at {savedAt}
              </span>
            )}
          </div>
        ))}
      <p class="muted week-hint">{weekHint()}</p>
      {notesRow && <RowNotesDialog ws={ws} row={notesRow} entries={week.entries} onClose={() => setNotesRow(null)} />}
    </>
  );
}

// Time off on screen: the dialog that marks a range of days off, the banner of
// a day off on the day view, and the card that lists time off for the
// settings page.

import { useState } from 'preact/hooks';
import { runAction, useData } from '../../app/context';
import { Button, FormField, IconButton, Segmented } from '../../kit/components';
import { Dialog } from '../../kit/overlays';
import { formatDayShort } from '../../lib/days';
import { formatDuration } from '../../lib/durations';
import { addTimeOff, listTimeOff, removeTimeOff, timeOffKinds, timeOffLabel, type TimeOffEntry } from '../../tracking';
import { DateField } from '../../kit/date-field';

const fullDay = 8;
const halfDay = 4;
const hoursChoices = [
  [fullDay, 'Full day'],
  [halfDay, 'Half day'],
] as const;

export const noFirstDayMessage = 'Pick the first day off.';

function removeItem(id: number): Promise<true | undefined> {
  return runAction(async (p) => {
    await removeTimeOff(p.db, id);
    return true as const;
  }, 'Time off removed');
}

export interface TimeOffDialogProps {
  /** The day both fields start on. */
  from: string;
  onClose: () => void;
}

export function TimeOffDialog({ from: firstDay, onClose }: TimeOffDialogProps) {
  const [kind, setKind] = useState('vacation');
  const [from, setFrom] = useState(firstDay);
  const [to, setTo] = useState(firstDay);
  const [hours, setHours] = useState<number>(fullDay);
  const [note, setNote] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  async function save() {
    if (saving) return;
    if (from === '') {
      setError(noFirstDayMessage);
      return;
    }
    setError(null);
    // An empty or earlier end is read as the first day alone.
    const last = to === '' || to < from ? from : to;
    setSaving(true);
    const done = await runAction(async (p) => {
      await addTimeOff(p.db, { from, to: last, kind, hours, note });
      return true;
    }, 'Time off added');
    setSaving(false);
    if (done) onClose();
  }

  const footer = (
    <>
      <Button onClick={onClose}>Cancel</Button>
      <Button variant="primary" disabled={saving} onClick={() => void save()}>
        Save time off
      </Button>
    </>
  );

  return (
    <Dialog title="Add time off" footer={footer} onClose={onClose}>
      <>
        <FormField label="Kind">
          <select aria-label="Kind of time off" value={kind} onChange={(e) => setKind(e.currentTarget.value)}>
            {timeOffKinds.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        </FormField>
        <div class="grid2">
          <FormField label="From">
            <DateField
              label="First day off"
              value={from}
              onChange={(day) => {
                setFrom(day);
                if (day !== '' && to !== '' && day > to) setTo(day);
              }}
            />
          </FormField>
          <FormField label="To" hint="Weekends in between are skipped.">
            <DateField label="Last day off" min={from || undefined} value={to} onChange={setTo} />
          </FormField>
        </div>
        {/* Not a label element: a label names the first button inside it, and the choice names itself. */}
        <div class="field">
          <span>Each day</span>
          <Segmented label="Hours off each day" value={hours} options={hoursChoices} onChange={setHours} />
        </div>
        <FormField label="Note">
          <input aria-label="Time off note" placeholder="Optional, like Christmas Eve" value={note} onInput={(e) => setNote(e.currentTarget.value)} />
        </FormField>
        {error && (
          <p class="err" role="alert">
            {error}
          </p>
        )}
      </>
    </Dialog>
  );
}

/** "Day off" from eight hours up, else the hours as "4:00 off". */
export function timeOffAmount(hours: number): string {
  return hours >= fullDay ? 'Day off' : `${formatDuration(hours * 3600)} off`;
}

/** The day view's note of a day off, with its removal. */
export function TimeOffBanner({ day }: { day: string }) {
  const { data } = useData((p) => listTimeOff(p.db, day, day), [day]);
  const item = data?.[0];
  if (!item) return null;
  return (
    <div class="time-off-banner row" role="note">
      <span class="pill off">{timeOffLabel(item.kind)}</span>
      <span class="grow">
        {timeOffAmount(Number(item.hours))}
        {item.note ? ` · ${item.note}` : ''}
      </span>
      <button type="button" class="link" onClick={() => void removeItem(item.id)}>
        Remove
      </button>
    </div>
  );
}

function cardLine(item: TimeOffEntry): string {
  let text = timeOffLabel(item.kind);
  if (Number(item.hours) < fullDay) text += ', half day';
  if (item.note) text += ` · ${item.note}`;
  return text;
}

/** The settings card: time off to come (and past on request), with add and remove. */
export function TimeOffCard({ today }: { today: string }) {
  const { data } = useData((p) => listTimeOff(p.db));
  const [showPast, setShowPast] = useState(false);
  const [adding, setAdding] = useState(false);
  const all = data ?? [];
  const past = all.filter((e) => e.date < today);
  const lines = showPast ? all : all.filter((e) => e.date >= today);

  return (
    <div class="card pref col">
      <div class="row">
        <div class="txt grow">
          <b class="title">Time off</b>
          <span class="desc">Holidays, vacation and sick days show on your timesheet. They aren't billed and don't count as time worked.</span>
        </div>
        <Button size="sm" icon="plus" onClick={() => setAdding(true)}>
          Add time off
        </Button>
      </div>
      {lines.length > 0 ? (
        <div class="hist">
          {lines.map((item) => (
            <div key={item.id}>
              <span>{formatDayShort(item.date)}</span>
              <span>{cardLine(item)}</span>
              <IconButton icon="trash" label={`Remove time off on ${formatDayShort(item.date)}`} onClick={() => void removeItem(item.id)} />
            </div>
          ))}
        </div>
      ) : (
        <p class="muted">No time off coming up.</p>
      )}
      {past.length > 0 && (
        <button type="button" class="link" onClick={() => setShowPast(!showPast)}>
          {showPast ? 'Hide past time off' : `Show past time off (${past.length})`}
        </button>
      )}
      {adding && <TimeOffDialog from={today} onClose={() => setAdding(false)} />}
    </div>
  );
}

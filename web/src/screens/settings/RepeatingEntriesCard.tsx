// The schedules that add time entries on their days; absent while there are none.

import { ask, runAction, useData } from '../../app/context';
import { IconButton, Switch } from '../../kit/components';
import { formatDate } from '../../lib/days';
import { formatDuration } from '../../lib/durations';
import { deleteRepeatEntry, listRepeatEntries, setRepeatActive } from '../tracking/shared';
import { repeatFrequencyText } from '../../settings';

export function RepeatingEntriesCard() {
  const { data } = useData((p) => listRepeatEntries(p.db));
  if (!data || data.length === 0) return null;
  const stop = async (id: number) => {
    const yes = await ask({
      title: 'Stop repeating?',
      body: 'No more entries will be added. Time already added stays.',
      confirm: 'Stop repeating',
      danger: true,
    });
    if (yes === true) await runAction((p) => deleteRepeatEntry(p.db, id), 'Repeat stopped');
  };
  return (
    <div class="card pref col">
      <div class="txt">
        <b>Repeating time entries</b>
        <p class="muted">Added to your timesheet on their days. Stopping one keeps the time it already added.</p>
      </div>
      <table class="table">
        <thead>
          <tr>
            <th>Project and task</th>
            <th class="num">Time</th>
            <th>Repeats</th>
            <th>Since</th>
            <th>Active</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {data.map((r) => (
            <tr key={r.id}>
              <td>
                {r.projectName} · {r.taskName}
                <br />
                <small class="muted">
                  {r.clientName}
                  {r.notes ? ` · ${r.notes}` : ''}
                </small>
              </td>
              <td class="num">{formatDuration(r.seconds)}</td>
              <td>{repeatFrequencyText[r.frequency] ?? r.frequency}</td>
              <td>{formatDate(r.startsOn)}</td>
              <td>
                <Switch on={r.active} label={`Repeat ${r.projectName}`} onChange={(on) => void runAction((p) => setRepeatActive(p.db, p.clock, r.id, on))} />
              </td>
              <td>
                <IconButton icon="trash" label="Stop repeating" onClick={() => void stop(r.id)} />
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

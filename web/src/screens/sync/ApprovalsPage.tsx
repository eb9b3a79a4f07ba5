// Weeks of time people submitted, for an admin to approve or send back.

import { useState } from 'preact/hooks';
import { navigate, runAction, useData } from '../../app/context';
import { Button } from '../../kit/components';
import { Icon } from '../../kit/icons';
import { addDays, formatDayShort } from '../../lib/days';
import { formatDuration } from '../../lib/durations';
import { SendBackDialog, approveWeek, listWeeksToApprove, sendBackWeek, viewedPersonId, type SubmittedWeek } from '../tracking/shared';

const shownName = (week: SubmittedWeek) => (week.name.trim() !== '' ? week.name : week.email);

export function ApprovalsPage() {
  const { data } = useData((p) => listWeeksToApprove(p.db));
  const [sendingBack, setSendingBack] = useState<SubmittedWeek | null>(null);
  if (!data) return null;
  return (
    <>
      <div class="page-head">
        <h1>Approvals</h1>
      </div>
      {data.length === 0 ? (
        <div class="card empty">
          <div class="empty-icon">
            <Icon name="check" />
          </div>
          <div class="empty-title">No weeks waiting</div>
          <p>When someone submits a week of time, it shows up here to approve or send back.</p>
        </div>
      ) : (
        <ul class="card approvals-list" aria-label="Weeks waiting for approval">
          {data.map((week) => {
            const name = shownName(week);
            return (
              <li class="team-row" key={`${week.personId} ${week.weekStart}`}>
                <span class="name">
                  <b>{name}</b>{' '}
                  <span class="muted">
                    {formatDayShort(week.weekStart)} – {formatDayShort(addDays(week.weekStart, 6))} · {formatDuration(week.seconds)}
                  </span>
                </span>
                <Button
                  size="sm"
                  aria-label={`Open ${name}'s week`}
                  onClick={() => {
                    viewedPersonId.value = week.personId;
                    void navigate('timesheet', { day: week.weekStart, mode: 'week' });
                  }}
                >
                  Open
                </Button>
                <Button size="sm" aria-label={`Send back ${name}'s week`} onClick={() => setSendingBack(week)}>
                  Send back
                </Button>
                <Button
                  size="sm"
                  variant="primary"
                  aria-label={`Approve ${name}'s week`}
                  onClick={() => void runAction((p) => approveWeek(p.db, p.clock, week.personId, week.weekStart), 'Week approved')}
                >
                  Approve
                </Button>
              </li>
            );
          })}
        </ul>
      )}
      {sendingBack && (
        <SendBackDialog
          who={shownName(sendingBack)}
          ws={sendingBack.weekStart}
          onClose={() => setSendingBack(null)}
          onSend={(note) =>
            void runAction((p) => sendBackWeek(p.db, p.clock, sendingBack.personId, sendingBack.weekStart, note), 'Week sent back')
          }
        />
      )}
    </>
  );
}

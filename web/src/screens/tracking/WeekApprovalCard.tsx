// The approval card above a timesheet week, and the dialog in which an admin
// sends a week back with a note. The card's words and buttons are worked out
// by `weekApprovalView` from its properties alone.

import { useState } from 'preact/hooks';
import { runAction } from '../../app/context';
import { Button, FormField } from '../../kit/components';
import { Dialog } from '../../kit/overlays';
import { formatDayShort, localDay } from '../../lib/days';
import { approveWeek, reopenWeek, sendBackWeek, submitWeek, withdrawWeek, type TimesheetWeek, type WeekStatus } from '../../tracking';

export interface WeekApprovalCardProps {
  personId: number;
  /** The week's first day. */
  ws: string;
  /** The viewed week is the user's own. */
  mine: boolean;
  /** This computer's person is a team admin. */
  admin: boolean;
  /** The viewed person's display name. */
  name: string;
  state: TimesheetWeek | null;
}

export type WeekAction = 'submit' | 'withdraw' | 'sendBack' | 'approve' | 'reopen';

export interface WeekApprovalButton {
  action: WeekAction;
  label: string;
  primary: boolean;
}

export interface WeekApprovalView {
  status: WeekStatus;
  line: string;
  buttons: WeekApprovalButton[];
}

function dateOf(ms: number | null): string {
  return ms == null ? '' : formatDayShort(localDay(ms));
}

export function weekApprovalView({ mine, admin, name, state }: WeekApprovalCardProps): WeekApprovalView {
  const status = state?.status ?? 'open';
  const by = state?.decidedBy ? ` by ${state.decidedBy}` : '';
  let line: string;
  switch (status) {
    case 'submitted': {
      const ending = ` for approval on ${dateOf(state?.submittedAt ?? null)}. Its time is locked until an admin decides.`;
      line = (mine ? 'Submitted' : `${name} submitted this week`) + ending;
      break;
    }
    case 'approved':
      line = `Approved${by} on ${dateOf(state?.decidedAt ?? null)}. Its time is locked.`;
      break;
    case 'returned':
      line = `Sent back${by}` + (state?.note ? `: “${state.note}”` : '.') + (mine ? ' Change what is needed, then submit it again.' : '');
      break;
    default:
      line = mine ? "This week hasn't been submitted for approval." : `${name} hasn't submitted this week.`;
  }

  const buttons: WeekApprovalButton[] = [];
  if (mine && (status === 'open' || status === 'returned')) {
    buttons.push({ action: 'submit', label: status === 'open' ? 'Submit week for approval' : 'Submit again', primary: true });
  }
  if (mine && status === 'submitted') buttons.push({ action: 'withdraw', label: 'Withdraw', primary: false });
  if (admin && status === 'submitted') {
    buttons.push({ action: 'sendBack', label: 'Send back', primary: false });
    buttons.push({ action: 'approve', label: 'Approve', primary: true });
  }
  if (admin && status === 'approved') buttons.push({ action: 'reopen', label: 'Reopen', primary: false });
  return { status, line: line.trim(), buttons };
}

export function WeekApprovalCard(props: WeekApprovalCardProps) {
  const { personId, ws, name } = props;
  const [sendingBack, setSendingBack] = useState(false);
  const view = weekApprovalView(props);

  const run = (action: WeekAction) => {
    switch (action) {
      case 'submit':
        return void runAction((p) => submitWeek(p.db, p.clock, ws), 'Week submitted for approval');
      case 'withdraw':
        return void runAction((p) => withdrawWeek(p.db, p.clock, ws), 'Week withdrawn');
      case 'sendBack':
        return setSendingBack(true);
      case 'approve':
        return void runAction((p) => approveWeek(p.db, p.clock, personId, ws), 'Week approved');
      case 'reopen':
        return void runAction((p) => reopenWeek(p.db, p.clock, personId, ws), 'Week reopened');
    }
  };

  return (
    <div class={`card week-approval ${view.status}`} role="status" aria-label="Week approval">
      <span class="grow">{view.line}</span>
      {view.buttons.map((b) => (
        <Button key={b.action} variant={b.primary ? 'primary' : 'default'} onClick={() => run(b.action)}>
          {b.label}
        </Button>
      ))}
      {sendingBack && (
        <SendBackDialog
          who={name}
          ws={ws}
          onClose={() => setSendingBack(false)}
          onSend={(note) => void runAction((p) => sendBackWeek(p.db, p.clock, personId, ws, note), 'Week sent back')}
        />
      )}
    </div>
  );
}

export interface SendBackDialogProps {
  /** The display name of the person whose week it is. */
  who: string;
  ws: string;
  onSend: (note: string) => void;
  onClose: () => void;
}

export function SendBackDialog({ who, ws, onSend, onClose }: SendBackDialogProps) {
  const [note, setNote] = useState('');
  const label = 'What should they change?';
  return (
    <Dialog
      title={`Send back ${who}'s week?`}
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button
            variant="primary"
            onClick={() => {
              onClose();
              onSend(note);
            }}
          >
            Send back
          </Button>
        </>
      }
    >
      <p>The week of {formatDayShort(ws)} opens again for them to change and submit again.</p>
      <FormField label={label}>
        <textarea rows={3} aria-label={label} value={note} onInput={(e) => setNote(e.currentTarget.value)} />
      </FormField>
    </Dialog>
  );
}

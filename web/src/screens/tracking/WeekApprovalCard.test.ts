import { describe, expect, it } from 'vitest';
import { weekApprovalView, type WeekApprovalCardProps } from './WeekApprovalCard';
import type { TimesheetWeek } from '../../tracking/weeks';

const mar16 = new Date(2026, 2, 16, 15, 0).getTime();
const mar18 = new Date(2026, 2, 18, 9, 0).getTime();

function week(status: TimesheetWeek['status'], more: Partial<TimesheetWeek> = {}): TimesheetWeek {
  return { status, note: '', submittedAt: mar16, decidedBy: null, decidedAt: mar18, ...more };
}

function view(state: TimesheetWeek | null, mine: boolean, admin: boolean) {
  const props: WeekApprovalCardProps = { personId: 7, ws: '2026-03-16', mine, admin, name: 'Ana', state };
  const v = weekApprovalView(props);
  return { status: v.status, line: v.line, buttons: v.buttons.map((b) => (b.primary ? `[${b.label}]` : b.label)) };
}

describe('the approval card', () => {
  it.each([
    // state, mine, admin, line, buttons (primary in brackets)
    [null, true, false, 'open', "This week hasn't been submitted for approval.", ['[Submit week for approval]']],
    [week('open'), false, true, 'open', "Ana hasn't submitted this week.", []],
    [week('submitted'), true, false, 'submitted', 'Submitted for approval on Mar 16. Its time is locked until an admin decides.', ['Withdraw']],
    [week('submitted'), false, true, 'submitted', 'Ana submitted this week for approval on Mar 16. Its time is locked until an admin decides.', ['Send back', '[Approve]']],
    [week('submitted'), true, true, 'submitted', 'Submitted for approval on Mar 16. Its time is locked until an admin decides.', ['Withdraw', 'Send back', '[Approve]']],
    [week('approved', { decidedBy: 'ben@example.com' }), true, false, 'approved', 'Approved by ben@example.com on Mar 18. Its time is locked.', []],
    [week('approved'), false, true, 'approved', 'Approved on Mar 18. Its time is locked.', ['Reopen']],
    [week('approved', { decidedAt: null }), false, false, 'approved', 'Approved on . Its time is locked.', []],
    [week('returned', { decidedBy: 'ben@example.com', note: 'Split the meeting.' }), true, false, 'returned', 'Sent back by ben@example.com: “Split the meeting.” Change what is needed, then submit it again.', ['[Submit again]']],
    [week('returned'), true, false, 'returned', 'Sent back. Change what is needed, then submit it again.', ['[Submit again]']],
    [week('returned', { note: 'Fix Tuesday.' }), false, true, 'returned', 'Sent back: “Fix Tuesday.”', []],
  ])('%o, mine %s, admin %s: %s', (state, mine, admin, status, line, buttons) => {
    expect(view(state, mine, admin)).toEqual({ status, line, buttons });
  });
});

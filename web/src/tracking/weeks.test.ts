import { beforeEach, describe, expect, it } from 'vitest';
import { openTestDb, type TestClock } from '../seed/testing';
import type { DbHandle } from '../platform/types';
import { WeekLockedError } from '../lib/errors';
import { actAs, addBasics, ana, ben, rawEntry, rawWeek } from './test-fixture';
import {
  approveWeek,
  assertWeekOpen,
  getWeekState,
  listWeeksToApprove,
  noTeamToSubmitMessage,
  reopenWeek,
  sendBackWeek,
  submitWeek,
  withdrawWeek,
} from './weeks';

let db: DbHandle;
let clock: TestClock;

beforeEach(async () => {
  ({ db, clock } = await openTestDb());
  await addBasics(db);
});

const monday = '2026-03-16';
const submittedText = "The week of Mar 16 was submitted for approval, so its time can't change. Withdraw it first to change it.";
const approvedText = "The week of Mar 16 is approved, so its time can't change. An admin can reopen it.";

async function lockError(person: number | null, day: string): Promise<string | null> {
  try {
    await assertWeekOpen(db, person, day);
    return null;
  } catch (e) {
    expect(e).toBeInstanceOf(WeekLockedError);
    return (e as Error).message;
  }
}

describe('the week lock', () => {
  it('locks the seven days of a submitted or approved week for its person only', async () => {
    await rawWeek(db, ana, monday, 'submitted');
    await rawWeek(db, ben, monday, 'approved');
    expect(await lockError(ana, '2026-03-15')).toBeNull();
    expect(await lockError(ana, monday)).toBe(submittedText);
    expect(await lockError(ana, '2026-03-22')).toBe(submittedText);
    expect(await lockError(ana, '2026-03-23')).toBeNull();
    expect(await lockError(ben, '2026-03-18')).toBe(approvedText);
  });

  it('takes no person as this computer\u2019s person, and locks nothing without one', async () => {
    await rawWeek(db, ana, monday, 'submitted');
    expect(await lockError(null, monday)).toBeNull();
    await actAs(db, ana);
    expect(await lockError(null, monday)).toBe(submittedText);
    expect(await lockError(ben, monday)).toBeNull();
  });

  it('lets the newest row decide: higher updated_at, then higher id, whatever weekday it starts on', async () => {
    // Monday weeks first, then the first day moved to Sunday: both rows hold Tuesday the 17th.
    await rawWeek(db, ana, monday, 'submitted', 100);
    const sunday = await rawWeek(db, ana, '2026-03-15', 'open', 200);
    expect(await lockError(ana, '2026-03-17')).toBeNull();
    await db.run('UPDATE timesheet_weeks SET status = ? WHERE id = ?', ['approved', sunday]);
    expect(await lockError(ana, '2026-03-17')).toBe("The week of Mar 15 is approved, so its time can't change. An admin can reopen it.");
    // The Sunday week ends on Saturday the 21st; Sunday the 22nd only the Monday row holds.
    expect(await lockError(ana, '2026-03-22')).toBe(submittedText);

    // Equal stamps: the later row wins.
    await rawWeek(db, ben, monday, 'approved', 50);
    await rawWeek(db, ben, monday, 'returned', 50);
    expect(await lockError(ben, monday)).toBeNull();
    expect((await getWeekState(db, ben, monday))?.status).toBe('returned');
  });
});

describe('transitions', () => {
  beforeEach(async () => {
    await actAs(db, ana);
    await rawEntry(db, { day: '2026-03-18', person: ana, seconds: 1800 });
  });

  it('submits, withdraws and submits again, keeping the first submission time until then', async () => {
    await submitWeek(db, clock, monday);
    const first = clock.now();
    expect(await getWeekState(db, ana, monday)).toEqual({
      status: 'submitted',
      note: '',
      submittedAt: first,
      decidedBy: null,
      decidedAt: null,
    });
    clock.advance(60_000);
    await withdrawWeek(db, clock, monday);
    expect(await getWeekState(db, ana, monday)).toMatchObject({ status: 'open', submittedAt: first });
    await withdrawWeek(db, clock, monday); // an open week: nothing happens
    clock.advance(60_000);
    await submitWeek(db, clock, monday);
    expect(await getWeekState(db, ana, monday)).toMatchObject({ status: 'submitted', submittedAt: first + 120_000 });
    // One row all along: writers update the newest row.
    expect(await db.all('SELECT count(*) AS n FROM timesheet_weeks')).toEqual([{ n: 1 }]);
  });

  it('lets an admin approve, reopen and send back with a trimmed note, recording who and when', async () => {
    await submitWeek(db, clock, monday);
    await actAs(db, ben, 'admin');
    clock.advance(1000);
    await sendBackWeek(db, clock, ana, monday, '  Split the meeting hours.  ');
    expect(await getWeekState(db, ana, monday)).toMatchObject({
      status: 'returned',
      note: 'Split the meeting hours.',
      decidedBy: 'ben@example.com',
      decidedAt: clock.now(),
    });
    await expect(approveWeek(db, clock, ana, monday)).rejects.toThrow("That week hasn't been submitted.");

    await actAs(db, ana);
    await submitWeek(db, clock, monday);
    expect(await getWeekState(db, ana, monday)).toMatchObject({ status: 'submitted', note: '', decidedBy: null, decidedAt: null });
    await actAs(db, ben, 'admin');
    await expect(reopenWeek(db, clock, ana, monday)).rejects.toThrow("That week isn't approved.");
    await approveWeek(db, clock, ana, monday);
    expect((await getWeekState(db, ana, monday))?.status).toBe('approved');

    // Approved: submitting again changes nothing, withdrawing is refused.
    await actAs(db, ana);
    const before = await db.all('SELECT * FROM timesheet_weeks');
    await submitWeek(db, clock, monday);
    expect(await db.all('SELECT * FROM timesheet_weeks')).toEqual(before);
    await expect(withdrawWeek(db, clock, monday)).rejects.toThrow('That week is approved already. An admin can reopen it.');

    await actAs(db, ben, 'admin');
    await reopenWeek(db, clock, ana, monday);
    expect(await getWeekState(db, ana, monday)).toMatchObject({ status: 'open', decidedBy: 'ben@example.com' });
  });

  it.each([
    ['a member', 'member'],
    ['a computer outside a team', null],
  ] as const)('refuses the decisions of %s', async (_who, role) => {
    await submitWeek(db, clock, monday);
    await actAs(db, ben, role);
    for (const decision of [
      () => approveWeek(db, clock, ana, monday),
      () => sendBackWeek(db, clock, ana, monday, ''),
      () => reopenWeek(db, clock, ana, monday),
    ]) {
      await expect(decision()).rejects.toThrow('Only team admins can approve timesheets.');
    }
    expect((await getWeekState(db, ana, monday))?.status).toBe('submitted');
  });
});

describe('submitting', () => {
  it.each([
    ['no time at all', [], "There's no time on this week to submit."],
    ['only time without a person, shown as mine', [{ person: null }], "There's no time on this week to submit."],
    ['entries of 0 seconds', [{ seconds: 0 }, { seconds: 0 }], "There's no time on this week to submit."],
    ['a running timer', [{ seconds: 0, running: 1 }, {}], 'Stop the timer first: it is running on this week.'],
    ['time of the week after', [{ day: '2026-03-23' }], "There's no time on this week to submit."],
  ])('refuses a week with %s', async (_what, entries, message) => {
    await actAs(db, ana);
    for (const e of entries) await rawEntry(db, { day: '2026-03-20', person: ana, ...e });
    await expect(submitWeek(db, clock, monday)).rejects.toThrow(message);
    expect(await db.all('SELECT * FROM timesheet_weeks')).toEqual([]);
  });

  it('needs a person on this computer; withdrawing without one does nothing', async () => {
    await rawEntry(db, { day: monday, person: ana });
    await expect(submitWeek(db, clock, monday)).rejects.toThrow(noTeamToSubmitMessage);
    await rawWeek(db, ana, monday, 'submitted');
    await withdrawWeek(db, clock, monday);
    expect((await getWeekState(db, ana, monday))?.status).toBe('submitted');
  });
});

describe('listWeeksToApprove', () => {
  it('lists the weeks whose newest row is submitted, with their time, by week start then e-mail', async () => {
    await rawWeek(db, ben, monday, 'submitted', 10);
    await rawWeek(db, ana, monday, 'submitted', 10);
    await rawWeek(db, ana, '2026-03-09', 'submitted', 10);
    await rawWeek(db, ana, '2026-03-09', 'approved', 20); // decided since
    await rawWeek(db, ana, '2026-03-02', 'returned', 30);
    await rawWeek(db, ana, '2026-03-02', 'submitted', 40); // submitted again
    await db.run("UPDATE timesheet_weeks SET submitted_at = 500 WHERE person_id = ? AND week_start = ? AND status = 'submitted'", [ben, monday]);
    await db.run('PRAGMA foreign_keys = OFF');
    await rawWeek(db, 99, monday, 'submitted'); // nobody in people
    await db.run('PRAGMA foreign_keys = ON');
    await rawEntry(db, { day: '2026-03-16', person: ana, seconds: 600 });
    await rawEntry(db, { day: '2026-03-22', person: ana, seconds: 60 });
    await rawEntry(db, { day: '2026-03-23', person: ana, seconds: 5 }); // the week after
    await rawEntry(db, { day: '2026-03-17', person: null, seconds: 7 });

    expect(await listWeeksToApprove(db)).toEqual([
      { personId: ana, email: 'ana@example.com', name: 'Ana', weekStart: '2026-03-02', seconds: 0, submittedAt: null },
      { personId: ana, email: 'ana@example.com', name: 'Ana', weekStart: monday, seconds: 660, submittedAt: null },
      { personId: ben, email: 'ben@example.com', name: 'Ben', weekStart: monday, seconds: 0, submittedAt: 500 },
    ]);
  });
});

import { beforeEach, describe, expect, it } from 'vitest';
import { formatDayLong } from '../lib/days';
import type { DbHandle } from '../platform/types';
import { openTestDb, type TestClock } from '../seed/testing';
import { actAs, addBasics, ana, ben } from './test-fixture';
import { trackTime } from './track';

let db: DbHandle;
let clock: TestClock;

const now = new Date(2026, 2, 16, 9, 30).getTime();
const today = '2026-03-16';

beforeEach(async () => {
  ({ db, clock } = await openTestDb({ now }));
  await addBasics(db);
  await actAs(db, ana, 'admin');
});

describe('tracking time', () => {
  it.each([
    // A timer runs on this computer: today, and its own person's, whatever the form held.
    ['no seconds start a timer', null, '2026-03-12', { timer: true }, { spent_date: today, seconds: 0, timer_started_at: now, person_id: ana }],
    ['seconds book an entry', 5400, '2026-03-12', { timer: false, where: `Site (Acme), ${formatDayLong('2026-03-12')}` },
      { spent_date: '2026-03-12', seconds: 5400, timer_started_at: null, person_id: ben }],
  ] as const)('%s', async (_name, seconds, spentDate, tracked, stored) => {
    const got = await trackTime(db, clock, { projectId: 1, taskId: 2, notes: 'Call', seconds, spentDate, personId: ben });
    expect(got).toMatchObject(tracked);
    expect(await db.all('select id, spent_date, seconds, timer_started_at, person_id, notes from time_entries')).toEqual([
      { id: got.id, ...stored, notes: 'Call' },
    ]);
  });
});

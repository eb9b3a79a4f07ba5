import { afterEach, describe, expect, it, vi } from 'vitest';
import { currentConfirm } from '../../app/context';
import type { Platform } from '../../platform/types';
import { openTestDb } from '../../seed/testing';
import { checkLongRunningTimer, resetJobState } from '../../shell/jobs';
import { resetServices } from '../../shell/areas';
import { stampLastActive } from '../../tracking/timer';
import { addBasics, rawEntry } from '../../tracking/test-fixture';

afterEach(() => {
  resetServices();
  resetJobState();
});

describe('the shell with time tracking in the build', () => {
  it('asks about a timer running past ten hours and stops it where the user was last seen', async () => {
    const { db, clock } = await openTestDb();
    await addBasics(db);
    const start = clock.now();
    const id = await rawEntry(db, { day: '2026-03-16', seconds: 60, running: start });
    clock.advance(2 * 3_600_000);
    await stampLastActive(db, clock);
    clock.advance(9 * 3_600_000);

    const asking = checkLongRunningTimer({ kind: 'hosted', db, clock } as unknown as Platform);
    // The sync check's module is imported on this first call; the timeout only ends a hang.
    await vi.waitFor(() => expect(currentConfirm.value).not.toBeNull(), { timeout: 120_000 });
    currentConfirm.value!.resolve(true);
    await asking;
    expect(await db.all('SELECT seconds, timer_started_at FROM time_entries WHERE id = ?', [id])).toEqual([
      { seconds: 60 + 2 * 3600, timer_started_at: null },
    ]);
  });
});

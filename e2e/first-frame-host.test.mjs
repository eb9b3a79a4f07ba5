// A returning user's start in the real window: the first frame that shows anything already
// holds the Timesheet with the day's first row, and no later frame removes, moves or fades it,
// with compositing off and on. The host records every frame of the first seconds from before the
// page's scripts run (TOLVAR_FRAME_TRACE, automation only).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dbRun, openWindow, started, until } from './host.mjs';

for (const compositing of [false, true]) {
  test(`the start's first painted frame holds the day's first row, unmoved after (compositing ${compositing ? 'on' : 'off'})`, async (t) => {
    const { driver } = await openWindow(t, {
      env: { TOLVAR_FRAME_TRACE: '1', ...(compositing && { WEBKIT_DISABLE_COMPOSITING_MODE: undefined, TOLVAR_COMPOSITING: 'on' }) },
    });
    await dbRun(driver, "INSERT OR REPLACE INTO settings (key, value) VALUES ('welcomeDone', 'true')");
    await dbRun(driver, "INSERT INTO clients (id, name) VALUES (1, 'Acme')");
    await dbRun(driver, "INSERT INTO projects (id, client_id, name) VALUES (1, 1, 'Website')");
    const today = await driver.executeScript(`const d = new Date();
      return [d.getFullYear(), d.getMonth() + 1, d.getDate()].map((n) => String(n).padStart(2, '0')).join('-');`);
    // More rows than the first screenful, so that the rows drawn after the first frame are in it too.
    for (let i = 1; i <= 40; i++) {
      await dbRun(driver,
        'INSERT INTO time_entries (project_id, task_id, spent_date, seconds, notes, created_at, updated_at) VALUES (1, 1, ?, 1800, ?, ?, ?)',
        [today, `Row ${i}`, i, i]);
    }
    await driver.navigate().refresh();
    await started(driver);
    await until('five seconds of frames', () =>
      driver.executeScript('const f = window.__tolvarFrames; return !!f && f.length > 0 && f[f.length - 1].at >= 5000;'));
    const frames = await driver.executeScript('return window.__tolvarFrames');

    const first = frames.findIndex((f) => f.row !== null || f.content);
    assert.ok(first >= 0, 'a frame showed the page');
    const shown = frames[first];
    assert.ok(shown.row?.includes('Row 1'), `the first frame that shows anything holds the first row: ${JSON.stringify(shown)}`);
    assert.equal(shown.opacity, '1');
    const later = frames.slice(first + 1).filter((f) => f.row !== shown.row || f.x !== shown.x || f.y !== shown.y || f.opacity !== '1');
    assert.deepEqual(later, [], 'no later frame removes, moves or fades the first row');
  });
}

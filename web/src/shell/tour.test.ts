import { describe, expect, test } from 'vitest';
import { setSetting } from '../lib/settings';
import { openTestDb } from '../seed/testing';
import { loadTourData, placeCard, stepsFor, tourVisible } from './tour';

describe('placeCard', () => {
  const W = 1200;
  const H = 800;
  test.each([
    ['no target: centred low, no ring', null, W, H, { top: 570, left: 430, ring: null }],
    ['room on the right: beside the target', { top: 100, left: 20, width: 200, height: 36 }, W, H, { top: 92, left: 236 }],
    ['beside, near the top: kept 12 px from the edge', { top: 4, left: 20, width: 200, height: 36 }, W, H, { top: 12, left: 236 }],
    ['beside, near the bottom: kept inside', { top: 760, left: 20, width: 200, height: 30 }, W, H, { top: 590, left: 236 }],
    ['narrow window: below the target', { top: 100, left: 500, width: 300, height: 40 }, 1100, H, { top: 154, left: 500 }],
    ['narrow and low: above the target', { top: 600, left: 900, width: 300, height: 40 }, 1100, H, { top: 386, left: 748 }],
    ['narrow, low and near the top: never above 12', { top: 100, left: 5, width: 300, height: 500 }, 600, 700, { top: 12, left: 12 }],
  ])('%s', (_name, box, w, h, expected) => {
    const placed = placeCard(box, w, h);
    expect(placed).toMatchObject(expected);
    if (box) expect(placed.ring).toEqual({ top: box.top - 4, left: box.left - 4, width: box.width + 8, height: box.height + 8 });
  });
});

describe('tour state', () => {
  test('with no client at all the first tip points at Clients; archived clients count as clients', async () => {
    const { db } = await openTestDb();
    expect(await loadTourData(db)).toEqual({ state: '', hasClients: false });
    expect(stepsFor(false).map((s) => s.id)).toEqual(['clients', 'search', 'calendar']);
    await db.run("insert into clients(name, archived) values ('Old client', 1)");
    await setSetting(db, 'firstTips', 'pending');
    expect(await loadTourData(db)).toEqual({ state: 'pending', hasClients: true });
    expect(stepsFor(true).map((s) => s.id)).toEqual(['timer', 'search', 'calendar']);
  });

  test.each([
    ['timesheet', 'pending', false, false, true],
    ['timesheet', 'done', true, false, true],
    ['timesheet', 'done', false, false, false],
    ['timesheet', '', false, false, false],
    ['timesheet', 'pending', true, true, false],
    ['clients', 'pending', true, false, false],
  ] as const)('on %s with %j, started %j, closed %j: shown %j', (route, state, started, closed, shown) => {
    expect(tourVisible(route, state, started, closed)).toBe(shown);
  });
});

import { describe, expect, it } from 'vitest';
import { blockBox, calendarOffset, firstScroll, gridHeight, layoutDayBlocks, meetingBox, nowLineOffset } from './dayLayout';

const at = (h: number, m = 0, day = 16) => new Date(2026, 2, day, h, m).getTime();
const blocks = (seconds: number[]) => layoutDayBlocks(seconds.map((s, i) => ({ id: i + 1, createdAt: i, seconds: s })));

describe('laying out a day', () => {
  it.each([
    ['0:05, 1:00 and 0:20 lie back to back from 9:00', [300, 3600, 1200], [[540, 555], [555, 615], [615, 635]]],
    ['90 seconds become the shortest block', [90], [[540, 555]]],
    ['22 minutes 30 seconds take the half minute up', [1350], [[540, 563]]],
    ['nothing tracked still draws 15 minutes', [0], [[540, 555]]],
    ['past 23:45 every block sits at 23:45 to 24:00', [15 * 3600, 3600, 600], [[540, 1425 + 15], [1425, 1440], [1425, 1440]]],
  ])('%s', (_name, seconds, expected) => {
    expect(blocks(seconds as number[]).map((b) => [b.start, b.end])).toEqual(expected);
  });

  it('orders by creation time, then id, whatever order it is given', () => {
    const out = layoutDayBlocks([
      { id: 9, createdAt: 5, seconds: 3600 },
      { id: 3, createdAt: 5, seconds: 1800 },
      { id: 1, createdAt: 7, seconds: 900 },
    ]);
    expect(out).toEqual([
      { id: 3, start: 540, end: 570 },
      { id: 9, start: 570, end: 630 },
      { id: 1, start: 630, end: 645 },
    ]);
  });

  it('a day of 14 hours draws up to 22:00 and leaves later blocks out', () => {
    const laid = blocks(Array(14).fill(3600));
    const drawn = laid.map(blockBox);
    // 9:00 + 13 hours = 22:00: the fourteenth block starts there and is not drawn.
    expect(drawn.filter((b) => b !== null)).toHaveLength(13);
    expect(drawn[13]).toBeNull();
    const last = drawn[12]!;
    expect(last.top + last.height + 2).toBeCloseTo(gridHeight);
  });

  it('blocks keep a 2 pixel gap and the scale starts at 6:00', () => {
    expect(blockBox({ start: 540, end: 600 })).toEqual({ top: 162, height: 52 });
    expect(blockBox({ start: 300, end: 420 })).toEqual({ top: 0, height: 52 });
    expect(calendarOffset(100)).toBe(0);
    expect(firstScroll).toBe(94);
    expect(gridHeight).toBe(864);
  });
});

describe('meeting boxes', () => {
  it.each([
    ['5:00 to 7:00 from the top, 54 px', at(5), at(7), { top: 0, height: 54 }],
    ['ending at 6:00 is not drawn', at(5), at(6), null],
    ['starting at 22:00 is not drawn', at(22), at(23), null],
    ['5 minutes are drawn as 15', at(10), at(10, 5), { top: 216, height: 13.5 }],
    ['21:00 to 1:00 next morning runs to the bottom', at(21), at(1, 0, 17), { top: 810, height: 54 }],
  ])('%s', (_name, start, end, box) => {
    const got = meetingBox({ start, end });
    if (box === null) expect(got).toBeNull();
    else {
      expect(got!.top).toBeCloseTo(box.top);
      expect(got!.height).toBeCloseTo(box.height);
    }
  });

  it('the now line shows only strictly inside the scale', () => {
    expect(nowLineOffset(at(6))).toBeNull();
    expect(nowLineOffset(at(22))).toBeNull();
    expect(nowLineOffset(at(8))).toBeCloseTo(108);
  });
});

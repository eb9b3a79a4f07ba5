import { describe, expect, it } from 'vitest';
import { drawnRuns, rowOffsets, rowsBetween } from './virtual-rows';

describe('the rows a list draws', () => {
  const keys = Array.from({ length: 25_000 }, (_, i) => String(i));

  it('places measured rows at their height and the others at the guess', () => {
    const offsets = rowOffsets(['a', 'b', 'c', 'd'], new Map([['b', 80]]), 40);
    expect([...offsets]).toEqual([0, 40, 120, 160, 200]);
  });

  it.each([
    // [top, bottom, rows drawn]
    [0, 800, [0, 20]],
    [-500, 300, [0, 8]],
    [40, 80, [1, 2]],
    [39, 81, [0, 3]],
    [400_000, 400_800, [10_000, 10_020]],
    [999_900, 1_200_000, [24_997, 25_000]],
    [1_000_000, 1_000_800, [0, 0]],
    [-900, -100, [0, 0]],
  ] as const)('a band from %d to %d over ten years of 40 px rows draws %j', (top, bottom, expected) => {
    const offsets = rowOffsets(keys, new Map(), 40);
    expect(rowsBetween(offsets, top, bottom)).toEqual(expected);
  });

  it('finds the band among rows of mixed heights', () => {
    const heights = new Map(keys.slice(0, 1000).map((k, i) => [k, i % 2 === 0 ? 30 : 70]));
    const offsets = rowOffsets(keys.slice(0, 1000), heights, 50);
    // Each pair of rows is 100 px: pixel 50,000 is the top of row 1000, so the band ends in row 999.
    expect(rowsBetween(offsets, 25_000, 25_031)).toEqual([500, 502]);
    expect(rowsBetween(offsets, 49_950, 60_000)).toEqual([999, 1000]);
  });

  it.each([
    ['the window alone', 100, 10, 20, [], [[10, 20]]],
    ['a kept row inside the window', 100, 10, 20, [15], [[10, 20]]],
    ['the focused row above and the form below', 100, 10, 20, [3, 70], [[3, 4], [10, 20], [70, 71]]],
    ['one row kept twice, and rows not in the list', 100, 10, 20, [70, 70, -1, 100], [[10, 20], [70, 71]]],
    ['an empty window with a kept row', 100, 0, 0, [42], [[42, 43]]],
  ] as const)('%s', (_, n, start, end, kept, runs) => {
    expect(drawnRuns(n, start, end, kept)).toEqual(runs);
  });
});

import { describe, expect, it } from 'vitest';
import { menuPlacement } from './overlays';

describe('menuPlacement', () => {
  it.each([
    // trigger box, window, placement
    ['200 px left below, more above: upward', { top: 568, bottom: 600 }, 1000, 800, { right: '200px', bottom: '236px', top: 'auto' }],
    ['240 px below: downward', { top: 528, bottom: 560 }, 1000, 800, { right: '200px', top: '564px' }],
    ['little room either way, less above: downward', { top: 100, bottom: 132 }, 1000, 300, { right: '200px', top: '136px' }],
    ['trigger at the right edge: 8 px from the window', { top: 10, bottom: 42, right: 998 }, 1000, 800, { right: '8px', top: '46px' }],
    ['trigger past the right edge', { top: 10, bottom: 42, right: 1100 }, 1000, 800, { right: '8px', top: '46px' }],
  ])('%s', (_, box, w, h, placement) => {
    expect(menuPlacement({ right: 800, ...box }, w, h)).toEqual(placement);
  });
});

import { describe, expect, it } from 'vitest';
import { drawSky, hillHeight, hillRandom, hillStep, makeLandscape, mistRgb, type SkyContext } from './sky';
import { skyColorsAt } from './theme';

describe('the landscape', () => {
  it('draws from the minimal-standard Park–Miller stream', () => {
    // The published check value: from seed 1, the 10,000th state is 1043618065.
    const next = hillRandom(1);
    let v = 0;
    for (let i = 0; i < 10_000; i++) v = next();
    expect(v).toBe((1043618065 - 1) / 2147483646);
    expect(hillRandom()()).toBe((7 * 16807 - 1) / 2147483646);
  });

  it('is the same on every load, drawn in the fixed order', () => {
    const a = makeLandscape();
    const b = makeLandscape();
    expect(a).toEqual(b);
    const next = hillRandom(7);
    const first = Array.from({ length: 512 }, next);
    expect(Array.from(a.layers[0]!.table)).toEqual(first);
    expect(a.layers[0]!.offset).toBe(next() * 100);
    expect(a.layers[1]!.table[0]).toBe(next());

    expect(a.layers.map((l) => [l.base, l.amp, l.freq].map((n) => +n.toFixed(4)))).toEqual([
      [0.53, 0.17, 2.2], [0.605, 0.2, 1.9], [0.68, 0.23, 1.6], [0.755, 0.26, 1.3], [0.83, 0.29, 1],
    ]);
    expect(a.stars).toHaveLength(260);
    for (const s of a.stars) {
      expect(s.x).toBeGreaterThanOrEqual(0);
      expect(s.x).toBeLessThan(1);
      expect(s.y).toBeLessThan(0.62);
      expect(s.size).toBeGreaterThanOrEqual(0.3);
      expect(s.size).toBeLessThan(1.4);
    }
  });

  it('keeps hill heights within −1..1', () => {
    const { layers } = makeLandscape();
    for (const layer of layers) {
      for (let x = 0; x <= 1.01; x += 0.005) {
        const h = hillHeight(layer, x);
        expect(Math.abs(h)).toBeLessThanOrEqual(1);
      }
    }
  });

  it.each([[800, 2], [1800, 2], [2700, 3], [4500, 5]])('samples the hills of a %s px canvas every %s px', (w, step) => {
    expect(hillStep(w)).toBe(step);
  });
});

/** Records what drawSky does with the context. */
function recorder() {
  const calls: { op: string; args: unknown[] }[] = [];
  const gradient = (kind: string, args: unknown[]) => {
    const stops: [number, string][] = [];
    calls.push({ op: kind, args: [...args, stops] });
    return { addColorStop: (at: number, c: string) => stops.push([at, c]) };
  };
  const ctx = {
    fillStyle: '' as unknown,
    fillRect: (...args: unknown[]) => calls.push({ op: 'fillRect', args }),
    beginPath: () => calls.push({ op: 'beginPath', args: [] }),
    arc: (...args: unknown[]) => calls.push({ op: 'arc', args }),
    fill: () => calls.push({ op: 'fill', args: [ctx.fillStyle] }),
    moveTo: (...args: unknown[]) => calls.push({ op: 'moveTo', args }),
    lineTo: (...args: unknown[]) => calls.push({ op: 'lineTo', args }),
    closePath: () => calls.push({ op: 'closePath', args: [] }),
    createLinearGradient: (...args: unknown[]) => gradient('linear', args),
    createRadialGradient: (...args: unknown[]) => gradient('radial', args),
  };
  return { ctx: ctx as unknown as SkyContext, calls, count: (op: string) => calls.filter((c) => c.op === op).length };
}

describe('drawSky', () => {
  const day = { rise: 6, set: 19 };

  it('draws no stars by day and all of them deep in the night', () => {
    const noon = recorder();
    drawSky(noon.ctx, 1800, 1000, 12.5, day);
    expect(noon.count('arc')).toBe(1); // the sun's disc only
    const night = recorder();
    drawSky(night.ctx, 1800, 1000, 0.5, day);
    expect(night.count('arc')).toBe(261);
    const starFills = night.calls.filter((c) => c.op === 'fill').slice(0, 260).map((c) => c.args[0] as string);
    const alphas = starFills.map((f) => Number(/,([\d.]+)\)$/.exec(f)![1]));
    expect(Math.max(...alphas)).toBeLessThanOrEqual(1);
    expect(Math.min(...alphas)).toBeGreaterThanOrEqual(0.45);
  });

  it('puts the sun on its arc and the glow on the horizon around sunrise', () => {
    const r = recorder();
    drawSky(r.ctx, 1000, 500, 6, day); // sunrise: d = 0, the sun at the left on the horizon
    const radial = r.calls.filter((c) => c.op === 'radial');
    expect(radial).toHaveLength(3); // halo, disc, horizon glow
    expect(radial[0]!.args.slice(0, 6)).toEqual([120, 310, 0, 120, 310, 14 * 22]);
    expect(radial[2]!.args.slice(0, 6)).toEqual([120, 310, 0, 120, 310, 600]);
    const noon = recorder();
    drawSky(noon.ctx, 1000, 500, 12.5, day);
    expect(noon.calls.filter((c) => c.op === 'radial')).toHaveLength(2);
  });

  it('fills five hill layers sampled up to the first step past the width', () => {
    const r = recorder();
    drawSky(r.ctx, 1800, 1000, 12.5, day);
    expect(r.count('moveTo')).toBe(5);
    const lines = r.calls.filter((c) => c.op === 'lineTo');
    expect(lines).toHaveLength(5 * (902 + 1));
    const layer0 = lines.slice(0, 903).map((c) => c.args[0]);
    expect(layer0[0]).toBe(0);
    expect(layer0[900]).toBe(1800);
    expect(layer0[901]).toBe(1802);
    expect(layer0[902]).toBe(1800); // the bottom-right corner
    expect(lines[902]!.args[1]).toBe(1000);
  });

  it('tints the mist with the horizon lightened towards white', () => {
    const h = skyColorsAt(-1).horizon; // #121b33
    expect(h).toEqual([18, 27, 51]);
    expect(mistRgb(-1)).toBe('101,107,122');
  });
});

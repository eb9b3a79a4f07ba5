import { readdirSync, readFileSync } from 'node:fs';
import { describe, expect, test } from 'vitest';
import { parseShadow, ringsFor, shadowRings, splitList, unblurList } from './shadow-rings';

// The blurred edge as the engine means it, summed here on a fine grid rather than taken from
// the module's closed form: a Gaussian of half the blur radius across a straight edge, averaged
// over each pixel row outside it (d < 0: inside).
function blurredRow(d: number, blur: number): number {
  const sigma = blur / 2;
  const steps = 40;
  let row = 0;
  for (let i = 0; i < steps; i++) {
    const t = d + (i + 0.5) / steps;
    let covered = 0;
    let total = 0;
    for (let s = -6 * sigma; s <= 6 * sigma; s += sigma / 50) {
      const w = Math.exp(-(s * s) / (2 * sigma * sigma));
      total += w;
      if (t + s < 0) covered += w;
    }
    row += covered / total / steps;
  }
  return row;
}

/** What the stacked rings cover in row d: every ring grown past d covers it. */
function composed(rings: { grow: number; alpha: number }[], d: number): number {
  return 1 - rings.filter((r) => r.grow > d).reduce((left, r) => left * (1 - r.alpha), 1);
}

describe('rings follow the blur', () => {
  // The looks' own shadows: the panel's hairline shadow, a button's, the panels' large ones; on a
  // light ground and on the dark looks' grounds, where a strong shadow's bands may be coarser.
  test.each([
    [3, 0x0f / 255, false],
    [2, 0x1f / 255, false],
    [16, 0x99 / 255, false],
    [14, 0.38, false],
    [32, 0x24 / 255, false],
    [2, 0x4d / 255, true],
    [36, 0x8c / 255, true],
    [80, 0xb3 / 255, true],
  ])('blur %i px at alpha %f (dark ground: %s): every row within half a band and a level', (blur, alpha, dark) => {
    const rings = ringsFor(blur, alpha, -Infinity, dark);
    let worst = 0;
    for (let d = -2 * blur - 2; d <= 2 * blur + 2; d++) {
      worst = Math.max(worst, Math.abs(composed(rings, d) - alpha * blurredRow(d, blur)) * 255);
    }
    // Bands of 3 levels of 255; on a dark ground, of a twentieth of a strong colour's alpha.
    expect(worst).toBeLessThanOrEqual((dark ? Math.max(3, (alpha * 255) / 20) : 3) / 2 + 1);
    if (dark) expect(rings.length).toBeLessThanOrEqual(24);
    // Outermost first, each ring inside the one before, at whole levels.
    for (let i = 1; i < rings.length; i++) expect(rings[i]!.grow).toBeLessThan(rings[i - 1]!.grow);
    for (const r of rings) expect(Math.abs(r.alpha * 255 - Math.round(r.alpha * 255))).toBeLessThan(1e-9);
  });

  test('rings that would lie under the box on every side are left out', () => {
    const all = ringsFor(36, 0x8c / 255, -Infinity, true);
    const shown = ringsFor(36, 0x8c / 255, -2, true);
    expect(shown.length).toBeLessThan(all.length);
    expect(shown).toEqual(all.filter((r) => r.grow > -2).slice(0, shown.length));
    expect(shown.at(-1)!.grow).toBeGreaterThan(-2);
  });
});

describe('shadow lists', () => {
  test.each([
    // Unblurred shadows (focus rings, hairlines, insets) stay as they are.
    ['0 0 0 3px var(--accent-soft)', null],
    ['inset 0 1px 0 #ffffffd9, inset 0 0 0 1px #1218150f', null],
    ['none', null],
    ['var(--s-edge), var(--s-chip-ring)', null],
  ])('%s is left alone', (value, want) => {
    expect(unblurList(value)).toBe(want);
  });

  test('a blurred entry becomes rings at its own offset; the entries around it keep their places', () => {
    const out = unblurList('var(--s-edge), 0 1px 3px #0000000f, 0 0 0 1px var(--danger)')!;
    const entries = splitList(out);
    expect(entries[0]).toBe('var(--s-edge)');
    expect(entries.at(-1)).toBe('0 0 0 1px var(--danger)');
    const rings = entries.slice(1, -1).map(parseShadow);
    expect(rings.length).toBeGreaterThan(1);
    for (const r of rings) expect(r).toMatchObject({ inset: false, x: 0, y: 1, blur: 0 });
    expect(rings.map((r) => r!.colour)).toEqual(rings.map(() => expect.stringMatching(/^rgb\(0 0 0 \/ 0\.\d+\)$/)));
  });

  test('a colour given by a function is faded with color-mix, its own share carried over', () => {
    const out = unblurList('0 4px 14px color-mix(in srgb, var(--accent) 38%, transparent)')!;
    const entries = splitList(out);
    const shares = entries.map((e) => Number(/var\(--accent\) ([\d.]+)%/.exec(e)![1]) / 100);
    // Composed, the rings reach what the blur leaves in the row just inside the innermost ring.
    const inner = Math.min(...entries.map((e) => parseShadow(e)!.spread));
    const core = 1 - shares.reduce((left, s) => left * (1 - s), 1);
    expect(Math.abs(core - 0.38 * blurredRow(inner - 1, 14)) * 255).toBeLessThanOrEqual(2.5);
  });

  test('a transparent blurred shadow draws nothing', () => {
    expect(unblurList('0 2px 6px #0000, inset 0 0 0 1px #fff')).toBe('inset 0 0 0 1px #fff');
    expect(unblurList('0 2px 6px #0000')).toBe('none');
  });
});

test('the build takes the rules of the dark looks, and only those, as lying on a dark ground', () => {
  const rings = (parent: object) => {
    const decl = { prop: '--s-shadow', value: '0 16px 36px -14px #0000008c', parent };
    shadowRings().Declaration(decl);
    return splitList(decl.value).length;
  };
  const light = rings({ type: 'rule', selector: ':root.soft' });
  for (const dark of [
    { type: 'rule', selector: ':root.soft.soft-dark' },
    { type: 'rule', selector: ':root.dusk .content .card' },
    { type: 'rule', selector: ':root[data-theme=dark]' },
    { type: 'rule', selector: ':root:not([data-theme=light])', parent: { type: 'atrule', name: 'media', params: '(prefers-color-scheme: dark)' } },
  ]) expect(rings(dark), JSON.stringify(dark)).toBeLessThan(light);
});

test('no blurred box shadow is left in the sheets once rewritten', () => {
  const dir = new URL('./', import.meta.url);
  const blurred: string[] = [];
  for (const file of readdirSync(dir).filter((f) => f.endsWith('.css') && f !== 'print.css')) {
    const css = readFileSync(new URL(file, dir), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
    for (const [, prop, value] of css.matchAll(/(box-shadow|--[\w-]+)\s*:\s*([^;{}]+)/g)) {
      const after = unblurList(value!.replace(/\s*!important$/, '')) ?? value!;
      for (const entry of splitList(after)) {
        const s = parseShadow(entry);
        // Any entry of three lengths with a blur, parsed or not, is a shadow the rewrite missed.
        const missed = s ? s.blur > 0 && !s.inset : /^(inset\s+)?-?[\d.]+(px)?\s+-?[\d.]+(px)?\s+[\d.]*[1-9][\d.]*\w*\s/.test(entry);
        if (missed) blurred.push(`${file}: ${prop}: ${entry}`);
      }
    }
  }
  expect(blurred).toEqual([]);
});

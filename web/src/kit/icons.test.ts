import { describe, expect, it } from 'vitest';
import { Icon, LogoMark, iconNames, iconShapes, logoBarPath, logoGeometry, logoTrackPath } from './icons';
import { elements, one } from './testing';

describe('Icon', () => {
  it('has the 36 icons, each drawing at least one element', () => {
    expect(iconNames).toHaveLength(36);
    expect(new Set(iconNames).size).toBe(36);
    for (const name of iconNames) expect(iconShapes(name).length, name).toBeGreaterThan(0);
  });

  it('draws a line icon in the current colour', () => {
    const svg = one(Icon({ name: 'search', size: 20 }));
    expect(svg.type).toBe('svg');
    expect(svg.props).toMatchObject({
      width: 20,
      height: 20,
      viewBox: '0 0 16 16',
      fill: 'none',
      stroke: 'currentColor',
      'stroke-width': '1.3',
      'stroke-linecap': 'round',
      'stroke-linejoin': 'round',
      'aria-hidden': 'true',
    });
    const [circle, path] = elements(svg);
    expect(circle).toMatchObject({ type: 'circle', props: { cx: 7, cy: 7, r: 4.5 } });
    expect(path).toMatchObject({ type: 'path', props: { d: 'M10.4 10.4l3.1 3.1' } });
    expect(path!.props.fill).toBeUndefined();
  });

  it('fills the solid shapes, without outline where the set says so', () => {
    const [tri] = elements(one(Icon({ name: 'play' })));
    expect(tri!.props).toMatchObject({ fill: 'currentColor', stroke: 'none' });
    const [square] = elements(one(Icon({ name: 'stop' })));
    expect(square).toMatchObject({ type: 'rect', props: { x: 4, y: 4, width: 8, height: 8, rx: 1.5, fill: 'currentColor', stroke: 'none' } });
    const dots = elements(one(Icon({ name: 'dots' })));
    expect(dots).toHaveLength(3);
    for (const d of dots) expect(d.props).toMatchObject({ fill: 'currentColor', r: 1.1 });
    for (const d of dots) expect(d.props.stroke).toBeUndefined();
  });

  it('draws an empty 16 × 16 icon for an unknown name', () => {
    for (const name of ['nope', 'toString', '__proto__']) {
      const svg = one(Icon({ name: name as 'x' }));
      expect(svg.props).toMatchObject({ width: 16, height: 16, viewBox: '0 0 16 16' });
      expect(svg.children).toEqual([]);
    }
  });
});

describe('logo', () => {
  it.each([
    [undefined, 'M7.5 12H12.90'],
    [0.6, 'M7.5 12H12.90'],
    [0, 'M7.5 12H7.50'],
    [1, 'M7.5 12H16.50'],
    [0.25, 'M7.5 12H9.75'],
    [1.7, 'M7.5 12H16.50'],
    [-1, 'M7.5 12H7.50'],
    // 7.5 + 9 × 0.605 is 12.945 in binary only approximately; the half still rounds up.
    [0.605, 'M7.5 12H12.95'],
    [1 / 3, 'M7.5 12H10.50'],
  ])('logoBarPath(%s) is %s', (fill, path) => {
    expect(logoBarPath(fill)).toBe(path);
  });

  it('builds the track from the constants', () => {
    expect(logoTrackPath).toBe('M7.5 12H16.5');
    expect(logoGeometry).toEqual({ stems: 'M7.5 6V18M16.5 6V18', bar: { x1: 7.5, x2: 16.5, y: 12 }, stroke: 2.1, fill: 0.6 });
  });

  it('draws tile, stems, track and the bar in that order', () => {
    const svg = one(LogoMark({}));
    expect(svg.props).toMatchObject({ class: 'logo', viewBox: '0 0 24 24', 'aria-hidden': 'true' });
    const [tile, stems, track, bar] = elements(svg);
    expect(tile).toMatchObject({ type: 'rect', props: { width: '24', height: '24', rx: '6', fill: 'var(--accent)' } });
    expect(stems!.props).toMatchObject({ d: 'M7.5 6V18M16.5 6V18', stroke: 'var(--accent-fg)', 'stroke-width': 2.1, 'stroke-linecap': 'round' });
    expect(stems!.props['stroke-opacity']).toBeUndefined();
    // The opening animation finds the track by this attribute.
    expect(track!.props).toMatchObject({ d: 'M7.5 12H16.5', stroke: 'var(--accent-fg)', 'stroke-opacity': '0.35' });
    expect(bar!.props).toMatchObject({ class: 'logo-bar', d: 'M7.5 12H12.90', stroke: 'var(--logo-coral)', 'stroke-width': 2.1 });
  });

  it('shows progress, or the glide segment while loading', () => {
    const progress = elements(one(LogoMark({ class: 'boot-logo', progress: 0.25 })));
    expect(progress[3]!.props).toMatchObject({ class: 'logo-bar', d: 'M7.5 12H9.75' });
    const loading = one(LogoMark({ class: 'boot-logo', loading: true, progress: 0.25 }));
    expect(loading.props.class).toBe('boot-logo');
    const parts = elements(loading);
    expect(parts).toHaveLength(4);
    expect(parts[3]!.props).toMatchObject({ class: 'logo-glide', d: 'M7.5 12h3', stroke: 'var(--logo-coral)' });
    expect(parts.some((p) => p.props.class === 'logo-bar')).toBe(false);
  });
});

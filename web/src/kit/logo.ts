// The brand mark's drawing constants, in a module of their own (no components) so that the build
// can draw the program's icon from them too.

export const logoGeometry = {
  stems: 'M7.5 6V18M16.5 6V18',
  bar: { x1: 7.5, x2: 16.5, y: 12 },
  stroke: 2.1,
  fill: 0.6,
} as const;

/** Two decimals with a half rounded up; the toPrecision step removes binary noise such as 12.945 → 1294.4999…. */
function twoDecimals(x: number): string {
  return (Math.round(Number((x * 100).toPrecision(12))) / 100).toFixed(2);
}

/** The bar's path for a fill of 0..1 (clamped); the resting fill when none is given. */
export function logoBarPath(fill: number = logoGeometry.fill): string {
  const { x1, x2, y } = logoGeometry.bar;
  const f = Number.isNaN(fill) ? 0 : Math.min(1, Math.max(0, fill));
  return `M${x1} ${y}H${twoDecimals(x1 + (x2 - x1) * f)}`;
}

/** The full track under the bar. */
export const logoTrackPath = `M${logoGeometry.bar.x1} ${logoGeometry.bar.y}H${logoGeometry.bar.x2}`;

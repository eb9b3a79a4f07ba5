// The page's pictograms and its brand mark, drawn as SVG elements (never as markup text,
// so nothing here depends on style attributes the page's style policy would refuse).

import { logoBarPath, logoGeometry, logoTrackPath } from './logo';

/** One element of an icon on the 16 × 16 grid; `fill` paints it in the text colour, `bare` drops its outline. */
type Shape =
  | { d: string; fill?: true; bare?: true }
  | { cx: number; cy: number; r: number; fill?: true; bare?: true }
  | { x: number; y: number; w: number; h: number; rx: number; fill?: true; bare?: true };

const icons = {
  search: [{ cx: 7, cy: 7, r: 4.5 }, { d: 'M10.4 10.4l3.1 3.1' }],
  cal: [{ x: 2, y: 3, w: 12, h: 10.5, rx: 1.5 }, { d: 'M2 6.5h12M5.5 1.75v2.5M10.5 1.75v2.5' }],
  clock: [{ cx: 8, cy: 8, r: 6.25 }, { d: 'M8 4.5V8l2.4 1.5' }],
  brief: [
    { x: 2, y: 5, w: 12, h: 8.5, rx: 1.5 },
    { d: 'M5.5 5V3.8c0-.7.5-1.3 1.2-1.3h2.6c.7 0 1.2.6 1.2 1.3V5M2 8.6h12' },
  ],
  doc: [{ d: 'M4 1.75h5.5l3 3v9.5H4z' }, { d: 'M9.5 1.75v3h3M6 8.25h4.5M6 10.75h4.5' }],
  chart: [{ d: 'M2.5 13.5h11M4.5 11V8M8 11V4.5M11.5 11V6.5' }],
  prefs: [
    { d: 'M2.5 4.5h6M11.5 4.5h2M2.5 11.5h2M7.5 11.5h6' },
    { cx: 10, cy: 4.5, r: 1.5 },
    { cx: 6, cy: 11.5, r: 1.5 },
  ],
  play: [{ d: 'M5 3.4v9.2l7.2-4.6z', fill: true, bare: true }],
  stop: [{ x: 4, y: 4, w: 8, h: 8, rx: 1.5, fill: true, bare: true }],
  plus: [{ d: 'M8 3v10M3 8h10' }],
  trash: [{ d: 'M3 4.5h10M6.5 4.5V3h3v1.5M4.5 4.5l.6 9h5.8l.6-9' }],
  check: [{ d: 'M3.5 8.5l3 3 6-7' }],
  left: [{ d: 'M10 3.5L5.5 8l4.5 4.5' }],
  right: [{ d: 'M6 3.5L10.5 8 6 12.5' }],
  folder: [{ d: 'M1.75 4.25c0-.6.4-1 1-1h3.2l1.5 1.5h5.8c.6 0 1 .4 1 1v6.5c0 .6-.4 1-1 1H2.75c-.6 0-1-.4-1-1z' }],
  down: [{ d: 'M8 2.5v8M4.5 7.5L8 11l3.5-3.5M3 13.5h10' }],
  archive: [{ x: 2, y: 3, w: 12, h: 3, rx: 0.8 }, { d: 'M3 6v7h10V6M6.5 8.5h3' }],
  x: [{ d: 'M4 4l8 8M12 4l-8 8' }],
  spark: [{ d: 'M8 1.5v3M8 11.5v3M1.5 8h3M11.5 8h3M3.4 3.4l2.1 2.1M10.5 10.5l2.1 2.1M3.4 12.6l2.1-2.1M10.5 5.5l2.1-2.1' }],
  send: [{ d: 'M2 8l11.5-5.5L9 14l-1.8-4.6z' }, { d: 'M7.2 9.4l6.3-6.9' }],
  clip: [{ d: 'M10.5 4.5l-5 5a1.4 1.4 0 0 0 2 2l5.5-5.5a2.8 2.8 0 0 0-4-4L3.5 7.5a4.2 4.2 0 0 0 6 6l4-4' }],
  users: [
    { cx: 6, cy: 5.5, r: 2.3 },
    { d: 'M1.8 13.5c.4-2.3 2.1-3.6 4.2-3.6s3.8 1.3 4.2 3.6' },
    { cx: 11.3, cy: 6.2, r: 1.8 },
    { d: 'M11 9.9c1.7 0 2.9 1.1 3.2 3' },
  ],
  receipt: [{ d: 'M3.5 1.75h9v12.5l-1.5-1-1.5 1-1.5-1-1.5 1-1.5-1-1.5 1z' }, { d: 'M6 5.5h4M6 8h4' }],
  est: [{ d: 'M3 2.5h7l3 3v8H3z' }, { d: 'M5.5 8.5l1.5 1.5 3-3.5' }],
  bell: [{ d: 'M4 11.5V7a4 4 0 0 1 8 0v4.5l1 1H3z' }, { d: 'M6.5 14a1.6 1.6 0 0 0 3 0' }],
  dots: [
    { cx: 3.5, cy: 8, r: 1.1, fill: true },
    { cx: 8, cy: 8, r: 1.1, fill: true },
    { cx: 12.5, cy: 8, r: 1.1, fill: true },
  ],
  edit: [{ d: 'M10.5 2.5l3 3L6 13H3v-3z' }],
  copy: [{ x: 5, y: 5, w: 8.5, h: 8.5, rx: 1.2 }, { d: 'M3 10.5V3.2c0-.1.1-.2.2-.2h7.3' }],
  open: [{ d: 'M9 2.5h4.5V7M13.5 2.5L7.5 8.5M12 9.5v3.5c0 .3-.2.5-.5.5h-8c-.3 0-.5-.2-.5-.5v-8c0-.3.2-.5.5-.5H7' }],
  sync: [{ d: 'M13 6A5.2 5.2 0 0 0 3.4 4.6M3 10a5.2 5.2 0 0 0 9.6 1.4' }, { d: 'M3 2.5v2.5h2.5M13 13.5V11h-2.5' }],
  shield: [{ d: 'M8 1.75l5 2v4c0 3-2.2 5.4-5 6.5-2.8-1.1-5-3.5-5-6.5v-4z' }],
  person: [{ cx: 8, cy: 5.5, r: 2.6 }, { d: 'M3 13.5c.5-2.6 2.5-4 5-4s4.5 1.4 5 4' }],
  note: [{ d: 'M3 2.5h10v8l-3 3H3z' }, { d: 'M10 13.5v-3h3M5.5 6h5M5.5 8.5h3' }],
  print: [{ d: 'M4.5 6V2.5h7V6M4.5 11.5h-2V6h11v5.5h-2' }, { x: 4.5, y: 9.5, w: 7, h: 4, rx: 0.5 }],
  repeat: [{ d: 'M3 7V6a2 2 0 0 1 2-2h8M11 2l2 2-2 2M13 9v1a2 2 0 0 1-2 2H3M5 14l-2-2 2-2' }],
  upload: [{ d: 'M8 11V2.5M4.5 6L8 2.5 11.5 6M3 13.5h10' }],
} satisfies Record<string, readonly Shape[]>;

export type IconName = keyof typeof icons;

/** Every icon name, in the order of the set. */
export const iconNames = Object.keys(icons) as IconName[];

/** The elements of one icon; an unknown name has none. */
export function iconShapes(name: string): readonly Shape[] {
  return Object.hasOwn(icons, name) ? icons[name as IconName] : [];
}

function shapeElement(s: Shape, key: number) {
  const paint = { fill: s.fill ? 'currentColor' : undefined, stroke: s.bare ? 'none' : undefined };
  if ('d' in s) return <path key={key} d={s.d} {...paint} />;
  if ('r' in s) return <circle key={key} cx={s.cx} cy={s.cy} r={s.r} {...paint} />;
  return <rect key={key} x={s.x} y={s.y} width={s.w} height={s.h} rx={s.rx} {...paint} />;
}

export interface IconProps {
  name: IconName;
  size?: number;
}

/** A line icon in the current text colour; an unknown name draws an empty icon. */
export function Icon({ name, size = 16 }: IconProps) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      stroke-width="1.3"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
    >
      {iconShapes(name).map(shapeElement)}
    </svg>
  );
}

// ---------------------------------------------------------------------------
// The brand mark. The welcome screen's opening animation and the program's icon draw from the
// same constants (logo.ts).

export { logoBarPath, logoGeometry, logoTrackPath } from './logo';

export interface LogoMarkProps {
  class?: string;
  progress?: number;
  loading?: boolean;
  /** The bar's opacity while it breathes. */
  barOpacity?: number;
}

export function LogoMark({ class: cls = 'logo', progress, loading = false, barOpacity }: LogoMarkProps) {
  const { stems, bar, stroke } = logoGeometry;
  const line = { 'stroke-width': stroke, 'stroke-linecap': 'round', fill: 'none' } as const;
  return (
    <svg class={cls} viewBox="0 0 24 24" aria-hidden="true">
      <rect width="24" height="24" rx="6" fill="var(--accent)" />
      <path d={stems} stroke="var(--accent-fg)" {...line} />
      {/* The opening animation tells the track from the stems by this attribute. */}
      <path d={logoTrackPath} stroke="var(--accent-fg)" stroke-opacity="0.35" {...line} />
      {loading ? (
        <path class="logo-glide" d={`M${bar.x1} ${bar.y}h3`} stroke="var(--logo-coral)" {...line} />
      ) : (
        <path
          class="logo-bar"
          d={logoBarPath(progress)}
          stroke="var(--logo-coral)"
          style={barOpacity === undefined ? undefined : { opacity: barOpacity }}
          {...line}
        />
      )}
    </svg>
  );
}

// Blurred box shadows redrawn as stacks of unblurred rings. WebKit draws a blurred shadow through
// a blur filter over the whole box, whatever its size, and without compositing every repaint of
// the window pays it again; an unblurred shadow is one fill. Each ring is the shadow's own shape
// grown by a whole number of pixels, so their alphas, composed, follow the blur's falloff (a
// Gaussian of half the blur radius) pixel row by pixel row, within a level or two of 255.
// The build rewrites the sheets with these; the sheets keep the shadows as they were designed.

/** One entry of a box-shadow list, lengths in px. */
export interface Shadow {
  inset: boolean;
  x: number;
  y: number;
  blur: number;
  spread: number;
  colour: string;
}

// The most a ring's band may span of the falloff: it is drawn at the band's middle, so no pixel
// is off by more than half of it. Three levels of 255; on the dark looks' grounds, where a level
// of a shadow's alpha moves a pixel by a tenth of a level or less, a twentieth of a strong
// colour's alpha, since every ring is a fill of the whole box. (A tenth showed its steps where a
// dusk card's shadow falls on a lighter banner.)
const bandLevels = (levels: number, darkGround: boolean) => (darkGround ? Math.max(3, levels / 20) : 3);
// Rows fainter than this (in levels) are left out, as the blur's far tail is.
const faintest = 0.5;

/** The list's top-level entries (commas inside functions do not split). */
export function splitList(value: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let from = 0;
  for (let i = 0; i < value.length; i++) {
    const c = value[i];
    if (c === '(') depth++;
    else if (c === ')') depth--;
    else if (c === ',' && depth === 0) {
      parts.push(value.slice(from, i).trim());
      from = i + 1;
    }
  }
  parts.push(value.slice(from).trim());
  return parts;
}

/** The words of an entry, a function call with its parentheses being one word. */
function words(entry: string): string[] {
  const out: string[] = [];
  let depth = 0;
  let word = '';
  for (const c of entry) {
    if (c === '(') depth++;
    if (c === ')') depth--;
    if (/\s/.test(c) && depth === 0) {
      if (word) out.push(word);
      word = '';
    } else word += c;
  }
  if (word) out.push(word);
  return out;
}

const length = /^(-?\d*\.?\d+)(px)?$/;
const colourWord = /^(#[0-9a-f]{3,8}|(rgba?|hsla?|color-mix|var)\(.*\)|transparent|currentcolor|black|white)$/i;

/** The entry as a shadow, or null where it is anything else (a var() standing for a whole list, say). */
export function parseShadow(entry: string): Shadow | null {
  const lengths: number[] = [];
  let inset = false;
  let colour: string | null = null;
  for (const w of words(entry)) {
    const m = length.exec(w);
    if (m && colour === null) {
      if (m[2] === undefined && Number(m[1]) !== 0) return null;
      lengths.push(Number(m[1]));
    } else if (w === 'inset') inset = true;
    else if (colour === null && colourWord.test(w)) colour = w;
    else return null;
  }
  if (lengths.length < 2 || lengths.length > 4 || colour === null) return null;
  const [x = 0, y = 0, blur = 0, spread = 0] = lengths;
  return { inset, x, y, blur, spread, colour };
}

/** [r, g, b, alpha 0-1] of a hex colour, or null for any other colour. */
function hexColour(colour: string): [number, number, number, number] | null {
  const m = /^#([0-9a-f]{3,8})$/i.exec(colour);
  if (!m || ![3, 4, 6, 8].includes(m[1]!.length)) return null;
  let hex = m[1]!;
  if (hex.length <= 4) hex = [...hex].map((c) => c + c).join('');
  const n = (i: number) => parseInt(hex.slice(i, i + 2), 16);
  return [n(0), n(2), n(4), hex.length === 8 ? n(6) / 255 : 1];
}

// The complementary error function, to better than 1.5e-7 (Abramowitz and Stegun 7.1.26).
function erfc(x: number): number {
  const t = 1 / (1 + 0.3275911 * Math.abs(x));
  const y = t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429)))) * Math.exp(-x * x);
  return x >= 0 ? y : 2 - y;
}

/**
 * How much of the shadow's colour a blurred straight edge leaves in the pixel row d..d+1 outside
 * the shape (negative d: inside it), for a blur of the given radius: the mean of the Gaussian's
 * tail over the row.
 */
export function falloff(d: number, blur: number): number {
  if (blur <= 0) return d < 0 ? 1 : 0;
  const sigma = blur / 2;
  // The mean over the row of the tail 1 - Phi(t / sigma), from its antiderivative.
  const tail = (t: number) => {
    const u = t / sigma;
    return sigma * (u * 0.5 * erfc(u / Math.SQRT2) - Math.exp(-u * u / 2) / Math.sqrt(2 * Math.PI));
  };
  return tail(d + 1) - tail(d);
}

/** A ring: the shape grown by `grow` px past the shadow's spread, drawn at `alpha` (0-1). */
export interface Ring {
  grow: number;
  alpha: number;
}

/**
 * The rings that stand for a blur of the given radius over a colour of the given alpha (0-1),
 * outermost first. Rows of the falloff are gathered into bands spanning at most `bandLevels`;
 * each band is one ring, whose alpha brings what the rings over it cover to the band's middle.
 * Alphas are whole levels of 255, as they are drawn, each ring making up for the rounding of
 * those outside it. A ring grown by `hiddenAt` px or less lies under the box on every side, and
 * is left out with every ring inside it.
 */
export function ringsFor(blur: number, alpha: number, hiddenAt = -Infinity, darkGround = false): Ring[] {
  const levels = alpha * 255;
  const band = bandLevels(levels, darkGround);
  const reach = Math.ceil(blur * 1.5) + 1;
  const bands: { inner: number; outer: number; lo: number; hi: number }[] = [];
  for (let d = reach; d >= -reach; d--) {
    const v = falloff(d, blur) * levels;
    if (v < faintest) continue;
    const last = bands.at(-1);
    if (last && Math.max(last.hi, v) - last.lo <= band) {
      last.inner = d;
      last.hi = Math.max(last.hi, v);
    } else bands.push({ inner: d, outer: d + 1, lo: v, hi: v });
  }
  const rings: Ring[] = [];
  // What the rings so far (the outer ones) cover, 0-1.
  let over = 0;
  for (const band of bands) {
    const target = (band.lo + band.hi) / 2 / 255;
    const a = Math.max(0, Math.round((1 - (1 - target) / (1 - over)) * 255) / 255);
    over = 1 - (1 - over) * (1 - a);
    if (band.outer <= hiddenAt) break;
    if (a > 0) rings.push({ grow: band.outer, alpha: a });
  }
  return rings;
}

function round(n: number, places: number): number {
  const f = 10 ** places;
  return Math.round(n * f) / f;
}

// color-mix(in srgb, C N%, transparent): the colour C at N % of its alpha.
const fadedColour = /^color-mix\(in srgb, (.+) (\d*\.?\d+)%, transparent\)$/;

/** The shadow as unblurred entries that draw the same picture; an unblurred or inset shadow stays as it is. */
export function unblurred(shadow: Shadow, darkGround = false): string[] {
  const { x, y, blur, spread, colour } = shadow;
  if (shadow.inset || blur <= 0) return [`${shadow.inset ? 'inset ' : ''}${x}px ${y}px 0 ${spread}px ${colour}`];
  const hex = hexColour(colour);
  const faded = hex ? null : fadedColour.exec(colour);
  // A colour given otherwise (a var(), say) is taken as opaque.
  const alpha = hex ? hex[3] : faded ? Number(faded[2]) / 100 : 1;
  const base = faded ? faded[1] : colour;
  const paint = (a: number) =>
    hex ? `rgb(${hex[0]} ${hex[1]} ${hex[2]} / ${round(a, 4)})` : `color-mix(in srgb, ${base} ${round(a * 100, 2)}%, transparent)`;
  return ringsFor(blur, alpha, -spread - Math.abs(x) - Math.abs(y), darkGround).map(
    ({ grow, alpha: a }) => `${x}px ${y}px 0 ${round(spread + grow, 2)}px ${paint(a)}`,
  );
}

/** A box-shadow value with every blurred entry replaced by its rings; null where it holds none. */
export function unblurList(value: string, darkGround = false): string | null {
  const entries = splitList(value);
  const shadows = entries.map(parseShadow);
  if (!shadows.some((s) => s !== null && !s.inset && s.blur > 0)) return null;
  return entries.map((e, i) => { const s = shadows[i]; return s && !s.inset && s.blur > 0 ? unblurred(s, darkGround).join(', ') : e; }).filter((e) => e !== '').join(', ') || 'none';
}

// Rules of the dark looks: a dark theme, the soft look's dark variant, dusk, the system's dark scheme.
const darkRule = /data-theme=dark|\.soft-dark|\.dusk/;

interface SheetNode {
  type?: string;
  selector?: string;
  name?: string;
  params?: string;
  parent?: SheetNode;
}

function onDarkGround(node: SheetNode | undefined): boolean {
  for (let at = node; at; at = at.parent) {
    if (at.type === 'rule' && darkRule.test(at.selector ?? '')) return true;
    if (at.type === 'atrule' && at.name === 'media' && /prefers-color-scheme:\s*dark/.test(at.params ?? '')) return true;
  }
  return false;
}

/**
 * A PostCSS plugin for the build: every blurred shadow of a `box-shadow` declaration, or of a
 * custom property that holds a shadow list, becomes its rings. Focus rings and other unblurred
 * shadows pass unchanged.
 */
export function shadowRings(): { postcssPlugin: string; Declaration(decl: { prop: string; value: string; parent?: SheetNode }): void } {
  return {
    postcssPlugin: 'tolvar-shadow-rings',
    Declaration(decl) {
      if (decl.prop !== 'box-shadow' && !decl.prop.startsWith('--')) return;
      const rings = unblurList(decl.value, onDarkGround(decl.parent));
      if (rings !== null) decl.value = rings;
    },
  };
}

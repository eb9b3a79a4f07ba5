// The Dusk theme's sky: a landscape under a sky that follows the local time of day, drawn on a
// canvas once a minute. Motion between draws comes only from the mist strips the sheet animates.

import { useEffect, useRef } from 'preact/hooks';
import {
  backdropMode,
  duskOn,
  latitudeGuess,
  mixColor,
  mistAmount,
  rgbaText,
  skyColorsAt,
  smoothStep,
  sunHeight,
  sunTimes,
  type Rgb,
  type SunTimes,
} from './theme';

/** Park–Miller with a fixed seed, so the landscape and stars are the same on every computer. */
export function hillRandom(seed = 7): () => number {
  let state = seed;
  return () => {
    state = (state * 16807) % 2147483647;
    return (state - 1) / 2147483646;
  };
}

export interface HillLayer {
  base: number;
  amp: number;
  freq: number;
  table: Float64Array;
  offset: number;
}

export interface Star {
  x: number;
  y: number;
  size: number;
  phase: number;
}

export function makeLandscape(): { layers: HillLayer[]; stars: Star[] } {
  const next = hillRandom();
  const layers: HillLayer[] = [];
  for (let k = 0; k < 5; k++) {
    const table = new Float64Array(512);
    for (let i = 0; i < 512; i++) table[i] = next();
    layers.push({ base: 0.53 + 0.075 * k, amp: 0.17 + 0.03 * k, freq: 2.2 - 0.3 * k, table, offset: next() * 100 });
  }
  const stars: Star[] = [];
  for (let i = 0; i < 260; i++) {
    stars.push({ x: next(), y: next() * 0.62, size: 0.3 + next() * 1.1, phase: next() });
  }
  return { layers, stars };
}

// Made once per page load, not per draw.
const landscape = makeLandscape();

function noise(table: Float64Array, u: number): number {
  const i = Math.floor(u);
  const w = (1 - Math.cos(Math.PI * (u - i))) / 2;
  const at = (j: number) => table[((j % 512) + 512) % 512]!;
  return at(i) * (1 - w) + at(i + 1) * w;
}

/** The height of a hill layer at a horizontal fraction, about −1..1. */
export function hillHeight(layer: HillLayer, x: number): number {
  let amp = 1;
  let freq = layer.freq;
  let sum = 0;
  let total = 0;
  for (let o = 0; o < 7; o++) {
    sum += (noise(layer.table, x * freq + layer.offset) - 0.5) * amp;
    total += amp;
    amp /= 2;
    freq *= 2.1;
  }
  return (sum / total) * 2;
}

/** The hills' sampling step in canvas pixels. */
export function hillStep(width: number): number {
  return Math.max(2, Math.round(width / 900));
}

function dayFraction(hour: number, day: SunTimes): number {
  const len = day.set - day.rise;
  if (hour >= day.rise && hour <= day.set) return (hour - day.rise) / len;
  return ((((hour - day.set) % 24) + 24) % 24) / (24 - len);
}

/** The part of the 2D context the sky uses, so tests can record the drawing. */
export type SkyContext = Pick<
  CanvasRenderingContext2D,
  'fillStyle' | 'fillRect' | 'beginPath' | 'arc' | 'fill' | 'moveTo' | 'lineTo' | 'closePath' | 'createLinearGradient' | 'createRadialGradient'
>;

export function drawSky(ctx: SkyContext, width: number, height: number, hour: number, day: SunTimes): void {
  const a = sunHeight(hour, day);
  const colors = skyColorsAt(a);
  const horizon = 0.62 * height;

  const sky = ctx.createLinearGradient(0, 0, 0, horizon);
  sky.addColorStop(0, rgbaText(colors.top));
  sky.addColorStop(1, rgbaText(colors.horizon));
  ctx.fillStyle = sky;
  ctx.fillRect(0, 0, width, height);

  const s = smoothStep(-0.05, -0.35, a);
  if (s > 0) {
    for (const star of landscape.stars) {
      ctx.fillStyle = rgbaText([235, 240, 255], s * (0.45 + 0.55 * Math.sin(40 * star.phase) ** 2));
      ctx.beginPath();
      ctx.arc(star.x * width, star.y * height, (width / 1600) * star.size, 0, Math.PI * 2);
      ctx.fill();
    }
  }

  const isDay = hour >= day.rise && hour <= day.set;
  const d = dayFraction(hour, day);
  const cx = width * (0.12 + 0.76 * d);
  const cy = horizon - Math.sin(Math.PI * d) * 0.26 * height;
  const light: Rgb = isDay ? mixColor([255, 246, 225], [255, 170, 110], smoothStep(0.35, 0, a)) : [244, 246, 252];
  const r = (isDay ? 0.022 : 0.012) * width;

  const halo = ctx.createRadialGradient(cx, cy, 0, cx, cy, (isDay ? 14 : 8) * r);
  halo.addColorStop(0, rgbaText(light, isDay ? 0.55 : 0.22));
  halo.addColorStop(1, rgbaText(light, 0));
  ctx.fillStyle = halo;
  ctx.fillRect(0, 0, width, height);

  const disc = ctx.createRadialGradient(cx, cy, 0, cx, cy, 1.6 * r);
  disc.addColorStop(0, rgbaText(light, isDay ? 0.95 : 0.85));
  disc.addColorStop(0.6, rgbaText(light, isDay ? 0.85 : 0.7));
  disc.addColorStop(1, rgbaText(light, 0));
  ctx.fillStyle = disc;
  ctx.beginPath();
  ctx.arc(cx, cy, 1.6 * r, 0, Math.PI * 2);
  ctx.fill();

  const g = a > -0.2 ? smoothStep(0.3, 0.02, Math.abs(a)) : 0;
  if (g > 0) {
    const glow = ctx.createRadialGradient(cx, horizon, 0, cx, horizon, 0.6 * width);
    glow.addColorStop(0, rgbaText([255, 160, 110], 0.35 * g));
    glow.addColorStop(1, rgbaText([255, 160, 110], 0));
    ctx.fillStyle = glow;
    ctx.fillRect(0, 0, width, height);
  }

  const step = hillStep(width);
  const far = mixColor(colors.horizon, colors.far, 0.55);
  landscape.layers.forEach((layer, k) => {
    ctx.fillStyle = rgbaText(mixColor(far, colors.near, (0.85 * k) / 4 + 0.1));
    ctx.beginPath();
    ctx.moveTo(0, height);
    let x = 0;
    for (; ; x += step) {
      ctx.lineTo(x, height * (layer.base - layer.amp * hillHeight(layer, x / width)));
      if (x > width) break;
    }
    ctx.lineTo(width, height);
    ctx.closePath();
    ctx.fill();
  });
}

/** How strongly each mist strip, top to bottom, shows the mist of the hour. */
const mistDepths = [1, 0.7, 0.4];

/** The mist tint: the horizon colour lightened 35 % towards white, as "r,g,b". */
export function mistRgb(a: number): string {
  return skyColorsAt(a)
    .horizon.map((c) => Math.round(c + (255 - c) * 0.35))
    .join(',');
}

function localHour(now: Date): number {
  return now.getHours() + now.getMinutes() / 60 + now.getSeconds() / 3600;
}

function SkyCanvas({ still }: { still: boolean }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const mist = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const html = document.documentElement;
    html.classList.add('sky');
    const latitude = latitudeGuess();

    const draw = () => {
      const el = canvas.current;
      const ctx = el?.getContext('2d');
      if (!el || !ctx) return;
      const ratio = Math.min(2, window.devicePixelRatio || 1);
      const w = Math.round(window.innerWidth * ratio);
      const h = Math.round(window.innerHeight * ratio);
      if (el.width !== w) el.width = w;
      if (el.height !== h) el.height = h;
      const now = new Date();
      const hour = localHour(now);
      const day = sunTimes(now, latitude);
      drawSky(ctx, w, h, hour, day);
      // Plain properties, not custom ones: WebKitGTK keeps native memory for each element given an
      // inline custom property. The strips draw in the container's colour, each at its own depth.
      const strips = mist.current;
      if (strips) {
        strips.style.color = `rgb(${mistRgb(sunHeight(hour, day))})`;
        const amount = Number(mistAmount(hour, day).toFixed(3));
        [...strips.children].forEach((strip, i) => {
          (strip as HTMLElement).style.opacity = String(amount * (mistDepths[i] ?? 1));
        });
      }
    };

    let resizeWait: ReturnType<typeof setTimeout> | undefined;
    const onResize = () => {
      clearTimeout(resizeWait);
      resizeWait = setTimeout(draw, 120);
    };
    // The hour's sky moves once a minute, and not at all while the page is hidden: a hidden
    // window is neither drawn nor woken for it, and catches up when it shows.
    let minute: ReturnType<typeof setInterval> | undefined;
    const onVisibility = () => {
      clearInterval(minute);
      minute = undefined;
      if (document.hidden) {
        html.classList.add('sky-paused');
      } else {
        html.classList.remove('sky-paused');
        draw();
        minute = setInterval(draw, 60_000);
      }
    };

    draw();
    if (!document.hidden) minute = setInterval(draw, 60_000);
    window.addEventListener('resize', onResize);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      clearInterval(minute);
      clearTimeout(resizeWait);
      window.removeEventListener('resize', onResize);
      document.removeEventListener('visibilitychange', onVisibility);
      html.classList.remove('sky', 'sky-paused');
    };
  }, []);

  // The strips' tops and durations come from the style sheet.
  return (
    <div class={still ? 'sky-backdrop still' : 'sky-backdrop'} aria-hidden="true">
      <canvas ref={canvas} />
      <div class="sky-mist" ref={mist}>
        <i />
        <i />
        <i />
      </div>
    </div>
  );
}

/** The full-window sky behind the shell, shown while the Dusk theme is on and the mode is not "plain". */
export function SkyBackdrop() {
  const mode = backdropMode.value;
  if (!duskOn.value || mode === 'plain') return null;
  // Switching between moving and still only changes the class; the canvas stays mounted.
  return <SkyCanvas still={mode === 'still'} />;
}

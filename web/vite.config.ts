import { defineConfig } from 'vitest/config';
import preact from '@preact/preset-vite';
import { readFileSync } from 'node:fs';
import type { Plugin } from 'vite';
import { appIconSvg, tokenColours } from './src/kit/appIcon';
import { shadowRings } from './src/styles/shadow-rings';

/** The brand mark as app-icon.svg in the build: the host's icon for the tray and the window. */
function appIcon(): Plugin {
  return {
    name: 'tolvar-app-icon',
    apply: 'build',
    generateBundle() {
      const tokens = readFileSync(new URL('./src/styles/tokens.css', import.meta.url), 'utf8');
      this.emitFile({ type: 'asset', fileName: 'app-icon.svg', source: appIconSvg(tokenColours(tokens)) });
    },
  };
}

/**
 * The modules the start imports after the entry, each with every chunk it imports statically:
 * the desktop adapter, and the first route's page (the start opens on the Timesheet) with its
 * first read. Fetched while the entry module loads, in one round instead of a round per level of
 * imports. Only hints: a plain browser fetches the desktop adapter's small chunks but never runs them.
 */
const startModules = ['/src/adapters/desktop.ts', '/src/screens/tracking/TimesheetPage.tsx', '/src/screens/tracking/timesheetData.ts'];

function preloadStartGraph(): Plugin {
  return {
    name: 'tolvar-preload-start',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const chunks = Object.values(ctx.bundle ?? {}).flatMap((c) => (c.type === 'chunk' ? [c] : []));
        const byName = new Map(chunks.map((c) => [c.fileName, c]));
        const entry = new Set(chunks.filter((c) => c.isEntry).flatMap((c) => [c.fileName, ...c.imports]));
        const wanted: string[] = [];
        const visit = (name: string) => {
          if (entry.has(name) || wanted.includes(name)) return;
          wanted.push(name);
          for (const next of byName.get(name)?.imports ?? []) visit(next);
        };
        for (const id of startModules) {
          const chunk = chunks.find((c) => (c.facadeModuleId ?? '').endsWith(id));
          if (chunk) visit(chunk.fileName);
        }
        return wanted.map((name) => ({
          tag: 'link',
          attrs: { rel: 'modulepreload', crossorigin: true, href: `/${name}` },
          injectTo: 'head' as const,
        }));
      },
    },
  };
}

/**
 * The Latin files of the interface faces every first screen uses, fetched while the page's
 * scripts load: a face still loading when the first frame is laid out is drawn in the fallback
 * face, and the page is laid out once more when it arrives.
 */
export const firstScreenFaces = /^assets\/wix-madefor-(text-latin-(400|500|600)|display-latin-(500|600))-normal-[\w-]+\.woff2$/;

function preloadFirstScreenFaces(): Plugin {
  return {
    name: 'tolvar-preload-faces',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        return Object.keys(ctx.bundle ?? {})
          .filter((name) => firstScreenFaces.test(name))
          .sort()
          .map((name) => ({
            tag: 'link',
            attrs: { rel: 'preload', as: 'font', type: 'font/woff2', crossorigin: true, href: `/${name}` },
            injectTo: 'head' as const,
          }));
      },
    },
  };
}

/** A module of an area's rules or screens (not a test): none of them does anything when imported. */
const areaModule = /\/src\/(clients|tracking|invoicing|reports|sync|settings|desktop)\/(?!.*\.test\.)[^?]*\.ts$|\/src\/screens\/[a-z]+\/shared\.ts$/;

export default defineConfig({
  plugins: [preact(), appIcon(), preloadStartGraph(), preloadFirstScreenFaces()],
  // Blurred shadows drawn as unblurred rings: a whole repaint then costs what a plain page's does.
  css: { postcss: { plugins: [shadowRings()] } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Every asset is served from the host's table, never inlined into a module.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'es2022',
    rolldownOptions: {
      // A screen that takes one function through an area's index.ts (or another area's shared.ts)
      // carries that function's module alone, not every module the door names.
      treeshake: { moduleSideEffects: (id: string) => !areaModule.test(id) },
    },
  },
  test: {
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    environment: 'node',
    // A worker per core: the time goes to the tests themselves, not to starting workers, and
    // Vitest's default of one core fewer runs a single worker on two cores. Each file keeps its
    // own process (forks, isolated): some files leave module state behind, and a file that sets
    // process.env.TZ changes the zone only in a process of its own, never in a worker thread.
    maxWorkers: '100%',
    // A time limit only ends a hang; it never judges speed. Each test opens its own migrated
    // database and the PDF tests lay out whole documents, which on a busy two-core machine take
    // many times what they take on a calm one, so the limit stays far above either.
    testTimeout: 300_000,
    hookTimeout: 300_000,
  },
});

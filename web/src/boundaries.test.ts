// The page's floors, held by reading every import of its sources:
// - below every area: lib, platform, seed, app, kit, people, styles, frame, service, backups;
// - the areas' rules, each importing only lower areas' rules and what lies below every area;
// - screens/<area>/ above all rules, taking an area's rules through its index.ts (a lazy import
//   may name the module, so that a job's code stays in a chunk of its own) and another area's
//   screens only through its shared.ts;
// - the shell on top; adapters/ only from start.ts; fixtures/ for the test pages.
// No two folders import each other, directly or round a longer loop.

import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

export const areas = ['clients', 'tracking', 'invoicing', 'reports', 'sync', 'settings', 'desktop'] as const;
const below = new Set(['lib', 'platform', 'seed', 'app', 'kit', 'people', 'styles', 'frame', 'service', 'backups']);

interface Import {
  target: string;
  lazy: boolean;
}

/** Where each static and lazy import of a source points, as paths under src/ (packages left out). */
export function importsOf(path: string, text: string, exists: (p: string) => boolean): Import[] {
  const found: Import[] = [];
  const code = text.replace(/\/\*[\s\S]*?\*\/|(^|[^:'"`])\/\/.*$/gm, '$1');
  const pattern = /(?:\b(?:import|export)\s+(?:type\s+)?(?:[\w*{}\s,$]+\s+from\s+)?|\bimport\s*\(\s*)['"](\.{1,2}\/[^'"]+)['"]/g;
  for (const m of code.matchAll(pattern)) {
    const target = resolveImport(path, m[1] ?? '', exists);
    if (target) found.push({ target, lazy: /^import\s*\(/.test(m[0].replace(/^\s+/, '')) });
  }
  return found;
}

function resolveImport(from: string, spec: string, exists: (p: string) => boolean): string | null {
  const base = join(dirname(from), spec.replace(/[?#].*$/, '')).split('\\').join('/');
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`]) {
    if (exists(candidate)) return candidate;
  }
  return null;
}

/** The room a source stands in: an area's rules, an area's screens, or a folder below or above them. */
export function roomOf(path: string): string {
  const [top = '', second] = path.split('/');
  if (top === 'screens' && second && !second.includes('.')) return `screens/${second}`;
  return top;
}

const isArea = (room: string): boolean => (areas as readonly string[]).includes(room);
const areaRank = (room: string): number => (areas as readonly string[]).indexOf(room);

/** Each import that breaks a floor rule, as "file: imports target (the rule)". */
export function boundaryFaults(files: ReadonlyMap<string, string>): string[] {
  const exists = (p: string) => files.has(p);
  const faults: string[] = [];
  const edges = new Map<string, Set<string>>();
  for (const [path, text] of files) {
    // Tests and what only tests use may reach anything.
    if (/\.test\.tsx?$|(^|[/-])testing\.ts$|test-fixtures?\.ts$/.test(path)) continue;
    const from = roomOf(path);
    for (const { target, lazy } of importsOf(path, text, exists)) {
      const to = roomOf(target);
      const fault = (rule: string) => faults.push(`${path}: imports ${target} (${rule})`);
      if (from !== to) (edges.get(from) ?? edges.set(from, new Set()).get(from)!).add(to);
      if (from === 'fixtures') continue;
      if (to === 'adapters' && path !== 'start.ts' && from !== 'adapters') fault('adapters/ are imported only by start.ts');
      if (target === 'shell/areas.ts' && from !== 'shell') fault("the start table is the shell's own");
      if (to === 'shell' && from !== 'shell' && path !== 'main.tsx') fault('nothing below the shell imports it');
      if (to.startsWith('screens/') && from !== 'shell' && !from.startsWith('screens/')) fault('only the shell and the fixture pages import screens');
      if (below.has(from) && (isArea(to) || to.startsWith('screens/') || to === 'start.ts')) {
        fault(`${from}/ lies below every area and imports none of them`);
      }
      if (isArea(from)) {
        if (to.startsWith('screens/') || to === 'start.ts') continue;
        if (isArea(to) && areaRank(to) > areaRank(from)) fault(`the rules of ${from} import only lower areas' rules`);
      }
      if (from.startsWith('screens/')) {
        if (isArea(to) && !lazy && target !== `${to}/index.ts`) fault(`a screen takes the rules of ${to} through ${to}/index.ts`);
        if (to.startsWith('screens/') && to !== from && target !== `${to}/shared.ts`) {
          fault(`a screen takes another area's screens through ${to}/shared.ts`);
        }
      }
    }
  }
  for (const loop of folderLoops(edges)) faults.push(`folders import each other: ${loop.join(' -> ')}`);
  return faults;
}

/** The loops of the folder graph, each once, as the rooms round it. */
function folderLoops(edges: ReadonlyMap<string, ReadonlySet<string>>): string[][] {
  const loops: string[][] = [];
  const seen = new Set<string>();
  const state = new Map<string, 'open' | 'done'>();
  const path: string[] = [];
  const visit = (room: string) => {
    state.set(room, 'open');
    path.push(room);
    for (const next of edges.get(room) ?? []) {
      if (state.get(next) === 'open') {
        const loop = [...path.slice(path.indexOf(next)), next];
        const key = [...loop.slice(0, -1)].sort().join(' ');
        if (!seen.has(key)) {
          seen.add(key);
          loops.push(loop);
        }
      } else if (!state.has(next)) {
        visit(next);
      }
    }
    path.pop();
    state.set(room, 'done');
  };
  for (const room of [...edges.keys()].sort()) if (!state.has(room)) visit(room);
  return loops;
}

const src = resolve(dirname(fileURLToPath(import.meta.url)));

function sources(dir: string): Map<string, string> {
  const out = new Map<string, string>();
  const walk = (d: string) => {
    for (const name of readdirSync(d)) {
      const p = join(d, name);
      if (statSync(p).isDirectory()) walk(p);
      else if (/\.tsx?$/.test(name)) out.set(relative(dir, p).split('\\').join('/'), readFileSync(p, 'utf8'));
    }
  };
  walk(dir);
  return out;
}

describe("the page's floors", () => {
  it('hold in the source tree', () => {
    expect(existsSync(join(src, 'screens'))).toBe(true);
    expect(boundaryFaults(sources(src))).toEqual([]);
  });

  it('name the file and the rule of each import that breaks them', () => {
    const tree = new Map([
      ['clients/index.ts', "export * from './clients';\n"],
      ['clients/clients.ts', "import { entryName } from '../tracking/entries';\n"],
      ['tracking/entries.ts', "import { clientName } from '../clients/clients';\nimport { Page } from '../screens/tracking/Page';\n"],
      ['lib/money.ts', "import type { Client } from '../clients';\n"],
      ['screens/tracking/Page.tsx', "import { listClients } from '../../clients/clients';\nimport { listClients as l } from '../../clients';\nimport { Form } from '../clients/Form';\n"],
      ['screens/tracking/provides.ts', "export const job = () => import('../../tracking/entries');\n"],
      ['screens/clients/Form.tsx', "// import { x } from '../tracking/Page';\n"],
      ['screens/clients/shared.ts', "export { Form } from './Form';\n"],
      ['adapters/desktop.ts', "export const x = 1;\n"],
      ['shell/areas.ts', "import { job } from '../screens/tracking/provides';\n"],
      ['kit/lists.tsx', "import { createDesktopPlatform } from '../adapters/desktop';\nimport { services } from '../shell/areas';\n"],
      ['fixtures/page.tsx', "import { listClients } from '../clients/clients';\nimport { x } from '../adapters/desktop';\n"],
    ]);
    expect(boundaryFaults(tree)).toEqual([
      'clients/clients.ts: imports tracking/entries.ts (the rules of clients import only lower areas\' rules)',
      'tracking/entries.ts: imports screens/tracking/Page.tsx (only the shell and the fixture pages import screens)',
      'lib/money.ts: imports clients/index.ts (lib/ lies below every area and imports none of them)',
      'screens/tracking/Page.tsx: imports clients/clients.ts (a screen takes the rules of clients through clients/index.ts)',
      "screens/tracking/Page.tsx: imports screens/clients/Form.tsx (a screen takes another area's screens through screens/clients/shared.ts)",
      'kit/lists.tsx: imports adapters/desktop.ts (adapters/ are imported only by start.ts)',
      "kit/lists.tsx: imports shell/areas.ts (the start table is the shell's own)",
      'kit/lists.tsx: imports shell/areas.ts (nothing below the shell imports it)',
      'folders import each other: clients -> tracking -> clients',
      'folders import each other: clients -> tracking -> screens/tracking -> clients',
      'folders import each other: tracking -> screens/tracking -> tracking',
    ]);
  });
});

// The page's floors, held by reading every import of its sources:
// - below every area: lib, platform, seed, app, kit, people, styles, frame, service, backups;
// - the areas' rules, each importing only lower areas' rules and what lies below every area;
// - screens/<area>/ above all rules, taking an area's rules through its index.ts, which names
//   what it hands out (a lazy import may name a module the door hands out from, so that a job's
//   code stays in a chunk of its own), and another area's screens only through its shared.ts;
// - the shell on top, with start.ts its own; adapters/ only from start.ts; fixtures/ for the test pages.
// No two folders import each other, directly or round a longer loop. Every source stands in one of
// these rooms; tests and test helpers (named *testing.ts or *test-fixture(s).ts) may reach anything,
// and nothing else imports a helper or a fixture page.

import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

export const areas = ['clients', 'tracking', 'invoicing', 'reports', 'sync', 'settings', 'desktop'] as const;
const below = new Set(['lib', 'platform', 'seed', 'app', 'kit', 'people', 'styles', 'frame', 'service', 'backups']);

interface Import {
  target: string;
  lazy: boolean;
}

/**
 * Where each static and lazy import of a source points, as paths under src/ (packages and files
 * outside src/ left out): import and export statements, `import()` (a type's `import('…')` is
 * static), and `import.meta.glob`, lazy unless eager. Read from the syntax tree, so that strings
 * and comments that look like imports are not taken for them.
 */
export function importsOf(path: string, text: string, files: ReadonlySet<string>): Import[] {
  const found: Import[] = [];
  const add = (spec: string, lazy: boolean) => {
    const target = resolveImport(path, spec, files);
    if (target) found.push({ target, lazy });
  };
  const visit = (node: ts.Node): void => {
    if ((ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
      add(node.moduleSpecifier.text, false);
    } else if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument) && ts.isStringLiteral(node.argument.literal)) {
      add(node.argument.literal.text, false);
    } else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) {
      const [spec] = node.arguments;
      if (spec && ts.isStringLiteralLike(spec)) add(spec.text, true);
    } else if (ts.isCallExpression(node) && isMetaGlob(node.expression)) {
      const [patterns, options] = node.arguments;
      const eager = options !== undefined && /\beager\s*:\s*true\b/.test(options.getText());
      const list = patterns && ts.isArrayLiteralExpression(patterns) ? [...patterns.elements] : patterns ? [patterns] : [];
      for (const p of list) {
        if (!ts.isStringLiteralLike(p) || p.text.startsWith('!')) continue;
        const match = globPattern(join(dirname(path), p.text).split('\\').join('/'));
        for (const file of files) if (match.test(file)) found.push({ target: file, lazy: !eager });
      }
    }
    ts.forEachChild(node, visit);
  };
  visit(ts.createSourceFile(path, text, ts.ScriptTarget.Latest, true, path.endsWith('.tsx') ? ts.ScriptKind.TSX : ts.ScriptKind.TS));
  return found;
}

const isMetaGlob = (e: ts.Expression): boolean =>
  ts.isPropertyAccessExpression(e) && e.name.text === 'glob' && ts.isMetaProperty(e.expression) && e.expression.name.text === 'meta';

/** A glob as a pattern over paths under src/: `**` any folders, `*` and `?` within one name, `{a,b}` either. */
function globPattern(glob: string): RegExp {
  let out = '';
  for (let i = 0; i < glob.length; i += 1) {
    const c = glob[i]!;
    if (glob.startsWith('**/', i)) {
      out += '(?:.*/)?';
      i += 2;
    } else if (glob.startsWith('**', i)) {
      out += '.*';
      i += 1;
    } else if (c === '*') out += '[^/]*';
    else if (c === '?') out += '[^/]';
    else if (c === '{') out += '(?:';
    else if (c === '}') out += ')';
    else if (c === ',') out += '|';
    else out += c.replace(/[.+^$()|[\]\\]/g, '\\$&');
  }
  return new RegExp(`^${out}$`);
}

function resolveImport(from: string, spec: string, files: ReadonlySet<string>): string | null {
  if (!spec.startsWith('./') && !spec.startsWith('../')) return null;
  const base = join(dirname(from), spec.replace(/[?#].*$/, '')).split('\\').join('/');
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`]) {
    if (files.has(candidate)) return candidate;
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
const rooms = new Set([
  ...below,
  ...areas,
  ...areas.map((a) => `screens/${a}`),
  'shell',
  'adapters',
  'fixtures',
  'start.ts',
  'main.tsx',
  'boundaries.test.ts',
]);
const isTest = (path: string): boolean => /\.test\.tsx?$/.test(path);
const isTestHelper = (path: string): boolean => /(^|[/-])testing\.tsx?$|(^|[/-])test-fixtures?\.tsx?$/.test(path);

/** Each import that breaks a floor rule, as "file: imports target (the rule)". */
export function boundaryFaults(files: ReadonlyMap<string, string>): string[] {
  const paths = new Set(files.keys());
  const faults: string[] = [];
  const edges = new Map<string, Set<string>>();
  // The modules each door hands out from, for the lazy imports that name one.
  const doorModules = new Map<string, Set<string>>(
    areas.map((a) => [a, new Set(importsOf(`${a}/index.ts`, files.get(`${a}/index.ts`) ?? '', paths).map((i) => i.target))]),
  );
  for (const [path, text] of files) {
    const from = roomOf(path);
    if (!rooms.has(from)) faults.push(`${path}: stands in ${from}, no room of the floors`);
    if (isArea(from) && path === `${from}/index.ts` && /\bexport\s*\*/.test(text)) {
      faults.push(`${path}: hands out all of a module (a door names what it hands out)`);
    }
    // Tests and what only tests use may reach anything.
    if (isTest(path) || isTestHelper(path)) continue;
    for (const { target, lazy } of importsOf(path, text, paths)) {
      const to = roomOf(target);
      const fault = (rule: string) => faults.push(`${path}: imports ${target} (${rule})`);
      if (from !== to) (edges.get(from) ?? edges.set(from, new Set()).get(from)!).add(to);
      if (isTestHelper(target) || isTest(target)) fault('only tests import a test helper');
      if (from === 'fixtures') continue;
      if (to === 'fixtures') fault('only tests import the fixture pages');
      if (to === 'adapters' && path !== 'start.ts' && from !== 'adapters') fault('adapters/ are imported only by start.ts');
      if (target === 'start.ts' && from !== 'shell') fault("start.ts is the shell's own");
      if (target === 'shell/areas.ts' && from !== 'shell') fault("the start table is the shell's own");
      if (to === 'shell' && from !== 'shell' && path !== 'main.tsx') fault('nothing below the shell imports it');
      if (to.startsWith('screens/') && from !== 'shell' && !from.startsWith('screens/')) fault('only the shell and the fixture pages import screens');
      if (below.has(from) && (isArea(to) || to.startsWith('screens/'))) fault(`${from}/ lies below every area and imports none of them`);
      if (isArea(from) && isArea(to) && areaRank(to) > areaRank(from)) fault(`the rules of ${from} import only lower areas' rules`);
      if (from.startsWith('screens/')) {
        const door = `${to}/index.ts`;
        if (isArea(to) && !lazy && target !== door) fault(`a screen takes the rules of ${to} through ${door}`);
        if (isArea(to) && lazy && target !== door && !doorModules.get(to)?.has(target)) {
          fault(`a screen's lazy import names only a module ${door} hands out from`);
        }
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
      ['clients/index.ts', "export { clientName, listClients } from './clients';\n"],
      ['clients/clients.ts', "import { entryName } from '../tracking/entries';\n"],
      ['tracking/index.ts', "export { entryName } from './entries';\n"],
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

  // Each a way round the floors that the check once let through.
  const door = { 'clients/index.ts': "export { listClients } from './clients';\n", 'clients/clients.ts': 'export const listClients = 1;\n' };
  it.each<[string, Record<string, string>, string[]]>([
    [
      "a screen's lazy import of a module its area's door withholds",
      {
        'clients/withheld.ts': 'export const x = 1;\n',
        'desktop/glue.ts': 'export const startDesktop = 1;\n',
        'screens/tracking/Page.tsx':
          "const code = () => import('../../clients/withheld');\nconst ok = () => import('../../clients/clients');\nconst glue = () => import('../../desktop/glue');\n",
      },
      [
        "screens/tracking/Page.tsx: imports clients/withheld.ts (a screen's lazy import names only a module clients/index.ts hands out from)",
        "screens/tracking/Page.tsx: imports desktop/glue.ts (a screen's lazy import names only a module desktop/index.ts hands out from)",
      ],
    ],
    [
      'a type read from a module by typeof import()',
      { 'screens/tracking/Page.tsx': "type Clients = typeof import('../../clients/clients');\n" },
      ['screens/tracking/Page.tsx: imports clients/clients.ts (a screen takes the rules of clients through clients/index.ts)'],
    ],
    [
      'a folder the floors do not know',
      {
        'extras/helper.ts': "import { listClients } from '../clients/clients';\n",
        'screens/parts/Bar.tsx': "import { listClients } from '../../clients';\n",
        'notes.ts': 'export const x = 1;\n',
      },
      [
        'extras/helper.ts: stands in extras, no room of the floors',
        'screens/parts/Bar.tsx: stands in screens/parts, no room of the floors',
        'notes.ts: stands in notes.ts, no room of the floors',
      ],
    ],
    [
      'a test helper that production code imports',
      {
        'kit/row-testing.ts': "import { listClients } from '../clients/clients';\n",
        'kit/rows.tsx': "import { rows } from './row-testing';\n",
        'kit/rows.test.ts': "import { rows } from './row-testing';\nimport { Rows } from './rows';\n",
      },
      ['kit/rows.tsx: imports kit/row-testing.ts (only tests import a test helper)'],
    ],
    [
      'modules taken by import.meta.glob, lazily or eagerly',
      {
        'lib/all.ts': "export const all = import.meta.glob('../clients/*.ts');\n",
        'screens/tracking/Page.tsx': "const c = import.meta.glob<{ x: number }>(['../../clients/clients.ts'], { eager: true });\n",
      },
      [
        'lib/all.ts: imports clients/index.ts (lib/ lies below every area and imports none of them)',
        'lib/all.ts: imports clients/clients.ts (lib/ lies below every area and imports none of them)',
        'screens/tracking/Page.tsx: imports clients/clients.ts (a screen takes the rules of clients through clients/index.ts)',
      ],
    ],
    [
      "an area's rules that import start.ts",
      { 'start.ts': 'export const startPlatform = 1;\n', 'tracking/entries.ts': "import { startPlatform } from '../start';\n" },
      ["tracking/entries.ts: imports start.ts (start.ts is the shell's own)"],
    ],
    [
      'a door that hands out all of a module',
      { 'clients/index.ts': "export * from './clients';\n" },
      ['clients/index.ts: hands out all of a module (a door names what it hands out)'],
    ],
  ])('catch %s', (_, seeded, faults) => {
    expect(boundaryFaults(new Map(Object.entries({ ...door, ...seeded })))).toEqual(faults);
  });
});

// Moves files of the page and rewrites every path that names them, so that the same list can be
// applied again to a branch that started before the move.
//
//   node scripts/move-files.mjs [list]      moves by the list (default scripts/moves.txt)
//   node scripts/move-files.mjs --doors     points the screens' imports of an area's rules at its index.ts
//
// A list line is "old -> new", both under web/src, a file or a folder; a line whose old path is
// gone is skipped, so a second run moves only what a branch added meanwhile. Inside web/src every
// relative string that names a file (imports, lazy imports, mocks, URLs, globs) is rewritten from
// the file's new place; elsewhere (tests, benchmarks, scripts, the Makefile) each "src/<old>" is.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, statSync, writeFileSync, mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = fileURLToPath(new URL('..', import.meta.url));
const repo = resolve(web, '..');
const src = join(web, 'src');
const ts = createRequire(join(web, 'package.json'))('typescript');

const posix = (p) => p.split(sep).join('/');
const isFile = (p) => existsSync(p) && statSync(p).isFile();
const filesUnder = (dir) =>
  existsSync(dir)
    ? readdirSync(dir).flatMap((f) => {
        const p = join(dir, f);
        if (f === 'node_modules' || f === 'dist' || f.startsWith('.')) return [];
        return statSync(p).isDirectory() ? filesUnder(p) : [p];
      })
    : [];

const sourceExt = /\.(ts|tsx|mts|mjs|js)$/;
const moduleExts = ['.ts', '.tsx', '.mts', '.mjs', '.js'];

/** The file a specifier names from `from`, or null: with or without its extension, or a folder's index. */
function resolveSpec(from, spec) {
  const bare = spec.replace(/[?#].*$/, '');
  const base = resolve(dirname(from), bare);
  if (isFile(base)) return { file: base, how: 'exact' };
  for (const ext of moduleExts) if (isFile(base + ext)) return { file: base + ext, how: 'bare' };
  for (const ext of moduleExts) if (isFile(join(base, 'index' + ext))) return { file: join(base, 'index' + ext), how: 'folder' };
  return null;
}

/** The specifier that names `target` from `from`, written the way `how` wrote it. */
function specFor(from, target, how, suffix) {
  let path = posix(relative(dirname(from), target));
  if (how === 'bare') path = path.replace(/\.(ts|tsx|mts|mjs|js)$/, '');
  if (how === 'folder') path = posix(dirname(path)) === '.' ? '.' : posix(dirname(path));
  if (!path.startsWith('.')) path = './' + path;
  return path + suffix;
}

/** Every relative string literal of a source file with its place in the text. */
function relativeStrings(file, text) {
  const kind = file.endsWith('.tsx') ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const sf = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true, kind);
  const found = [];
  const visit = (node) => {
    if ((ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) && /^\.\.?\//.test(node.text)) {
      found.push({ start: node.getStart(sf) + 1, end: node.getEnd() - 1, text: node.text, node });
    }
    ts.forEachChild(node, visit);
  };
  visit(sf);
  return { sf, found };
}

function applyEdits(text, edits) {
  let out = text;
  for (const e of [...edits].sort((a, b) => b.start - a.start)) out = out.slice(0, e.start) + e.value + out.slice(e.end);
  return out;
}

function readMoves(listFile) {
  const pairs = [];
  for (const line of readFileSync(listFile, 'utf8').split('\n')) {
    const t = line.replace(/#.*/, '').trim();
    if (!t) continue;
    const m = /^(\S+)\s*->\s*(\S+)$/.exec(t);
    if (!m) throw new Error(`${listFile}: cannot read "${line}"`);
    pairs.push([m[1], m[2]]);
  }
  // Each old file with its new place; a folder moves with everything under it.
  const map = new Map();
  for (const [from, to] of pairs) {
    const old = join(src, from);
    if (!existsSync(old)) continue;
    if (statSync(old).isDirectory()) {
      for (const f of filesUnder(old)) map.set(f, join(src, to, relative(old, f)));
    } else {
      map.set(old, join(src, to));
    }
  }
  return map;
}

function move(listFile) {
  const map = readMoves(listFile);
  if (map.size === 0) {
    console.log('nothing to move');
    return;
  }
  const newOf = (f) => map.get(f) ?? f;
  const edits = new Map();

  // Inside the page: relative strings, resolved from the old places, written from the new ones.
  for (const file of filesUnder(src).filter((f) => sourceExt.test(f) || f.endsWith('.css'))) {
    const text = readFileSync(file, 'utf8');
    const list = file.endsWith('.css') ? cssStrings(text) : relativeStrings(file, text).found;
    const mine = [];
    for (const s of list) {
      const target = resolveSpec(file, s.text);
      if (!target) continue;
      const suffix = s.text.slice(s.text.replace(/[?#].*$/, '').length);
      const value = specFor(newOf(file), newOf(target.file), target.how, suffix);
      if (value !== s.text) mine.push({ start: s.start, end: s.end, value });
    }
    if (mine.length) edits.set(file, applyEdits(text, mine));
  }

  // Outside the page's source: every "src/<old path>" with or without its extension.
  const outside = [
    ...filesUnder(join(web, 'bench')),
    ...filesUnder(join(web, 'scripts')).filter((f) => !f.endsWith('moves.txt')),
    join(web, 'vite.config.ts'),
    join(web, 'tsconfig.json'),
    ...filesUnder(join(repo, 'e2e')),
    ...filesUnder(join(repo, 'scripts')),
    ...filesUnder(join(repo, 'bench')),
    join(repo, 'Makefile'),
    join(repo, 'CMakeLists.txt'),
  ].filter((f) => isFile(f) && !/\.(png|woff2?|ttf|pyc)$/.test(f));
  const byLength = [...map].sort((a, b) => b[0].length - a[0].length);
  for (const file of outside) {
    const text = readFileSync(file, 'utf8');
    let out = text;
    for (const [old, now] of byLength) {
      const o = posix(relative(src, old));
      const n = posix(relative(src, now));
      const ext = /\.[^./]+$/.exec(o)?.[0] ?? '';
      const esc = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
      const oBare = o.slice(0, o.length - ext.length);
      const nBare = n.slice(0, n.length - ext.length);
      out = out.replace(
        new RegExp(`(?<![\\w.-])src/${esc(oBare)}(${esc(ext)})?(?=['"\`\\s?)#:,;\\]]|$)`, 'gm'),
        (_m, e) => `src/${nBare}${e ?? ''}`,
      );
    }
    if (out !== text) edits.set(file, out);
  }

  for (const [old, now] of map) {
    mkdirSync(dirname(now), { recursive: true });
    execFileSync('git', ['mv', old, now], { cwd: repo });
  }
  for (const [file, text] of edits) writeFileSync(newOf(file), text);
  console.log(`moved ${map.size} files, rewrote ${edits.size}`);
}

/** The relative url()s and @imports of a style sheet. */
function cssStrings(text) {
  const found = [];
  for (const m of text.matchAll(/(?:@import\s+|url\()\s*["']?(\.\.?\/[^"')\s]+)/g)) {
    const start = m.index + m[0].length - m[1].length;
    found.push({ start, end: start + m[1].length, text: m[1] });
  }
  return found;
}

// The areas in the order their rules stack; screens stand above all of them.
export const areas = ['clients', 'tracking', 'invoicing', 'reports', 'sync', 'settings', 'desktop'];

/**
 * Points every static import of an area's rules from a screen at the area's index.ts, adding the
 * module to the index where it is not there yet. Lazy imports keep naming their module, so that
 * a job's code stays in a chunk of its own.
 */
function doors() {
  const screens = join(src, 'screens');
  const needed = new Map(areas.map((a) => [a, new Set()]));
  const edits = new Map();
  for (const file of filesUnder(screens).filter((f) => sourceExt.test(f) && !/\.test\.tsx?$/.test(f))) {
    const text = readFileSync(file, 'utf8');
    const { found } = relativeStrings(file, text);
    const mine = [];
    for (const s of found) {
      const parent = s.node.parent;
      const isStatic = parent && (ts.isImportDeclaration(parent) || ts.isExportDeclaration(parent));
      if (!isStatic) continue;
      const target = resolveSpec(file, s.text);
      if (!target) continue;
      const rel = posix(relative(src, target.file));
      const area = rel.split('/')[0];
      if (!areas.includes(area) || /^[^/]+\/index\.ts$/.test(rel)) continue;
      needed.get(area).add('./' + rel.slice(area.length + 1).replace(/\.(ts|tsx)$/, ''));
      mine.push({ start: s.start, end: s.end, value: specFor(file, join(src, area, 'index.ts'), 'folder', '') });
    }
    if (mine.length) edits.set(file, mergeImports(file, applyEdits(text, mine)));
  }
  for (const [file, text] of edits) writeFileSync(file, text);
  for (const [area, mods] of needed) {
    const index = join(src, area, 'index.ts');
    const had = isFile(index) ? readFileSync(index, 'utf8') : `// What the screens use of this area's rules.\n`;
    const have = new Set([...had.matchAll(/from '([^']+)'/g)].map((m) => m[1]));
    const add = [...mods].filter((m) => !have.has(m)).sort();
    if (add.length) writeFileSync(index, had + add.map((m) => `export * from '${m}';\n`).join(''));
  }
  console.log(`pointed ${edits.size} screens at their areas' doors`);
}

/** Joins the named imports of one module into one declaration (value and type imports apart). */
function mergeImports(file, text) {
  const { sf } = relativeStrings(file, text);
  const groups = new Map();
  for (const st of sf.statements) {
    if (!ts.isImportDeclaration(st) || !st.importClause || st.importClause.name) continue;
    const nb = st.importClause.namedBindings;
    if (!nb || !ts.isNamedImports(nb)) continue;
    const key = `${st.importClause.isTypeOnly ? 'type ' : ''}${st.moduleSpecifier.text}`;
    (groups.get(key) ?? groups.set(key, []).get(key)).push(st);
  }
  const edits = [];
  for (const [, list] of groups) {
    if (list.length < 2) continue;
    const names = list.flatMap((st) => st.importClause.namedBindings.elements.map((e) => e.getText(sf)));
    const uniq = [...new Set(names)].sort((a, b) => a.replace(/^type /, '').localeCompare(b.replace(/^type /, '')));
    const first = list[0];
    const type = first.importClause.isTypeOnly ? 'type ' : '';
    edits.push({ start: first.getStart(sf), end: first.getEnd(), value: `import ${type}{ ${uniq.join(', ')} } from '${first.moduleSpecifier.text}';` });
    for (const st of list.slice(1)) {
      let end = st.getEnd();
      if (text[end] === '\n') end += 1;
      edits.push({ start: st.getFullStart() === st.getStart(sf) ? st.getStart(sf) : st.getStart(sf), end, value: '' });
    }
  }
  return applyEdits(text, edits);
}

const arg = process.argv[2];
if (arg === '--doors') doors();
else move(arg ?? join(web, 'scripts', 'moves.txt'));

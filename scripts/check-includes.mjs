// The host's include check: reads every `#include "…"` of src/ and fails, naming the file and
// the rule, when an include runs up through the floors, names no file of src/, or closes a circle
// of folders or of files. A file's room is its folder; the floors, bottom first:
//   base/      what every floor uses (results, the fixed configuration, URL scopes, base64)
//   os/        the Linux layer: no widget, shell or command
//   core/      what the commands share: the connection and its guard, JSON, arguments, state
//   commands/  the command bodies and their table
//   shell/     the window, the web view, the bridge, assets, plugins, the program's start
//   (src/)     main.cpp
// A room may include its own floor and those below it. Files circle when their units do: a header
// and its sources are one unit (x.h, x.cpp, x_linux.cpp).
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

export const FLOORS = ['base', 'os', 'core', 'commands', 'shell', ''];

const floorName = (room) => (room === '' ? 'src/' : `${room}/`);
const roomOf = (path) => (path.includes('/') ? path.slice(0, path.indexOf('/')) : '');
const unitOf = (path) => path.replace(/\.(h|cpp)$/, '').replace(/_linux$/, '');

export function readIncludes(text) {
  const found = [];
  for (const line of text.split('\n')) {
    const m = /^\s*#\s*include\s+"([^"]+)"/.exec(line);
    if (m) found.push(m[1]);
  }
  return found;
}

// Circles of a graph given as Map<node, Set<node>>: each strongly connected set of more than one
// node, its members sorted (Tarjan).
function circles(graph) {
  let index = 0;
  const idx = new Map();
  const low = new Map();
  const stack = [];
  const on = new Set();
  const out = [];
  const visit = (v) => {
    idx.set(v, index);
    low.set(v, index);
    index += 1;
    stack.push(v);
    on.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!idx.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (on.has(w)) {
        low.set(v, Math.min(low.get(v), idx.get(w)));
      }
    }
    if (low.get(v) === idx.get(v)) {
      const set = [];
      let w;
      do {
        w = stack.pop();
        on.delete(w);
        set.push(w);
      } while (w !== v);
      if (set.length > 1) out.push(set.sort());
    }
  };
  for (const v of [...graph.keys()].sort()) if (!idx.has(v)) visit(v);
  return out;
}

// files: Map of path below src/ → text. Answers the problems, one sentence each, and the figures.
export function checkIncludes(files) {
  const problems = [];
  const units = new Map();
  const rooms = new Map();
  const addEdge = (graph, a, b) => {
    if (!graph.has(a)) graph.set(a, new Set());
    if (!graph.has(b)) graph.set(b, new Set());
    if (a !== b) graph.get(a).add(b);
  };
  let againstOrder = 0;
  for (const path of [...files.keys()].sort()) {
    const room = roomOf(path);
    const floor = FLOORS.indexOf(room);
    if (floor < 0) {
      problems.push(`src/${path}: the folder ${room}/ is no floor of the host (${FLOORS.map(floorName).join(', ')})`);
      continue;
    }
    addEdge(units, unitOf(path), unitOf(path));
    addEdge(rooms, room, room);
    for (const inc of readIncludes(files.get(path))) {
      if (!files.has(inc)) {
        problems.push(`src/${path} includes "${inc}", which names no file of src/ (includes are written from src/)`);
        continue;
      }
      const to = roomOf(inc);
      const toFloor = FLOORS.indexOf(to);
      if (toFloor > floor) {
        againstOrder += 1;
        problems.push(`src/${path} includes "${inc}": ${floorName(room)} stands below ${floorName(to)} and may include only ${FLOORS.slice(0, floor + 1).map(floorName).join(', ')}`);
      }
      addEdge(units, unitOf(path), unitOf(inc));
      addEdge(rooms, room, to);
    }
  }
  const roomCircles = circles(rooms);
  for (const c of roomCircles) problems.push(`the folders ${c.map(floorName).join(', ')} include each other in a circle`);
  const fileCircles = circles(units);
  for (const c of fileCircles) problems.push(`the files ${c.map((u) => `src/${u}`).join(', ')} include each other in a circle`);
  const perRoom = Object.fromEntries(FLOORS.map((r) => [floorName(r), [...files.keys()].filter((p) => roomOf(p) === r).length]));
  return { problems, figures: { perRoom, againstOrder, roomCircles: roomCircles.length, fileCircles: fileCircles.length } };
}

export function readTree(dir) {
  const files = new Map();
  const walk = (d) => {
    for (const e of readdirSync(d, { withFileTypes: true })) {
      const p = join(d, e.name);
      if (e.isDirectory()) walk(p);
      else if (/\.(h|cpp)$/.test(e.name)) files.set(relative(dir, p), readFileSync(p, 'utf8'));
    }
  };
  walk(dir);
  return files;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const dir = process.argv[2] ?? fileURLToPath(new URL('../src', import.meta.url));
  const { problems, figures } = checkIncludes(readTree(dir));
  if (process.argv.includes('--figures')) console.log(JSON.stringify(figures));
  for (const p of problems) console.error(p);
  process.exit(problems.length === 0 ? 0 : 1);
}

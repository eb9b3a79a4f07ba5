// The memory of a running program's process tree for the window benchmarks: the program found by
// its executable and HOME, its processes (the web view's among them), and their PSS from
// /proc/PID/smaps_rollup.
import { readFileSync, readdirSync } from 'node:fs';
import { resolve } from 'node:path';

/** The program `exe` started with this HOME, or null. */
export function programPid(exe, home) {
  const wanted = resolve(exe);
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const cmd = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0')[0];
      if (resolve(cmd) !== wanted) continue;
      if (readFileSync(`/proc/${name}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) return Number(name);
    } catch {}
  }
  return null;
}

/** The process and every process below it, parents first. */
export function tree(pid) {
  const out = [pid];
  let tasks = [];
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {}
  for (const task of tasks) {
    let children = '';
    try {
      children = readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8');
    } catch {}
    for (const child of children.split(/\s+/).filter(Boolean)) out.push(...tree(Number(child)));
  }
  return out;
}

/** A process's PSS in KiB; 0 once it is gone. */
export function pssKiB(pid) {
  try {
    const line = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').split('\n').find((l) => l.startsWith('Pss:'));
    return Number(line?.split(/\s+/)[1] ?? 0);
  } catch {
    return 0;
  }
}

/** PSS of the whole tree in MiB. */
export function pssMiB(pid) {
  return tree(pid).reduce((kb, p) => kb + pssKiB(p), 0) / 1024;
}

/** PSS in MiB per process name of the tree (processes of one name summed). */
export function pssByName(pid) {
  const out = {};
  for (const p of tree(pid)) {
    let name = '';
    try {
      name = readFileSync(`/proc/${p}/comm`, 'utf8').trim();
    } catch {
      continue;
    }
    out[name] = (out[name] ?? 0) + pssKiB(p) / 1024;
  }
  return out;
}

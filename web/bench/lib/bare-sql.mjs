// What the page benchmarks share: the median of a list of times, and timing a page function
// against the bare SQL it sends, run straight through the engine.
import { performance } from 'node:perf_hooks';

export const median = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

/** The database helper, noting every statement it is given. */
export function recording(inner, sent) {
  const handle = {
    run: (sql, params = []) => inner.run(sql, params),
    all: (sql, params = []) => {
      sent.push([sql, params]);
      return inner.all(sql, params);
    },
    runMany: (list) => inner.runMany(list),
    tx: (work) => work(handle),
  };
  return handle;
}

/**
 * Times `work(db)` against the reads it sent, replayed through `rawAll`, and prints both medians
 * and their ratio beside the goal. `width` pads the name, `digits` rounds the milliseconds.
 */
export async function measureAgainstBareSql({ db, rawAll, runs, goal, width, digits }, name, work) {
  const sent = [];
  await work(recording(db, sent));
  const mine = [];
  const bare = [];
  for (let i = 0; i < runs; i += 1) {
    let t = performance.now();
    await work(db);
    mine.push(performance.now() - t);
    t = performance.now();
    for (const [sql, params] of sent) await rawAll(sql, params);
    bare.push(performance.now() - t);
  }
  const a = median(mine);
  const b = median(bare);
  const ratio = a / b;
  console.log(
    `${name.padEnd(width)} ${a.toFixed(digits).padStart(8)} ms   bare SQL ${b.toFixed(digits).padStart(8)} ms (${String(sent.length).padStart(3)} statements)   ` +
      `ratio ${ratio.toFixed(2)} (goal ≤ ${goal})${ratio > goal ? '   OVER' : ''}`,
  );
}

// Random operations from three devices on a small graph (clients -> projects
// -> time entries with a task, an invoice with lines and a payment, one
// setting, one tombstone), merged into two databases in different orders and
// batch splits. Both must end alike, agree with an oracle computed here from
// the operations alone, and not change when a batch is merged again.
//
// MERGE_RUNS=1000 runs longer; MERGE_SEED and MERGE_PATH replay a failure's seed and path.

import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import type { DbHandle } from '../platform/types';
import { openTestDb, type TestDb } from '../seed/testing';
import { mergeOps } from './merge';
import { fieldStamps, makeStamp, stampTime, type SyncOp } from './model';

const devices = ['aaaaaaaaaa', 'bbbbbbbbbb', 'cccccccccc'] as const;

interface Shape {
  uid: string;
  tbl: string;
  /** NOT NULL columns without a default: the record needs a value in each to exist. */
  needs: readonly string[];
  /** Reference column -> table, for the columns among `needs`. */
  required: Readonly<Record<string, string>>;
  /** Optional references. */
  optional: Readonly<Record<string, string>>;
  create: fc.Arbitrary<Record<string, unknown>>;
  edit: fc.Arbitrary<Record<string, unknown>>;
}

const pick = <T,>(...values: T[]) => fc.constantFrom(...values);
const someOf = (fields: Record<string, fc.Arbitrary<unknown>>) =>
  fc.record(fields, { requiredKeys: [] }).filter((d) => Object.keys(d).length > 0);

const clientFields = { name: pick('Acme', 'Beta'), currency: pick('USD', 'EUR'), harvest_id: pick(null, 42) };
const projectFields = (client: string) => ({ client_id: pick(client, 'c1', 'c2'), name: pick('Site', 'App'), notes: pick('', 'n') });
const entryFields = {
  project_id: pick('p1', 'p2'),
  notes: pick('a', 'b', ''),
  seconds: pick(0, 60, 120),
  invoice_id: pick(null, 'i1'),
};
const lines = pick(
  [],
  [{ description: 'Work', project_id: 'p1' }],
  [{ description: 'Other', quantity: 2 }, { description: 'More', project_id: 'p2', harvest_id: 7 }],
);

const shapes: readonly Shape[] = [
  ...['c1', 'c2'].map(
    (uid): Shape => ({
      uid,
      tbl: 'clients',
      needs: ['name'],
      required: {},
      optional: {},
      create: fc.record({ name: clientFields.name, harvest_id: clientFields.harvest_id }),
      edit: someOf(clientFields),
    }),
  ),
  ...[
    ['p1', 'c1'],
    ['p2', 'c2'],
  ].map(
    ([uid, client]): Shape => ({
      uid: uid!,
      tbl: 'projects',
      needs: ['client_id', 'name'],
      required: { client_id: 'clients' },
      optional: {},
      create: fc.record({ client_id: pick(client!), name: pick('Site') }),
      edit: someOf(projectFields(client!)),
    }),
  ),
  {
    uid: 't1',
    tbl: 'tasks',
    needs: ['name'],
    required: {},
    optional: {},
    create: fc.record({ name: pick('Design') }),
    edit: someOf({ name: pick('Design', 'Build') }),
  },
  ...['e1', 'e2'].map(
    (uid): Shape => ({
      uid,
      tbl: 'time_entries',
      needs: ['project_id', 'task_id', 'spent_date'],
      required: { project_id: 'projects', task_id: 'tasks' },
      optional: { invoice_id: 'invoices' },
      create: fc.record({ project_id: entryFields.project_id, task_id: pick('t1'), spent_date: pick('2026-03-02') }),
      edit: someOf(entryFields),
    }),
  ),
  {
    uid: 'i1',
    tbl: 'invoices',
    needs: ['client_id', 'number', 'issue_date', 'due_date', 'currency'],
    required: { client_id: 'clients' },
    optional: {},
    create: fc.record({
      client_id: pick('c1'),
      number: pick('1'),
      issue_date: pick('2026-03-01'),
      due_date: pick('2026-03-31'),
      currency: pick('USD'),
      lines,
    }),
    edit: someOf({ lines, discount_rate: pick(0, 5), number: pick('1', '2') }),
  },
  {
    uid: 'pay1',
    tbl: 'payments',
    needs: ['invoice_id', 'amount_cents', 'paid_date'],
    required: { invoice_id: 'invoices' },
    optional: {},
    create: fc.record({ invoice_id: pick('i1'), amount_cents: pick(100), paid_date: pick('2026-03-05') }),
    edit: someOf({ amount_cents: pick(100, 250) }),
  },
];
const shapeOf = new Map(shapes.map((shape) => [shape.uid, shape]));

const setting = fc.record({
  kind: fc.constant('setting' as const),
  d: someOf({ roundTo: pick(null, 6, 15), showSeconds: pick(null, true, false) }),
});
const tombstone = fc.record({ kind: fc.constant('tombstone' as const) });

/** One operation of one device at one time, or a floor. */
type Step = { floor: number } | (SyncOp & { device: string; time: number });

const time = fc.integer({ min: 1, max: 30 });
const device = fc.constantFrom(...devices);

const recordOp = fc.constantFrom(...shapes).chain((shape) =>
  fc.oneof(
    shape.create.map((d) => ({ u: shape.uid, t: shape.tbl, d })),
    shape.edit.map((d) => ({ u: shape.uid, t: shape.tbl, d })),
    fc.constant({ u: shape.uid, t: shape.tbl, d: {}, del: true }),
  ),
);
const anyOp = fc.oneof(
  { weight: 8, arbitrary: recordOp },
  { weight: 1, arbitrary: setting.map(({ d }) => ({ u: 'settings:prefs', t: 'settings', d })) },
  { weight: 1, arbitrary: tombstone.map(() => ({ u: 'harvest_deleted:clients:42', t: 'harvest_deleted', d: { x: 1 } })) },
);

function stamped(op: { u: string; t: string; d: Record<string, unknown>; del?: true }, device: string, time: number, linked: boolean): Step {
  const stamp = makeStamp(time * 1000, device);
  const made: SyncOp & { device: string; time: number } = { u: op.u, t: op.t, d: op.d, ts: {}, device, time };
  if (op.del) made.del = stamp;
  else made.ts = { '*': stamp };
  // Now and then the sender claims to have seen an earlier link, so both billing branches run.
  if (op.t === 'time_entries' && 'invoice_id' in op.d) made.b = linked ? makeStamp(1000, devices[0]) : '';
  if (op.t === 'invoices') made.s = ['', ''];
  return made;
}

const stepArb: fc.Arbitrary<Step> = fc.oneof(
  {
    weight: 15,
    arbitrary: fc.record({ op: anyOp, device, time, linked: fc.boolean() }).map(({ op, device, time, linked }) => stamped(op, device, time, linked)),
  },
  { weight: 1, arbitrary: time.map((t) => ({ floor: t * 1000 })) },
);

// Every record is made once somewhere, so most runs have a live graph to break.
const creations = fc.tuple(
  ...shapes.map((shape) =>
    fc.record({ d: shape.create, device, time }).map(({ d, device, time }) => stamped({ u: shape.uid, t: shape.tbl, d }, device, time, false)),
  ),
);

// One device never gives two changes the same stamp: a taken time moves on.
function distinct(steps: readonly Step[]): Step[] {
  const used = new Set<string>();
  return steps.map((step) => {
    if ('floor' in step) return step;
    let { time } = step;
    while (used.has(`${step.device}:${time}`)) time += 1;
    used.add(`${step.device}:${time}`);
    if (time === step.time) return step;
    const stamp = makeStamp(time * 1000, step.device);
    return step.del ? { ...step, time, del: stamp } : { ...step, time, ts: { '*': stamp } };
  });
}

const scenario = fc
  .tuple(creations, fc.array(stepArb, { maxLength: 25 }))
  .map(([made, more]) => distinct([...made, ...more]))
  .chain((steps) =>
    fc.record({
      steps: fc.constant(steps),
      orderA: fc.shuffledSubarray(steps, { minLength: steps.length, maxLength: steps.length }),
      orderB: fc.shuffledSubarray(steps, { minLength: steps.length, maxLength: steps.length }),
      cutsA: fc.array(fc.boolean(), { minLength: steps.length, maxLength: steps.length }),
      cutsB: fc.array(fc.boolean(), { minLength: steps.length, maxLength: steps.length }),
    }),
  );

interface Batch {
  ops: SyncOp[];
  floor: number;
}

function batches(steps: readonly Step[], cuts: readonly boolean[]): Batch[] {
  const out: Batch[] = [{ ops: [], floor: 0 }];
  steps.forEach((step, i) => {
    const batch = out[out.length - 1]!;
    if ('floor' in step) batch.floor = Math.max(batch.floor, step.floor);
    else {
      const { device: _device, time: _time, ...op } = step;
      batch.ops.push(op);
    }
    if (cuts[i]) out.push({ ops: [], floor: 0 });
  });
  return out;
}

const merge = (db: DbHandle, batch: Batch) => db.tx((tx) => mergeOps(tx, batch.ops, batch.floor));

// ---- reading a database back -------------------------------------------------

const sortKeys = (value: unknown): unknown =>
  typeof value === 'object' && value !== null && !Array.isArray(value)
    ? Object.fromEntries(Object.entries(value).sort(([a], [b]) => (a < b ? -1 : 1)))
    : value;

interface StateView {
  tbl: string;
  hasRow: boolean;
  data: Record<string, unknown>;
  stamps: Record<string, string>;
  link: string | null;
  del: string | null;
}

async function states(db: DbHandle): Promise<Record<string, StateView>> {
  const rows = await db.all<{ uid: string; tbl: string; row_id: unknown; data: string; ts: string; del: string | null }>(
    'select uid, tbl, row_id, data, ts, del from sync_rows order by uid',
  );
  return Object.fromEntries(
    rows.map((row) => {
      const state = { data: JSON.parse(row.data) as Record<string, unknown>, ts: JSON.parse(row.ts) as Record<string, string> };
      const view: StateView = {
        tbl: row.tbl,
        hasRow: row.row_id !== null,
        data: sortKeys(state.data) as Record<string, unknown>,
        stamps: sortKeys(fieldStamps(state)) as Record<string, string>,
        link: state.ts['invoice_id<'] ?? null,
        del: row.del,
      };
      return [row.uid, view];
    }),
  );
}

const refColumns: Record<string, Record<string, string>> = {
  clients: {},
  projects: { client_id: 'clients' },
  tasks: {},
  time_entries: { project_id: 'projects', task_id: 'tasks', invoice_id: 'invoices' },
  invoices: { client_id: 'clients' },
  payments: { invoice_id: 'invoices' },
};

/** The ordinary rows with local ids turned into uids; lines by content. */
async function ordinary(db: DbHandle): Promise<Record<string, unknown>> {
  const uidOf = new Map<string, string>();
  for (const row of await db.all<{ uid: string; tbl: string; row_id: number }>('select uid, tbl, row_id from sync_rows where row_id is not null')) {
    uidOf.set(`${row.tbl}:${row.row_id}`, row.uid);
  }
  const out: Record<string, unknown> = {};
  for (const [table, refs] of Object.entries(refColumns)) {
    const rows = await db.all<Record<string, unknown>>(`select * from ${table}`);
    out[table] = Object.fromEntries(
      rows.map(({ id, ...row }) => {
        for (const [column, target] of Object.entries(refs)) row[column] = row[column] === null ? null : uidOf.get(`${target}:${row[column]}`) ?? 'unknown';
        return [uidOf.get(`${table}:${id}`) ?? `unbound ${id}`, row];
      }),
    );
  }
  const lines = await db.all<Record<string, unknown>>('select * from invoice_lines');
  out.invoice_lines = lines
    .map(({ id: _id, ...line }) => {
      line.invoice_id = uidOf.get(`invoices:${line.invoice_id}`);
      line.project_id = line.project_id === null ? null : uidOf.get(`projects:${line.project_id}`);
      return JSON.stringify(sortKeys(line));
    })
    .sort();
  out.settings = (await db.all<{ key: string; value: string }>("select key, value from settings where key = 'prefs'")).map((row) => [
    row.key,
    sortKeys(JSON.parse(row.value)),
  ]);
  out.floor = (await db.all('select floor from sync_state'))[0];
  return out;
}

/** Every row of every table, for the replay check. */
async function dump(db: DbHandle): Promise<Record<string, string[]>> {
  const tables = await db.all<{ name: string }>("select name from sqlite_master where type = 'table' order by name");
  const out: Record<string, string[]> = {};
  for (const { name } of tables) out[name] = (await db.all(`select * from "${name}"`)).map((row) => JSON.stringify(row)).sort();
  return out;
}

// ---- the oracle ----------------------------------------------------------------

interface OracleState {
  fields: Map<string, { stamp: string; value: unknown; b?: string }>;
  del: string | null;
}

function oracle(steps: readonly Step[]) {
  const floor = Math.max(0, ...steps.map((step) => ('floor' in step ? step.floor : 0)));
  const held = new Map<string, OracleState>();
  for (const step of steps) {
    if ('floor' in step) continue;
    const state = held.get(step.u) ?? { fields: new Map(), del: null };
    held.set(step.u, state);
    for (const [field, value] of Object.entries(step.d)) {
      const stamp = step.ts['*']!;
      if (stampTime(stamp) < floor) continue;
      const was = state.fields.get(field);
      if (!was || stamp > was.stamp) state.fields.set(field, { stamp, value, ...(step.b === undefined ? {} : { b: step.b }) });
    }
    if (step.del && stampTime(step.del) >= floor && step.del > (state.del ?? '')) state.del = step.del;
  }
  for (const [uid, state] of held) if (state.fields.size === 0 && state.del === null) held.delete(uid);

  const value = (uid: string, field: string) => held.get(uid)?.fields.get(field)?.value;
  const deleted = (uid: string) => {
    const state = held.get(uid)!;
    const top = [...state.fields.values()].reduce((best, f) => (f.stamp > best ? f.stamp : best), '');
    return state.del !== null && state.del > top;
  };
  const okMemo = new Map<string, boolean>();
  const ok = (uid: string): boolean => {
    if (okMemo.has(uid)) return okMemo.get(uid)!;
    const shape = shapeOf.get(uid);
    let result = held.has(uid) && shape !== undefined && shape.needs.every((field) => value(uid, field) !== undefined && value(uid, field) !== null);
    if (result) {
      for (const [column, table] of Object.entries(shape!.required)) {
        const target = value(uid, column) as string;
        if (shapeOf.get(target)?.tbl !== table || !ok(target)) result = false;
      }
    }
    okMemo.set(uid, result);
    return result;
  };
  const aliveMemo = new Map<string, boolean>();
  const alive = (uid: string): boolean => {
    if (aliveMemo.has(uid)) return aliveMemo.get(uid)!;
    const requiredBy = shapes.filter((shape) => Object.keys(shape.required).some((column) => value(shape.uid, column) === uid));
    const result = ok(uid) && (!deleted(uid) || requiredBy.some((shape) => alive(shape.uid)));
    aliveMemo.set(uid, result);
    return result;
  };
  return { floor, held, value, alive };
}

// ---- the properties ------------------------------------------------------------

async function fkCheck(t: TestDb): Promise<unknown[]> {
  return t.db.all('PRAGMA foreign_key_check');
}

describe('merging in any order', () => {
  it('converges, loses nothing, and replays without change', async () => {
    await fc.assert(
      fc.asyncProperty(scenario, async ({ steps, orderA, orderB, cutsA, cutsB }) => {
        const a = await openTestDb();
        const b = await openTestDb();
        try {
          const batchesA = batches(orderA, cutsA);
          for (const batch of batchesA) await merge(a.db, batch);
          for (const batch of batches(orderB, cutsB)) await merge(b.db, batch);

          expect(await states(b.db)).toEqual(await states(a.db));
          expect(await ordinary(b.db)).toEqual(await ordinary(a.db));
          expect(await fkCheck(a)).toEqual([]);
          expect(await fkCheck(b)).toEqual([]);

          // Each state is what the operations alone say.
          const { held, alive, value } = oracle(steps);
          const got = await states(a.db);
          expect(Object.keys(got).sort()).toEqual([...held.keys()].sort());
          for (const [uid, state] of held) {
            const fields = [...state.fields.entries()].sort(([x], [y]) => (x < y ? -1 : 1));
            expect(got[uid]!.data, uid).toEqual(Object.fromEntries(fields.map(([f, v]) => [f, v.value])));
            expect(got[uid]!.stamps, uid).toEqual(Object.fromEntries(fields.map(([f, v]) => [f, v.stamp])));
            expect(got[uid]!.del, uid).toBe(state.del);
            // The link base is the one the winning invoice link came with.
            expect(got[uid]!.link, uid).toBe(state.fields.get('invoice_id')?.b ?? null);
          }
          // A local row exists exactly for the live records, and shows their values.
          const rows = (await ordinary(a.db)) as Record<string, Record<string, Record<string, unknown>>>;
          for (const shape of shapes) {
            const row = rows[shape.tbl]![shape.uid];
            expect(row !== undefined, `${shape.uid} has a row`).toBe(alive(shape.uid));
            if (!row) continue;
            for (const [field, entry] of held.get(shape.uid)!.fields) {
              if (field === 'lines' || field === 'harvest_id') continue;
              const ref = shape.required[field] ?? shape.optional[field];
              const expected = ref && typeof entry.value === 'string' && !alive(entry.value) ? null : entry.value;
              expect(row[field], `${shape.uid}.${field}`).toEqual(expected);
            }
          }
          // Of the live clients claiming one Harvest id, the smaller uid shows it.
          const claimants = ['c1', 'c2'].filter((uid) => alive(uid) && value(uid, 'harvest_id') === 42);
          for (const uid of ['c1', 'c2'].filter(alive)) {
            expect(rows.clients![uid]!.harvest_id, `${uid}.harvest_id`).toBe(claimants[0] === uid ? 42 : null);
          }

          // Merging any batch again changes nothing.
          const before = await dump(a.db);
          for (const batch of batchesA) expect((await merge(a.db, batch)).rows).toBe(0);
          expect(await dump(a.db)).toEqual(before);
        } finally {
          a.close();
          b.close();
        }
      }),
      {
        numRuns: Number(process.env.MERGE_RUNS ?? 60),
        seed: Number(process.env.MERGE_SEED ?? 20261217),
        ...(process.env.MERGE_PATH ? { path: process.env.MERGE_PATH, endOnFailure: true } : {}),
      },
    );
  }, 600_000);
});

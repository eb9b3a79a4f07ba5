// Two computers editing at random (inserts, edits, deletes, and references
// moved from one record to another) and handing each other their operations
// in random slices, out of order and again: once everything has been handed
// over, both must hold the same rows.
//
//   CAPTURE_RUNS=500 npx vitest run src/sync/capture.property   more runs
//   CAPTURE_SEED=… CAPTURE_PATH=…                               replay a failure (printed on failure)

import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { syncedTables, type SyncOp } from './model';
import { testKeys, testPc, type TestPc } from './testing';

const runs = Number(process.env.CAPTURE_RUNS ?? 10);
const seed = process.env.CAPTURE_SEED === undefined ? 20261216 : Number(process.env.CAPTURE_SEED);
const path = process.env.CAPTURE_PATH;

const tables = ['clients', 'projects', 'tasks', 'time_entries', 'invoices'] as const;
type Table = (typeof tables)[number];

/** A reference that can be moved: the column, its table and the table it points to. */
const moves = [
  ['time_entries', 'project_id', 'projects'],
  ['time_entries', 'task_id', 'tasks'],
  ['time_entries', 'invoice_id', 'invoices'],
  ['projects', 'client_id', 'clients'],
  ['invoices', 'client_id', 'clients'],
] as const;

const edits = [
  ['clients', 'name'],
  ['clients', 'currency'],
  ['projects', 'name'],
  ['tasks', 'name'],
  ['time_entries', 'notes'],
  ['time_entries', 'seconds'],
  ['invoices', 'notes'],
] as const;

type Action =
  | { kind: 'insert'; on: number; table: Table; picks: number[] }
  | { kind: 'edit'; on: number; edit: number; pick: number; value: number }
  | { kind: 'move'; on: number; move: number; all: boolean; pick: number; to: number }
  | { kind: 'delete'; on: number; table: Table; pick: number }
  | { kind: 'hand'; from: number; back: number; count: number; shuffle: number }
  | { kind: 'wait'; on: number; ms: number };

const on = fc.integer({ min: 0, max: 1 });
const pick = fc.nat(7);
const insert = fc.record({
  kind: fc.constant('insert' as const),
  on,
  table: fc.constantFrom<Table>(...tables, 'projects', 'time_entries', 'time_entries'),
  picks: fc.array(pick, { minLength: 2, maxLength: 2 }),
});
const edit = fc.record({ kind: fc.constant('edit' as const), on, edit: fc.nat(edits.length - 1), pick, value: fc.nat(3) });
const move = fc
  .record({ kind: fc.constant('move' as const), on, move: fc.constantFrom(0, 0, 0, 1, 2, 3, 4), all: fc.boolean(), pick, to: pick })
  .map((step) => ({ ...step, all: step.all && step.move === 0 }));
const remove = fc.record({ kind: fc.constant('delete' as const), on, table: fc.constantFrom<Table>(...tables, 'projects', 'projects', 'projects'), pick });
const hand = fc.record({ kind: fc.constant('hand' as const), from: on, back: fc.nat(6), count: fc.nat(8), shuffle: fc.nat() });
const wait = fc.record({ kind: fc.constant('wait' as const), on, ms: fc.integer({ min: 1, max: 90_000 }) });
// Weighted towards entries moving between projects while projects are deleted,
// the meeting that leaves a deleted project kept alive by an entry.
const action: fc.Arbitrary<Action> = fc.oneof(
  { weight: 5, arbitrary: insert },
  { weight: 1, arbitrary: edit },
  { weight: 6, arbitrary: move },
  { weight: 4, arbitrary: remove },
  { weight: 9, arbitrary: hand },
  { weight: 1, arbitrary: wait },
);

async function chosen(pc: TestPc, table: string, n: number): Promise<number | undefined> {
  const ids = (await pc.db.all<{ id: number }>(`select id from ${table} order by id`)).map((row) => row.id);
  return ids.length === 0 ? undefined : ids[n % ids.length];
}

let numbers = 0;

/** One user action; the database refusing it (a project still in use) is the user's business, not sync's. */
async function act(pc: TestPc, step: Exclude<Action, { kind: 'hand' }>): Promise<void> {
  const { db } = pc;
  try {
    switch (step.kind) {
      case 'insert': {
        const [first, second] = step.picks as [number, number];
        if (step.table === 'clients') await db.run('insert into clients(name) values (?)', [`c${++numbers}`]);
        if (step.table === 'tasks') await db.run('insert into tasks(name) values (?)', [`t${++numbers}`]);
        if (step.table === 'projects') {
          const client = await chosen(pc, 'clients', first);
          if (client !== undefined) await db.run('insert into projects(client_id, name) values (?, ?)', [client, `p${++numbers}`]);
        }
        if (step.table === 'time_entries') {
          const project = await chosen(pc, 'projects', first);
          const task = await chosen(pc, 'tasks', second);
          if (project !== undefined && task !== undefined) {
            await db.run("insert into time_entries(project_id, task_id, spent_date, seconds) values (?, ?, '2026-03-16', 60)", [project, task]);
          }
        }
        if (step.table === 'invoices') {
          const client = await chosen(pc, 'clients', first);
          // Numbers apart on each computer: renumbering is the repairs' business.
          if (client !== undefined) {
            await db.run("insert into invoices(client_id, number, issue_date, due_date, currency) values (?, ?, '2026-03-16', '2026-04-15', 'USD')", [
              client,
              `${pc.device[0]}-${++numbers}`,
            ]);
          }
        }
        break;
      }
      case 'edit': {
        const [table, field] = edits[step.edit]!;
        const id = await chosen(pc, table, step.pick);
        const currencies = ['USD', 'EUR', 'GBP', 'CHF'];
        const value = field === 'seconds' ? 60 * (step.value + 1) : field === 'currency' ? currencies[step.value]! : `${field}${step.value}`;
        if (id !== undefined) await db.run(`update ${table} set ${field} = ? where id = ?`, [value, id]);
        break;
      }
      case 'move': {
        const [table, column, target] = moves[step.move]!;
        const to = await chosen(pc, target, step.to);
        if (to === undefined) break;
        if (step.all) {
          // All the time of one project moved to another, as when two projects are joined.
          const from = await chosen(pc, 'projects', step.pick);
          if (from !== undefined) await db.run('update time_entries set project_id = ? where project_id = ?', [to, from]);
        } else {
          const id = await chosen(pc, table, step.pick);
          if (id !== undefined) await db.run(`update ${table} set ${column} = ? where id = ?`, [to, id]);
        }
        break;
      }
      case 'delete': {
        const id = await chosen(pc, step.table, step.pick);
        if (id === undefined) break;
        // A project goes with the time on it that this computer knows of.
        if (step.table === 'projects') await db.run('delete from time_entries where project_id = ?', [id]);
        await db.run(`delete from ${step.table} where id = ?`, [id]);
        break;
      }
      case 'wait':
        pc.clock.advance(step.ms);
        break;
    }
  } catch (error) {
    if (!/constraint failed/i.test(String(error))) throw error;
  }
}

/** The slice of a log to hand over: some already handed (a replay), some new, perhaps shuffled. */
function slice(log: readonly SyncOp[], cursor: number, step: Extract<Action, { kind: 'hand' }>): { ops: SyncOp[]; cursor: number } {
  const start = Math.max(0, cursor - step.back);
  const end = Math.min(log.length, cursor + step.count);
  const ops = log.slice(start, end);
  // A small seeded shuffle, so the order is random yet replays from the seed.
  let state = step.shuffle;
  if (state % 3 === 0) {
    for (let i = ops.length - 1; i > 0; i--) {
      state = (Math.imul(state, 1103515245) + 12345) >>> 0;
      const j = state % (i + 1);
      [ops[i], ops[j]] = [ops[j]!, ops[i]!];
    }
  }
  return { ops, cursor: Math.max(cursor, end) };
}

/** Every synced row, by uid, with references as uids. */
async function holdings(pc: TestPc): Promise<Record<string, unknown>> {
  const bound = await pc.db.all<{ tbl: string; row_id: number; uid: string }>('select tbl, row_id, uid from sync_rows where row_id is not null');
  const uids = new Map(bound.map((row) => [`${row.tbl}:${row.row_id}`, row.uid]));
  const out: Record<string, unknown> = {};
  for (const table of syncedTables) {
    const rows = await pc.db.all<Record<string, unknown>>(`select * from ${table.name}`);
    out[table.name] = rows
      .map(({ id, ...row }) => {
        for (const [column, target] of Object.entries(table.refs)) {
          if (row[column] !== null && row[column] !== undefined) row[column] = uids.get(`${target}:${row[column]}`) ?? `missing:${row[column]}`;
        }
        return { uid: uids.get(`${table.name}:${id}`) ?? `unbound:${id}`, ...row };
      })
      .sort((x, y) => (x.uid < y.uid ? -1 : 1));
  }
  return out;
}

describe('two computers moving references at random', () => {
  it('hold the same rows once every operation has been handed over', async () => {
    const keys = await testKeys();
    await fc.assert(
      fc.asyncProperty(fc.array(action, { minLength: 30, maxLength: 70 }), async (steps) => {
        const pcs = [await testPc(keys, 'aaaaaaaaaa'), await testPc(keys, 'bbbbbbbbbb')] as const;
        const logs: SyncOp[][] = [[], []];
        const cursors = [0, 0];
        const pass = async (to: number, ops: readonly SyncOp[]) => void logs[to]!.push(...(await pcs[to]!.pass(ops)));
        // A small graph both know, so that most actions meet a concurrent one on the same records.
        await pcs[0].db.runMany([
          ["insert into clients(name) values ('Acme'), ('Beta')", []],
          ["insert into projects(client_id, name) values (1, 'Site'), (1, 'App'), (2, 'Shop')", []],
          ["insert into tasks(name) values ('Design'), ('Build')", []],
          ["insert into time_entries(project_id, task_id, spent_date) values (1, 1, '2026-03-16'), (2, 2, '2026-03-16'), (3, 1, '2026-03-16')", []],
        ]);
        await pass(0, []);
        await pass(1, logs[0]!);
        cursors[1] = logs[0]!.length;
        for (const step of steps) {
          if (step.kind === 'hand') {
            const to = 1 - step.from;
            const handed = slice(logs[step.from]!, cursors[to]!, step);
            cursors[to] = handed.cursor;
            await pass(to, handed.ops);
          } else {
            await act(pcs[step.on]!, step);
          }
          // A later write carries a later stamp.
          for (const pc of pcs) pc.clock.advance(1000);
        }
        // Everything from the start, to each, until neither has anything new.
        for (let round = 0; ; round++) {
          if (round === 6) throw new Error('The two computers did not settle.');
          const sent = logs.map((log) => log.length);
          await pass(1, logs[0]!);
          await pass(0, logs[1]!);
          await pass(1, logs[0]!);
          if (logs[0]!.length === sent[0] && logs[1]!.length === sent[1]) break;
        }
        const held = await holdings(pcs[0]);
        expect(await holdings(pcs[1])).toEqual(held);
        for (const pc of pcs) expect(await pc.db.all('pragma foreign_key_check')).toEqual([]);
      }),
      { numRuns: runs, seed, path, endOnFailure: true },
    );
  }, 600_000);
});

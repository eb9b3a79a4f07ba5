// Two computers editing at random and syncing through one folder with faults
// and crashes, then syncing until nothing changes: they must hold the same data,
// nothing twice, no edit lost, and a replay must change nothing.
//
//   CYCLE_RUNS=200 npx vitest run src/sync/cycle.property   more runs
//   CYCLE_SEED=… CYCLE_PATH=…                               replay a failure (printed on failure)

import { mkdir, readFile, writeFile } from 'node:fs/promises';
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { base64ToBytes } from '../lib/base64';
import { joinPath } from '../lib/paths';
import { blobFileName } from './blobs';
import { changesFolder, filesFolder, type ChangeFileBody } from './folder';
import { joinVault, setUpVault, syncDevices, type SharedFolder, type SyncDevice } from './harness-testing';
import { fieldStamp, isFileRef, sameValue, stampTime, syncedSettingKeys, syncedTables, type StampedState } from './model';
import { deriveSyncKeys, openBlob, type SyncKeys } from './seal';

const runs = Number(process.env.CYCLE_RUNS ?? 12);
const seed = process.env.CYCLE_SEED === undefined ? 20261216 : Number(process.env.CYCLE_SEED);
const path = process.env.CYCLE_PATH;

type Action =
  | { kind: 'client'; on: number; name: string }
  | { kind: 'edit'; on: number; table: 'clients' | 'projects' | 'time_entries' | 'people'; pick: number; field: string; value: string | number }
  | { kind: 'delete'; on: number; table: 'clients' | 'projects' | 'time_entries' | 'invoices' | 'expenses'; pick: number }
  | { kind: 'project'; on: number; pick: number; name: string }
  | { kind: 'entry'; on: number; pick: number; seconds: number; person: number }
  | { kind: 'invoice'; on: number; pick: number; lines: number }
  | { kind: 'lines'; on: number; pick: number; lines: number }
  | { kind: 'setting'; on: number; key: 'weekStartsOn' | 'business'; value: number }
  | { kind: 'receipt'; on: number; pick: number; content: string }
  | { kind: 'person'; on: number; email: string; name: string }
  | { kind: 'pass'; on: number; fault: Fault }
  | { kind: 'wait'; ms: number };

type Fault = { kind: 'none' } | { kind: 'write' | 'remove'; k: number } | { kind: 'hide' | 'cut' };

const on = fc.integer({ min: 0, max: 1 });
const pick = fc.nat(20);
const fault: fc.Arbitrary<Fault> = fc.oneof(
  { weight: 4, arbitrary: fc.constant({ kind: 'none' as const }) },
  fc.record({ kind: fc.constantFrom('write' as const, 'remove' as const), k: fc.integer({ min: 1, max: 4 }) }),
  fc.record({ kind: fc.constantFrom('hide' as const, 'cut' as const) }),
);
const action: fc.Arbitrary<Action> = fc.oneof(
  fc.record({ kind: fc.constant('client' as const), on, name: fc.constantFrom('Acme', 'Beta', 'Gamma') }),
  {
    weight: 10,
    arbitrary: fc.oneof(
      fc.record({ kind: fc.constant('edit' as const), on, table: fc.constant('clients' as const), pick, field: fc.constantFrom('address', 'currency'), value: fc.constantFrom('x', 'y', 'EUR') }),
      fc.record({ kind: fc.constant('edit' as const), on, table: fc.constant('projects' as const), pick, field: fc.constantFrom('name', 'notes'), value: fc.constantFrom('p', 'q') }),
      fc.record({ kind: fc.constant('edit' as const), on, table: fc.constant('time_entries' as const), pick, field: fc.constantFrom('notes', 'seconds'), value: fc.integer({ min: 1, max: 9 }) }),
      fc.record({ kind: fc.constant('edit' as const), on, table: fc.constant('people' as const), pick, field: fc.constant('name'), value: fc.constantFrom('Ana', 'Bo') }),
      // Two computers can give two people one e-mail; they must end as one person.
      fc.record({ kind: fc.constant('edit' as const), on, table: fc.constant('people' as const), pick, field: fc.constant('email'), value: fc.constantFrom('ana@example.com', ' Ana@Example.com', 'bo@example.com', 'cy@example.com') }),
    ),
  },
  fc.record({ kind: fc.constant('delete' as const), on, table: fc.constantFrom('clients' as const, 'projects' as const, 'time_entries' as const, 'invoices' as const, 'expenses' as const), pick }),
  fc.record({ kind: fc.constant('project' as const), on, pick, name: fc.constantFrom('Site', 'App') }),
  fc.record({ kind: fc.constant('entry' as const), on, pick, seconds: fc.integer({ min: 60, max: 7200 }), person: fc.nat(3) }),
  fc.record({ kind: fc.constant('invoice' as const), on, pick, lines: fc.integer({ min: 0, max: 3 }) }),
  fc.record({ kind: fc.constant('lines' as const), on, pick, lines: fc.integer({ min: 0, max: 3 }) }),
  fc.record({ kind: fc.constant('setting' as const), on, key: fc.constantFrom('weekStartsOn' as const, 'business' as const), value: fc.integer({ min: 0, max: 6 }) }),
  fc.record({ kind: fc.constant('receipt' as const), on, pick, content: fc.constantFrom('r1', 'r2', 'r3') }),
  fc.record({ kind: fc.constant('person' as const), on, email: fc.constantFrom('ana@example.com', 'bo@example.com'), name: fc.constantFrom('Ana', 'Bo') }),
  { weight: 8, arbitrary: fc.record({ kind: fc.constant('pass' as const), on, fault }) },
  fc.record({ kind: fc.constant('wait' as const), ms: fc.integer({ min: 1, max: 2_000_000 }) }),
);

async function ids(device: SyncDevice, table: string): Promise<number[]> {
  return (await device.db.all<{ id: number }>(`select id from ${table} order by id`)).map((row) => row.id);
}

async function chosen(device: SyncDevice, table: string, n: number): Promise<number | undefined> {
  const list = await ids(device, table);
  return list.length === 0 ? undefined : list[n % list.length];
}

let numbers = 0;

/** A local edit as the user made it, kept to check that it survived or lost to a later write. */
interface Edit {
  device: SyncDevice;
  table: string;
  rowId: number;
  field: string;
  value: unknown;
  at: number;
}
let edits: Edit[] = [];

/**
 * Remembers an edit for the check that none is lost. A later edit of the same
 * field here beats an earlier one; and one that puts back the value this
 * computer last sent or received changes nothing.
 */
async function noteEdit(device: SyncDevice, table: string, rowId: number, field: string, value: unknown, at: number): Promise<void> {
  edits = edits.filter((edit) => !(edit.device === device && edit.table === table && edit.rowId === rowId && edit.field === field));
  const held = await device.db.all<{ v: unknown }>(`select json_extract(data, '$.${field}') as v from sync_rows where tbl = ? and row_id = ?`, [table, rowId]);
  if (held.length === 0 || held[0]!.v !== value) edits.push({ device, table, rowId, field, value, at });
}

/** One user action; the database refusing it (a client still in use) is the user's problem, not sync's. */
async function act(device: SyncDevice, other: SyncDevice, shared: SharedFolder, step: Action): Promise<void> {
  const { db } = device;
  const now = device.clock.now();
  try {
    switch (step.kind) {
      case 'client':
        await db.run('insert into clients(name, created_at, updated_at) values (?, ?, ?)', [step.name, now, now]);
        break;
      case 'edit': {
        const id = await chosen(device, step.table, step.pick);
        if (id === undefined) break;
        const value = step.table === 'time_entries' && step.field === 'notes' ? `n${step.value}` : step.value;
        await db.run(`update ${step.table} set ${step.field} = ? where id = ?`, [value, id]);
        await noteEdit(device, step.table, id, step.field, value, now);
        break;
      }
      case 'delete': {
        const id = await chosen(device, step.table, step.pick);
        if (id === undefined) break;
        await db.run(`delete from ${step.table} where id = ?`, [id]);
        // Its id can go to a record that arrives later.
        edits = edits.filter((edit) => !(edit.device === device && edit.table === step.table && edit.rowId === id));
        break;
      }
      case 'project': {
        const client = await chosen(device, 'clients', step.pick);
        if (client !== undefined) await db.run('insert into projects(client_id, name) values (?, ?)', [client, step.name]);
        break;
      }
      case 'entry': {
        const project = await chosen(device, 'projects', step.pick);
        const task = await chosen(device, 'tasks', 0);
        // Some entries belong to a person, so merged people have entries to carry along.
        const person = step.person === 0 ? null : ((await chosen(device, 'people', step.person)) ?? null);
        if (project !== undefined && task !== undefined) {
          await db.run("insert into time_entries(project_id, task_id, spent_date, seconds, person_id) values (?, ?, '2026-03-16', ?, ?)", [
            project,
            task,
            step.seconds,
            person,
          ]);
        }
        break;
      }
      case 'invoice': {
        const client = await chosen(device, 'clients', step.pick);
        if (client === undefined) break;
        // Numbers per computer: a duplicate number is a repair's business, not what this test looks at.
        const number = `${device.name}-${++numbers}`;
        await db.tx(async (tx) => {
          const invoice = await tx.run(
            "insert into invoices(client_id, number, issue_date, due_date, currency) values (?, ?, '2026-03-16', '2026-04-15', 'USD')",
            [client, number],
          );
          for (let i = 0; i < step.lines; i++) {
            await tx.run('insert into invoice_lines(invoice_id, description, unit_cents, sort) values (?, ?, ?, ?)', [invoice.lastId, `line ${i}`, 100 * i, i]);
          }
        });
        break;
      }
      case 'lines': {
        const invoice = await chosen(device, 'invoices', step.pick);
        if (invoice === undefined) break;
        await db.tx(async (tx) => {
          await tx.run('delete from invoice_lines where invoice_id = ?', [invoice]);
          for (let i = 0; i < step.lines; i++) {
            await tx.run('insert into invoice_lines(invoice_id, description, quantity, sort) values (?, ?, ?, ?)', [invoice, `new ${i}`, i + 1, i]);
          }
        });
        break;
      }
      case 'setting':
        if (step.key === 'weekStartsOn') await db.run("insert into settings(key, value) values ('weekStartsOn', ?) on conflict(key) do update set value = excluded.value", [String(step.value % 2)]);
        else await db.run("insert into settings(key, value) values ('business', ?) on conflict(key) do update set value = json_set(value, '$.name', json_extract(excluded.value, '$.name'))", [JSON.stringify({ name: `B${step.value}` })]);
        break;
      case 'receipt': {
        const project = await chosen(device, 'projects', step.pick);
        const category = await chosen(device, 'expense_categories', 0);
        if (project === undefined || category === undefined) break;
        const dir = joinPath(device.dataDir, 'Receipts');
        await mkdir(dir, { recursive: true });
        const file = joinPath(dir, `${++numbers}-receipt.txt`);
        await writeFile(file, step.content);
        await db.run("insert into expenses(project_id, category_id, spent_date, amount_cents, receipt_path) values (?, ?, '2026-03-16', 500, ?)", [project, category, file]);
        break;
      }
      case 'person': {
        const [held] = await db.all<{ id: number }>('select id from people where email = ?', [step.email]);
        await db.run('insert into people(email, name) values (?, ?) on conflict(email) do update set name = excluded.name', [step.email, step.name]);
        // Adding someone already there renames them.
        if (held) await noteEdit(device, 'people', held.id, 'name', step.name, now);
        break;
      }
      case 'pass':
        await faulty(device, other, shared, step.fault);
        break;
      case 'wait':
        device.clock.advance(step.ms);
        other.clock.advance(step.ms);
        break;
    }
  } catch (error) {
    if (step.kind === 'pass') throw error;
    if (!/constraint failed/i.test(String(error))) throw error;
  }
}

/** A pass under one fault; a failure the fault made stands for a crash there, and the next pass goes on. */
async function faulty(device: SyncDevice, other: SyncDevice, shared: SharedFolder, fault: Fault): Promise<void> {
  const otherId = await other.deviceId();
  if (fault.kind === 'write') device.faults.failWrite(fault.k);
  if (fault.kind === 'remove') device.faults.failRemove(fault.k);
  if (fault.kind === 'hide' && otherId) await device.faults.hideNewest(otherId, 1);
  if (fault.kind === 'cut' && otherId) {
    const names = [...shared.written.keys()].filter((name) => name.startsWith(otherId)).sort();
    const newest = names.at(-1);
    if (newest) device.faults.cutShort(joinPath(shared.folder, changesFolder, newest), 30);
  }
  try {
    await device.pass();
  } catch (error) {
    if (!/The disk is full|The file is in use/.test(String(error))) throw error;
  } finally {
    device.faults.clear();
  }
}

// ---- what both computers hold, independent of local ids --------------------------------

async function uidMap(device: SyncDevice): Promise<Map<string, string>> {
  const rows = await device.db.all<{ tbl: string; row_id: number | string; uid: string }>('select tbl, row_id, uid from sync_rows where row_id is not null');
  return new Map(rows.map((row) => [`${row.tbl}:${row.row_id}`, row.uid]));
}

async function holdings(device: SyncDevice): Promise<Record<string, unknown>> {
  const uids = await uidMap(device);
  const out: Record<string, unknown> = {};
  for (const table of syncedTables) {
    const rows = await device.db.all<Record<string, unknown>>(`select * from ${table.name}`);
    const mapped = [];
    for (const row of rows) {
      const uid = uids.get(`${table.name}:${row.id}`) ?? `unbound:${row.id}`;
      const view: Record<string, unknown> = { uid };
      for (const [column, value] of Object.entries(row)) {
        if (column === 'id') continue;
        const target = table.refs[column];
        if (target) view[column] = value === null ? null : (uids.get(`${target}:${value}`) ?? `missing:${value}`);
        else if (table.files?.includes(column)) view[column] = typeof value === 'string' && value !== '' ? await readFile(value, 'utf8').catch(() => '(unreadable)') : value;
        else view[column] = value;
      }
      if (table.lines) {
        const lines = await device.db.all<Record<string, unknown>>(`select * from ${table.lines.table} where ${table.lines.fk} = ? order by sort, id`, [row.id as number]);
        view.lines = lines.map(({ id: _id, [table.lines!.fk]: _parent, project_id, ...rest }) => ({
          ...rest,
          project_id: project_id === null ? null : uids.get(`projects:${project_id}`),
        }));
      }
      mapped.push(view);
    }
    out[table.name] = mapped.sort((x, y) => (String(x.uid) < String(y.uid) ? -1 : 1));
  }
  out.settings = await device.db.all(`select key, value from settings where key in (${syncedSettingKeys.map(() => '?').join(', ')}) order by key`, [...syncedSettingKeys]);
  return out;
}

async function states(device: SyncDevice): Promise<Map<string, StampedState & { data: Record<string, unknown> }>> {
  const rows = await device.db.all<{ uid: string; data: string; ts: string; del: string | null }>('select uid, data, ts, del from sync_rows');
  return new Map(rows.map((row) => [row.uid, { data: JSON.parse(row.data), ts: JSON.parse(row.ts), del: row.del ?? undefined }]));
}

async function everyOp(shared: SharedFolder, keys: SyncKeys): Promise<ChangeFileBody['o']> {
  const ops: ChangeFileBody['o'] = [];
  for (const [name, bytes] of shared.written) {
    const match = /-(\d{8})-(\d{8})\.tol$/.exec(name);
    if (!match || match[1] !== match[2]) continue;
    const plain = await openBlob(keys.changes, name, bytes);
    const text = await new Response(new Blob([plain]).stream().pipeThrough(new DecompressionStream('gzip'))).text();
    ops.push(...(JSON.parse(text) as ChangeFileBody).o);
  }
  return ops;
}

async function settle(a: SyncDevice, b: SyncDevice): Promise<void> {
  for (let round = 0; round < 8; round++) {
    const first = await a.pass();
    const second = await b.pass();
    const third = await a.pass();
    if (first.changed + second.changed + third.changed === 0) return;
  }
  throw new Error('The two computers did not settle.');
}

async function check(a: SyncDevice, b: SyncDevice, shared: SharedFolder): Promise<void> {
  await settle(a, b);
  const keys = await deriveSyncKeys(base64ToBytes(a.store.record!.master));

  // The same rows, by uid, references as uids, files by their content.
  const held = await holdings(a);
  expect(await holdings(b)).toEqual(held);

  for (const device of [a, b]) {
    expect(await device.db.all('pragma foreign_key_check')).toEqual([]);
    expect(await device.db.all("select 1 from sync_dirty union all select 1 from sync_outbox union all select 1 from sync_gone")).toEqual([]);
    // Every local row bound once, and one person per address.
    for (const table of syncedTables) {
      const unbound = await device.db.all(`select id from ${table.name} t where (select count(*) from sync_rows r where r.tbl = ? and r.row_id = t.id) != 1`, [table.name]);
      expect(unbound, table.name).toEqual([]);
    }
    expect(await device.db.all('select lower(trim(email)) from people group by 1 having count(*) > 1')).toEqual([]);
  }

  // No lost field: every written value is the final one or lost to a greater stamp.
  const finals = await states(a);
  expect(await states(b)).toEqual(finals);
  for (const op of await everyOp(shared, keys)) {
    const final = finals.get(op.u);
    expect(final, op.u).toBeDefined();
    for (const [field, value] of Object.entries(op.d)) {
      const stamp = op.ts[field] ?? op.ts['*']!;
      const now = fieldStamp(final!, field);
      expect(now >= stamp, `${op.u}.${field}`).toBe(true);
      if (now === stamp) expect(sameValue(final!.data[field], value), `${op.u}.${field}`).toBe(true);
    }
    if (op.del) expect((final!.del ?? '') >= op.del).toBe(true);
  }

  // No lost edit: each is the final value, or lost to a write stamped no earlier than it.
  for (const edit of edits) {
    const bound = await edit.device.db.all<{ uid: string }>('select uid from sync_rows where tbl = ? and row_id = ?', [edit.table, edit.rowId]);
    const uid = bound[0]?.uid;
    if (uid === undefined) continue;
    const final = finals.get(uid)!;
    if (sameValue(final.data[edit.field], edit.value)) continue;
    expect(stampTime(fieldStamp(final, edit.field)), `${edit.table}.${edit.field} of ${uid}`).toBeGreaterThanOrEqual(edit.at);
  }

  // Every referenced blob opens.
  for (const [uid, state] of finals) {
    for (const value of Object.values(state.data)) {
      if (!isFileRef(value)) continue;
      const sealed = await readFile(joinPath(shared.folder, filesFolder, blobFileName(value.file)));
      await expect(openBlob(keys.files, value.file, sealed), uid).resolves.toBeInstanceOf(Uint8Array);
    }
  }

  // Replay: b reads everything again from the start and nothing changes.
  await b.db.run('update sync_cursors set seq = 0');
  expect((await b.pass()).changed).toBe(0);
  expect(await holdings(b)).toEqual(held);
}

describe('two computers editing at random through one folder', () => {
  it('end with the same data, nothing twice, no edit lost, and a replay changes nothing', async () => {
    await fc.assert(
      fc.asyncProperty(fc.array(action, { minLength: 5, maxLength: 40 }), async (steps) => {
        const { devices, shared, close } = await syncDevices(2);
        const [a, b] = devices as [SyncDevice, SyncDevice];
        edits = [];
        try {
          const now = a.clock.now();
          await a.db.run("insert into clients(name) values ('Acme')");
          await a.db.run("insert into projects(client_id, name) values (1, 'Site')");
          await a.db.run("insert into tasks(name) values ('Design')");
          await a.db.run("insert into expense_categories(name) values ('Travel')");
          await a.db.run("insert into people(email, name, created_at, updated_at) values ('ana@example.com', 'Ana', ?, ?)", [now, now]);
          await setUpVault(a, shared);
          await joinVault(b, a);
          for (const step of steps) {
            const device = 'on' in step && step.on === 1 ? b : a;
            await act(device, device === a ? b : a, shared, step);
            await device.stampChanges();
            // Every step takes a second, so a later write carries a later stamp.
            a.clock.advance(1000);
            b.clock.advance(1000);
          }
          await check(a, b, shared);
        } finally {
          await close();
        }
      }),
      { numRuns: runs, seed, path, endOnFailure: true },
    );
  }, 600_000);
});

// Records made on two computers that clash on a unique key of the schema:
// where the key names the same thing (a person's e-mail, a task on a project)
// both computers end with one record and everything that pointed at either;
// where it does not (a Harvest id claimed by two different records) one keeps
// the value and the other computer's record is noted. No pass may fail.

import { afterEach, describe, expect, it } from 'vitest';
import { setSetting } from '../lib/settings-store';
import { getMyPersonId } from '../people/identity';
import { joinVault, setUpVault, syncDevices, type SyncDevice, type SyncDevices } from './harness-testing';
import { listSyncNotes } from './repairs';

let open: SyncDevices | undefined;
afterEach(async () => {
  await open?.close();
  open = undefined;
});

/** Two computers of one vault holding a client, a project, two tasks. */
async function pair(): Promise<[SyncDevice, SyncDevice]> {
  open = await syncDevices(2);
  const [a, b] = open.devices as [SyncDevice, SyncDevice];
  await a.db.run("insert into clients(name) values ('Acme')");
  await a.db.run("insert into projects(client_id, name) values (1, 'Site')");
  await a.db.run("insert into tasks(name) values ('Design'), ('Build')");
  await setUpVault(a, open.shared);
  await joinVault(b, a);
  return [a, b];
}

type Order = 'a first' | 'b first';

/** Passes in the order until a round changes nothing on either computer. */
async function settle(a: SyncDevice, b: SyncDevice, order: Order): Promise<void> {
  const [first, second] = order === 'a first' ? [a, b] : [b, a];
  for (let round = 0; round < 6; round++) {
    const changed = (await first.pass()).changed + (await second.pass()).changed + (await first.pass()).changed;
    if (changed === 0) return;
  }
  throw new Error('The two computers did not settle.');
}

/** The next pass of each changes nothing and leaves nothing to send; a replay from the start changes nothing either. */
async function expectClean(a: SyncDevice, b: SyncDevice, view: (device: SyncDevice) => Promise<unknown>): Promise<void> {
  const held = await view(a);
  expect(await view(b)).toEqual(held);
  for (const device of [a, b]) {
    expect((await device.pass()).changed).toBe(0);
    expect(await device.db.all('select 1 from sync_dirty union all select 1 from sync_outbox union all select 1 from sync_gone')).toEqual([]);
    expect(await device.db.all('pragma foreign_key_check')).toEqual([]);
    await device.db.run('update sync_cursors set seq = 0');
    expect((await device.pass()).changed).toBe(0);
    expect(await view(device)).toEqual(held);
  }
}

const idOf = async (device: SyncDevice, sql: string, params: (string | number)[] = []) =>
  (await device.db.all<{ id: number }>(sql, params))[0]!.id;

// ---- one record where the key names the same thing ------------------------------------

interface PersonCase {
  name: string;
  onA: string;
  onB: string;
  /** The e-mail b first gave its person and synced, before correcting it to `onB`. */
  typo?: string;
}

const personCases: PersonCase[] = [
  { name: 'the same e-mail', onA: 'ana@example.com', onB: 'ana@example.com' },
  { name: 'the e-mail in other letter case and spaces', onA: 'ana@example.com', onB: '  Ana@Example.COM ' },
  { name: 'the same e-mail, corrected on b after it synced', onA: 'ana@example.com', onB: 'ana@example.com', typo: 'ana@exmaple.com' },
  {
    name: 'the e-mail in other case and spaces, corrected on b after it synced',
    onA: 'ana@example.com',
    onB: ' ANA@example.com',
    typo: 'ana@exmaple.com',
  },
];

/** The person, that computer's user, two entries for the person and a client, all added in one go. */
async function addPerson(device: SyncDevice, email: string, label: string): Promise<void> {
  const person = (await device.db.run("insert into people(email, name) values (?, 'Ana')", [email])).lastId;
  await setSetting(device.db, 'myPersonId', person);
  for (const n of [1, 2]) {
    await device.db.run("insert into time_entries(project_id, task_id, spent_date, notes, person_id) values (1, 1, '2026-03-02', ?, ?)", [
      `${label} ${n}`,
      person,
    ]);
  }
  await device.db.run('insert into clients(name) values (?)', [`Client of ${label}`]);
}

async function peopleView(device: SyncDevice) {
  return {
    people: (await device.db.all<{ key: string }>('select lower(trim(email)) as key from people')).map((row) => row.key),
    entries: await device.db.all(
      'select e.notes, lower(trim(p.email)) as person from time_entries e left join people p on p.id = e.person_id order by e.notes',
    ),
    clients: (await device.db.all<{ name: string }>('select name from clients order by name')).map((row) => row.name),
  };
}

describe('two records of one unique key made on two computers become one', () => {
  describe.each<Order>(['a first', 'b first'])('exchanged %s', (order) => {
    it.each(personCases)('people: $name', async ({ onA, onB, typo }) => {
      const [a, b] = await pair();
      if (typo) {
        await addPerson(b, typo, 'b');
        await b.pass();
        await b.db.run('update people set email = ?', [onB]);
      } else {
        await addPerson(b, onB, 'b');
      }
      await addPerson(a, onA, 'a');
      await settle(a, b, order);

      const view = await peopleView(a);
      expect(view).toEqual({
        people: ['ana@example.com'],
        entries: [
          { notes: 'a 1', person: 'ana@example.com' },
          { notes: 'a 2', person: 'ana@example.com' },
          { notes: 'b 1', person: 'ana@example.com' },
          { notes: 'b 2', person: 'ana@example.com' },
        ],
        clients: ['Acme', 'Client of a', 'Client of b'],
      });
      for (const device of [a, b]) {
        const person = await idOf(device, 'select id from people');
        // Each computer's user is still the one person.
        expect(await getMyPersonId(device.db)).toBe(person);
        // The merge travelled: every record points at the one person, and no other person is left standing.
        expect(
          await device.db.all("select distinct s.row_id from sync_refs r join sync_rows s on s.uid = r.target and s.tbl = 'people'"),
        ).toEqual([{ row_id: person }]);
        const states = await device.db.all<{ data: string; del: string | null }>("select data, del from sync_rows where tbl = 'people'");
        expect(states.filter((state) => state.del === null)).toHaveLength(1);
        expect(await listSyncNotes(device.db)).toEqual([]);
      }
      await expectClean(a, b, peopleView);
    });

    it.each([
      { name: 'added on both', typo: false },
      { name: 'on b first for another task, then moved to this one after it synced', typo: true },
    ])('project tasks: $name', async ({ typo }) => {
      const [a, b] = await pair();
      const design = await idOf(a, "select id from tasks where name = 'Design'");
      const build = await idOf(b, "select id from tasks where name = 'Build'");
      const designOnB = await idOf(b, "select id from tasks where name = 'Design'");
      await a.db.run('insert into project_tasks(project_id, task_id, rate_cents) values (1, ?, 5000)', [design]);
      if (typo) {
        await b.db.run('insert into project_tasks(project_id, task_id, rate_cents) values (1, ?, 7000)', [build]);
        await b.pass();
        await b.db.run('update project_tasks set task_id = ?', [designOnB]);
      } else {
        await b.db.run('insert into project_tasks(project_id, task_id, rate_cents) values (1, ?, 7000)', [designOnB]);
      }
      await b.db.run("insert into clients(name) values ('Client of b')");
      await settle(a, b, order);

      const view = async (device: SyncDevice) => ({
        assigned: await device.db.all(
          'select p.name as project, t.name as task, pt.rate_cents from project_tasks pt join projects p on p.id = pt.project_id join tasks t on t.id = pt.task_id',
        ),
        clients: (await device.db.all<{ name: string }>('select name from clients order by name')).map((row) => row.name),
      });
      const held = await view(a);
      expect(held.assigned).toHaveLength(1);
      expect(held.assigned[0]).toMatchObject({ project: 'Site', task: 'Design' });
      expect(held.clients).toEqual(['Acme', 'Client of b']);
      await expectClean(a, b, view);
    });
  });
});

// ---- a unique value that moved between records ------------------------------------------

describe('a unique value that moved from one record to another between two passes', () => {
  it.each([
    {
      name: "a person's e-mail, taken by a person added after",
      change: ["update people set email = 'cy@example.com' where email = 'ana@example.com'", "insert into people(email, name) values ('ana@example.com', 'Ana too')"],
      view: 'select email, name from people order by email',
    },
    {
      name: 'the e-mails of two people, swapped',
      change: [
        "update people set email = 'tmp@example.com' where email = 'ana@example.com'",
        "update people set email = 'ana@example.com' where email = 'bo@example.com'",
        "update people set email = 'bo@example.com' where email = 'tmp@example.com'",
      ],
      view: 'select email, name from people order by email',
    },
    {
      name: 'the tasks of two assignments to one project, swapped',
      change: [
        "insert into tasks(name) values ('Spare')",
        "update project_tasks set task_id = (select id from tasks where name = 'Spare') where rate_cents = 1",
        "update project_tasks set task_id = (select id from tasks where name = 'Design') where rate_cents = 2",
        "update project_tasks set task_id = (select id from tasks where name = 'Build') where rate_cents = 1",
      ],
      view: 'select t.name, pt.rate_cents from project_tasks pt join tasks t on t.id = pt.task_id order by t.name',
    },
  ])('$name reaches the other computer', async ({ change, view }) => {
    const [a, b] = await pair();
    await a.db.run("insert into people(email, name) values ('ana@example.com', 'Ana'), ('bo@example.com', 'Bo')");
    await a.db.run(
      "insert into project_tasks(project_id, task_id, rate_cents) select 1, id, case name when 'Design' then 1 else 2 end from tasks",
    );
    await settle(a, b, 'a first');
    for (const sql of change) await a.db.run(sql);
    await settle(a, b, 'a first');
    const held = await a.db.all(view);
    expect(await b.db.all(view)).toEqual(held);
    await expectClean(a, b, (device) => device.db.all(view));
  });
});

// ---- a value where the key does not say the records are the same -------------------------

/** A record of each table with a Harvest id; `label` tells the two apart. */
const harvestCases: { table: string; add: string }[] = [
  { table: 'clients', add: 'insert into clients(name) values (?)' },
  { table: 'tasks', add: 'insert into tasks(name) values (?)' },
  { table: 'expense_categories', add: 'insert into expense_categories(name) values (?)' },
  { table: 'projects', add: 'insert into projects(client_id, name) values (1, ?)' },
  { table: 'time_entries', add: "insert into time_entries(project_id, task_id, spent_date, notes) values (1, 1, '2026-03-02', ?)" },
];

describe('a Harvest id two different records claim', () => {
  describe.each<Order>(['a first', 'b first'])('exchanged %s', (order) => {
    it.each(harvestCases)('$table: one keeps it, both records stay, one note per table and PC', async ({ table, add }) => {
      const [a, b] = await pair();
      // Imported on a; on b a record made there took the same Harvest id after it had synced.
      const onA = (await a.db.run(add, ['imported'])).lastId;
      await a.db.run(`update ${table} set harvest_id = 42 where id = ?`, [onA]);
      const onB = (await b.db.run(add, ['made on b'])).lastId;
      await b.pass();
      await b.db.run(`update ${table} set harvest_id = 42 where id = ?`, [onB]);
      await b.db.run("insert into clients(name) values ('Client of b')");
      await settle(a, b, order);

      const view = async (device: SyncDevice) => ({
        holders: await device.db.all(
          `select r.uid from ${table} t join sync_rows r on r.tbl = ? and r.row_id = t.id where t.harvest_id = 42`,
          [table],
        ),
        records: (await device.db.all<{ n: number }>(`select count(*) as n from ${table}`))[0]!.n,
        clients: (await device.db.all<{ name: string }>('select name from clients order by name')).map((row) => row.name),
      });
      const held = await view(a);
      expect(held.holders).toHaveLength(1);
      expect(held.clients).toContain('Client of b');
      // The one record of the table the pair brought along, and both of the test's.
      expect(held.records).toBe({ clients: 4, tasks: 4, expense_categories: 2, projects: 3, time_entries: 2 }[table]);

      const [aId, bId] = [await a.deviceId(), await b.deviceId()];
      const holder = (held.holders[0] as { uid: string }).uid;
      const aUid = (await a.db.all<{ uid: string }>('select uid from sync_rows where tbl = ? and row_id = ?', [table, onA]))[0]!.uid;
      // The record that lost it carries the stamp of the computer that gave it the id.
      const lost = holder === aUid ? bId : aId;
      for (const device of [a, b]) {
        const notes = await listSyncNotes(device.db);
        expect(notes.map((note) => [note.key, note.text])).toEqual([
          [
            `skipped:${table}:harvest_id:${lost}`,
            `A record in ${table} from the PC ${lost} has the same "harvest_id" as another record here, ` +
              'which only one may have, so this PC left it out of that record.',
          ],
        ]);
      }
      await expectClean(a, b, view);
      for (const device of [a, b]) expect(await listSyncNotes(device.db)).toHaveLength(1);
    });
  });
});

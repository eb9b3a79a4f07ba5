import { beforeEach, describe, expect, it } from 'vitest';
import { setSetting } from '../lib/settings-store';
import type { DbHandle } from '../platform/types';
import { defaultTestNow, openTestDb, type TestClock, type TestDb } from '../seed/testing';
import { updateAssignments } from './assignments';
import {
  clampDiscount,
  clientColors,
  createClient,
  deleteContact,
  getClient,
  listClients,
  listContacts,
  listContactsByClient,
  saveContact,
  setClientArchived,
  stopTimersOnProjects,
  updateClient,
} from './clients';
import { addEntry, addPerson, addProject, addTask, fixtureStamp } from './test-fixtures';

let test: TestDb;
let db: DbHandle;
let clock: TestClock;

beforeEach(async () => {
  test = await openTestDb();
  ({ db, clock } = test);
});

const clientRow = (id: number) =>
  db.all('select currency, color, payment_term, discount_rate, archived, updated_at from clients where id = ?', [id]);

describe('updateAssignments', () => {
  it('takes mapped fields in patch order, keeps null, writes booleans as 1 or 0', () => {
    const map = { name: 'name', archived: 'archived', rate: 'rate_cents', notes: 'notes' };
    expect(
      updateAssignments({ rate: null, other: 'x', name: 'A', notes: undefined, archived: true } as object, map),
    ).toEqual({ set: 'rate_cents = ?, name = ?, archived = ?', params: [null, 'A', 1] });
    expect(updateAssignments({ archived: false }, map)).toEqual({ set: 'archived = ?', params: [0] });
  });

  it('never takes a column name from the patch', () => {
    // Field names that an inherited property of a plain object would answer.
    const patch = JSON.parse('{"constructor": 1, "toString": 2, "__proto__": 3, "name = 1; --": 4}') as object;
    expect(updateAssignments(patch, { name: 'name' })).toEqual({ set: '', params: [] });
  });
});

describe('creating clients', () => {
  it('cycles the palette by the number of client rows, archived ones included', async () => {
    const colors: string[] = [];
    for (let i = 0; i < 11; i++) {
      const id = await createClient(db, clock, { name: `Client ${i}` });
      colors.push(((await clientRow(id))[0] as { color: string }).color);
    }
    expect(colors).toEqual([...clientColors, '#C98512']);

    const fresh = await openTestDb();
    const a = await createClient(fresh.db, fresh.clock, { name: 'A' });
    const b = await createClient(fresh.db, fresh.clock, { name: 'B' });
    await createClient(fresh.db, fresh.clock, { name: 'C' });
    await setClientArchived(fresh.db, fresh.clock, a, true);
    await setClientArchived(fresh.db, fresh.clock, b, true);
    const d = await createClient(fresh.db, fresh.clock, { name: 'D' });
    expect((await getClient(fresh.db, d))?.color).toBe('#4F74B3');
    // A colour given is kept.
    const e = await createClient(fresh.db, fresh.clock, { name: 'E', color: '#123456' });
    expect((await getClient(fresh.db, e))?.color).toBe('#123456');
  });

  it('trims the name and refuses a blank one', async () => {
    const id = await createClient(db, clock, { name: '  Acme  ' });
    expect((await getClient(db, id))?.name).toBe('Acme');
    await expect(createClient(db, clock, { name: '   ' })).rejects.toThrow('Give the client a name.');
    await expect(updateClient(db, clock, id, { name: '' })).rejects.toThrow('Give the client a name.');
    expect(await db.all('select name from clients')).toEqual([{ name: 'Acme' }]);
  });

  it('takes the business currency when none is given', async () => {
    const plain = await createClient(db, clock, { name: 'A' });
    await setSetting(db, 'business', { name: 'Me', currency: 'EUR' });
    const business = await createClient(db, clock, { name: 'B' });
    const own = await createClient(db, clock, { name: 'C', currency: 'GBP' });
    await setSetting(db, 'business', { currency: null });
    const unusable = await createClient(db, clock, { name: 'D' });
    const currencies = await Promise.all([plain, business, own, unusable].map(async (id) => (await getClient(db, id))?.currency));
    expect(currencies).toEqual(['USD', 'EUR', 'GBP', 'USD']);
  });

  it('stores only known payment terms and clamps the discount', async () => {
    const cases: [input: { paymentTerm?: string | null; discountRate?: number }, term: string | null, discount: number][] = [
      [{}, null, 0],
      [{ paymentTerm: 'net30', discountRate: 12.5 }, 'net30', 12.5],
      [{ paymentTerm: 'net90', discountRate: 150 }, null, 100],
      [{ paymentTerm: 'custom', discountRate: -5 }, 'custom', 0],
      [{ discountRate: Number.NaN }, null, 0],
      [{ discountRate: Number.POSITIVE_INFINITY }, null, 0],
    ];
    for (const [input, term, discount] of cases) {
      const id = await createClient(db, clock, { name: 'X', ...input });
      expect(await clientRow(id), JSON.stringify(input)).toMatchObject([{ payment_term: term, discount_rate: discount }]);
    }
    expect(clampDiscount('50')).toBe(0);
  });

  it('stores a known country code, anything else as none, and reads an unknown stored one as none', async () => {
    const cases: [given: string | null | undefined, stored: string | null][] = [
      ['FR', 'FR'],
      [undefined, null],
      [null, null],
      ['', null],
      ['fr', null],
      ['France', null],
      ['XK', null],
    ];
    for (const [country, stored] of cases) {
      const id = await createClient(db, clock, { name: 'X', ...(country === undefined ? {} : { country }) });
      expect(await db.all('select country from clients where id = ?', [id]), String(country)).toEqual([{ country: stored }]);
      expect((await getClient(db, id))?.country).toBe(stored);
    }
    const id = await createClient(db, clock, { name: 'Y', country: 'JP' });
    await updateClient(db, clock, id, { country: 'Japan' });
    expect((await getClient(db, id))?.country).toBeNull();
    await updateClient(db, clock, id, { country: 'CH' });
    expect((await getClient(db, id))?.country).toBe('CH');
    // Another PC's row can hold anything.
    await db.run("update clients set country = 'ch' where id = ?", [id]);
    expect((await getClient(db, id))?.country).toBeNull();
  });

  it('reads a stored term outside the list as none, and counts only active projects', async () => {
    const id = await createClient(db, clock, { name: 'Acme', paymentTerm: 'net15' });
    await db.run("update clients set payment_term = 'net90', tax1_name = 'VAT', tax1_rate = 20 where id = ?", [id]);
    for (const archived of [0, 0, 1, 2]) {
      await db.run("insert into projects(client_id, name, archived) values (?, 'P', ?)", [id, archived]);
    }
    expect(await getClient(db, id)).toMatchObject({
      paymentTerm: null,
      tax1Name: 'VAT',
      tax1Rate: 20,
      tax2Name: null,
      tax2Rate: null,
      projectCount: 2,
      archived: false,
    });
    expect(await getClient(db, id + 1)).toBeNull();
  });
});

describe('updating clients', () => {
  it('writes only the fields in the patch, with the same rules as create', async () => {
    const id = await createClient(db, clock, { name: 'Acme', paymentTerm: 'net30', discountRate: 10 });
    clock.advance(1000);
    await updateClient(db, clock, id, { address: 'Main St 1', paymentTerm: 'net90' });
    expect(await clientRow(id)).toMatchObject([{ payment_term: null, discount_rate: 10, updated_at: clock.now() }]);
    await updateClient(db, clock, id, { discountRate: 150, tax2Name: null, paymentTerm: 'receipt' });
    expect(await getClient(db, id)).toMatchObject({ address: 'Main St 1', discountRate: 100, paymentTerm: 'receipt' });
  });

  it('writes nothing, not even the change time, for a patch of unknown fields', async () => {
    const id = await createClient(db, clock, { name: 'Acme' });
    const before = await clientRow(id);
    clock.advance(60_000);
    await updateClient(db, clock, id, { archived: true, harvestId: 5, name: undefined } as object);
    expect(await clientRow(id)).toEqual(before);
  });
});

describe('listing clients', () => {
  it('orders by name without regard to case and filters by archived state', async () => {
    for (const name of ['beta', 'Alpha', 'Gamma', 'alpha2']) await createClient(db, clock, { name });
    const gamma = (await listClients(db)).find((c) => c.name === 'Gamma')!;
    await setClientArchived(db, clock, gamma.id, true);
    const names = async (archived?: boolean) => (await listClients(db, { archived })).map((c) => c.name);
    expect(await names()).toEqual(['Alpha', 'alpha2', 'beta', 'Gamma']);
    expect(await names(false)).toEqual(['Alpha', 'alpha2', 'beta']);
    expect(await names(true)).toEqual(['Gamma']);
  });
});

describe('the archive cascade', () => {
  const start = defaultTestNow;

  async function fixture() {
    const client = await createClient(db, clock, { name: 'Acme' });
    const other = await createClient(db, clock, { name: 'Other' });
    const task = await addTask(db, 1, null);
    const [one, two, alone, elsewhere] = [
      await addProject(db, client),
      await addProject(db, client),
      await addProject(db, client),
      await addProject(db, other),
    ];
    await db.run('update projects set archived = 1 where id = ?', [alone]);
    const runningSince = async (projectId: number, startedAt: number, personId: number | null = null) => {
      const id = await addEntry(db, projectId, { task, personId });
      await db.run('update time_entries set timer_started_at = ? where id = ?', [startedAt, id]);
      return id;
    };
    const running = await runningSince(one, start - 90_500, await addPerson(db));
    const future = await runningSince(two, start + 5_000);
    const untouched = await runningSince(elsewhere, start - 1_000);
    return { client, one, two, alone, elsewhere, running, future, untouched };
  }

  const projects = () => db.all('select id, archived, updated_at from projects order by id');
  const entries = () => db.all('select id, seconds, timer_started_at, updated_at from time_entries order by id');

  it('takes active projects along, stops their timers, and brings back only those', async () => {
    const f = await fixture();
    expect(clock.now()).toBe(start);
    await setClientArchived(db, clock, f.client, true);

    expect(await clientRow(f.client)).toMatchObject([{ archived: 1, updated_at: start }]);
    expect(await projects()).toEqual([
      { id: f.one, archived: 2, updated_at: start },
      { id: f.two, archived: 2, updated_at: start },
      { id: f.alone, archived: 1, updated_at: 0 },
      { id: f.elsewhere, archived: 0, updated_at: 0 },
    ]);
    const stopped = await entries();
    expect(stopped).toEqual([
      // 90.5 s rounds up to 91; a start in the future adds nothing.
      { id: f.running, seconds: 3691, timer_started_at: null, updated_at: start },
      { id: f.future, seconds: 3600, timer_started_at: null, updated_at: start },
      { id: f.untouched, seconds: 3600, timer_started_at: start - 1_000, updated_at: fixtureStamp },
    ]);
    expect(await db.all('select typeof(seconds) as t from time_entries')).toEqual([
      { t: 'integer' },
      { t: 'integer' },
      { t: 'integer' },
    ]);

    // Archiving again changes nothing, not even the change times.
    clock.advance(60_000);
    await setClientArchived(db, clock, f.client, true);
    expect(await clientRow(f.client)).toMatchObject([{ updated_at: start }]);

    await setClientArchived(db, clock, f.client, false);
    const later = clock.now();
    expect(await clientRow(f.client)).toMatchObject([{ archived: 0, updated_at: later }]);
    expect((await projects()).map((p) => p.archived)).toEqual([0, 0, 1, 0]);
    expect((await entries()).slice(0, 2)).toEqual(stopped.slice(0, 2));
  });

  it('does nothing for a client that does not exist', async () => {
    await setClientArchived(db, clock, 99, true);
    expect(await db.all('select id from clients')).toEqual([]);
  });

  it('rolls back the client, the projects and the timers when a step fails', async () => {
    const f = await fixture();
    const before = [await clientRow(f.client), await projects(), await entries()];
    test.engine.run(
      "create temp trigger refuse_archive before update of archived on projects begin select raise(abort, 'disk full'); end",
    );
    await expect(setClientArchived(db, clock, f.client, true)).rejects.toThrow('disk full');
    expect([await clientRow(f.client), await projects(), await entries()]).toEqual(before);
  });

  it('stops timers only through a fixed condition', async () => {
    await expect(stopTimersOnProjects(db, start, '1 = 1' as 'id = ?', [])).rejects.toThrow("Timers can't be stopped");
  });
});

describe('contacts', () => {
  it('keep the order they were added, default and read roles, update and delete', async () => {
    const client = await createClient(db, clock, { name: 'Acme' });
    const zoe = await saveContact(db, clock, { clientId: client, firstName: 'Zoe', email: 'zoe@acme.test' });
    const adam = await saveContact(db, clock, { clientId: client, firstName: 'Adam', lastName: ' Smith ', invoiceRole: 'cc' });
    const bea = await saveContact(db, clock, { clientId: client, firstName: 'Bea', invoiceRole: 'none' });
    await db.run("update contacts set invoice_role = 'bcc' where id = ?", [bea]);
    expect(await listContacts(db, client)).toEqual([
      { id: zoe, clientId: client, firstName: 'Zoe', lastName: '', title: '', email: 'zoe@acme.test', phone: '', invoiceRole: 'to' },
      { id: adam, clientId: client, firstName: 'Adam', lastName: ' Smith ', title: '', email: '', phone: '', invoiceRole: 'cc' },
      { id: bea, clientId: client, firstName: 'Bea', lastName: '', title: '', email: '', phone: '', invoiceRole: 'to' },
    ]);

    clock.advance(1000);
    expect(await saveContact(db, clock, { id: zoe, clientId: client, firstName: 'Zoë', title: 'CEO', invoiceRole: 'none' })).toBe(zoe);
    expect(await db.all('select first_name, title, email, invoice_role, created_at, updated_at from contacts where id = ?', [zoe])).toEqual([
      { first_name: 'Zoë', title: 'CEO', email: '', invoice_role: 'none', created_at: clock.now() - 1000, updated_at: clock.now() },
    ]);

    await deleteContact(db, adam);
    expect((await listContacts(db, client)).map((c) => c.id)).toEqual([zoe, bea]);
  });

  it("are read for every client at once as each client's own list reads them", async () => {
    const acme = await createClient(db, clock, { name: 'Acme' });
    const beta = await createClient(db, clock, { name: 'Beta' });
    const none = await createClient(db, clock, { name: 'Nobody' });
    // Added in turns, so that one client's contacts do not lie together in the table.
    for (const [client, name] of [[beta, 'B1'], [acme, 'A1'], [beta, 'B2'], [acme, 'A2'], [beta, 'B3']] as const) {
      await saveContact(db, clock, { clientId: client, firstName: name, email: `${name}@x.test` });
    }
    const byClient = await listContactsByClient(db);
    for (const client of [acme, beta]) expect(byClient.get(client)).toEqual(await listContacts(db, client));
    expect(byClient.get(beta)?.map((c) => c.firstName)).toEqual(['B1', 'B2', 'B3']);
    expect(byClient.has(none)).toBe(false);
  });
});

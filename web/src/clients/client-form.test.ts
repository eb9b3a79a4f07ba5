import { beforeEach, describe, expect, it } from 'vitest';
import type { DbHandle } from '../platform/types';
import { openTestDb, type TestClock, type TestDb } from '../seed/testing';
import { createClient, getClient, listContacts, saveContact, type Contact } from './clients';
import {
  checkClientForm,
  clientFormFrom,
  newContactRow,
  saveClientForm,
  type ClientForm,
  type OpenedClient,
} from './client-form';

let test: TestDb;
let db: DbHandle;
let clock: TestClock;

beforeEach(async () => {
  test = await openTestDb();
  ({ db, clock } = test);
});

const blankForm = (): ClientForm => clientFormFrom({ contacts: [] }, 'EUR');

describe('client checks', () => {
  const tax = 'Tax rates are percentages from 0 to 100, like 20 or 8.875.';
  const discount = 'The discount is a percentage from 0 to 100, like 10.';
  it.each([
    ['a blank name before anything else', { name: '  ', tax1Rate: '101', discount: 'x' }, 'Give the client a name.'],
    ['a first rate above 100', { tax1Rate: '101' }, tax],
    ['a negative second rate', { tax2Rate: '-1' }, tax],
    ['letters as a rate, before the discount', { tax2Rate: 'abc', discount: 'x' }, tax],
    ['a discount above 100', { discount: '120' }, discount],
    ['8.875 and 20%', { tax1Rate: '8.875', tax2Rate: '20%' }, null],
    ['a name without a rate, empty discount', { tax1Name: 'VAT' }, null],
  ] as const)('%s', (_name, fields, expected) => {
    expect(checkClientForm({ ...blankForm(), name: 'Acme', ...fields })).toBe(expected);
  });
});

async function open(clientId: number): Promise<OpenedClient> {
  return { client: (await getClient(db, clientId))!, contacts: await listContacts(db, clientId) };
}

const contactRows = async (clientId: number) =>
  (await listContacts(db, clientId)).map(({ firstName, lastName, title, email, phone, invoiceRole }) => ({
    firstName, lastName, title, email, phone, invoiceRole,
  }));

describe('saving a client', () => {
  it('adds a new client with its contacts, skipping an empty row, the empty discount as 0', async () => {
    const form: ClientForm = {
      ...blankForm(),
      name: ' Acme ',
      tax1Name: ' VAT ',
      tax1Rate: '20%',
      paymentTerm: 'net15',
      contacts: [{ ...newContactRow(), firstName: 'Ana', email: 'ana@acme.test' }, newContactRow()],
    };
    const id = await saveClientForm(db, clock, { contacts: [] }, form);
    expect(await getClient(db, id)).toMatchObject({
      name: 'Acme', currency: 'EUR', tax1Name: 'VAT', tax1Rate: 20, tax2Name: null, tax2Rate: null,
      paymentTerm: 'net15', discountRate: 0,
    });
    expect(await contactRows(id)).toEqual([
      { firstName: 'Ana', lastName: '', title: '', email: 'ana@acme.test', phone: '', invoiceRole: 'to' },
    ]);
  });

  it('writes only changed fields, each tax with its name, and nothing when nothing changed', async () => {
    const id = await createClient(db, clock, { name: 'Acme', tax2Name: 'PST', tax2Rate: 7, paymentTerm: 'custom', discountRate: 0 });
    const opened = await open(id);
    const form = clientFormFrom(opened, 'USD');
    expect(form).toMatchObject({ discount: '', tax2Rate: '7', paymentTerm: 'custom' });
    // Another PC changes the address and the second tax's name meanwhile.
    await db.run("update clients set address = 'Elm St', tax2_name = 'QST' where id = ?", [id]);
    clock.advance(1000);
    await saveClientForm(db, clock, opened, { ...form, tax2Rate: '8' });
    expect(await getClient(db, id)).toMatchObject({ address: 'Elm St', tax2Name: 'PST', tax2Rate: 8, paymentTerm: 'custom' });

    const stamp = async () => (await db.all<{ u: number }>('select updated_at as u from clients where id = ?', [id]))[0]!.u;
    const before = await stamp();
    clock.advance(1000);
    await saveClientForm(db, clock, await open(id), clientFormFrom(await open(id), 'USD'));
    expect(await stamp()).toBe(before);
  });

  it("keeps the client's country, empty for the business's, and writes it only when changed", async () => {
    const id = await saveClientForm(db, clock, { contacts: [] }, { ...blankForm(), name: 'Acme', country: 'SE' });
    expect((await getClient(db, id))?.country).toBe('SE');
    expect(clientFormFrom(await open(id), 'EUR').country).toBe('SE');
    // Another PC moves the client meanwhile; a save of other fields leaves that alone.
    const opened = await open(id);
    await db.run("update clients set country = 'NO' where id = ?", [id]);
    await saveClientForm(db, clock, opened, { ...clientFormFrom(opened, 'EUR'), address: 'Storgatan 1' });
    expect((await getClient(db, id))?.country).toBe('NO');
    await saveClientForm(db, clock, await open(id), { ...clientFormFrom(await open(id), 'EUR'), country: '' });
    expect((await getClient(db, id))?.country).toBeNull();
    expect(clientFormFrom(await open(id), 'EUR').country).toBe('');
  });

  it('keeps, changes, recreates and deletes contacts by what the dialog did', async () => {
    const id = await createClient(db, clock, { name: 'Acme' });
    const add = (firstName: string, extra: Partial<Contact> = {}) => saveContact(db, clock, { clientId: id, firstName, ...extra });
    const [kept, changed, goneElsewhere, removed, emptied] = [
      await add('Kept'), await add('Changed', { title: 'CEO' }), await add('Gone'), await add('Removed'), await add('Emptied'),
    ];
    const opened = await open(id);
    const form = clientFormFrom(opened, 'USD');
    // Meanwhile on another PC: Kept's phone and Changed's title change, Gone is deleted.
    await db.run("update contacts set phone = '555' where id = ?", [kept]);
    await db.run("update contacts set title = 'Owner' where id = ?", [changed]);
    await db.run('delete from contacts where id = ?', [goneElsewhere]);

    const rows = form.contacts.filter((row) => row.id !== removed).map((row) => {
      if (row.id === changed) return { ...row, email: 'c@acme.test', invoiceRole: 'none' as const };
      if (row.id === goneElsewhere) return { ...row, lastName: 'Again' };
      if (row.id === emptied) return { ...row, firstName: '  ' };
      return row;
    });
    await saveClientForm(db, clock, opened, { ...form, contacts: [...rows, { ...newContactRow(), phone: '999' }] });

    const now = await listContacts(db, id);
    expect(now.map((c) => [c.firstName, c.lastName, c.title, c.email, c.phone, c.invoiceRole])).toEqual([
      ['Kept', '', '', '', '555', 'to'],
      ['Changed', '', 'Owner', 'c@acme.test', '', 'none'],
      ['Gone', 'Again', '', '', '', 'to'],
      ['', '', '', '', '999', 'to'],
    ]);
    expect(now[0]!.id).toBe(kept);
    expect(now[2]!.id).not.toBe(goneElsewhere);
  });

  it('writes nothing when a contact fails: no new client, and an edited one as it was', async () => {
    test.engine.run(
      "create temp trigger refuse_boom before insert on contacts when new.first_name = 'Boom' begin select raise(abort, 'disk full'); end",
    );
    const boom = { ...newContactRow(), firstName: 'Boom' };
    const fresh = { ...blankForm(), name: 'New', contacts: [{ ...newContactRow(), firstName: 'Ana' }, boom] };
    await expect(saveClientForm(db, clock, { contacts: [] }, fresh)).rejects.toThrow('disk full');
    expect(await db.all('select * from clients')).toEqual([]);
    expect(await db.all('select * from contacts')).toEqual([]);

    const id = await createClient(db, clock, { name: 'Acme' });
    await saveContact(db, clock, { clientId: id, firstName: 'Bo' });
    const opened = await open(id);
    const form = clientFormFrom(opened, 'USD');
    await expect(saveClientForm(db, clock, opened, { ...form, name: 'Acme Ltd', contacts: [boom] })).rejects.toThrow('disk full');
    expect((await getClient(db, id))!.name).toBe('Acme');
    expect((await contactRows(id)).map((c) => c.firstName)).toEqual(['Bo']);
  });
});

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { addClient } from '../clients/test-fixtures';
import type { DbHandle } from '../platform/types';
import { type TestClock, type TestDb, openTestDb } from '../seed/testing';
import { createInvoice, getInvoice } from './invoices';
import { duplicateInvoice } from './lifecycle';
import {
  alreadyRepeatsMessage,
  draftsDueForAutoSend,
  findRecurringProfile,
  listRecurringProfiles,
  makeRecurringDrafts,
  repeatInvoice,
  setRecurringActive,
  setRecurringAutoSend,
  stopRecurring,
} from './recurring';

let t: TestDb;
let db: DbHandle;
let clock: TestClock;
let acme: number;

beforeEach(async () => {
  t = await openTestDb();
  db = t.db;
  clock = t.clock;
  acme = await addClient(db, 'Acme');
});
afterEach(() => t.close());

function atDay(day: string): void {
  const [y, m, d] = day.split('-').map(Number);
  clock.set(new Date(y ?? 0, (m ?? 1) - 1, d ?? 1, 9, 0));
}

/** A source with a stored amount that differs from quantity × price, so a re-priced copy shows. */
async function source(issueDate: string, dueDate: string, recurring: 'monthly' | 'quarterly' | 'yearly' | null = 'monthly'): Promise<number> {
  return createInvoice(db, clock, {
    clientId: acme,
    issueDate,
    dueDate,
    subject: 'Hosting',
    tax1Rate: null,
    tax2Rate: null,
    discountRate: 0,
    recurring,
    lines: [{ description: 'Server', quantity: 1.5, unitCents: 12_345, amountCents: 20_000 }],
  });
}

const schedule = async () =>
  db.all<{ next_date: string; periods: number }>('select next_date, periods from recurring_profiles');

describe('makeRecurringDrafts', () => {
  it.each([
    ['from the 31st, monthly, three months missed', '2025-01-31', '2025-03-02', 'monthly', '2025-04-30',
      [['2025-02-28', '2025-03-30'], ['2025-03-31', '2025-04-30'], ['2025-04-30', '2025-05-30']], '2025-05-31', 4],
    ['a 30-day gap keeps its gap', '2025-01-10', '2025-02-09', 'monthly', '2025-03-10',
      [['2025-02-10', '2025-03-12'], ['2025-03-10', '2025-04-09']], '2025-04-10', 3],
    ['quarterly, nothing due yet', '2025-01-31', '2025-01-31', 'quarterly', '2025-04-29', [], '2025-04-30', 1],
  ] as const)('%s', async (_name, issue, due, frequency, today, copies, next, periods) => {
    atDay(issue);
    const src = await source(issue, due, frequency);
    atDay(today);
    const made = await makeRecurringDrafts(db, clock);
    const got = [];
    for (const id of made) {
      const copy = await getInvoice(db, id, today);
      got.push([copy?.issueDate, copy?.dueDate]);
      expect(copy).toMatchObject({ state: 'draft', subject: 'Hosting', paymentTerm: null });
      expect(copy?.lines.map((l) => [l.quantity, l.unitCents, l.amountCents])).toEqual([[1.5, 12_345, 20_000]]);
      expect(copy?.events.map((e) => e.text)).toEqual(['Created', 'Made from recurring invoice']);
    }
    expect(got).toEqual(copies);
    expect(await schedule()).toEqual([{ next_date: next, periods }]);
    expect(await db.all('select recurring_id from invoices where id = ?', [src])).toEqual([{ recurring_id: null }]);
    // A second run the same day makes nothing more.
    expect(await makeRecurringDrafts(db, clock)).toEqual([]);
  });

  it('a failure at the third copy keeps the first two and leaves the schedule on the third day', async () => {
    atDay('2025-01-31');
    await source('2025-01-31', '2025-01-31');
    atDay('2025-04-30');
    t.engine.run(
      "create temp trigger third before insert on invoices when new.issue_date = '2025-04-30' begin select raise(abort, 'disk full'); end",
    );
    await expect(makeRecurringDrafts(db, clock)).rejects.toThrow('disk full');
    expect(await db.all('select issue_date from invoices where recurring_id is not null order by id')).toEqual([
      { issue_date: '2025-02-28' },
      { issue_date: '2025-03-31' },
    ]);
    expect(await schedule()).toEqual([{ next_date: '2025-04-30', periods: 3 }]);
  });

  it('a scheduled copy is the duplicate of its source made that day, but for the payment term', async () => {
    atDay('2025-01-10');
    const src = await createInvoice(db, clock, {
      clientId: acme,
      issueDate: '2025-01-10',
      dueDate: '2025-02-09',
      currency: 'EUR',
      subject: 'Hosting',
      purchaseOrder: 'PO-9',
      tax1Name: 'VAT',
      tax1Rate: 19,
      tax2Name: 'City',
      tax2Rate: 1.5,
      discountRate: 10,
      paymentTerm: 'net30',
      notes: 'Merci',
      paymentLink: 'https://pay.test',
      remindersOn: false,
      recurring: 'monthly',
      lines: [
        { description: 'Server', quantity: 1.5, unitCents: 12_345, amountCents: 20_000, taxed: false },
        { description: 'Backups', quantity: 1, unitCents: 500 },
      ],
    });
    atDay('2025-02-10');
    const [scheduled] = await makeRecurringDrafts(db, clock);
    const duplicate = await duplicateInvoice(db, clock, src);
    const read = async (id: number | undefined) => {
      const invoice = await getInvoice(db, id ?? 0, '2025-02-10');
      if (invoice === null) throw new Error('no copy');
      const { id: _id, number: _number, events: _events, lines, ...rest } = invoice;
      return { ...rest, lines: lines.map(({ id: _line, ...line }) => line) };
    };
    const fromSchedule = await read(scheduled);
    const fromDuplicate = await read(duplicate);
    expect(fromDuplicate).toMatchObject({ issueDate: '2025-02-10', dueDate: '2025-03-12', paymentTerm: 'net30', subject: 'Hosting' });
    expect(fromSchedule).toEqual({ ...fromDuplicate, paymentTerm: null });
  });

  it('a paused schedule or one of an archived client makes nothing, then catches up once running again', async () => {
    atDay('2025-01-15');
    await source('2025-01-15', '2025-01-15');
    const [{ id } = { id: 0 }] = await db.all<{ id: number }>('select id from recurring_profiles');
    atDay('2025-03-20');
    await setRecurringActive(db, clock, id, false);
    expect(await makeRecurringDrafts(db, clock)).toEqual([]);
    await setRecurringActive(db, clock, id, true);
    await db.run('update clients set archived = 1');
    expect(await makeRecurringDrafts(db, clock)).toEqual([]);
    await db.run('update clients set archived = 0');
    expect(await makeRecurringDrafts(db, clock)).toHaveLength(2);
  });

  it('stopping keeps the copies as ordinary invoices', async () => {
    atDay('2025-01-15');
    await source('2025-01-15', '2025-01-15');
    atDay('2025-02-15');
    const [copy] = await makeRecurringDrafts(db, clock);
    const [{ id } = { id: 0 }] = await db.all<{ id: number }>('select id from recurring_profiles');
    expect(await findRecurringProfile(db, copy ?? 0)).toBe(id);
    await stopRecurring(db, id);
    expect(await db.all('select count(*) as n from recurring_profiles')).toEqual([{ n: 0 }]);
    expect(await db.all('select recurring_id from invoices where id = ?', [copy ?? 0])).toEqual([{ recurring_id: null }]);
  });
});

describe('repeatInvoice', () => {
  it('the next day is the first scheduled day after today, and a source or a copy cannot repeat again', async () => {
    atDay('2025-01-15');
    const inv = await source('2025-01-15', '2025-02-14', null);
    atDay('2025-03-15');
    expect(await repeatInvoice(db, clock, inv, 'monthly')).toEqual({ id: expect.any(Number), nextDate: '2025-04-15' });
    expect(await schedule()).toEqual([{ next_date: '2025-04-15', periods: 3 }]);
    expect((await getInvoice(db, inv, '2025-03-15'))?.events.map((e) => e.text)).toContain('Set to repeat every month');
    const again = repeatInvoice(db, clock, inv, 'yearly');
    await expect(again).rejects.toThrow(alreadyRepeatsMessage);
    await expect(again).rejects.toMatchObject({ name: 'AlreadyRepeatsError' });

    atDay('2025-04-15');
    const [copy] = await makeRecurringDrafts(db, clock);
    await expect(repeatInvoice(db, clock, copy ?? 0, 'monthly')).rejects.toMatchObject({ name: 'AlreadyRepeatsError' });
    await expect(repeatInvoice(db, clock, 999, 'monthly')).rejects.toThrow('That invoice no longer exists.');
  });
});

describe('automatic sending', () => {
  it('outside a team every due copy is listed; in a team only the schedules this person sends', async () => {
    atDay('2025-01-15');
    await source('2025-01-15', '2025-01-15');
    await source('2025-01-15', '2025-01-15');
    const ids = (await db.all<{ id: number }>('select id from recurring_profiles order by id')).map((r) => r.id);
    const [first = 0, second = 0] = ids;
    await setRecurringAutoSend(db, clock, first, true);
    await setRecurringAutoSend(db, clock, second, true);
    atDay('2025-02-15');
    const made = await makeRecurringDrafts(db, clock);
    expect(await draftsDueForAutoSend(db, '2025-02-15')).toEqual(made);
    expect(await draftsDueForAutoSend(db, '2025-02-14')).toEqual([]);

    // Joining a team: the schedules switched on outside it have no sender, so nobody sends them.
    await db.run("insert into people(id, email) values (7, 'me@example.com'), (8, 'other@example.com')");
    await db.run("insert into settings(key, value) values ('myPersonId', '7')");
    expect(await draftsDueForAutoSend(db, '2025-02-15')).toEqual([]);
    await setRecurringAutoSend(db, clock, first, true);
    expect(await draftsDueForAutoSend(db, '2025-02-15')).toEqual([made[0]]);
    await setRecurringAutoSend(db, clock, first, false);
    expect(await draftsDueForAutoSend(db, '2025-02-15')).toEqual([]);
    const listed = await listRecurringProfiles(db);
    expect(listed.map((p) => [p.title, p.autoSend, p.sender, p.amountCents])).toEqual([
      ['Hosting', false, 'me@example.com', 20_000],
      ['Hosting', true, null, 20_000],
    ]);
  });
});

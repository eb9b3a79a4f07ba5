import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { addClient, addInvoice } from '../clients/test-fixtures';
import { defaultInvoiceDefaults, getSetting, setSetting } from '../lib/settings';
import type { DbHandle } from '../platform/types';
import { type TestDb, openTestDb } from '../seed/testing';
import { assertInvoiceNumberFree, bumpNextInvoiceNumber, giveBackInvoiceNumber, nextInvoiceNumber } from './numbers';

let t: TestDb;
let db: DbHandle;
let clientId: number;

beforeEach(async () => {
  t = await openTestDb();
  db = t.db;
  clientId = await addClient(db);
});
afterEach(() => t.close());

const stored = () => getSetting<Record<string, unknown> | null>(db, 'invoiceDefaults', null);
const counter = async () => (await stored())?.nextNumber;

async function invoices(...numbers: string[]): Promise<void> {
  for (const number of numbers) await addInvoice(db, clientId, { number });
}

describe('nextInvoiceNumber', () => {
  it('skips numbers in use, and the saved number moves the counter past it', async () => {
    await setSetting(db, 'invoiceDefaults', { nextNumber: 5, dueDays: 14 });
    await invoices('INV-0005', 'INV-0006');
    const number = await nextInvoiceNumber(db);
    expect(number).toBe('INV-0007');
    expect(await stored()).toEqual({ nextNumber: 5, dueDays: 14 });

    await invoices(number);
    await bumpNextInvoiceNumber(db, number);
    // The whole merged value goes back, other fields included.
    expect(await stored()).toEqual({ ...defaultInvoiceDefaults, nextNumber: 8, dueDays: 14 });
    expect(await nextInvoiceNumber(db)).toBe('INV-0008');
  });

  it('writes nothing when nothing is stored', async () => {
    expect(await nextInvoiceNumber(db)).toBe('INV-0001');
    expect(await db.all('select * from settings')).toEqual([]);
  });

  it.each([
    [{ digits: 0 }, 'INV-1'],
    [{ digits: 20 }, 'INV-000000000001'],
    [{ digits: 'wide' }, 'INV-0001'],
    [{ digits: '6' }, 'INV-000001'],
    [{ digits: 3.7 }, 'INV-001'],
    [{ nextNumber: 0 }, 'INV-0001'],
    [{ nextNumber: -3 }, 'INV-0001'],
    [{ nextNumber: 2.9 }, 'INV-0002'],
    [{ nextNumber: null }, 'INV-0001'],
    [{ nextNumber: 12345 }, 'INV-12345'],
    [{ prefix: '' }, '0001'],
    [{ prefix: 7 }, 'INV-0001'],
    [{ prefix: 'A/', nextNumber: 42, digits: 2 }, 'A/42'],
  ])('stored %j gives %s', async (value, want) => {
    await setSetting(db, 'invoiceDefaults', value);
    expect(await nextInvoiceNumber(db)).toBe(want);
  });
});

describe('bumpNextInvoiceNumber', () => {
  it.each([
    ['a number below the counter', 'INV-0003', 5],
    ['the counter itself', 'INV-0005', 6],
    ['a shorter width', 'INV-07', 8],
    ['a number far above', 'INV-0100', 101],
    ['another prefix', 'A-9', 5],
    ['letters after the digits', 'INV-9a', 5],
    ['no digits', 'INV-', 5],
    ['a number too big to hold', 'INV-99999999999999999999', 5],
  ])('%s (%s) leaves the counter at %d', async (_name, number, want) => {
    await setSetting(db, 'invoiceDefaults', { nextNumber: 5 });
    await bumpNextInvoiceNumber(db, number);
    expect(await counter()).toBe(want);
  });

  it('counts typed numbers under an empty prefix', async () => {
    await setSetting(db, 'invoiceDefaults', { prefix: '' });
    expect(await nextInvoiceNumber(db)).toBe('0001');
    await bumpNextInvoiceNumber(db, '0042');
    expect(await nextInvoiceNumber(db)).toBe('0043');
  });

  it('writes nothing when the counter stays', async () => {
    await bumpNextInvoiceNumber(db, 'X-1');
    expect(await stored()).toBeNull();
  });
});

describe('giveBackInvoiceNumber', () => {
  it('hands the newest number out again and leaves a gap for any other', async () => {
    await setSetting(db, 'invoiceDefaults', { nextNumber: 8 });
    await giveBackInvoiceNumber(db, 'INV-0007');
    expect(await counter()).toBe(7);
    await giveBackInvoiceNumber(db, 'INV-0005');
    expect(await counter()).toBe(7);
    // Only the padded form is the newest number.
    await giveBackInvoiceNumber(db, 'INV-6');
    expect(await counter()).toBe(7);
  });

  it('never goes below 1', async () => {
    await setSetting(db, 'invoiceDefaults', { nextNumber: 1 });
    await giveBackInvoiceNumber(db, 'INV-0000');
    expect(await counter()).toBe(1);
  });
});

describe('assertInvoiceNumberFree', () => {
  it('refuses a number another invoice has, exactly and with its case', async () => {
    const id = await addInvoice(db, clientId, { number: 'INV-0001' });
    await expect(assertInvoiceNumberFree(db, 'INV-0001')).rejects.toThrow(
      'Invoice number INV-0001 is already used. Pick another number.',
    );
    await expect(assertInvoiceNumberFree(db, 'INV-0001', id)).resolves.toBeUndefined();
    await expect(assertInvoiceNumberFree(db, 'inv-0001')).resolves.toBeUndefined();
    await expect(assertInvoiceNumberFree(db, 'INV-0001 ')).resolves.toBeUndefined();

    await addInvoice(db, clientId, { number: 'INV-0001' });
    await expect(assertInvoiceNumberFree(db, 'INV-0001', id)).rejects.toThrow('already used');
  });
});

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setSetting } from '../lib/settings';
import { memoryFiles } from '../adapters/browser';
import type { DbHandle, PlatformFiles } from '../platform/types';
import { type TestDb, openTestDb } from '../seed/testing';
import { LockedEntryError } from '../lib/errors';
import {
  archiveExpenseCategory,
  createExpense,
  createExpenseCategory,
  deleteExpense,
  type Expense,
  expenseAmount,
  expenseCount,
  expensePage,
  expenseMonthSummary,
  getExpense,
  listExpenseCategories,
  listExpenses,
  listReimbursements,
  markPaidBack,
  openReceipt,
  storeReceipt,
  updateExpense,
} from './expenses';
import { addCategory, addClient, addExpense, addInvoice, addPerson, addProject } from './test-fixtures';

let t: TestDb;
let db: DbHandle;
let clientId: number;
let projectId: number;
let travel: number;
let mileage: number;

beforeEach(async () => {
  t = await openTestDb();
  db = t.db;
  clientId = await addClient(db);
  projectId = await addProject(db, clientId);
  travel = await addCategory(db, 'Travel');
  mileage = await addCategory(db, 'Mileage', 70);
});
afterEach(() => t.close());

const receipts = 'Documents/Tolvar/Receipts';

/** Files in memory that can be told to fail a copy or a removal. */
function testFiles() {
  const store = new Map<string, Uint8Array>();
  const base = memoryFiles(store, () => {});
  const fail = { copy: false, remove: false };
  const files: PlatformFiles = {
    ...base,
    copyIn: async (src, dest) => {
      if (fail.copy) throw new Error('The disk is full.');
      await base.copyIn(src, dest);
    },
    remove: async (path) => {
      if (fail.remove) throw new Error('The file is in use.');
      await base.remove(path);
    },
  };
  const put = (path: string, ...bytes: number[]) => void store.set(path, new Uint8Array(bytes));
  const bytesAt = (path: string) => (store.has(path) ? [...(store.get(path) ?? [])] : null);
  return { files, fail, put, bytesAt, paths: () => [...store.keys()].sort() };
}

const input = (more: Partial<Parameters<typeof createExpense>[3]> = {}) => ({
  projectId,
  categoryId: travel,
  spentDate: '2026-03-10',
  amountCents: 2500,
  billable: true,
  reimburse: false,
  ...more,
});

async function yenProject(): Promise<number> {
  const yenClient = await addClient(db, 'Kaisha');
  await db.run("update clients set currency = 'JPY' where id = ?", [yenClient]);
  return addProject(db, yenClient);
}

describe('expense categories', () => {
  it('trims the name, refuses blanks and names taken in any case, archived ones too', async () => {
    const id = await createExpenseCategory(db, t.clock, { name: '  Parking ', unitName: ' ', unitPriceCents: null });
    expect((await listExpenseCategories(db)).find((k) => k.id === id)).toEqual({
      id,
      name: 'Parking',
      unitName: null,
      unitPriceCents: null,
      archived: false,
    });
    await expect(createExpenseCategory(db, t.clock, { name: '   ' })).rejects.toThrow('Give the category a name.');
    await archiveExpenseCategory(db, t.clock, mileage, true);
    await expect(createExpenseCategory(db, t.clock, { name: 'MILEAGE' })).rejects.toThrow("There's already a category called Mileage.");
    expect(await db.all('select count(*) as n from expense_categories')).toEqual([{ n: 3 }]);
  });

  it('lists by name without case, archived only when asked', async () => {
    await createExpenseCategory(db, t.clock, { name: 'accommodation', unitName: 'night', unitPriceCents: 9000 });
    await archiveExpenseCategory(db, t.clock, travel, true);
    expect((await listExpenseCategories(db)).map((k) => k.name)).toEqual(['accommodation', 'Mileage']);
    const all = await listExpenseCategories(db, { includeArchived: true });
    expect(all.map((k) => [k.name, k.archived, k.unitName])).toEqual([
      ['accommodation', false, 'night'],
      ['Mileage', false, 'mile'],
      ['Travel', true, null],
    ]);
    expect(await db.all('select updated_at from expense_categories where id = ?', [travel])).toEqual([{ updated_at: t.clock.now() }]);
  });
});

describe('expenseAmount', () => {
  it.each([
    ['units at the unit price', 'mileage', 12.5, 100, 875],
    ['units counted to four decimals', 'mileage', 0.33333, null, 23],
    ['a unit category without units takes the typed amount', 'mileage', null, 1999, 1999],
    ['a category without a unit price takes the typed amount', 'travel', 12.5, 1999, 1999],
    ['no amount at all', 'travel', null, null, 0],
  ] as const)('%s', async (_name, category, units, typed, want) => {
    expect(await expenseAmount(db, projectId, category === 'mileage' ? mileage : travel, units, typed)).toBe(want);
  });

  it.each([
    [1250, 1300],
    [1249, 1200],
  ])('rounds %d cents to %d for a client in yen', async (typed, want) => {
    expect(await expenseAmount(db, await yenProject(), travel, null, typed)).toBe(want);
  });
});

describe('createExpense', () => {
  it('stores the priced amount, the trimmed notes and the units as given', async () => {
    const { files } = testFiles();
    const id = await createExpense(db, t.clock, files, input({ categoryId: mileage, units: 12.5, notes: '  To the client ', reimburse: true }));
    expect(await getExpense(db, id)).toMatchObject({
      amountCents: 875,
      units: 12.5,
      notes: 'To the client',
      billable: true,
      reimburse: true,
      reimbursedOn: null,
      receiptPath: null,
      categoryName: 'Mileage',
      projectName: 'Site',
      clientName: 'Acme',
      currency: 'USD',
    });
    const plain = await createExpense(db, t.clock, files, input({ units: 3 }));
    expect(await getExpense(db, plain)).toMatchObject({ amountCents: 2500, units: 3 });
  });

  it("copies the receipt into its year's folder under the new id", async () => {
    const { files, put, bytesAt } = testFiles();
    put('/home/sam/Downloads/scan.pdf', 1, 2);
    const id = await createExpense(db, t.clock, files, input({ receiptSrc: '/home/sam/Downloads/scan.pdf' }));
    const path = `${receipts}/2026/${id}-scan.pdf`;
    expect((await getExpense(db, id))?.receiptPath).toBe(path);
    expect(bytesAt(path)).toEqual([1, 2]);
  });

  it('leaves no expense behind when the copy fails', async () => {
    const { files, fail, put } = testFiles();
    put('/tmp/scan.pdf', 1);
    fail.copy = true;
    await expect(createExpense(db, t.clock, files, input({ receiptSrc: '/tmp/scan.pdf' }))).rejects.toThrow('The disk is full.');
    expect(await db.all('select id from expenses')).toEqual([]);
  });
});

describe('storeReceipt', () => {
  it('never takes a name a file has in another case, and cleans the name', async () => {
    const { files, put, paths } = testFiles();
    put('/tmp/scan.pdf', 1);
    put('/tmp/a:b?.pdf', 1);
    put(`${receipts}/2026/7-SCAN.PDF`, 9);
    put(`${receipts}/2026/8-scan.pdf`, 9);
    expect(await storeReceipt(files, 7, '2026-01-05', '/tmp/scan.pdf')).toBe(`${receipts}/2026/7-2-scan.pdf`);
    expect(await storeReceipt(files, 7, '2026-01-05', '/tmp/scan.pdf')).toBe(`${receipts}/2026/7-3-scan.pdf`);
    expect(await storeReceipt(files, 7, '2025-12-31', '/tmp/a:b?.pdf')).toBe(`${receipts}/2025/7-ab.pdf`);
    expect(paths().filter((p) => p.startsWith(receipts))).toHaveLength(5);
  });

  it('refuses a day whose year cannot be a folder name', async () => {
    const { files, put, paths } = testFiles();
    put('/tmp/scan.pdf', 1);
    await expect(storeReceipt(files, 7, '../../x', '/tmp/scan.pdf')).rejects.toThrow('Enter the day of the expense.');
    expect(paths()).toEqual(['/tmp/scan.pdf']);
  });
});

describe('updateExpense', () => {
  it('refuses a missing expense', async () => {
    await expect(updateExpense(db, t.clock, testFiles().files, 99, { notes: 'x' })).rejects.toThrow('That expense no longer exists.');
  });

  it('prices again when the amount, units, category or project change, and only then', async () => {
    const { files } = testFiles();
    const id = await createExpense(db, t.clock, files, input({ categoryId: mileage, units: 10 }));
    const amount = async () => (await getExpense(db, id))?.amountCents;
    expect(await amount()).toBe(700);
    await db.run('update expense_categories set unit_price_cents = 100 where id = ?', [mileage]);
    await updateExpense(db, t.clock, files, id, { notes: 'Same units' });
    expect(await amount()).toBe(700);
    await updateExpense(db, t.clock, files, id, { units: 12.5 });
    expect(await amount()).toBe(1250);
    await updateExpense(db, t.clock, files, id, { categoryId: travel, amountCents: 1250 });
    expect(await amount()).toBe(1250);
    // Another client's currency rounds the unchanged typed amount to its own unit.
    await updateExpense(db, t.clock, files, id, { projectId: await yenProject() });
    expect(await getExpense(db, id)).toMatchObject({ amountCents: 1300, currency: 'JPY', units: 12.5 });
  });

  it('clears the paid-back day when the expense is no longer to be paid back, and ignores one in the patch', async () => {
    const { files } = testFiles();
    const id = await addExpense(db, projectId, travel, { reimburse: 1, reimbursedOn: '2026-03-12' });
    await updateExpense(db, t.clock, files, id, { notes: 'kept', reimbursedOn: '2026-01-01' } as never);
    expect(await getExpense(db, id)).toMatchObject({ reimburse: true, reimbursedOn: '2026-03-12' });
    await updateExpense(db, t.clock, files, id, { reimburse: false });
    expect(await getExpense(db, id)).toMatchObject({ reimburse: false, reimbursedOn: null });
    await updateExpense(db, t.clock, files, id, { reimburse: true });
    expect((await listReimbursements(db, 'owed')).map((x) => x.id)).toEqual([id]);
  });

  it('writes nothing for an empty patch', async () => {
    const id = await addExpense(db, projectId, travel);
    await updateExpense(db, t.clock, testFiles().files, id, { notes: undefined });
    expect(await db.all('select updated_at from expenses')).toEqual([{ updated_at: 1000 }]);
  });

  describe('on an invoice', () => {
    let invoiced: number;
    beforeEach(async () => {
      const invoiceId = await addInvoice(db, clientId, { number: 'INV-0042' });
      invoiced = await addExpense(db, projectId, mileage, { invoiceId, amount: 999 });
    });

    it('refuses every change but the receipt and the paid-back flag, in words for an expense', async () => {
      for (const patch of [{ notes: 'x' }, { amountCents: 1 }, { reimburse: true, billable: false }]) {
        const error = await updateExpense(db, t.clock, testFiles().files, invoiced, patch).catch((e: unknown) => e);
        expect(error).toBeInstanceOf(LockedEntryError);
        expect((error as LockedEntryError).invoiceNumber).toBe('INV-0042');
        expect((error as Error).message).toBe('This expense is on invoice INV-0042. Remove it from the invoice first.');
      }
      expect(await db.all('select notes, billable, amount_cents, updated_at from expenses')).toEqual([
        { notes: '', billable: 1, amount_cents: 999, updated_at: 1000 },
      ]);
    });

    it('takes a new receipt or the paid-back flag and keeps the invoiced amount', async () => {
      const { files, put } = testFiles();
      // Even a changed unit price does not move an invoiced amount.
      await db.run('update expense_categories set unit_price_cents = 5000 where id = ?', [mileage]);
      await updateExpense(db, t.clock, files, invoiced, { reimburse: true });
      put('/tmp/r.png', 1);
      await updateExpense(db, t.clock, files, invoiced, { receiptSrc: '/tmp/r.png' });
      expect(await getExpense(db, invoiced)).toMatchObject({
        amountCents: 999,
        reimburse: true,
        receiptPath: `${receipts}/2026/${invoiced}-r.png`,
      });
    });

    it('says "an invoice" when the invoice has no number to show', async () => {
      t.engine.run('PRAGMA foreign_keys = OFF');
      await db.run('update expenses set invoice_id = 999 where id = ?', [invoiced]);
      await expect(updateExpense(db, t.clock, testFiles().files, invoiced, { notes: 'x' })).rejects.toThrow(
        'This expense is on an invoice. Remove it from the invoice first.',
      );
      await expect(deleteExpense(db, invoiced)).rejects.toThrow(LockedEntryError);
    });
  });

  describe('receipts', () => {
    const old = `${receipts}/2026/1-scan.pdf`;
    let id: number;
    let f: ReturnType<typeof testFiles>;
    beforeEach(async () => {
      f = testFiles();
      f.put(old, 1);
      f.put('/tmp/new/scan.pdf', 2);
      f.put('/tmp/photo.jpg', 3);
      id = await addExpense(db, projectId, travel, { receiptPath: old });
      expect(id).toBe(1);
    });

    it('reuses the path for a file of the same name in the same year', async () => {
      await updateExpense(db, t.clock, f.files, id, { receiptSrc: '/tmp/new/scan.pdf' });
      expect((await getExpense(db, id))?.receiptPath).toBe(old);
      expect(f.bytesAt(old)).toEqual([2]);
    });

    it('stores a file of another name under a new path and removes the old file', async () => {
      await updateExpense(db, t.clock, f.files, id, { receiptSrc: '/tmp/photo.jpg', notes: 'with photo' });
      expect(await getExpense(db, id)).toMatchObject({ receiptPath: `${receipts}/2026/1-photo.jpg`, notes: 'with photo' });
      expect(f.bytesAt(old)).toBeNull();
    });

    it('stores under the new day when the day changes with the receipt', async () => {
      await updateExpense(db, t.clock, f.files, id, { receiptSrc: '/tmp/new/scan.pdf', spentDate: '2025-12-30' });
      expect((await getExpense(db, id))?.receiptPath).toBe(`${receipts}/2025/1-scan.pdf`);
      expect(f.bytesAt(old)).toBeNull();
    });

    it('leaves the row and the old file when the copy fails', async () => {
      f.fail.copy = true;
      await expect(updateExpense(db, t.clock, f.files, id, { receiptSrc: '/tmp/photo.jpg', notes: 'lost?' })).rejects.toThrow(
        'The disk is full.',
      );
      expect(await getExpense(db, id)).toMatchObject({ receiptPath: old, notes: '' });
      expect(f.bytesAt(old)).toEqual([1]);
    });

    it('keeps the new path when the old file cannot be removed', async () => {
      f.fail.remove = true;
      await updateExpense(db, t.clock, f.files, id, { receiptSrc: '/tmp/photo.jpg' });
      expect((await getExpense(db, id))?.receiptPath).toBe(`${receipts}/2026/1-photo.jpg`);
      expect(f.bytesAt(old)).toEqual([1]);
    });

    it('never removes a stored path outside the receipts folder', async () => {
      f.put('Documents/Tolvar/tolvar.db', 5);
      await db.run('update expenses set receipt_path = ? where id = ?', [`${receipts}/../tolvar.db`, id]);
      await updateExpense(db, t.clock, f.files, id, { receiptSrc: '/tmp/photo.jpg' });
      await db.run('update expenses set receipt_path = ? where id = ?', ['Documents/Tolvar/tolvar.db', id]);
      await deleteExpense(db, id, f.files);
      expect(f.bytesAt('Documents/Tolvar/tolvar.db')).toEqual([5]);
    });

    it('opens only our own copy of a receipt', async () => {
      const opened: string[] = [];
      const platform = { files: f.files, openPath: async (path: string) => void opened.push(path) };
      await openReceipt(platform, old);
      for (const stored of [`${receipts}/../tolvar.db`, 'Documents/Tolvar/tolvar.db', '/etc/passwd', '', null]) {
        await expect(openReceipt(platform, stored)).rejects.toThrow("can't open that receipt");
      }
      expect(opened).toEqual([old]);
    });
  });
});

describe('reimbursements', () => {
  it('marks expenses to be paid back as paid and owed again, invoiced ones included', async () => {
    const invoiceId = await addInvoice(db, clientId);
    const owed = await addExpense(db, projectId, travel, { reimburse: 1, day: '2026-03-01' });
    const onInvoice = await addExpense(db, projectId, travel, { reimburse: 1, invoiceId, day: '2026-03-02' });
    const notToRepay = await addExpense(db, projectId, travel);
    await markPaidBack(db, t.clock, [owed, onInvoice, notToRepay], '2026-03-20');
    expect((await listReimbursements(db, 'paid')).map((x) => [x.id, x.reimbursedOn])).toEqual([
      [onInvoice, '2026-03-20'],
      [owed, '2026-03-20'],
    ]);
    expect(await getExpense(db, notToRepay)).toMatchObject({ reimbursedOn: null });
    expect(await db.all('select updated_at from expenses where id = ?', [notToRepay])).toEqual([{ updated_at: 1000 }]);

    await markPaidBack(db, t.clock, [owed], null);
    expect((await listReimbursements(db, 'owed')).map((x) => x.id)).toEqual([owed]);
  });

  it.each(['15/03/2024', '2024-13-45', '2023-02-29', '2024-3-5', ''])('refuses %j as the paid-back day and writes nothing', async (day) => {
    const id = await addExpense(db, projectId, travel, { reimburse: 1 });
    await expect(markPaidBack(db, t.clock, [id], day)).rejects.toThrow('Enter the date you were paid back.');
    expect(await db.all('select reimbursed_on, updated_at from expenses')).toEqual([{ reimbursed_on: null, updated_at: 1000 }]);
  });
});

describe('deleteExpense', () => {
  it('removes the row and its receipt, or only the row without a file facility', async () => {
    const f = testFiles();
    const first = await addExpense(db, projectId, travel, { receiptPath: `${receipts}/2026/1-a.pdf` });
    const second = await addExpense(db, projectId, travel, { receiptPath: `${receipts}/2026/2-b.pdf` });
    f.put(`${receipts}/2026/1-a.pdf`, 1);
    f.put(`${receipts}/2026/2-b.pdf`, 2);
    await deleteExpense(db, first, f.files);
    await deleteExpense(db, second);
    await deleteExpense(db, 99, f.files);
    expect(await db.all('select id from expenses')).toEqual([]);
    expect(f.paths()).toEqual([`${receipts}/2026/2-b.pdf`]);
  });

  it('refuses an invoiced expense and keeps its receipt', async () => {
    const f = testFiles();
    const invoiceId = await addInvoice(db, clientId, { number: 'INV-0007' });
    const id = await addExpense(db, projectId, travel, { invoiceId, receiptPath: `${receipts}/2026/1-a.pdf` });
    f.put(`${receipts}/2026/1-a.pdf`, 1);
    await expect(deleteExpense(db, id, f.files)).rejects.toThrow('This expense is on invoice INV-0007. Remove it from the invoice first.');
    expect(await getExpense(db, id)).not.toBeNull();
    expect(f.bytesAt(`${receipts}/2026/1-a.pdf`)).toEqual([1]);
  });
});

describe('listExpenses', () => {
  it('filters by day, client and person, newest first', async () => {
    const other = await addProject(db, await addClient(db, 'Other'));
    const me = await addPerson(db, 'me@example.com');
    const colleague = await addPerson(db, 'them@example.com');
    const a = await addExpense(db, projectId, travel, { day: '2026-03-01', personId: me });
    const b = await addExpense(db, projectId, travel, { day: '2026-03-05', personId: colleague });
    const c = await addExpense(db, other, travel, { day: '2026-03-05' });
    const d = await addExpense(db, projectId, travel, { day: '2026-04-01' });
    const ids = async (filter: Parameters<typeof listExpenses>[1]) => (await listExpenses(db, filter)).map((x) => x.id);

    expect(await ids({})).toEqual([d, c, b, a]);
    expect(await ids({ from: '2026-03-02', to: '2026-03-31' })).toEqual([c, b]);
    expect(await ids({ clientId })).toEqual([d, b, a]);
    // Outside a team every expense is mine.
    expect(await ids({ mine: true })).toEqual([d, c, b, a]);
    await setSetting(db, 'myPersonId', me);
    expect(await ids({ mine: true })).toEqual([d, c, a]);
  });
});

describe('expenseMonthSummary', () => {
  it('sums the whole month by currency; unbilled ignores the month', async () => {
    const yen = await yenProject();
    const invoiceId = await addInvoice(db, clientId);
    const add = (project: number, day: string, amount: number, more: Parameters<typeof addExpense>[3] = {}) =>
      addExpense(db, project, travel, { day, amount, ...more });
    await add(projectId, '2024-01-31', 1);
    await add(projectId, '2024-02-01', 10);
    await add(projectId, '2024-02-29', 100, { billable: 0 });
    await add(projectId, '2024-02-15', 1000, { invoiceId });
    await add(projectId, '2024-02-16', 10000, { billedElsewhere: 1 });
    await add(projectId, '2024-03-01', 100000);
    await add(yen, '2024-02-10', 5000, { billable: 0 });
    expect(await expenseMonthSummary(db, '2024-02-01')).toEqual({
      spent: { USD: 11110, JPY: 5000 },
      billable: { USD: 11010 },
      unbilled: { USD: 100011 },
    });
    expect(await expenseMonthSummary(db, '2023-02-01')).toEqual({ spent: {}, billable: {}, unbilled: { USD: 100011 } });
  });
});

describe('the expenses read a page at a time', () => {
  // Several a day, so that pages end in the middle of a day and the id breaks the tie.
  async function years(seed: number, n: number) {
    const euro = await addClient(db, 'Euro GmbH');
    await db.run("update clients set currency = 'EUR' where id = ?", [euro]);
    const euroProject = await addProject(db, euro);
    let x = seed;
    // The high bits: the low ones of this generator repeat in short cycles.
    const next = () => Math.floor((x = (x * 1103515245 + 12345) % 2 ** 31) / 65536);
    for (let i = 0; i < n; i += 1) {
      const day = `20${String(16 + (next() % 10)).padStart(2, '0')}-0${1 + (next() % 9)}-1${next() % 3}`;
      const owed = next() % 4 === 0;
      await addExpense(db, next() % 3 === 0 ? euroProject : projectId, travel, {
        day,
        amount: next() % 100_000,
        reimburse: owed ? 1 : 0,
        reimbursedOn: owed && next() % 2 === 0 ? day : null,
      });
    }
  }

  async function walk(filter: Parameters<typeof expensePage>[1], size: number) {
    const read: Expense[] = [];
    for (;;) {
      const page = await expensePage(db, filter, read.at(-1) ?? null, size);
      read.push(...page);
      if (page.length < size) return read;
    }
  }

  it.each<[string, Parameters<typeof expensePage>[1], number]>([
    ['all of them', {}, 1],
    ['all of them', {}, 7],
    ['a range of days', { from: '2019-01-01', to: '2022-06-30' }, 5],
    ['one client', { clientId: 1 }, 9],
    ['paid back', 'paid', 4],
    ['still owed', 'owed', 3],
  ])('%s (%j), %i a page, are the plain list in its order, and the count and sums are its own', async (_, filter, size) => {
    await years(size * 17, 160);
    const plain = typeof filter === 'string' ? await listReimbursements(db, filter) : await listExpenses(db, filter);
    expect(plain.length).toBeGreaterThan(size);
    expect((await walk(filter, size)).map((x) => x.id)).toEqual(plain.map((x) => x.id));
    const sums: Record<string, number> = {};
    for (const x of plain) sums[x.currency] = (sums[x.currency] ?? 0) + x.amountCents;
    expect(await expenseCount(db, filter)).toEqual({ count: plain.length, sums });
  });

  it('reads nothing after the last, and an empty list counts nothing', async () => {
    expect(await expensePage(db, {}, null, 10)).toEqual([]);
    expect(await expenseCount(db, {})).toEqual({ count: 0, sums: {} });
    await addExpense(db, projectId, travel);
    const [only] = await expensePage(db, {}, null, 10);
    expect(await expensePage(db, {}, only!, 10)).toEqual([]);
  });
});

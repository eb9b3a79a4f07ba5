import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { addClient, addInvoice, addProject } from '../clients/test-fixtures';
import type { DbHandle } from '../platform/types';
import { type TestDb, openTestDb } from '../seed/testing';
import { type LineDraft, type LineTable, lineFromRow, readLines, saveLines, toInvoiceLine } from './lines';

let t: TestDb;
let db: DbHandle;
let clientId: number;
let invoiceId: number;

beforeEach(async () => {
  t = await openTestDb();
  db = t.db;
  clientId = await addClient(db);
  invoiceId = await addInvoice(db, clientId);
});
afterEach(() => t.close());

const draft = (quantity: number, unitCents: number, more: Partial<LineDraft> = {}): LineDraft => ({
  description: 'Work',
  quantity,
  unitCents,
  ...more,
});

describe('toInvoiceLine', () => {
  it('fills the defaults and prices the line, whatever amount came in', () => {
    expect(toInvoiceLine({ description: 'Design', quantity: 1.5, unitCents: 10000, amountCents: 1 })).toEqual({
      kind: 'Service',
      description: 'Design',
      quantity: 1.5,
      unitCents: 10000,
      amountCents: 15000,
      taxed: true,
      taxed2: true,
      projectId: null,
    });
  });

  it('keeps what is given', () => {
    const line = toInvoiceLine(draft(2, 500, { kind: 'Product', taxed: false, taxed2: false, projectId: 3 }));
    expect(line).toMatchObject({ kind: 'Product', amountCents: 1000, taxed: false, taxed2: false, projectId: 3 });
  });
});

describe('lineFromRow', () => {
  it('reads the flags as booleans and a missing project as none', () => {
    const row = { id: 4, kind: 'Retainer', description: 'a\nb', quantity: 1, unit_cents: 5, amount_cents: 5, taxed: 0, taxed2: 1 };
    expect(lineFromRow(row)).toEqual({
      id: 4,
      kind: 'Retainer',
      description: 'a\nb',
      quantity: 1,
      unitCents: 5,
      amountCents: 5,
      taxed: false,
      taxed2: true,
      projectId: null,
    });
  });
});

describe('saveLines', () => {
  it('prices lines without an amount and keeps an amount passed in, rounded to the currency', async () => {
    const projectId = await addProject(db, clientId);
    await saveLines(
      db,
      'invoice_lines',
      'invoice_id',
      invoiceId,
      [
        draft(1.5, 10000),
        draft(1, 12345, { amountCents: 999 }),
        draft(2, 100, { amountCents: Number.NaN }),
        draft(1, 0, { amountCents: 12345, kind: 'Fixed fee', taxed: false, projectId }),
      ],
      'USD',
    );
    const lines = await readLines(db, 'invoice_lines', 'invoice_id', invoiceId);
    expect(lines.map((l) => [l.kind, l.amountCents, l.taxed, l.taxed2, l.projectId])).toEqual([
      ['Service', 15000, true, true, null],
      ['Service', 999, true, true, null],
      ['Service', 200, true, true, null],
      ['Fixed fee', 12345, false, true, projectId],
    ]);
    expect(await db.all('select sort from invoice_lines order by id')).toEqual([0, 1, 2, 3].map((sort) => ({ sort })));
  });

  it('rounds to whole yen, passed and priced amounts alike', async () => {
    await saveLines(db, 'invoice_lines', 'invoice_id', invoiceId, [draft(1, 0, { amountCents: 12345 }), draft(0.5, 2501)], 'JPY');
    expect((await readLines(db, 'invoice_lines', 'invoice_id', invoiceId)).map((l) => l.amountCents)).toEqual([12300, 1300]);
  });

  it("replaces the owner's lines and no one else's", async () => {
    const other = await addInvoice(db, clientId, { number: 'INV-0002' });
    await saveLines(db, 'invoice_lines', 'invoice_id', invoiceId, [draft(1, 1), draft(1, 2)], 'USD');
    await saveLines(db, 'invoice_lines', 'invoice_id', other, [draft(1, 3)], 'USD');
    await saveLines(db, 'invoice_lines', 'invoice_id', invoiceId, [draft(1, 4)], 'USD');
    expect((await readLines(db, 'invoice_lines', 'invoice_id', invoiceId)).map((l) => l.unitCents)).toEqual([4]);
    await saveLines(db, 'invoice_lines', 'invoice_id', invoiceId, [], 'USD');
    expect(await readLines(db, 'invoice_lines', 'invoice_id', invoiceId)).toEqual([]);
    expect((await readLines(db, 'invoice_lines', 'invoice_id', other)).map((l) => l.unitCents)).toEqual([3]);
  });

  it('saves estimate lines the same way', async () => {
    const estimateId = (
      await db.run("insert into estimates(client_id, number, issue_date, currency) values (?, 'EST-1', '2026-03-01', 'USD')", [clientId])
    ).lastId;
    await saveLines(db, 'estimate_lines', 'estimate_id', estimateId, [draft(3, 700)], 'USD');
    expect((await readLines(db, 'estimate_lines', 'estimate_id', estimateId)).map((l) => l.amountCents)).toEqual([2100]);
  });

  it('refuses any other table or owner column', async () => {
    const wrong: [string, string][] = [
      ['invoice_lines', 'estimate_id'],
      ['invoices', 'id'],
      ['invoice_lines; drop table invoices', 'invoice_id'],
      ['constructor', 'invoice_id'],
    ];
    for (const [table, key] of wrong) {
      await expect(saveLines(db, table as LineTable, key as 'invoice_id', invoiceId, [], 'USD')).rejects.toThrow("can't be saved");
    }
    expect(await db.all('select id from invoices')).toEqual([{ id: invoiceId }]);
  });

  it("rolls back with the caller's transaction", async () => {
    await saveLines(db, 'invoice_lines', 'invoice_id', invoiceId, [draft(1, 1)], 'USD');
    await expect(
      db.tx(async (tx) => {
        await saveLines(tx, 'invoice_lines', 'invoice_id', invoiceId, [draft(1, 2), draft(1, 3)], 'USD');
        throw new Error('later step failed');
      }),
    ).rejects.toThrow('later step failed');
    expect((await readLines(db, 'invoice_lines', 'invoice_id', invoiceId)).map((l) => l.unitCents)).toEqual([1]);
  });
});

import { afterEach, describe, expect, it } from 'vitest';
import { memoryFiles } from '../adapters/browser';
import { addClient } from '../clients/test-fixtures';
import { comingEstimateNumber, createEstimate } from '../invoicing/estimates';
import { createInvoice } from '../invoicing/invoices';
import { deleteDraftInvoice, markInvoiceSent } from '../invoicing/lifecycle';
import { nextInvoiceNumber } from '../invoicing/numbers';
import { joinPath } from '../lib/paths';
import type { DatabaseRepair, DbHandle, PlatformFiles } from '../platform/types';
import { migrate } from '../seed/migrations';
import { openTestDb, type TestClock } from '../seed/testing';
import { numbersKeeper, numbersRecordName, readNumbersRecord, recordOf } from '../backups/numbers-record';
import { takeDamageRestoreNote } from '../backups/restore-note';
import { findGoodBackups, restoreGoodBackup } from './damage-backups';
import { takeRecordedNumbers } from './given-numbers';
import { compareWithBackup, keepAfterDamageRestore, keepAfterRestore, sentGoneText } from './restore-check';

const stored = new Map<string, string>();
(globalThis as { sessionStorage?: unknown }).sessionStorage = {
  getItem: (key: string) => stored.get(key) ?? null,
  setItem: (key: string, value: string) => void stored.set(key, value),
  removeItem: (key: string) => void stored.delete(key),
};
afterEach(() => stored.clear());

const invoiceOf = (db: DbHandle, clock: TestClock, client: number) =>
  createInvoice(db, clock, { clientId: client, issueDate: '2027-01-20', dueDate: '2027-02-19', lines: [{ description: 'Conseil', quantity: 1, unitCents: 50000 }] });

/**
 * The month of the fault: INV-0001 sent, a backup made, INV-0002 sent with its PDF, INV-0003 sent
 * from the user's own mail (no PDF); the record beside the database kept after each write.
 */
async function sentMonth() {
  const { db, clock, engine } = await openTestDb();
  const store = new Map<string, Uint8Array>();
  const files = memoryFiles(store, () => {});
  const keep = numbersKeeper(db, files);
  const client = await addClient(db, 'Atelier Lumen');
  await markInvoiceSent(db, clock, await invoiceOf(db, clock, client), 'Sent by mail');
  await createEstimate(db, clock, { clientId: client, issueDate: '2027-01-20', lines: [] });
  await keep();
  const backup = engine.export();
  await markInvoiceSent(db, clock, await invoiceOf(db, clock, client), 'Sent by mail');
  store.set(joinPath(files.dataDir(), 'Invoices', 'INV-0002 Atelier Lumen.pdf'), new Uint8Array(1));
  await keep();
  await markInvoiceSent(db, clock, await invoiceOf(db, clock, client), 'Marked as sent');
  await createEstimate(db, clock, { clientId: client, issueDate: '2027-01-21', lines: [] });
  await keep();
  return { db, clock, engine, files, store, backup };
}

describe('the numbers given, kept beside the database', () => {
  it('holds every number given and each invoice a client has had, and gives back a deleted draft’s number', async () => {
    const { db, clock } = await openTestDb();
    const client = await addClient(db, 'Atelier Lumen');
    const first = await invoiceOf(db, clock, client);
    await markInvoiceSent(db, clock, first, 'Sent by mail');
    const draft = await invoiceOf(db, clock, client);
    await createEstimate(db, clock, { clientId: client, issueDate: '2027-01-20', lines: [] });
    expect(await db.all('select kind, number, sent from given_numbers order by kind, number')).toEqual([
      { kind: 'estimate', number: 'EST-0001', sent: 0 },
      { kind: 'invoice', number: 'INV-0001', sent: 1 },
      { kind: 'invoice', number: 'INV-0002', sent: 0 },
    ]);
    await deleteDraftInvoice(db, draft);
    expect(await recordOf(db)).toEqual({ invoices: ['INV-0001'], estimates: ['EST-0001'], sent: ['INV-0001'] });
    expect(await nextInvoiceNumber(db)).toBe('INV-0002');
  });

  it('writes the file after a write only when the numbers changed', async () => {
    const { db, files, store } = await sentMonth();
    const path = joinPath(files.dataDir(), numbersRecordName);
    expect(await readNumbersRecord(files)).toEqual({ invoices: ['INV-0003'], estimates: ['EST-0002'], sent: ['INV-0001', 'INV-0002', 'INV-0003'] });
    let writes = 0;
    const counted: PlatformFiles = { ...files, writeWhole: async (p, bytes) => (writes++, files.writeWhole(p, bytes)) };
    const keep = numbersKeeper(db, counted, new TextDecoder().decode(store.get(path)!));
    await keep();
    await db.run("insert into settings(key, value) values ('x', '1')");
    await keep();
    expect(writes).toBe(0);
  });

  it.each([
    ['the data restored from the backup', (backup: Uint8Array) => openTestDb({ image: backup })],
    ['an emptied file started anew', () => openTestDb()],
  ])('%s takes the numbers from the record: none is given again', async (_, open) => {
    const { files, backup } = await sentMonth();
    const next = await open(backup);
    expect(await takeRecordedNumbers(next.db, files)).toBe(null);
    expect(await nextInvoiceNumber(next.db)).toBe('INV-0004');
    expect(await comingEstimateNumber(next.db)).toBe('EST-0003');
    // The next start finds nothing new, and the record stays as it was.
    const text = await takeRecordedNumbers(next.db, files);
    expect(text).not.toBe(null);
    expect(await recordOf(next.db)).toEqual(await readNumbersRecord(files));
  });

  it('a start without a record changes nothing; a file of a version that kept none gets its numbers from its invoices', async () => {
    const { db } = await openTestDb();
    expect(await takeRecordedNumbers(db, memoryFiles(new Map(), () => {}))).toBe(null);
    expect(await nextInvoiceNumber(db)).toBe('INV-0001');
    const old = await openTestDb({ version: 15 });
    const client = await addClient(old.db, 'Atelier Lumen');
    await markInvoiceSent(old.db, old.clock, await invoiceOf(old.db, old.clock, client), 'Sent by mail');
    await invoiceOf(old.db, old.clock, client);
    expect(await recordOf(old.db)).toEqual({ invoices: [], estimates: [], sent: [] });
    await migrate(old.db);
    expect(await recordOf(old.db)).toEqual({ invoices: ['INV-0002'], estimates: [], sent: ['INV-0001'] });
  });

  it('the Settings restore names every sent invoice the backup lacks, also one only an earlier restore’s record knew', async () => {
    const { db, clock, files, backup } = await sentMonth();
    // This data was itself restored once and lacks INV-0003; only what it took in from the record knows it.
    await db.run("delete from invoices where number = 'INV-0003'");
    const old = await openTestDb({ image: backup });
    const loss = await compareWithBackup(db, old.db);
    expect(loss.sentNumbers).toEqual(['INV-0001', 'INV-0002', 'INV-0003']);
    await keepAfterRestore(old.db, clock, loss);
    expect(await sentGoneText(old.db, loss)).toBe(
      'INV-0002 and INV-0003 were already sent to clients but are not in the restored data. Their numbers are not given again: the next invoice is INV-0004.',
    );
    expect(await takeRecordedNumbers(old.db, files)).toBe(null);
    expect(await nextInvoiceNumber(old.db)).toBe('INV-0004');
  });

  it('the damaged screen’s restore names the invoice sent without a document, which only the record knows', async () => {
    const { files, store, backup } = await sentMonth();
    const local = joinPath(files.dataDir(), 'Backups');
    const chosen = 'tolvar-2027-01-20-090000.db';
    store.set(joinPath(local, chosen), backup);
    const restored: string[] = [];
    const repair: DatabaseRepair = {
      dbPath: joinPath(files.dataDir(), 'tolvar.db'),
      files: { ...files, info: async (path) => (store.has(path) ? { size: store.get(path)!.length, mtime: 0 } : null) },
      backupPlace: async () => null,
      check: async () => ({ ok: true, finding: 'ok' }),
      checkBackup: async () => {},
      restore: async (name) => void restored.push(name),
      startEmpty: async () => '',
    };
    const [good] = await findGoodBackups(repair);
    await restoreGoodBackup(repair, good!);
    expect(restored).toEqual([chosen]);
    const next = await openTestDb({ image: backup });
    await takeRecordedNumbers(next.db, files);
    expect(await keepAfterDamageRestore(next.db, takeDamageRestoreNote()!)).toBe(
      'INV-0002 and INV-0003 were already sent to clients but are not in the restored data. Their numbers are not given again: the next invoice is INV-0004.',
    );
    expect(await nextInvoiceNumber(next.db)).toBe('INV-0004');
  });
});

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { addClient, addInvoice } from '../clients/test-fixtures';
import { memoryFiles } from '../adapters/browser';
import type { DbHandle, PlatformFiles } from '../platform/types';
import { type TestDb, openTestDb } from '../seed/testing';
import { addInvoiceAttachment, listAttachments, removeInvoiceAttachment } from './attachments';

let t: TestDb;
let db: DbHandle;
let invoiceId: number;
const folder = 'Documents/Tolvar/Attachments';

/** Files in memory whose copies fail as the host's do when the source is gone. */
function testFiles() {
  const store = new Map<string, Uint8Array>();
  const base = memoryFiles(store, () => {});
  const files: PlatformFiles = {
    ...base,
    copyIn: async (src, dest) => {
      if (!store.has(src)) throw new Error(`Tolvar can't read ${src}.`);
      await base.copyIn(src, dest);
    },
  };
  const put = (path: string, ...bytes: number[]) => void store.set(path, new Uint8Array(bytes));
  return { files, store, put, paths: () => [...store.keys()].sort() };
}
let f: ReturnType<typeof testFiles>;

beforeEach(async () => {
  t = await openTestDb();
  db = t.db;
  invoiceId = await addInvoice(db, await addClient(db));
  f = testFiles();
  f.put('/home/sam/plan.pdf', 1, 2);
});
afterEach(() => t.close());

describe('invoice attachments', () => {
  it('copies the same file twice under each row id and lists them in the order added', async () => {
    const first = await addInvoiceAttachment(db, t.clock, f.files, invoiceId, '/home/sam/plan.pdf');
    f.put('/home/sam/a:b?.pdf', 3);
    const odd = await addInvoiceAttachment(db, t.clock, f.files, invoiceId, '/home/sam/a:b?.pdf');
    const second = await addInvoiceAttachment(db, t.clock, f.files, invoiceId, '/home/sam/plan.pdf');
    expect(await listAttachments(db, invoiceId)).toEqual([
      { id: first, invoiceId, path: `${folder}/${invoiceId}/${first}-plan.pdf`, name: 'plan.pdf' },
      { id: odd, invoiceId, path: `${folder}/${invoiceId}/${odd}-ab.pdf`, name: 'a:b?.pdf' },
      { id: second, invoiceId, path: `${folder}/${invoiceId}/${second}-plan.pdf`, name: 'plan.pdf' },
    ]);
    expect([...(f.store.get(`${folder}/${invoiceId}/${second}-plan.pdf`) ?? [])]).toEqual([1, 2]);
  });

  it('takes the next free name when a file of that name (in any case) is there', async () => {
    f.put(`${folder}/${invoiceId}/1-PLAN.PDF`, 9);
    await addInvoiceAttachment(db, t.clock, f.files, invoiceId, '/home/sam/plan.pdf');
    expect((await listAttachments(db, invoiceId))[0]?.path).toBe(`${folder}/${invoiceId}/1-2-plan.pdf`);
  });

  it('leaves no row when the copy fails, and passes the copy’s error on', async () => {
    await expect(addInvoiceAttachment(db, t.clock, f.files, invoiceId, '/home/sam/gone.pdf')).rejects.toThrow(
      "Tolvar can't read /home/sam/gone.pdf.",
    );
    expect(await db.all('select * from invoice_attachments')).toEqual([]);
    await expect(addInvoiceAttachment(db, t.clock, f.files, invoiceId + 1, '/home/sam/plan.pdf')).rejects.toThrow(
      'That invoice no longer exists.',
    );
  });

  it('removes the row and its copy; a copy already gone or not ours is no error', async () => {
    const id = await addInvoiceAttachment(db, t.clock, f.files, invoiceId, '/home/sam/plan.pdf');
    f.store.delete(`${folder}/${invoiceId}/${id}-plan.pdf`);
    await removeInvoiceAttachment(db, f.files, id);
    expect(await listAttachments(db, invoiceId)).toEqual([]);

    const kept = await addInvoiceAttachment(db, t.clock, f.files, invoiceId, '/home/sam/plan.pdf');
    f.put('Documents/Tolvar/Backups/tolvar.db', 5);
    await db.run('update invoice_attachments set path = ? where id = ?', ['Documents/Tolvar/Backups/tolvar.db', kept]);
    await removeInvoiceAttachment(db, f.files, kept);
    expect(await listAttachments(db, invoiceId)).toEqual([]);
    expect(f.paths()).toContain('Documents/Tolvar/Backups/tolvar.db');

    const own = await addInvoiceAttachment(db, t.clock, f.files, invoiceId, '/home/sam/plan.pdf');
    const [copy] = await listAttachments(db, invoiceId);
    expect(f.paths()).toContain(copy?.path);
    await removeInvoiceAttachment(db, f.files, own);
    expect(f.paths()).not.toContain(copy?.path);
    await removeInvoiceAttachment(db, f.files, own);
  });
});

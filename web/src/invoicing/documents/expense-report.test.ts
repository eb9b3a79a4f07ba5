import { readFileSync } from 'node:fs';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { addCategory, addClient, addExpense, addInvoice, addProject } from '../../clients/test-fixtures';
import { setSetting } from '../../lib/settings';
import { memoryFiles } from '../../adapters/browser';
import type { DbHandle } from '../../platform/types';
import { type TestDb, openTestDb } from '../../seed/testing';
import { fitTextWithEllipsis, pdfSafeTextPlain, renderExpenseReportPdf, saveExpenseReportPdf } from './expense-report';
import { createPdf, loadPdf } from './pdf';
import { fullDiskFiles, hangingPng, run, shippedDocumentFonts, solidPng, writeTempFile } from './testing';

const fonts = shippedDocumentFonts();
const receipts = 'Documents/Tolvar/Receipts/2026';
const unreadable = 'This receipt could not be read, so it is not included.';

let t: TestDb;
let db: DbHandle;
let store: Map<string, Uint8Array>;
let projectId: number;
let travel: number;
let invoiceId: number;

beforeEach(async () => {
  t = await openTestDb();
  db = t.db;
  store = new Map();
  const clientId = await addClient(db, 'Acme');
  projectId = await addProject(db, clientId, { name: 'Website' });
  travel = await addCategory(db, 'Travel');
  invoiceId = await addInvoice(db, clientId);
});
afterEach(() => t.close());

const files = () => memoryFiles(store, () => {});

let count = 0;
/** Renders the report to a file and answers its path, text and pages. */
async function report() {
  const bytes = await renderExpenseReportPdf(db, files(), invoiceId, { fonts });
  count += 1;
  const path = writeTempFile(`report-${count}.pdf`, bytes);
  const pages = await loadPdf(bytes);
  const pageText = (n: number) => run('pdftotext', ['-layout', '-f', String(n), '-l', String(n), path, '-']);
  return { path, bytes, pages: pages.pageCount, sizes: pages.pages().map((p) => [p.width, p.height]), pageText };
}

/** Where images are drawn, [x, y, width, height], as the content streams place them. */
function drawnImages(path: string): number[][] {
  const plain = writeTempFile(`plain-${count}.pdf`, new Uint8Array());
  run('qpdf', ['--qdf', '--object-streams=disable', path, plain]);
  const text = readFileSync(plain, 'latin1');
  const placed = /1 0 0 1 ([\d.]+) ([\d.]+) cm\n1 0 0 1 0 0 cm\n([\d.]+) 0 0 ([\d.]+) 0 0 cm\n1 0 0 1 0 0 cm\n\/\S+ Do/g;
  return [...text.matchAll(placed)].map((m) => m.slice(1, 5).map(Number));
}

describe('the expense report', () => {
  it('without expenses is one page with the notice and a zero total, titled for the invoice', async () => {
    await setSetting(db, 'business', { name: 'Studio North' });
    const r = await report();
    expect(r.pages).toBe(1);
    expect(r.sizes).toEqual([[612, 792]]);
    const info = run('pdfinfo', [r.path]);
    expect(info).toMatch(/Title:\s+Expense report for invoice INV-0001/);
    expect(info).toMatch(/Creator:\s+Tolvar/);
    const text = r.pageText(1);
    for (const want of ['Expense report', 'Studio North', 'Invoice INV-0001 · Acme', 'There are no expenses on this invoice.', 'Total (USD)', '$0.00']) {
      expect(text).toContain(want);
    }
  });

  it('puts 25 rows on the first page and starts the 26th on a new page under the heading', async () => {
    for (let i = 1; i <= 26; i++) {
      await addExpense(db, projectId, travel, { invoiceId, day: `2026-02-${String(i).padStart(2, '0')}`, amount: 100 * i, notes: `Row ${i}` });
    }
    const r = await report();
    expect(r.pages).toBe(2);
    const first = r.pageText(1);
    expect(first).toContain('Row 1 ');
    expect(first).toContain('Row 25');
    expect(first).not.toContain('Row 26');
    const second = r.pageText(2).split('\n').filter((line) => line.trim() !== '');
    expect(second[0]).toMatch(/^DATE\s+CATEGORY\s+PROJECT\s+NOTES\s+AMOUNT$/);
    expect(second[1]).toMatch(/Feb 26, 2026\s+Travel\s+Website\s+Row 26\s+\$26\.00/);
    expect(r.pageText(2)).toMatch(/Total \(USD\)\s+\$351\.00/);
  });

  it('keeps every text on one line and cuts it with an ellipsis', async () => {
    const long = await addCategory(db, 'Conference travel and accommodation abroad');
    await addExpense(db, projectId, long, { invoiceId, notes: 'Train\nto Leeds\r\n and back' });
    await addExpense(db, projectId, travel, { invoiceId, day: '2026-03-11', receiptPath: `${receipts}/2-taxi.png` });
    const text = (await report()).pageText(1);
    expect(text).toMatch(/Mar 10, 2026\s+Conference travel a?n?…\s+Website/);
    expect(text).toContain('Train to Leeds and back');
    expect(text).toContain('Receipt attached');
  });

  it('adds a PDF receipt’s pages as they are and draws images never larger than they are', async () => {
    const receipt = await createPdf();
    receipt.addPage([300, 400]);
    receipt.addPage([300, 400]);
    store.set(`${receipts}/1-scan.pdf`, await receipt.save());
    store.set(`${receipts}/2-photo.png`, solidPng(3000, 4000));
    store.set(`${receipts}/3-tiny.png`, solidPng(100, 50));
    await addExpense(db, projectId, travel, { invoiceId, day: '2026-03-01', receiptPath: `${receipts}/1-scan.pdf` });
    await addExpense(db, projectId, travel, { invoiceId, day: '2026-03-02', receiptPath: `${receipts}/2-photo.png` });
    await addExpense(db, projectId, travel, { invoiceId, day: '2026-03-03', receiptPath: `${receipts}/3-tiny.png` });
    const r = await report();
    expect(r.sizes).toEqual([[612, 792], [300, 400], [300, 400], [612, 792], [612, 792]]);
    expect(r.pageText(4)).toContain('Receipt: Mar 2, 2026 · Travel · $25.00');
    // Tops at 714 and left sides at 54; the photo scaled down, the small image as it is.
    expect(drawnImages(r.path)).toEqual([
      [54, 60, 490.5, 654],
      [54, 664, 100, 50],
    ]);
  });

  it('says so on a page of its own for a receipt it cannot read, or that is not our own copy', async () => {
    store.set(`${receipts}/1-broken.jpg`, new Uint8Array([1, 2, 3]));
    const outside = await createPdf();
    outside.addPage([300, 400]);
    store.set('Documents/Tolvar/Backups/secret.pdf', await outside.save());
    await addExpense(db, projectId, travel, { invoiceId, day: '2026-03-01', receiptPath: `${receipts}/1-broken.jpg` });
    await addExpense(db, projectId, travel, { invoiceId, day: '2026-03-02', receiptPath: `${receipts}/../../Backups/secret.pdf` });
    await addExpense(db, projectId, travel, { invoiceId, day: '2026-03-03', receiptPath: `${receipts}/3-gone.png` });
    const r = await report();
    expect(r.sizes).toEqual([[612, 792], [612, 792], [612, 792], [612, 792]]);
    for (const [n, day] of [[2, 'Mar 1'], [3, 'Mar 2'], [4, 'Mar 3']] as const) {
      expect(r.pageText(n)).toContain(`Receipt: ${day}, 2026 · Travel · $25.00`);
      expect(r.pageText(n)).toContain(unreadable);
    }
  });

  it('says why on its page for a receipt image that is damaged, and makes the rest of the report', async () => {
    store.set(`${receipts}/1-damaged.png`, hangingPng());
    store.set(`${receipts}/2-fine.png`, solidPng(100, 50));
    await addExpense(db, projectId, travel, { invoiceId, day: '2026-03-01', receiptPath: `${receipts}/1-damaged.png` });
    await addExpense(db, projectId, travel, { invoiceId, day: '2026-03-02', receiptPath: `${receipts}/2-fine.png` });
    const r = await report();
    expect(r.sizes).toHaveLength(3);
    expect(r.pageText(2)).toContain("This image can't be used in a PDF: the file is damaged.");
    expect(drawnImages(r.path)).toEqual([[54, 664, 100, 50]]);
  });

  it('is saved under the invoice’s number and client, and fails for a missing invoice', async () => {
    await db.run("update clients set name = 'Acme: North/South'");
    const path = await saveExpenseReportPdf(db, files(), invoiceId, { fonts });
    expect(path).toBe('Documents/Tolvar/Invoices/INV-0001 Acme NorthSouth expenses.pdf');
    expect(store.get(path)?.subarray(0, 4)).toEqual(new TextEncoder().encode('%PDF'));
    await expect(renderExpenseReportPdf(db, files(), invoiceId + 1, { fonts })).rejects.toThrow('That invoice no longer exists.');
  });

  it('saved again on a full disk keeps the report saved before', async () => {
    await addExpense(db, projectId, travel, { invoiceId, day: '2026-03-01' });
    const room = { bytes: Infinity };
    const disk = fullDiskFiles(files(), store, room);
    const path = await saveExpenseReportPdf(db, disk, invoiceId, { fonts });
    const before = store.get(path)!;
    await addExpense(db, projectId, travel, { invoiceId, day: '2026-03-02' });
    room.bytes = 0;
    await expect(saveExpenseReportPdf(db, disk, invoiceId, { fonts })).rejects.toThrow(`Could not save ${path}: No space left on device (os error 28)`);
    // Compared whole but reported short: a diff of two PDFs' bytes takes minutes to print.
    const after = store.get(path)!;
    expect([after.length, Buffer.from(after).equals(before)]).toEqual([before.length, true]);
  });
});

describe('plain document text', () => {
  it('makes white space single blanks, missing characters "?", and cuts from the end', async () => {
    const doc = await createPdf();
    const font = await doc.embedBaseFont(fonts.regular);
    expect(pdfSafeTextPlain(font, 'a\n\tb  c')).toBe('a b c');
    expect(pdfSafeTextPlain(font, 'Tea 🍵🍵 ok')).toBe('Tea ?? ok');
    expect(fitTextWithEllipsis(font, 'Short', 9.5, 104)).toBe('Short');
    const cut = fitTextWithEllipsis(font, 'A category name far too long for its column', 9.5, 104);
    expect(cut.endsWith('…')).toBe(true);
    expect(font.widthOfTextAtSize(cut, 9.5)).toBeLessThanOrEqual(104);
    expect(font.widthOfTextAtSize(`${cut.slice(0, -1)}o…`, 9.5)).toBeGreaterThan(104);
    expect(fitTextWithEllipsis(font, 'WWWW', 9.5, 1)).toBe('W…');
  });
});

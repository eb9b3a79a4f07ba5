// Saving several invoices' PDFs in one run: it stops at the first failure and
// reports only what was really saved.
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { type AcmeDb, openWithAcme } from '../clients/test-fixtures';
import { shippedDocumentFonts } from './documents/testing';
import { createInvoice } from './invoices';
import { type PdfRunResult, invoicePdfFolder, pdfRunNotice, saveInvoicePdfs } from './pdf-run';

const fonts = shippedDocumentFonts();
const line = { kind: 'Service', description: 'Design', quantity: 1, unitCents: 10_000 };

describe('saving the PDFs of several invoices', () => {
  let a: AcmeDb;
  let attempts: string[];
  let written: Map<string, Uint8Array>;
  let fontLoads: number;
  let refuse: (path: string) => boolean;

  const context = (loadFonts = async () => fonts) => ({
    db: a.db,
    clock: a.clock,
    files: {
      dataDir: () => '/home/me/Documents/Tolvar',
      readBytes: async (path: string) => {
        throw new Error(`No such file: ${path}`);
      },
      ensureDir: async () => {},
      writeWhole: async (path: string, bytes: Uint8Array) => {
        attempts.push(path);
        if (refuse(path)) throw 'The disk is full.';
        written.set(path, bytes);
      },
    },
    fonts: async () => {
      fontLoads++;
      return loadFonts();
    },
  });

  async function threeInvoices() {
    const invoices = [];
    for (const number of ['INV-0001', 'INV-0002', 'INV-0003']) {
      const id = await createInvoice(a.db, a.clock, { clientId: a.acme, number, issueDate: '2026-03-16', dueDate: '2026-04-15', lines: [line] });
      invoices.push({ id, number });
    }
    return invoices;
  }

  beforeEach(async () => {
    a = await openWithAcme();
    attempts = [];
    written = new Map();
    fontLoads = 0;
    refuse = () => false;
  });
  afterEach(() => a.t.close());

  test('every invoice saved: the fonts loaded once, one file each, and the count in the notice', async () => {
    const invoices = await threeInvoices();
    const result = await saveInvoicePdfs(context(), invoices.slice(0, 2));
    expect(fontLoads).toBe(1);
    expect(result.failure).toBeNull();
    expect(result.saved).toEqual(['/home/me/Documents/Tolvar/Invoices/INV-0001 Acme.pdf', '/home/me/Documents/Tolvar/Invoices/INV-0002 Acme.pdf']);
    expect([...written.keys()]).toEqual(result.saved);
    expect(pdfRunNotice(result, invoicePdfFolder(context().files))).toEqual({
      title: 'Saved 2 PDFs',
      body: 'In Invoices.',
      kind: 'info',
      reveal: result.saved[1],
    });
  });

  test('a refused second file stops the run: nothing after it is tried, and no "Saved" title', async () => {
    const invoices = await threeInvoices();
    refuse = (path) => path.includes('INV-0002');
    const result = await saveInvoicePdfs(context(), invoices);
    expect(attempts).toHaveLength(2);
    // A host message that names the file's whole path names the file alone; the path is behind "Show in folder".
    expect(
      pdfRunNotice({ ...result, failure: { number: 'INV-0002', message: 'Could not write /home/me/Documents/Tolvar/Invoices/INV-0002 Acme.pdf: No space left on device (os error 28)' } },
        '/home/me/Documents/Tolvar/Invoices').body,
    ).toBe('INV-0002: Could not write INV-0002 Acme.pdf: No space left on device (os error 28)\nSaved 1 PDF before it, in Invoices.');
    expect(result).toEqual({
      saved: ['/home/me/Documents/Tolvar/Invoices/INV-0001 Acme.pdf'],
      failure: { number: 'INV-0002', message: 'The disk is full.' },
    });
    const notice = pdfRunNotice(result, '/home/me/Documents/Tolvar/Invoices');
    expect(notice).toEqual({
      title: 'Could not make the PDF',
      body: 'INV-0002: The disk is full.\nSaved 1 PDF before it, in Invoices.',
      kind: 'error',
      reveal: '/home/me/Documents/Tolvar/Invoices/INV-0001 Acme.pdf',
    });
  });

  test('an invoice deleted meanwhile fails the run with its number; a failure first says nothing of saved files', async () => {
    const invoices = await threeInvoices();
    await a.db.run('delete from invoices where id = ?', [invoices[0]!.id]);
    const result = await saveInvoicePdfs(context(), invoices);
    expect(result.saved).toEqual([]);
    expect(attempts).toEqual([]);
    expect(result.failure?.number).toBe('INV-0001');
    const notice = pdfRunNotice(result, '/x');
    expect(notice.body).toBe(`INV-0001: ${result.failure?.message}`);
    expect(notice.reveal).toBeNull();
  });

  test('fonts that cannot be loaded save nothing and give the loading message', async () => {
    const invoices = await threeInvoices();
    const result: PdfRunResult = await saveInvoicePdfs(
      context(async () => {
        throw new Error('The fonts could not be loaded.');
      }),
      invoices,
    );
    expect(result).toEqual({ saved: [], failure: { number: null, message: 'The fonts could not be loaded.' } });
    expect(attempts).toEqual([]);
    expect(pdfRunNotice(result, '/x')).toEqual({ title: 'Could not make the PDF', body: 'The fonts could not be loaded.', kind: 'error', reveal: null });
  });
});

import { describe, expect, it } from 'vitest';
import { type Node, expand, text } from '../../kit/testing';
import { defaultInvoiceLabels, defaultInvoiceLook } from '../../lib/settings';
import { type PaperDoc, PaperSheet, quantityHeading, startLogoRead } from './PaperPreview';
import { invoiceTotals } from '../../invoicing/totals';

const line = { description: 'Design\nHome page\nLogo', quantity: 1.5, unitCents: 10_000, amountCents: 15_000, kind: 'Service' };

function doc(over: Partial<PaperDoc> = {}): PaperDoc {
  const lines = over.lines ?? [line];
  return {
    kind: 'invoice',
    number: 'INV-0001',
    issueDate: '2026-03-16',
    dueDate: '2026-04-15',
    clientName: 'Acme',
    currency: 'USD',
    lines,
    totals: invoiceTotals({ lines: lines.map((l) => ({ ...l, taxed: true, taxed2: true })), discountRate: 10, tax1Rate: 20, currency: 'USD' }),
    tax1Name: 'VAT',
    tax1Rate: 20,
    discountRate: 10,
    paymentTerm: 'net30',
    paymentLink: 'https://pay.example/1',
    ...over,
  };
}

const business = { name: '', address: 'Main St 1\nTown', email: 'me@example.com', phone: '', taxId: 'DE1', logoPath: null };

function sheet(d: PaperDoc, look = defaultInvoiceLook) {
  const [root] = expand(PaperSheet({ doc: d, business, look, labels: defaultInvoiceLabels, logoUrl: null }));
  return root as Node;
}

function all(n: Node | string, found: Node[] = []): Node[] {
  if (typeof n === 'string') return found;
  found.push(n);
  for (const c of n.children) all(c, found);
  return found;
}

describe('PaperSheet', () => {
  it("an invoice: title, sender placeholder, meta, lines with their sub-lines, totals and the pay link, in the PDF's words", () => {
    const root = sheet(doc());
    expect(root.props['aria-label']).toBe('Invoice preview');
    const body = text(root);
    for (const piece of [
      'INVOICE',
      'Your business name (add it in Settings)',
      'Tax ID DE1',
      'BILL TO',
      'Issued ',
      'Due ',
      'Terms Net 30',
      'Design',
      'Home page · Logo',
      '1.50',
      '$100.00',
      'Discount (10%)-$15.00',
      'VAT (20%)$27.00',
      'Amount due (USD)$162.00',
      'Pay online: https://pay.example/1',
    ]) expect(body).toContain(piece);
    expect(all(root).some((n) => n.type === 'a' && n.props.href === 'https://pay.example/1')).toBe(true);
    expect(all(root).some((n) => 'style' in n.props && typeof n.props.style === 'string')).toBe(false);
  });

  it.each<[string, Partial<PaperDoc>, string[], string[]]>([
    ['an estimate uses its own words', { kind: 'estimate', paymentTerm: null }, ['ESTIMATE', 'PREPARED FOR', 'Issued ', 'Valid until', 'Estimate total (USD)'], ['Terms', 'Pay online']],
    ['no lines', { lines: [] }, ['Pick some hours or add a line.'], []],
    ['an empty line at no charge', { lines: [{ ...line, description: '', unitCents: 0, amountCents: 0 }] }, ['Untitled line', 'No charge'], []],
    ['paid: the stamp and no pay link', { paid: true, totals: { ...doc().totals, paid: 16_200, balance: 0 } }, ['PAID', 'Paid-$162.00', 'Amount due (USD)$0.00'], ['Pay online']],
    ['a custom term is not printed', { paymentTerm: 'custom' }, ['Due'], ['Terms']],
  ])('%s', (_name, over, shown, hidden) => {
    const body = text(sheet(doc(over)));
    for (const piece of shown) expect(body).toContain(piece);
    for (const piece of hidden) expect(body).not.toContain(piece);
  });

  it.each([
    ['', 'INVOICE'],
    ['  ', 'INVOICE'],
    ['Tax invoice', 'TAX INVOICE'],
  ])('the title %j is printed %s, as on the PDF', (title, want) => {
    const heading = all(sheet(doc(), { ...defaultInvoiceLook, title })).find((n) => n.props.class === 'title');
    expect(heading && text(heading)).toBe(want);
  });

  it('a link that is not https or mailto is shown as text, never as a link', () => {
    const root = sheet(doc({ paymentLink: 'javascript:alert(1)' }));
    expect(text(root)).toContain('javascript:alert(1)');
    expect(all(root).some((n) => n.type === 'a')).toBe(false);
  });


  it.each([
    ['auto', ['Service'], 'Hours'],
    ['auto', [], 'Hours'],
    ['auto', ['Service', 'Expense'], 'Qty'],
    ['hours', ['Expense'], 'Hours'],
    ['quantity', ['Service'], 'Qty'],
  ] as const)('%s over %j heads %s', (qtyLabel, kinds, want) => {
    expect(quantityHeading({ ...defaultInvoiceLook, qtyLabel }, kinds.map((kind) => ({ ...line, kind })))).toBe(want);
  });
});

describe('startLogoRead', () => {
  function fakes(bytes: Promise<Uint8Array>) {
    const made: string[] = [];
    const revoked: string[] = [];
    const types: string[] = [];
    const platform = {
      files: { readBytes: () => bytes },
      makeUrl: (blob: Blob) => (types.push(blob.type), made.push(`blob:${made.length}`), `blob:${made.length - 1}`),
      revokeUrl: (url: string) => void revoked.push(url),
    };
    return { platform, made, revoked, types };
  }

  it.each([
    [[137, 80, 78, 71], 'image/png'],
    [[255, 216, 255], 'image/jpeg'],
  ])('bytes %j are read as %s, and the address is released on close', async (head, type) => {
    const f = fakes(Promise.resolve(new Uint8Array(head)));
    const urls: (string | null)[] = [];
    const stop = startLogoRead('logo.png', f.platform, (u) => urls.push(u));
    await Promise.resolve();
    await Promise.resolve();
    expect(urls).toEqual(['blob:0']);
    expect(f.types).toEqual([type]);
    stop();
    expect(f.revoked).toEqual(['blob:0']);
  });

  it('a read that ends after the close is ignored; a failed read and no path answer null', async () => {
    let finish: (b: Uint8Array) => void = () => {};
    const f = fakes(new Promise((done) => (finish = done)));
    const urls: (string | null)[] = [];
    startLogoRead('logo.png', f.platform, (u) => urls.push(u))();
    finish(new Uint8Array([137, 80]));
    await new Promise((done) => setTimeout(done, 0));
    expect(urls).toEqual([]);
    expect(f.made).toEqual([]);

    const failed = fakes(Promise.reject(new Error('gone')));
    startLogoRead('logo.png', failed.platform, (u) => urls.push(u));
    await new Promise((done) => setTimeout(done, 0));
    startLogoRead(null, f.platform, (u) => urls.push(u));
    startLogoRead('logo.png', { files: f.platform.files }, (u) => urls.push(u));
    expect(urls).toEqual([null, null, null]);
  });
});

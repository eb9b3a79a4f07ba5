import { describe, expect, it } from 'vitest';
import { type Node, expand } from '../../kit/testing';
import type { InvoiceLine } from '../../invoicing/lines';
import { type LineRow, LineEditor, emptyLineRow, invalidLineRows, lineToRow, rowsToLines } from './LineEditor';

const stored: InvoiceLine = {
  id: 7,
  kind: 'Service',
  description: 'Design',
  quantity: 1.5,
  unitCents: 12_345,
  // Not 1.5 × 12,345: an imported or older amount that must survive an unchanged save.
  amountCents: 18_000,
  taxed: true,
  taxed2: false,
  projectId: 3,
};

describe('lineToRow', () => {
  it.each([
    [stored, undefined, '1.5', '123.45'],
    [{ ...stored, quantity: 2, unitCents: 15_000 }, 'USD', '2', '150.00'],
    [{ ...stored, quantity: 2, unitCents: 15_000 }, 'JPY', '2', '150'],
    [{ ...stored, unitCents: 15_050 }, 'JPY', '1.5', '150.50'],
    [{ ...stored, quantity: 0.0000001 }, undefined, '0.0000001', '123.45'],
  ] as const)('%j in %s reads %s and %s', (line, currency, quantity, unit) => {
    expect(lineToRow(line, currency)).toMatchObject({ quantity, unit, storedLine: line, kind: 'Service', projectId: 3 });
  });
});

describe('rowsToLines and invalidLineRows', () => {
  const row = lineToRow(stored);
  const blankNew = emptyLineRow();
  it.each<[string, LineRow, Partial<InvoiceLine> | null, boolean, boolean?]>([
    ['the quantity retyped as 1,50 stays the stored line', { ...row, quantity: '1,50' }, { id: 7, amountCents: 18_000 }, false],
    ['a new quantity is priced afresh, without an id', { ...row, quantity: '2' }, { amountCents: 24_690, quantity: 2 }, false, true],
    ['the description and taxed box keep the id', { ...row, description: '  Design work ', taxed: false, taxed2: true },
      { id: 7, amountCents: 18_000, description: 'Design work', taxed: false, taxed2: true }, false],
    ['a new row left as created is dropped', blankNew, null, false],
    ['a new row with only a price', { ...blankNew, unit: '40' }, { description: '', quantity: 1, unitCents: 4000, amountCents: 4000 }, false],
    ['a cleared stored row stays at no charge', { ...row, description: '', unit: '' }, { unitCents: 0, amountCents: 0 }, false, true],
    ['letters for a quantity', { ...blankNew, description: 'Call', quantity: 'two' }, { quantity: 0, unitCents: 0 }, true],
    ['three decimals round on the third', { ...blankNew, description: 'Fee', unit: '12.345' }, { unitCents: 1235 }, false],
    ['an unreadable price', { ...blankNew, description: 'Fee', unit: '1.2.3' }, { unitCents: 0 }, true],
  ])('%s', (_name, given, want, invalid, fresh = false) => {
    const lines = rowsToLines([given]);
    if (want === null) expect(lines).toEqual([]);
    else {
      expect(lines).toHaveLength(1);
      expect(lines[0]).toMatchObject(want);
      if (fresh) expect(lines[0]).not.toHaveProperty('id');
    }
    expect(invalidLineRows([blankNew, given])).toEqual(invalid ? [1] : []);
  });

  it('lines keep the order the rows were typed in', () => {
    const lines = rowsToLines([{ ...emptyLineRow(), description: 'B', unit: '1' }, row, { ...emptyLineRow(), description: 'A', unit: '2' }]);
    expect(lines.map((l) => l.description)).toEqual(['B', 'Design', 'A']);
  });
});

function find(nodes: (Node | string)[], label: string): Node {
  for (const n of nodes) {
    if (typeof n === 'string') continue;
    if (n.props['aria-label'] === label) return n;
    try {
      return find(n.children, label);
    } catch {
      // Not below this one.
    }
  }
  throw new Error(`no ${label}`);
}

describe('LineEditor', () => {
  const bad = { ...emptyLineRow(), description: 'Call', quantity: 'two' };
  const render = (rows: LineRow[], showTaxed = true) => {
    const changes: LineRow[][] = [];
    const tree = expand(LineEditor({ rows, onChange: (next) => changes.push(next), showTaxed }));
    return { tree, changes };
  };

  it('marks the bad numbers of a listed row, an empty price included', () => {
    const { tree } = render([lineToRow(stored), bad]);
    expect(find(tree, 'Line 2 quantity').props.class).toBe('bad');
    expect(find(tree, 'Line 2 price').props.class).toBe('bad');
    expect(find(tree, 'Line 1 price').props.class).toBeUndefined();
    expect(find(tree, 'Line 1 quantity').props.title).toBe('Qty');
  });

  it.each([
    [true, false, false],
    [false, true, false],
    [false, false, true],
  ])('the taxed box with taxes %s/%s switches both to %s', (taxed, taxed2, after) => {
    const { tree, changes } = render([{ ...emptyLineRow(), taxed, taxed2 }, bad]);
    const box = find(tree, 'Line 1 taxed');
    expect(box.props.checked).toBe(taxed || taxed2);
    (box.props.onChange as () => void)();
    expect(changes[0]?.[0]).toMatchObject({ taxed: after, taxed2: after });
    expect(changes[0]?.[1]).toBe(bad);
  });

  it('without taxes the box is gone and the flags stay; removing drops only that row', () => {
    const kept = { ...emptyLineRow(), taxed: false, taxed2: true };
    const { tree, changes } = render([kept, bad], false);
    expect(() => find(tree, 'Line 1 taxed')).toThrow();
    (find(tree, 'Remove line 1').props.onClick as () => void)();
    expect(changes[0]).toEqual([bad]);
    expect(rowsToLines([{ ...kept, unit: '5' }])[0]).toMatchObject({ taxed: false, taxed2: true });
  });
});

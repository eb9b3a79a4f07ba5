// Lines typed by hand. A row keeps the texts as typed; a stored line whose
// numbers the user left alone goes back exactly as stored (id and amount), so
// opening and saving an invoice never re-prices it.

import { currencyDigits, formatNumberTyped, parseMoney, parseNumber, typedDecimal } from '../../lib/money';
import { IconButton } from '../../kit/components';
import { type InvoiceLine, lineKinds, toInvoiceLine } from '../../invoicing';

export interface LineRow {
  description: string;
  quantity: string;
  unit: string;
  taxed: boolean;
  taxed2: boolean;
  kind: string;
  projectId: number | null;
  storedLine?: InvoiceLine;
}

export const invalidLinesMessage = 'Check the highlighted lines: quantity and price must be numbers.';

export function emptyLineRow(): LineRow {
  return { description: '', quantity: '1', unit: '', taxed: true, taxed2: true, kind: lineKinds.service, projectId: null };
}

export function lineToRow(line: InvoiceLine, currency?: string): LineRow {
  const digits = currency !== undefined && line.unitCents % 100 === 0 ? Math.min(currencyDigits(currency), 2) : 2;
  return {
    description: line.description,
    quantity: formatNumberTyped(line.quantity),
    unit: typedDecimal((line.unitCents / 100).toFixed(digits)),
    taxed: line.taxed,
    taxed2: line.taxed2,
    kind: line.kind,
    projectId: line.projectId,
    storedLine: line,
  };
}

function isBlank(row: LineRow): boolean {
  return row.description.trim() === '' && row.unit.trim() === '';
}

function isUnchanged(row: LineRow): boolean {
  const stored = row.storedLine;
  return (
    stored !== undefined && parseNumber(row.quantity, 'quantity') === stored.quantity && parseMoney(row.unit) === stored.unitCents
  );
}

const quantityBad = (row: LineRow) => parseNumber(row.quantity, 'quantity') === null;
const unitBad = (row: LineRow) => row.unit.trim() !== '' && parseMoney(row.unit) === null;

export function rowsToLines(rows: readonly LineRow[]): InvoiceLine[] {
  const lines: InvoiceLine[] = [];
  for (const row of rows) {
    const stored = row.storedLine;
    if (stored === undefined && isBlank(row)) continue;
    if (stored !== undefined && isUnchanged(row)) {
      lines.push({ ...stored, description: row.description.trim(), taxed: row.taxed, taxed2: row.taxed2 });
      continue;
    }
    lines.push(
      toInvoiceLine({
        kind: row.kind,
        description: row.description.trim(),
        quantity: parseNumber(row.quantity, 'quantity') ?? 0,
        unitCents: row.unit.trim() === '' ? 0 : (parseMoney(row.unit) ?? 0),
        taxed: row.taxed,
        taxed2: row.taxed2,
        projectId: row.projectId,
      }),
    );
  }
  return lines;
}

/** Positions of the rows whose numbers cannot be read; an empty price is no charge, not an error. */
export function invalidLineRows(rows: readonly LineRow[]): number[] {
  const bad: number[] = [];
  rows.forEach((row, at) => {
    if (isUnchanged(row) || isBlank(row)) return;
    if (quantityBad(row) || unitBad(row)) bad.push(at);
  });
  return bad;
}

export interface LineEditorProps {
  rows: readonly LineRow[];
  onChange: (rows: LineRow[]) => void;
  qtyLabel?: string;
  showTaxed?: boolean;
}

export function LineEditor({ rows, onChange, qtyLabel = 'Qty', showTaxed = false }: LineEditorProps) {
  const invalid = new Set(invalidLineRows(rows));
  const replace = (at: number, patch: Partial<LineRow>) => onChange(rows.map((row, i) => (i === at ? { ...row, ...patch } : row)));
  return (
    <div class="line-editor">
      {rows.map((row, at) => {
        const n = at + 1;
        const listed = invalid.has(at);
        const lineCount = Math.min(3, Math.max(1, row.description.split('\n').length));
        return (
          <div class={showTaxed ? 'line-row taxed' : 'line-row'} key={at}>
            <textarea
              aria-label={`Line ${n} description`}
              placeholder="Description"
              rows={lineCount}
              value={row.description}
              onInput={(e) => replace(at, { description: e.currentTarget.value })}
            />
            <input
              aria-label={`Line ${n} quantity`}
              title={qtyLabel}
              inputMode="decimal"
              class={listed && quantityBad(row) ? 'bad' : undefined}
              value={row.quantity}
              onInput={(e) => replace(at, { quantity: e.currentTarget.value })}
            />
            <input
              aria-label={`Line ${n} price`}
              placeholder="Price"
              inputMode="decimal"
              class={listed && (row.unit.trim() === '' || parseMoney(row.unit) === null) ? 'bad' : undefined}
              value={row.unit}
              onInput={(e) => replace(at, { unit: e.currentTarget.value })}
            />
            {showTaxed && (
              <input
                type="checkbox"
                title="Taxed"
                aria-label={`Line ${n} taxed`}
                checked={row.taxed || row.taxed2}
                onChange={() => {
                  const on = !(row.taxed || row.taxed2);
                  replace(at, { taxed: on, taxed2: on });
                }}
              />
            )}
            <IconButton icon="trash" label={`Remove line ${n}`} onClick={() => onChange(rows.filter((_, i) => i !== at))} />
          </div>
        );
      })}
      <button type="button" class="link" onClick={() => onChange([...rows, emptyLineRow()])}>
        Add a line
      </button>
    </div>
  );
}

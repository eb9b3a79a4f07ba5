// Invoices and estimates share one line format. A document's lines are saved as
// a whole list: every save replaces all of the owner's rows, in list order.

import { lineAmountCents, roundToCurrency } from '../lib/money';
import type { DbHandle, Statement } from '../platform/types';

/** Kinds this program writes; imported lines keep whatever kind they came with. */
export const lineKinds = {
  service: 'Service',
  fixedFee: 'Fixed fee',
  product: 'Product',
  retainer: 'Retainer',
} as const;

export interface InvoiceLine {
  /** Absent on a line not saved yet. */
  id?: number;
  kind: string;
  /** A line feed separates the headline from detail lines. */
  description: string;
  /** Hours for time lines, a count otherwise. */
  quantity: number;
  unitCents: number;
  /** Already rounded to the document's currency. */
  amountCents: number;
  taxed: boolean;
  taxed2: boolean;
  projectId: number | null;
}

/** A line as callers hand it in: the price fields are needed, the rest have defaults. */
export type LineDraft = Pick<InvoiceLine, 'description' | 'quantity' | 'unitCents'> &
  Partial<Omit<InvoiceLine, 'description' | 'quantity' | 'unitCents'>>;

export interface InvoiceLineRow {
  id: number;
  kind: string;
  description: string;
  quantity: number;
  unit_cents: number;
  amount_cents: number;
  taxed: number;
  taxed2: number;
  project_id?: number | null;
}

/** The columns `lineFromRow` reads, for the select of a line table. */
export const lineColumns = 'id, kind, description, quantity, unit_cents, amount_cents, taxed, taxed2, project_id';

export function lineFromRow(row: InvoiceLineRow): InvoiceLine {
  return {
    id: row.id,
    kind: row.kind,
    description: row.description,
    quantity: row.quantity,
    unitCents: row.unit_cents,
    amountCents: row.amount_cents,
    taxed: row.taxed !== 0,
    taxed2: row.taxed2 !== 0,
    projectId: row.project_id ?? null,
  };
}

/** The line with its defaults filled in and its amount priced from quantity × unit price. */
export function toInvoiceLine(line: LineDraft): Omit<InvoiceLine, 'id'> {
  return {
    kind: line.kind ?? lineKinds.service,
    description: line.description,
    quantity: line.quantity,
    unitCents: line.unitCents,
    amountCents: lineAmountCents(line.quantity, line.unitCents),
    taxed: line.taxed ?? true,
    taxed2: line.taxed2 ?? true,
    projectId: line.projectId ?? null,
  };
}

/** The two line tables with their owner columns; nothing else is ever spliced into the statements. */
export const lineOwnerKeys = {
  invoice_lines: 'invoice_id',
  estimate_lines: 'estimate_id',
} as const;

export type LineTable = keyof typeof lineOwnerKeys;

function checkedPair(table: string, ownerKey: string): void {
  if (!Object.hasOwn(lineOwnerKeys, table) || lineOwnerKeys[table as LineTable] !== ownerKey) {
    throw new Error(`Lines can't be saved to ${table}.${ownerKey}.`);
  }
}

/**
 * Replaces every line of the owner with the list. An amount passed in is kept
 * (copied, imported and unchanged edited lines keep what they were saved
 * with); a line without one is priced from its quantity and unit price.
 * Joins the caller's transaction when given one.
 */
export async function saveLines<T extends LineTable>(
  db: DbHandle,
  table: T,
  ownerKey: (typeof lineOwnerKeys)[T],
  ownerId: number,
  lines: readonly LineDraft[],
  currency: string,
): Promise<void> {
  checkedPair(table, ownerKey);
  // The lines go as one list: a round trip each would cost a long invoice most of its save.
  await db.tx((tx) =>
    tx.runMany([
      [`delete from ${table} where ${ownerKey} = ?`, [ownerId]],
      ...lines.map((given, sort): Statement => {
        const line = toInvoiceLine(given);
        const passed = given.amountCents;
        const amount = typeof passed === 'number' && Number.isFinite(passed) ? passed : line.amountCents;
        return [
          `insert into ${table}(${ownerKey}, kind, description, quantity, unit_cents, amount_cents, taxed, taxed2, project_id, sort) ` +
            'values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
          [
            ownerId,
            line.kind,
            line.description,
            line.quantity,
            line.unitCents,
            roundToCurrency(amount, currency),
            line.taxed ? 1 : 0,
            line.taxed2 ? 1 : 0,
            line.projectId,
            sort,
          ],
        ];
      }),
    ]),
  );
}

/** The owner's lines in their saved order. */
export async function readLines<T extends LineTable>(
  db: DbHandle,
  table: T,
  ownerKey: (typeof lineOwnerKeys)[T],
  ownerId: number,
): Promise<InvoiceLine[]> {
  checkedPair(table, ownerKey);
  const rows = await db.all<InvoiceLineRow>(`select ${lineColumns} from ${table} where ${ownerKey} = ? order by sort, id`, [
    ownerId,
  ]);
  return rows.map(lineFromRow);
}

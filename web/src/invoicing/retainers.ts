// A retainer is money a client pays up front. It comes in through top-up
// invoices (kind `retainer`) and goes out as payments on the client's other
// invoices. Balances are never stored: each read adds up the invoices and
// payments again, so a payment removed or merged in from elsewhere counts at once.

import { text } from '../clients/rows';
import { formatMoney } from '../lib/money';
import type { Clock, DbHandle } from '../platform/types';
import { type Invoice, addInvoiceEvent, createInvoice, getInvoice, invoiceGoneMessage, listInvoices, noStatusDay } from './invoices';
import { recordPayment } from './lifecycle';
import { lineKinds } from './lines';

/** The payment method of money drawn from a retainer. */
export const retainerMethod = 'Retainer';

export const retainerGoneMessage = 'That retainer no longer exists.';
export const retainerEmptyMessage = 'There is nothing left in this retainer. Add money to it first.';

export interface Retainer {
  id: number;
  clientId: number;
  /** The client's name. */
  client: string;
  name: string;
  currency: string;
  archived: boolean;
  /** Paid in less drawn. */
  balanceCents: number;
  /** Asked for on top-ups that are not closed, and not paid yet. */
  pendingCents: number;
  /** Paid out to other invoices. */
  drawnCents: number;
}

export interface NewRetainer {
  clientId: number;
  name: string;
}

export interface TopUp {
  amountCents: number;
  issueDate: string;
  dueDate: string;
}

export async function createRetainer(db: DbHandle, clock: Clock, input: NewRetainer): Promise<number> {
  const name = typeof input.name === 'string' ? input.name.trim() : '';
  if (name === '') throw new Error('Give the retainer a name, like "Monthly care".');
  const [client] = await db.all<{ currency: string }>('select currency from clients where id = ?', [input.clientId ?? null]);
  if (!client) throw new Error('Pick a client for this retainer.');
  const now = clock.now();
  const { lastId } = await db.run(
    'insert into retainers(client_id, name, currency, created_at, updated_at) values (?, ?, ?, ?, ?)',
    [input.clientId, name, client.currency, now, now],
  );
  return lastId;
}

export async function archiveRetainer(db: DbHandle, clock: Clock, id: number, archived: boolean): Promise<void> {
  const { changes } = await db.run('update retainers set archived = ?, updated_at = ? where id = ?', [archived ? 1 : 0, clock.now(), id]);
  if (changes === 0) throw new Error(retainerGoneMessage);
}

/**
 * Every retainer (archived ones too), or one client's, by client name and then
 * retainer name. The invoices and the drawn sums are each read once, whatever
 * the number of retainers.
 */
export async function listRetainers(
  db: DbHandle,
  options: { clientId?: number | null; invoices?: readonly Invoice[] } = {},
): Promise<Retainer[]> {
  const clientId = options.clientId ?? null;
  const rows = await db.all<{ id: number; client_id: number; client: string; name: string; currency: string; archived: number }>(
    'select r.id, r.client_id, c.name as client, r.name, r.currency, r.archived from retainers r join clients c on c.id = r.client_id ' +
      'where (? is null or r.client_id = ?) order by c.name collate nocase, r.name collate nocase, r.id',
    [clientId, clientId],
  );
  // Without a retainer there is nothing to match the invoices to.
  if (rows.length === 0) return [];
  const paidIn = new Map<number, number>();
  const pending = new Map<number, number>();
  const add = (map: Map<number, number>, id: number, cents: number) => map.set(id, (map.get(id) ?? 0) + cents);
  // Amounts and states only, so a list of any day serves.
  for (const invoice of options.invoices ?? (await listInvoices(db, noStatusDay))) {
    if (invoice.kind !== 'retainer' || invoice.retainerId === null) continue;
    add(paidIn, invoice.retainerId, invoice.totals.paid);
    if (invoice.state !== 'closed' && invoice.totals.balance > 0) add(pending, invoice.retainerId, invoice.totals.balance);
  }
  const drawnRows = await db.all<{ retainer_id: number; drawn: number }>(
    'select retainer_id, sum(amount_cents) as drawn from payments where retainer_id is not null group by retainer_id',
  );
  const drawn = new Map(drawnRows.map((r) => [r.retainer_id, r.drawn]));
  return rows.map((r) => {
    const drawnCents = drawn.get(r.id) ?? 0;
    return {
      id: r.id,
      clientId: r.client_id,
      client: text(r.client),
      name: text(r.name),
      currency: text(r.currency),
      archived: r.archived !== 0,
      balanceCents: (paidIn.get(r.id) ?? 0) - drawnCents,
      pendingCents: pending.get(r.id) ?? 0,
      drawnCents,
    };
  });
}

/**
 * A draft top-up invoice asking for the amount. It is never taxed or
 * discounted, whatever the client's defaults, and carries no payment term.
 */
export function topUpRetainer(db: DbHandle, clock: Clock, retainerId: number, topUp: TopUp): Promise<number> {
  if (!(topUp.amountCents > 0)) return Promise.reject(new Error('Enter the amount to add to the retainer.'));
  return db.tx(async (tx) => {
    const [retainer] = await tx.all<{ client_id: number; name: string; currency: string }>(
      'select client_id, name, currency from retainers where id = ?',
      [retainerId],
    );
    if (!retainer) throw new Error(retainerGoneMessage);
    return createInvoice(tx, clock, {
      clientId: retainer.client_id,
      issueDate: topUp.issueDate,
      dueDate: topUp.dueDate,
      currency: retainer.currency,
      kind: 'retainer',
      retainerId,
      discountRate: 0,
      tax1Name: null,
      tax1Rate: null,
      tax2Name: null,
      tax2Rate: null,
      paymentTerm: null,
      lines: [
        {
          kind: lineKinds.retainer,
          description: `Retainer: ${retainer.name}`,
          quantity: 1,
          unitCents: topUp.amountCents,
          taxed: false,
          taxed2: false,
        },
      ],
    });
  });
}

/**
 * Pays as much of the invoice as the retainer holds, on the given day, and
 * answers the amount drawn. The balances are read inside the same transaction
 * as the payment, so two draws started together cannot both spend the same money.
 */
export function payFromRetainer(db: DbHandle, clock: Clock, invoiceId: number, retainerId: number, paidDay: string): Promise<number> {
  return db.tx(async (tx) => {
    const invoice = await getInvoice(tx, invoiceId, clock.today());
    if (!invoice) throw new Error(invoiceGoneMessage);
    if (invoice.kind === 'retainer') throw new Error('A retainer invoice tops up the retainer; it can’t be paid from it.');
    const retainer = (await listRetainers(tx)).find((r) => r.id === retainerId);
    if (!retainer) throw new Error(retainerGoneMessage);
    if (retainer.clientId !== invoice.clientId || retainer.currency !== invoice.currency) {
      throw new Error('A retainer can only pay invoices for the same client, in the same currency.');
    }
    const owed = invoice.totals.balance;
    const amount = Math.min(owed, retainer.balanceCents);
    if (amount <= 0) throw new Error(owed <= 0 ? 'Nothing is owed on this invoice.' : retainerEmptyMessage);
    const paymentId = await recordPayment(tx, clock, invoiceId, {
      amountCents: amount,
      paidDate: paidDay,
      method: retainerMethod,
      notes: retainer.name,
    });
    await tx.run('update payments set retainer_id = ? where id = ?', [retainerId, paymentId]);
    await addInvoiceEvent(tx, clock, invoiceId, `${formatMoney(amount, invoice.currency)} drawn from retainer ${retainer.name}`);
    return amount;
  });
}

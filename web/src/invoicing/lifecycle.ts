// What happens to an invoice after it is made: sending, payments, closing and
// reopening, edits, deleting a draft and releasing the work it billed. Each
// step decides the next state from the stored state and the totals worked out
// again, never from a stored total, and writes its line into the history.

import { type FieldMap, updateAssignments } from '../clients/assignments';
import { clampDiscount } from '../clients/clients';
import { addDays, isDay } from '../lib/days';
import { formatMoney, roundToCurrency } from '../lib/money';
import { revalueInvoices } from '../lib/time-value';
import type { Clock, DbHandle } from '../platform/types';
import {
  addInvoiceEvent,
  createInvoice,
  getInvoice,
  getInvoiceAmounts,
  getInvoiceState,
  invoiceCopy,
  invoiceGoneMessage,
  noStatusDay,
  normalizePaymentLink,
  unlinkInvoiceWork,
} from './invoices';
import { type LineDraft, lineKinds, saveLines } from './lines';
import { assertInvoiceNumberFree, giveBackInvoiceNumber } from './numbers';
import { dueDateForTerm, termsForClient } from '../clients/terms';
import { fixedFeeRemaining } from './uninvoiced';

export const markedSentText = 'Marked as sent';

/** Sends a draft on to `open`; any other state only takes the new sending time. */
export function markInvoiceSent(db: DbHandle, clock: Clock, invoiceId: number, eventText: string): Promise<void> {
  return db.tx(async (tx) => {
    const state = await getInvoiceState(tx, invoiceId);
    const now = clock.now();
    if (state === 'draft') {
      await tx.run("update invoices set state = 'open', sent_at = ?, updated_at = ? where id = ?", [now, now, invoiceId]);
    } else {
      await tx.run('update invoices set sent_at = ?, updated_at = ? where id = ?', [now, now, invoiceId]);
    }
    await addInvoiceEvent(tx, clock, invoiceId, eventText);
  });
}

export interface NewPayment {
  /** Whole cents, above 0. */
  amountCents: number;
  /** The day the money came in. */
  paidDate: string;
  method?: string;
  notes?: string;
}

/** The methods the payment dialog offers; retainer payments use "Retainer". */
export const paymentMethods: readonly string[] = ['Bank transfer', 'Card', 'Check / cheque', 'Cash', 'PayPal', 'Stripe', 'Other'];

export const paidDayMessage = 'Enter the date you were paid.';

async function setState(db: DbHandle, clock: Clock, invoiceId: number, state: string): Promise<void> {
  await db.run('update invoices set state = ?, updated_at = ? where id = ?', [state, clock.now(), invoiceId]);
}

/**
 * Records money received and answers the payment's id. Everything is checked
 * before anything is written. The invoice becomes paid once nothing is owed;
 * a draft that gets part of its total counts as sent; a closed one stays closed.
 */
export async function recordPayment(db: DbHandle, clock: Clock, invoiceId: number, payment: NewPayment): Promise<number> {
  const amount = payment.amountCents;
  if (!(amount > 0)) throw new Error('Enter an amount above zero.');
  return db.tx(async (tx) => {
    const { total, paid, currency } = await getInvoiceAmounts(tx, invoiceId);
    if (roundToCurrency(amount, currency) !== amount) throw new Error(`${currency} amounts are whole numbers, without decimals.`);
    const owed = total - paid;
    if (amount > owed) {
      throw new Error(owed > 0 ? `That's more than the ${formatMoney(owed, currency)} still owed on this invoice.` : 'Nothing is owed on this invoice.');
    }
    // The shape alone would let 2026-02-30 through, and no report could place it.
    if (!isDay(payment.paidDate)) throw new Error(paidDayMessage);

    const now = clock.now();
    const { lastId } = await tx.run(
      'insert into payments(invoice_id, amount_cents, paid_date, method, notes, created_at, updated_at) values (?, ?, ?, ?, ?, ?, ?)',
      [invoiceId, amount, payment.paidDate, payment.method ?? '', payment.notes ?? '', now, now],
    );
    const after = await getInvoiceAmounts(tx, invoiceId);
    const state = await getInvoiceState(tx, invoiceId);
    if (after.total - after.paid <= 0 && state !== 'closed') {
      if (state !== 'paid') await setState(tx, clock, invoiceId, 'paid');
    } else if (state === 'draft') {
      await setState(tx, clock, invoiceId, 'open');
    }
    await addInvoiceEvent(tx, clock, invoiceId, `Payment of ${formatMoney(amount, currency)} recorded`);
    return lastId;
  });
}

export const retainerMoneyUsedMessage =
  'Part of this money has already paid other invoices from the retainer. Remove those retainer payments first.';

/** Takes a payment off; a paid invoice that owes again goes back to `open`. A payment already gone is no error. */
export async function removePayment(db: DbHandle, clock: Clock, paymentId: number): Promise<void> {
  await db.tx(async (tx) => {
    const [payment] = await tx.all<{ invoice_id: number; amount_cents: number; kind: string; retainer_id: number | null }>(
      'select p.invoice_id, p.amount_cents, i.kind, i.retainer_id from payments p join invoices i on i.id = p.invoice_id where p.id = ?',
      [paymentId],
    );
    if (payment === undefined) return;
    if (payment.kind === 'retainer' && payment.retainer_id !== null) {
      // Money paid into a retainer cannot go while other invoices were paid from it.
      const [sums] = await tx.all<{ paid_in: number; drawn: number }>(
        'select (select coalesce(sum(p.amount_cents), 0) from payments p join invoices i on i.id = p.invoice_id ' +
          "where i.kind = 'retainer' and i.retainer_id = ?) as paid_in, " +
          '(select coalesce(sum(amount_cents), 0) from payments where retainer_id = ?) as drawn',
        [payment.retainer_id, payment.retainer_id],
      );
      if (sums !== undefined && sums.paid_in - payment.amount_cents < sums.drawn) throw new Error(retainerMoneyUsedMessage);
    }
    const invoiceId = payment.invoice_id;
    await tx.run('delete from payments where id = ?', [paymentId]);
    const { total, paid, currency } = await getInvoiceAmounts(tx, invoiceId);
    if ((await getInvoiceState(tx, invoiceId)) === 'paid' && total - paid > 0) await setState(tx, clock, invoiceId, 'open');
    await addInvoiceEvent(tx, clock, invoiceId, `Payment of ${formatMoney(payment.amount_cents, currency)} removed`);
  });
}

/** Writes the invoice off, from any state. */
export function closeInvoice(db: DbHandle, clock: Clock, invoiceId: number): Promise<void> {
  return db.tx(async (tx) => {
    await getInvoiceState(tx, invoiceId);
    await setState(tx, clock, invoiceId, 'closed');
    await addInvoiceEvent(tx, clock, invoiceId, 'Closed');
  });
}

/** Paid when nothing is owed; a draft again only when it never left this computer unpaid; else open. */
export function reopenInvoice(db: DbHandle, clock: Clock, invoiceId: number): Promise<void> {
  return db.tx(async (tx) => {
    const { total, paid } = await getInvoiceAmounts(tx, invoiceId);
    const [row] = await tx.all<{ sent_at: number | null; harvest_id: number | null; payments: number }>(
      'select sent_at, harvest_id, (select count(*) from payments where invoice_id = invoices.id) as payments from invoices where id = ?',
      [invoiceId],
    );
    if (row === undefined) throw new Error(invoiceGoneMessage);
    const state = total - paid <= 0 ? 'paid' : row.sent_at === null && row.harvest_id === null && row.payments === 0 ? 'draft' : 'open';
    await setState(tx, clock, invoiceId, state);
    await addInvoiceEvent(tx, clock, invoiceId, 'Reopened');
  });
}

/** Makes the billed time and expenses editable and billable again; the invoice itself stays as it is. */
export function releaseInvoiceWork(db: DbHandle, clock: Clock, invoiceId: number): Promise<void> {
  return db.tx(async (tx) => {
    await getInvoiceState(tx, invoiceId);
    await unlinkInvoiceWork(tx, invoiceId);
    await addInvoiceEvent(tx, clock, invoiceId, 'Tracked time and expenses released');
  });
}

/**
 * Deletes a draft with its lines, payments, history, attachment rows and
 * schedules. The work is released and the number handed back first: the
 * row's deletion alone would unlink the work without the import stamp.
 */
export function deleteDraftInvoice(db: DbHandle, invoiceId: number): Promise<void> {
  return db.tx(async (tx) => {
    const [row] = await tx.all<{ state: string; number: string }>('select state, number from invoices where id = ?', [invoiceId]);
    if (row === undefined) throw new Error(invoiceGoneMessage);
    if (row.state !== 'draft') throw new Error('Only draft invoices can be deleted. Close this one instead.');
    await giveBackInvoiceNumber(tx, row.number);
    await unlinkInvoiceWork(tx, invoiceId);
    // The estimate keeps its state and can be made into an invoice again.
    await tx.run('update estimates set invoice_id = null where invoice_id = ?', [invoiceId]);
    await tx.run('delete from invoices where id = ?', [invoiceId]);
    await revalueInvoices(tx);
  });
}

export interface InvoiceChange {
  subject?: string;
  purchaseOrder?: string;
  issueDate?: string;
  dueDate?: string;
  discountRate?: number;
  notes?: string;
  paymentLink?: string;
  remindersOn?: boolean;
  number?: string;
  tax1Name?: string | null;
  paymentTerm?: string | null;
  expenseReport?: boolean;
  tax1Rate?: number | null;
  tax2Name?: string | null;
  tax2Rate?: number | null;
  /** A whole new list of lines. */
  lines?: readonly LineDraft[];
}

/** The fields an edit may change; client, currency, kind and links are not among them. */
export const invoiceFieldColumns: FieldMap<Omit<InvoiceChange, 'lines'>> = {
  subject: 'subject',
  purchaseOrder: 'purchase_order',
  issueDate: 'issue_date',
  dueDate: 'due_date',
  discountRate: 'discount_rate',
  notes: 'notes',
  paymentLink: 'payment_link',
  remindersOn: 'reminders_on',
  number: 'number',
  tax1Name: 'tax1_name',
  paymentTerm: 'payment_term',
  expenseReport: 'expense_report',
  tax1Rate: 'tax1_rate',
  tax2Name: 'tax2_name',
  tax2Rate: 'tax2_rate',
};

// What a paid or closed invoice still lets change.
const frozenExceptions = new Set(['remindersOn', 'expenseReport']);

/**
 * Changes the fields present in the change. The whole edit is undone when it
 * would bring the total below what was already paid; an open invoice whose
 * new total is covered becomes paid. No history line is written.
 */
export function updateInvoice(db: DbHandle, clock: Clock, invoiceId: number, change: InvoiceChange): Promise<void> {
  return db.tx(async (tx) => {
    const [stored] = await tx.all<{ state: string; number: string; currency: string }>(
      'select state, number, currency from invoices where id = ?',
      [invoiceId],
    );
    if (stored === undefined) throw new Error(invoiceGoneMessage);
    const named = Object.keys(change).filter(
      (field) => (field === 'lines' || Object.hasOwn(invoiceFieldColumns, field)) && change[field as keyof InvoiceChange] !== undefined,
    );
    if ((stored.state === 'paid' || stored.state === 'closed') && named.some((field) => !frozenExceptions.has(field))) {
      throw new Error('Reopen this invoice before changing it.');
    }

    const { lines, ...fields } = change;
    if (fields.discountRate !== undefined) fields.discountRate = clampDiscount(fields.discountRate);
    if (fields.paymentLink !== undefined) fields.paymentLink = normalizePaymentLink(fields.paymentLink);
    if (fields.number !== undefined) {
      fields.number = fields.number.trim();
      // The counter stays where it is: a typed number never moves it on an edit.
      if (fields.number !== stored.number) await assertInvoiceNumberFree(tx, fields.number, invoiceId);
    }
    const { set, params } = updateAssignments(fields, invoiceFieldColumns);
    const now = clock.now();
    await tx.run(`update invoices set ${set === '' ? '' : `${set}, `}updated_at = ? where id = ?`, [...params, now, invoiceId]);
    // Work linked to a removed line stays on the invoice until it is released.
    if (lines !== undefined) await saveLines(tx, 'invoice_lines', 'invoice_id', invoiceId, lines, stored.currency);

    const { total, paid, currency } = await getInvoiceAmounts(tx, invoiceId);
    if (paid > 0 && total < paid) {
      throw new Error(`This invoice has ${formatMoney(paid, currency)} in payments. Remove a payment before lowering the total below that.`);
    }
    if (stored.state === 'open' && paid > 0 && total - paid <= 0) await setState(tx, clock, invoiceId, 'paid');
    await revalueInvoices(tx);
  });
}

/** A draft billing part or all of what is left of a fixed-fee project's fee. */
export function invoiceFixedFee(db: DbHandle, clock: Clock, projectId: number, amountCents: number, issueDay: string): Promise<number> {
  return db.tx(async (tx) => {
    const [project] = await tx.all<{ client_id: number; name: string; project_type: string }>(
      'select client_id, name, project_type from projects where id = ?',
      [projectId],
    );
    if (project === undefined || project.project_type !== 'fixed') throw new Error('Only fixed-fee projects have a fee to invoice.');
    const remaining = await fixedFeeRemaining(tx, projectId);
    if (!(amountCents > 0)) throw new Error('Enter an amount above zero.');
    if (amountCents > remaining) {
      throw new Error(remaining > 0 ? 'That is more than what is left of the fee.' : 'The whole fee has been invoiced.');
    }
    const { term, days } = await termsForClient(tx, project.client_id);
    return createInvoice(tx, clock, {
      clientId: project.client_id,
      issueDate: issueDay,
      dueDate: dueDateForTerm(issueDay, term, addDays(issueDay, days)),
      paymentTerm: term,
      lines: [
        {
          kind: lineKinds.fixedFee,
          description: `${project.name}${amountCents === remaining ? ' · fixed fee' : ' · part of the fixed fee'}`,
          quantity: 1,
          unitCents: amountCents,
          projectId,
          taxed: true,
          taxed2: true,
        },
      ],
    });
  });
}

/** Marks the drafts among the invoices as sent and answers how many; gone ones and other states are skipped. */
export function markInvoicesSent(db: DbHandle, clock: Clock, invoiceIds: readonly number[]): Promise<number> {
  return db.tx(async (tx) => {
    let count = 0;
    for (const id of invoiceIds) {
      const [row] = await tx.all<{ state: string }>('select state from invoices where id = ?', [id]);
      if (row?.state !== 'draft') continue;
      await markInvoiceSent(tx, clock, id, markedSentText);
      count += 1;
    }
    return count;
  });
}

/**
 * Pays the whole balance of each invoice that is not closed and still owes,
 * each payment on its own; the first refusal stops the run and is thrown,
 * and the payments before it stay.
 */
export async function payInvoicesInFull(
  db: DbHandle,
  clock: Clock,
  invoiceIds: readonly number[],
  paidDate: string,
  method = '',
): Promise<number> {
  let count = 0;
  for (const id of invoiceIds) {
    const invoice = await getInvoice(db, id, clock.today());
    if (invoice === null || invoice.state === 'closed' || invoice.totals.balance <= 0) continue;
    await recordPayment(db, clock, id, { amountCents: invoice.totals.balance, paidDate, method, notes: '' });
    count += 1;
  }
  return count;
}

/** A new draft with the invoice's lines and terms, issued today; no work, payments or history come along. */
export async function duplicateInvoice(db: DbHandle, clock: Clock, invoiceId: number): Promise<number> {
  const source = await getInvoice(db, invoiceId, noStatusDay);
  if (source === null) throw new Error(invoiceGoneMessage);
  return createInvoice(db, clock, invoiceCopy(source, clock.today()));
}

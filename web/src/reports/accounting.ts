// The plain accounting files: sent invoices, payments and expenses of a
// period, as CSV an accountant or an accounting program can import.

import { listExpenses } from '../clients/expenses';
import { listInvoices } from '../invoicing/invoices';
import { centsToDecimal } from '../lib/money';
import type { DbHandle } from '../platform/types';
import { toCsv } from './csv';
import type { DateRange } from './ranges';

/** File name → CSV text, in the order the files are written. */
export type FileSet = Map<string, string>;

const invoiceHeadings = ['Invoice Number', 'Client', 'Issue Date', 'Due Date', 'Currency', 'Subtotal', 'Discount', 'Tax 1', 'Tax 2', 'Total', 'Paid', 'Balance', 'Status'];
const paymentHeadings = ['Invoice Number', 'Client', 'Date', 'Amount', 'Currency', 'Method', 'Notes'];
const expenseHeadings = ['Date', 'Client', 'Project', 'Category', 'Notes', 'Amount', 'Currency', 'Billable', 'Invoiced'];

const inRange = (day: string, range: DateRange) => day >= range.from && day <= range.to;
const byDayThenId = <T extends { id: number }>(day: (row: T) => string) => (a: T, b: T) =>
  day(a) < day(b) ? -1 : day(a) > day(b) ? 1 : a.id - b.id;

/** The rows each file holds; a file without rows holds its headings alone. */
export interface PlainAccountingSet {
  files: FileSet;
  /** True when no file has a row under its headings. */
  empty: boolean;
}

export async function plainAccountingFiles(db: DbHandle, range: DateRange, asOfDay: string): Promise<PlainAccountingSet> {
  const invoices = (await listInvoices(db, asOfDay))
    .filter((i) => i.state !== 'draft' && inRange(i.issueDate, range))
    .sort(byDayThenId((i) => i.issueDate));
  const invoiceRows = invoices.map((i) => ({
    'Invoice Number': i.number,
    Client: i.clientName,
    'Issue Date': i.issueDate,
    'Due Date': i.dueDate,
    Currency: i.currency,
    Subtotal: centsToDecimal(i.totals.subtotal),
    Discount: centsToDecimal(i.totals.discount),
    'Tax 1': centsToDecimal(i.totals.tax1),
    'Tax 2': centsToDecimal(i.totals.tax2),
    Total: centsToDecimal(i.totals.total),
    Paid: centsToDecimal(i.totals.paid),
    Balance: centsToDecimal(i.totals.balance),
    Status: i.status,
  }));

  const payments = await db.all<{ number: string; client: string; paid_date: string; amount_cents: number; currency: string; method: string; notes: string }>(
    `select i.number, c.name as client, p.paid_date, p.amount_cents, i.currency, p.method, p.notes
       from payments p join invoices i on i.id = p.invoice_id join clients c on c.id = i.client_id
      where p.paid_date >= ? and p.paid_date <= ? and p.retainer_id is null
      order by p.paid_date, p.id`,
    [range.from, range.to],
  );
  const paymentRows = payments.map((p) => ({
    'Invoice Number': p.number,
    Client: p.client,
    Date: p.paid_date,
    Amount: centsToDecimal(p.amount_cents),
    Currency: p.currency,
    Method: p.method,
    Notes: p.notes,
  }));

  const expenses = (await listExpenses(db, { from: range.from, to: range.to })).sort(byDayThenId((x) => x.spentDate));
  const expenseRows = expenses.map((x) => ({
    Date: x.spentDate,
    Client: x.clientName,
    Project: x.projectName,
    Category: x.categoryName,
    Notes: x.notes,
    Amount: centsToDecimal(Math.abs(x.amountCents)),
    Currency: x.currency,
    Billable: x.billable ? 'Yes' : 'No',
    Invoiced: x.invoiceId !== null ? 'Yes' : 'No',
  }));

  const files: FileSet = new Map([
    ['invoices.csv', toCsv(invoiceRows, invoiceHeadings)],
    ['payments.csv', toCsv(paymentRows, paymentHeadings)],
    ['expenses.csv', toCsv(expenseRows, expenseHeadings)],
  ]);
  return { files, empty: invoiceRows.length + paymentRows.length + expenseRows.length === 0 };
}

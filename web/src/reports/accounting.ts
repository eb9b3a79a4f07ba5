// Accounting files: a plain set (sent invoices, payments, expenses of a
// period) and the import layouts QuickBooks Online and Xero read. Every file
// goes through the one CSV writer; each row carries exactly its file's
// headings, so no stray column can slip in.

import { listExpenses } from '../clients/expenses';
import { type InvoiceDetail, getInvoice, listInvoices } from '../invoicing/invoices';
import type { InvoiceLine } from '../invoicing/lines';
import { roundHalfAway } from '../invoicing/totals';
import { centsToDecimal, currencyDigits, lineAmountCents, roundToCurrency } from '../lib/money';
import type { DbHandle } from '../platform/types';
import { CsvWriter } from './csv';
import type { DateRange } from './ranges';

/** File name → CSV text, in the order the files are written. */
export type FileSet = Map<string, string>;

export type AccountingFormat = 'csv' | 'xero' | 'quickbooks';

/** The CSV text of the rows under exactly these headings. */
export function csvText(columns: readonly string[], rows: readonly Record<string, string>[]): string {
  const writer = new CsvWriter(columns);
  writer.addRows(rows);
  return writer.toString();
}

/** True when the file holds its heading row alone (headings never hold a line break). */
export function hasNoRows(text: string): boolean {
  return text.indexOf('\r\n') === text.length - 2;
}

// Both day forms are cut out of the stored text: no calendar, no time zone.
export function dmyDate(day: string): string {
  return `${day.slice(8, 10)}/${day.slice(5, 7)}/${day.slice(0, 4)}`;
}

export function usDate(day: string): string {
  return `${day.slice(5, 7)}/${day.slice(8, 10)}/${day.slice(0, 4)}`;
}

export function joinDescriptionLines(text: string): string {
  return text
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '')
    .join(' · ');
}

export function addressLines(text: string): string[] {
  return text
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');
}

const inRange = (day: string, range: DateRange) => day >= range.from && day <= range.to;
const byDayThenId = <T extends { id: number }>(day: (row: T) => string) => (a: T, b: T) =>
  day(a) < day(b) ? -1 : day(a) > day(b) ? 1 : a.id - b.id;

// A line whose stored amount is not quantity × price (edited by hand, or
// priced before a rounding change) goes out as one unit of its amount, so the
// accounting program's own multiplication lands on the amount we billed.
function billedAs(line: InvoiceLine): { quantity: number; unitCents: number } {
  let matches = false;
  try {
    matches = lineAmountCents(line.quantity, line.unitCents) === line.amountCents;
  } catch {
    matches = false;
  }
  return matches ? { quantity: line.quantity, unitCents: line.unitCents } : { quantity: 1, unitCents: line.amountCents };
}

function quantityAndPrice(line: InvoiceLine): [string, string] {
  const { quantity, unitCents } = billedAs(line);
  return [String(quantity), centsToDecimal(unitCents)];
}

export function xeroQuantityPrice(line: InvoiceLine): { '*Quantity': string; '*UnitAmount': string } {
  const [q, p] = quantityAndPrice(line);
  return { '*Quantity': q, '*UnitAmount': p };
}

export function quickbooksQuantityRate(line: InvoiceLine): { ItemQuantity: string; ItemRate: string } {
  const [q, p] = quantityAndPrice(line);
  return { ItemQuantity: q, ItemRate: p };
}

// ---------------------------------------------------------------------------
// The plain set

const invoiceHeadings = ['Invoice Number', 'Client', 'Issue Date', 'Due Date', 'Currency', 'Subtotal', 'Discount', 'Tax 1', 'Tax 2', 'Total', 'Paid', 'Balance', 'Status'];
const paymentHeadings = ['Invoice Number', 'Client', 'Date', 'Amount', 'Currency', 'Method', 'Notes'];
const expenseHeadings = ['Date', 'Client', 'Project', 'Category', 'Notes', 'Amount', 'Currency', 'Billable', 'Invoiced'];

async function expensesOf(db: DbHandle, range: DateRange) {
  return (await listExpenses(db, { from: range.from, to: range.to })).sort(byDayThenId((x) => x.spentDate));
}

export async function plainAccountingFiles(db: DbHandle, range: DateRange, asOfDay: string): Promise<FileSet> {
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

  const expenseRows = (await expensesOf(db, range)).map((x) => ({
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

  return new Map([
    ['invoices.csv', csvText(invoiceHeadings, invoiceRows)],
    ['payments.csv', csvText(paymentHeadings, paymentRows)],
    ['expenses.csv', csvText(expenseHeadings, expenseRows)],
  ]);
}

// ---------------------------------------------------------------------------
// Invoices for Xero and QuickBooks

export interface AccountingInvoice extends InvoiceDetail {
  /** The first contact's e-mail that is not empty, else "". */
  email: string;
}

export async function invoicesForAccounting(db: DbHandle, range: DateRange): Promise<AccountingInvoice[]> {
  const listed = (await listInvoices(db, range.to))
    .filter((i) => i.state !== 'draft' && inRange(i.issueDate, range))
    .sort(byDayThenId((i) => i.issueDate));
  const emails = new Map(
    (
      await db.all<{ client_id: number; email: string }>(
        "select client_id, email from contacts where email <> '' and id in (select min(id) from contacts where email <> '' group by client_id)",
      )
    ).map((r) => [r.client_id, r.email]),
  );
  const out: AccountingInvoice[] = [];
  for (const listedInvoice of listed) {
    const invoice = await getInvoice(db, listedInvoice.id, range.to);
    if (invoice !== null) out.push({ ...invoice, email: emails.get(invoice.clientId) ?? '' });
  }
  return out;
}

function isTaxable(invoice: InvoiceDetail, line: InvoiceLine): boolean {
  return (line.taxed && (invoice.tax1Rate ?? 0) !== 0) || (line.taxed2 && (invoice.tax2Rate ?? 0) !== 0);
}

const describeLine = (line: InvoiceLine) => joinDescriptionLines(line.description) || 'Untitled line';

const xeroInvoiceHeadings = ['*ContactName', 'EmailAddress', '*InvoiceNumber', 'Reference', '*InvoiceDate', '*DueDate', '*Description', '*Quantity', '*UnitAmount', 'Discount', '*AccountCode', '*TaxType', 'Currency'];

/** An amount rounded to the currency's smallest unit in one step, a half away from zero. */
function toCurrencyUnit(cents: number, currency: string): number {
  const digits = currencyDigits(currency);
  const step = digits >= 2 ? 1 : 10 ** (2 - digits);
  return roundHalfAway(cents / step) * step;
}

/** What Xero makes of a line: quantity × unit amount less the line's discount, rounded to the currency. */
function xeroLineCents(line: InvoiceLine, discountRate: number, currency: string): number {
  const { quantity, unitCents } = billedAs(line);
  return toCurrencyUnit((quantity * unitCents * (100 - discountRate)) / 100, currency);
}

export async function xeroInvoicesCsv(db: DbHandle, range: DateRange): Promise<string> {
  const rows: Record<string, string>[] = [];
  for (const invoice of await invoicesForAccounting(db, range)) {
    const head = {
      '*ContactName': invoice.clientName,
      EmailAddress: invoice.email,
      '*InvoiceNumber': invoice.number,
      Reference: invoice.purchaseOrder,
      '*InvoiceDate': dmyDate(invoice.issueDate),
      '*DueDate': dmyDate(invoice.dueDate),
    };
    const taxType = (taxed: boolean) => (taxed ? 'Tax on Sales' : 'Tax Exempt');
    const d = invoice.discountRate;
    // Xero takes the discount off each line and rounds each line; what that
    // leaves against the invoice's one rounded discount goes out as a rounding
    // line per tax type, so that Xero's invoice adds up to ours.
    const xeroSum = { taxed: 0, exempt: 0 };
    for (const line of invoice.lines) {
      const taxed = isTaxable(invoice, line);
      if (d !== 0) xeroSum[taxed ? 'taxed' : 'exempt'] += xeroLineCents(line, d, invoice.currency);
      rows.push({
        ...head,
        '*Description': describeLine(line),
        ...xeroQuantityPrice(line),
        Discount: d !== 0 ? String(d) : '',
        '*AccountCode': '200',
        '*TaxType': taxType(taxed),
        Currency: invoice.currency,
      });
    }
    if (d === 0 || invoice.lines.length === 0) continue;
    const shares = discountShares(invoice);
    const left = {
      taxed: shares.taxable - shares.taxedDiscount - xeroSum.taxed,
      exempt: shares.all - shares.taxable - (invoice.totals.discount - shares.taxedDiscount) - xeroSum.exempt,
    };
    for (const group of ['taxed', 'exempt'] as const) {
      if (left[group] === 0) continue;
      rows.push({
        ...head,
        '*Description': 'Rounding',
        '*Quantity': '1',
        '*UnitAmount': centsToDecimal(left[group]),
        Discount: '',
        '*AccountCode': '200',
        '*TaxType': taxType(group === 'taxed'),
        Currency: invoice.currency,
      });
    }
  }
  return csvText(xeroInvoiceHeadings, rows);
}

function floorDiv(a: bigint, b: bigint): bigint {
  const q = a / b;
  return (a % b !== 0n && (a < 0n) !== (b < 0n)) ? q - 1n : q;
}

/** D × T / A in whole cents, a half going toward positive infinity; 0 when A is 0. */
export function taxableDiscountShare(discount: number, taxable: number, all: number): number {
  if (all === 0) return 0;
  // floor(D·T/A + 1/2) = floor((2·D·T + A) / (2·A)), worked exactly in integers.
  const d = BigInt(discount);
  const t = BigInt(taxable);
  const a = BigInt(all);
  const twoA = 2n * a;
  const num = 2n * d * t + a;
  return Number(a > 0n ? floorDiv(num, twoA) : floorDiv(-num, -twoA));
}

/**
 * The invoice's discount split over its taxable lines and the others, so that
 * the program taxes only the share that came off taxed lines; both shares are
 * in the currency's unit (whole yen), as the discount itself is.
 */
function discountShares(invoice: InvoiceDetail): { all: number; taxable: number; taxedDiscount: number } {
  let all = 0;
  let taxable = 0;
  for (const line of invoice.lines) {
    all += line.amountCents;
    if (isTaxable(invoice, line)) taxable += line.amountCents;
  }
  const taxedDiscount = roundToCurrency(taxableDiscountShare(invoice.totals.discount, taxable, all), invoice.currency);
  return { all, taxable, taxedDiscount };
}

const quickbooksInvoiceHeadings = ['InvoiceNo', 'Customer', 'InvoiceDate', 'DueDate', 'Item(Product/Service)', 'ItemDescription', 'ItemQuantity', 'ItemRate', 'ItemAmount', 'Taxable', 'Currency'];

export async function quickbooksInvoicesCsv(db: DbHandle, range: DateRange): Promise<string> {
  const rows: Record<string, string>[] = [];
  for (const invoice of await invoicesForAccounting(db, range)) {
    const head = {
      InvoiceNo: invoice.number,
      Customer: invoice.clientName,
      InvoiceDate: usDate(invoice.issueDate),
      DueDate: usDate(invoice.dueDate),
    };
    for (const line of invoice.lines) {
      const taxed = isTaxable(invoice, line);
      rows.push({
        ...head,
        'Item(Product/Service)': 'Services',
        ItemDescription: describeLine(line),
        ...quickbooksQuantityRate(line),
        ItemAmount: centsToDecimal(line.amountCents),
        Taxable: taxed ? 'Y' : 'N',
        Currency: invoice.currency,
      });
    }
    const discount = invoice.totals.discount;
    if (discount === 0) continue;
    const taxedShare = discountShares(invoice).taxedDiscount;
    for (const [share, flag] of [[taxedShare, 'Y'], [discount - taxedShare, 'N']] as const) {
      if (share === 0) continue;
      rows.push({
        ...head,
        'Item(Product/Service)': 'Discount',
        ItemDescription: `Discount ${String(invoice.discountRate)}%`,
        ItemQuantity: '1',
        ItemRate: centsToDecimal(-share),
        ItemAmount: centsToDecimal(-share),
        Taxable: flag,
        Currency: invoice.currency,
      });
    }
  }
  return csvText(quickbooksInvoiceHeadings, rows);
}

// ---------------------------------------------------------------------------
// Clients

export interface ClientWithContact {
  name: string;
  address: string;
  currency: string;
  first_name: string;
  last_name: string;
  email: string;
  phone: string;
}

export function clientsWithContact(db: DbHandle): Promise<ClientWithContact[]> {
  // One contact each: those with an e-mail first, then the lowest id.
  return db.all<ClientWithContact>(
    `select c.name, c.address, c.currency,
            coalesce(k.first_name, '') as first_name, coalesce(k.last_name, '') as last_name,
            coalesce(k.email, '') as email, coalesce(k.phone, '') as phone
       from clients c
       left join contacts k on k.id = (
         select id from contacts where client_id = c.id order by (email = '') , id limit 1)
      order by c.name collate nocase, c.id`,
  );
}

const xeroContactHeadings = ['*ContactName', 'EmailAddress', 'FirstName', 'LastName', 'POAddressLine1', 'POAddressLine2', 'POAddressLine3', 'POAddressLine4', 'PhoneNumber', 'DefaultCurrency'];

export async function xeroContactsCsv(db: DbHandle): Promise<string> {
  const rows = (await clientsWithContact(db)).map((c) => {
    const lines = addressLines(c.address);
    return {
      '*ContactName': c.name,
      EmailAddress: c.email,
      FirstName: c.first_name,
      LastName: c.last_name,
      POAddressLine1: lines[0] ?? '',
      POAddressLine2: lines[1] ?? '',
      POAddressLine3: lines[2] ?? '',
      POAddressLine4: lines.slice(3).join(', '),
      PhoneNumber: c.phone,
      DefaultCurrency: c.currency,
    };
  });
  return csvText(xeroContactHeadings, rows);
}

const quickbooksCustomerHeadings = ['Name', 'Company', 'Email', 'Phone', 'Street', 'Currency'];

export async function quickbooksCustomersCsv(db: DbHandle): Promise<string> {
  const rows = (await clientsWithContact(db)).map((c) => ({
    Name: c.name,
    Company: c.name,
    Email: c.email,
    Phone: c.phone,
    Street: addressLines(c.address).join(', '),
    Currency: c.currency,
  }));
  return csvText(quickbooksCustomerHeadings, rows);
}

// ---------------------------------------------------------------------------
// Expenses as a bank statement

export async function accountingExpenseFiles(db: DbHandle, range: DateRange, prefix: 'xero' | 'quickbooks'): Promise<FileSet> {
  const byCurrency = new Map<string, Record<string, string>[]>();
  for (const x of await expensesOf(db, range)) {
    const description = [x.categoryName, joinDescriptionLines(x.notes), `${x.clientName}: ${x.projectName}`].filter((part) => part !== '').join(' · ');
    // Money paid out is negative on a bank statement.
    const paid = centsToDecimal(0 - x.amountCents);
    const row: Record<string, string> =
      prefix === 'xero'
        ? { '*Date': dmyDate(x.spentDate), '*Amount': paid, Payee: x.categoryName, Description: description, Reference: x.billable ? 'Billable' : '' }
        : { Date: usDate(x.spentDate), Description: description, Amount: paid };
    const rows = byCurrency.get(x.currency) ?? [];
    rows.push(row);
    byCurrency.set(x.currency, rows);
  }
  const headings = prefix === 'xero' ? ['*Date', '*Amount', 'Payee', 'Description', 'Reference'] : ['Date', 'Description', 'Amount'];
  if (byCurrency.size <= 1) return new Map([[`${prefix}-expenses.csv`, csvText(headings, [...byCurrency.values()][0] ?? [])]]);
  return new Map([...byCurrency].map(([currency, rows]) => [`${prefix}-expenses-${currency}.csv`, csvText(headings, rows)]));
}

/** The files of one format for a period, in the order they are written. */
export async function accountingFiles(db: DbHandle, format: AccountingFormat, range: DateRange, today: string): Promise<FileSet> {
  if (format === 'csv') return plainAccountingFiles(db, range, today);
  const clients = format === 'xero' ? await xeroContactsCsv(db) : await quickbooksCustomersCsv(db);
  const invoices = format === 'xero' ? await xeroInvoicesCsv(db, range) : await quickbooksInvoicesCsv(db, range);
  const names = format === 'xero' ? ['xero-contacts.csv', 'xero-invoices.csv'] : ['quickbooks-customers.csv', 'quickbooks-invoices.csv'];
  return new Map([[names[0]!, clients], [names[1]!, invoices], ...(await accountingExpenseFiles(db, range, format))]);
}

/** True when no file but the clients' holds a row: the period had nothing to export. */
export function onlyClientsHaveRows(files: FileSet): boolean {
  return [...files].every(([name, text]) => name.includes('contacts') || name.includes('customers') || hasNoRows(text));
}

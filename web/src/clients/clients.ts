// Clients and their contacts. Clients are never deleted: archiving one takes
// its active projects along and stops every timer running on them.

import { isCountryCode } from '../lib/countries';
import { getBusiness } from '../lib/settings';
import type { Clock, DbHandle, Row, SqlParam } from '../platform/types';
import { isPaymentTerm, type PaymentTerm } from './terms';
import { updateAssignments, type FieldMap } from './assignments';
import { flag, numberOrNull, text, textOrNull } from './rows';

export interface Client {
  id: number;
  name: string;
  address: string;
  currency: string;
  tax1Name: string | null;
  tax1Rate: number | null;
  tax2Name: string | null;
  tax2Rate: number | null;
  color: string;
  paymentTerm: PaymentTerm | null;
  discountRate: number;
  /** ISO 3166-1 code; null means the business's country. */
  country: string | null;
  archived: boolean;
  /** Active projects of the client. */
  projectCount: number;
  harvestId: number | null;
}

export type InvoiceRole = 'to' | 'cc' | 'none';

export interface Contact {
  id: number;
  clientId: number;
  firstName: string;
  lastName: string;
  title: string;
  email: string;
  phone: string;
  invoiceRole: InvoiceRole;
}

export interface ClientInput {
  name: string;
  address?: string;
  currency?: string;
  tax1Name?: string | null;
  tax1Rate?: number | null;
  tax2Name?: string | null;
  tax2Rate?: number | null;
  color?: string;
  paymentTerm?: string | null;
  discountRate?: number;
  country?: string | null;
}

export type ClientPatch = Partial<ClientInput>;

export interface ContactInput {
  id?: number;
  clientId: number;
  firstName?: string;
  lastName?: string;
  title?: string;
  email?: string;
  phone?: string;
  invoiceRole?: InvoiceRole;
}

/** The colours new clients take in turn. */
export const clientColors: readonly string[] = [
  '#C98512', '#2E8A76', '#A0603C', '#4F74B3', '#A65186', '#6C8A3C', '#7D6BB5', '#B5573B', '#3F8F9A', '#8C7A4A',
];

const clientFields: FieldMap<ClientPatch> = {
  name: 'name',
  address: 'address',
  currency: 'currency',
  tax1Name: 'tax1_name',
  tax1Rate: 'tax1_rate',
  tax2Name: 'tax2_name',
  tax2Rate: 'tax2_rate',
  color: 'color',
  paymentTerm: 'payment_term',
  discountRate: 'discount_rate',
  country: 'country',
};

const invoiceRoles: readonly InvoiceRole[] = ['to', 'cc', 'none'];

// Every client read carries the number of its active projects.
const clientSelectSql =
  'select c.id, c.name, c.address, c.currency, c.tax1_name, c.tax1_rate, c.tax2_name, c.tax2_rate, c.color, ' +
  'c.payment_term, c.discount_rate, c.country, c.archived, c.harvest_id, ' +
  '(select count(*) from projects p where p.client_id = c.id and p.archived = 0) as project_count from clients c';

const contactSelectSql =
  'select id, client_id, first_name, last_name, title, email, phone, invoice_role from contacts';




export function clientFromRow(row: Row): Client {
  return {
    id: Number(row.id),
    name: text(row.name),
    address: text(row.address),
    currency: text(row.currency),
    tax1Name: textOrNull(row.tax1_name),
    tax1Rate: numberOrNull(row.tax1_rate),
    tax2Name: textOrNull(row.tax2_name),
    tax2Rate: numberOrNull(row.tax2_rate),
    color: text(row.color),
    paymentTerm: isPaymentTerm(row.payment_term) ? row.payment_term : null,
    discountRate: numberOrNull(row.discount_rate) ?? 0,
    country: isCountryCode(row.country) ? row.country : null,
    archived: flag(row.archived),
    projectCount: numberOrNull(row.project_count) ?? 0,
    harvestId: numberOrNull(row.harvest_id),
  };
}

export function contactFromRow(row: Row): Contact {
  const role = row.invoice_role as InvoiceRole;
  return {
    id: Number(row.id),
    clientId: Number(row.client_id),
    firstName: text(row.first_name),
    lastName: text(row.last_name),
    title: text(row.title),
    email: text(row.email),
    phone: text(row.phone),
    invoiceRole: invoiceRoles.includes(role) ? role : 'to',
  };
}

export async function getClient(db: DbHandle, id: number): Promise<Client | null> {
  const rows = await db.all(`${clientSelectSql} where c.id = ?`, [id]);
  return rows[0] ? clientFromRow(rows[0]) : null;
}

/** Every client, or only the archived (true) or active (false) ones, by name. */
export async function listClients(db: DbHandle, options: { archived?: boolean } = {}): Promise<Client[]> {
  const where = options.archived === undefined ? '' : options.archived ? ' where c.archived <> 0' : ' where c.archived = 0';
  const rows = await db.all(`${clientSelectSql}${where} order by c.name collate nocase, c.id`);
  return rows.map(clientFromRow);
}

/** How many clients are not archived. */
export async function countActiveClients(db: DbHandle): Promise<number> {
  const rows = await db.all<{ n: number }>('select count(*) as n from clients where archived = 0');
  return rows[0]?.n ?? 0;
}

export function checkClientName(name: unknown): string {
  const trimmed = typeof name === 'string' ? name.trim() : '';
  if (trimmed === '') throw new Error('Give the client a name.');
  return trimmed;
}

/** A discount percentage limited to 0..100; anything that is not a finite number is 0. */
export function clampDiscount(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 0;
  return Math.min(100, Math.max(0, value));
}

export async function createClient(db: DbHandle, clock: Clock, input: ClientInput): Promise<number> {
  const name = checkClientName(input.name);
  return db.tx(async (tx) => {
    // Archived clients count too: the colour follows the number of client rows.
    const [counted] = await tx.all<{ n: number }>('select count(*) as n from clients');
    const n = counted?.n ?? 0;
    const currency = input.currency || (await businessCurrency(tx));
    const now = clock.now();
    const result = await tx.run(
      'insert into clients(name, address, currency, tax1_name, tax1_rate, tax2_name, tax2_rate, color, payment_term, ' +
        'discount_rate, country, created_at, updated_at) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
      [
        name,
        input.address ?? '',
        currency,
        input.tax1Name ?? null,
        input.tax1Rate ?? null,
        input.tax2Name ?? null,
        input.tax2Rate ?? null,
        input.color ?? (clientColors[n % clientColors.length] as string),
        isPaymentTerm(input.paymentTerm) ? input.paymentTerm : null,
        clampDiscount(input.discountRate ?? 0),
        isCountryCode(input.country) ? input.country : null,
        now,
        now,
      ],
    );
    return result.lastId;
  });
}

async function businessCurrency(db: DbHandle): Promise<string> {
  // The settings reader does not check stored values; an unusable one falls back.
  const { currency } = await getBusiness(db);
  return typeof currency === 'string' && currency !== '' ? currency : 'USD';
}

/** Writes the fields present in the patch; archiving has its own operation. */
export async function updateClient(db: DbHandle, clock: Clock, id: number, patch: ClientPatch): Promise<void> {
  const fields: ClientPatch = { ...patch };
  if (fields.name !== undefined) fields.name = checkClientName(fields.name);
  if (fields.discountRate !== undefined) fields.discountRate = clampDiscount(fields.discountRate);
  if (fields.paymentTerm !== undefined && !isPaymentTerm(fields.paymentTerm)) fields.paymentTerm = null;
  if (fields.country !== undefined && !isCountryCode(fields.country)) fields.country = null;
  const { set, params } = updateAssignments(fields, clientFields);
  if (set === '') return;
  await db.run(`update clients set ${set}, updated_at = ? where id = ?`, [...params, clock.now(), id]);
}

/**
 * Archives or unarchives a client with its projects. Archiving moves the
 * active projects to 2 (archived with the client) and stops their timers;
 * unarchiving brings back exactly those, so a project archived on its own
 * (1) stays archived.
 */
export async function setClientArchived(db: DbHandle, clock: Clock, id: number, archived: boolean): Promise<void> {
  const client = await getClient(db, id);
  if (client === null || client.archived === archived) return;
  const now = clock.now();
  await db.tx(async (tx) => {
    await tx.run('update clients set archived = ?, updated_at = ? where id = ?', [archived ? 1 : 0, now, id]);
    if (archived) {
      await stopTimersOnProjects(tx, now, 'client_id = ?', [id]);
      await tx.run('update projects set archived = 2, updated_at = ? where client_id = ? and archived = 0', [now, id]);
    } else {
      await tx.run('update projects set archived = 0, updated_at = ? where client_id = ? and archived = 2', [now, id]);
    }
  });
}

/**
 * Which projects' timers to stop, as a condition over `projects`. Only these
 * fixed conditions are accepted, so no text from data reaches the statement.
 */
export type TimerCondition = 'client_id = ?' | 'id = ?';

const timerConditions: ReadonlySet<string> = new Set<TimerCondition>(['client_id = ?', 'id = ?']);

/**
 * Stops every running timer, whoever's, on the projects matching the
 * condition. The run is rounded to whole seconds, halves up, and a start in
 * the future adds nothing.
 */
export async function stopTimersOnProjects(
  db: DbHandle,
  now: number,
  condition: TimerCondition,
  params: readonly SqlParam[],
): Promise<void> {
  if (!timerConditions.has(condition)) throw new Error(`Timers can't be stopped by ${condition}.`);
  // 1000.0: an integer division would cut 90.5 s to 90 before rounding.
  await db.run(
    'update time_entries set seconds = seconds + max(0, cast(round((? - timer_started_at) / 1000.0) as integer)), ' +
      'timer_started_at = null, updated_at = ? ' +
      `where timer_started_at is not null and project_id in (select id from projects where ${condition})`,
    [now, now, ...params],
  );
}

/** A client's contacts in the order they were added. */
export async function listContacts(db: DbHandle, clientId: number): Promise<Contact[]> {
  const rows = await db.all(`${contactSelectSql} where client_id = ? order by id`, [clientId]);
  return rows.map(contactFromRow);
}

/** Every client's contacts in one read, each list in the order listContacts gives. */
export async function listContactsByClient(db: DbHandle): Promise<Map<number, Contact[]>> {
  const byClient = new Map<number, Contact[]>();
  for (const row of await db.all(`${contactSelectSql} order by client_id, id`)) {
    const contact = contactFromRow(row);
    let list = byClient.get(contact.clientId);
    if (list === undefined) byClient.set(contact.clientId, (list = []));
    list.push(contact);
  }
  return byClient;
}

/** Updates the contact with its id, or adds it to its client; texts are stored as given. */
export async function saveContact(db: DbHandle, clock: Clock, contact: ContactInput): Promise<number> {
  const now = clock.now();
  const texts = [contact.firstName, contact.lastName, contact.title, contact.email, contact.phone].map((t) => t ?? '');
  const role = contact.invoiceRole ?? 'to';
  if (contact.id !== undefined && contact.id !== null) {
    await db.run(
      'update contacts set first_name = ?, last_name = ?, title = ?, email = ?, phone = ?, invoice_role = ?, updated_at = ? ' +
        'where id = ?',
      [...texts, role, now, contact.id],
    );
    return contact.id;
  }
  const result = await db.run(
    'insert into contacts(client_id, first_name, last_name, title, email, phone, invoice_role, created_at, updated_at) ' +
      'values (?, ?, ?, ?, ?, ?, ?, ?, ?)',
    [contact.clientId, ...texts, role, now, now],
  );
  return result.lastId;
}

export async function deleteContact(db: DbHandle, id: number): Promise<void> {
  await db.run('delete from contacts where id = ?', [id]);
}

// What the client dialog checks and saves, apart from its drawing, so that
// the rules run against a real database in tests.

import { formatNumberTyped, formatPlain } from '../lib/money';
import type { Clock, DbHandle } from '../platform/types';
import {
  createClient,
  deleteContact,
  listContacts,
  saveContact,
  updateClient,
  type Client,
  type ClientInput,
  type Contact,
} from './clients';
import { changedFields, parsePercentInput } from './forms';

/** A contact row of the form; `title` is carried along unchanged, as the dialog has no field for it. */
export type ContactRow = Omit<Contact, 'id' | 'clientId'> & {
  /** Absent for a row added in the dialog. */
  id?: number;
};

export interface ClientForm {
  name: string;
  address: string;
  currency: string;
  tax1Name: string;
  tax1Rate: string;
  tax2Name: string;
  tax2Rate: string;
  /** A payment term key, or '' for the default of the settings. */
  paymentTerm: string;
  discount: string;
  /** A country code, or '' for the business's country. */
  country: string;
  contacts: ContactRow[];
}

/** The client and contacts as the dialog opened them; the save compares against these. */
export interface OpenedClient {
  client?: Client;
  contacts: readonly Contact[];
}

export const clientLinkedGroups = [
  ['tax1Name', 'tax1Rate'],
  ['tax2Name', 'tax2Rate'],
] as const;

const rateText = (rate: number | null) => (rate === null ? '' : formatNumberTyped(rate));

export function contactRow(contact: Contact): ContactRow {
  const { id, firstName, lastName, title, email, phone, invoiceRole } = contact;
  return { id, firstName, lastName, title, email, phone, invoiceRole };
}

export function newContactRow(): ContactRow {
  return { firstName: '', lastName: '', title: '', email: '', phone: '', invoiceRole: 'to' };
}

export function clientFormFrom(opened: OpenedClient, defaultCurrency: string): ClientForm {
  const c = opened.client;
  return {
    name: c?.name ?? '',
    address: c?.address ?? '',
    currency: c?.currency ?? defaultCurrency,
    tax1Name: c?.tax1Name ?? '',
    tax1Rate: rateText(c?.tax1Rate ?? null),
    tax2Name: c?.tax2Name ?? '',
    tax2Rate: rateText(c?.tax2Rate ?? null),
    paymentTerm: c?.paymentTerm ?? '',
    discount: c && c.discountRate !== 0 ? formatNumberTyped(c.discountRate) : '',
    country: c?.country ?? '',
    contacts: opened.contacts.map(contactRow),
  };
}

const isPercent = (text: string) => {
  const value = parsePercentInput(text);
  return value === null || !Number.isNaN(value);
};

/** The text of the first failed check, or null when the form may be saved. */
export function checkClientForm(form: ClientForm): string | null {
  if (form.name.trim() === '') return 'Give the client a name.';
  if (!isPercent(form.tax1Rate) || !isPercent(form.tax2Rate)) {
    return `Tax rates are percentages from 0 to 100, like 20 or ${formatPlain(8.875, 3)}.`;
  }
  if (!isPercent(form.discount)) return 'The discount is a percentage from 0 to 100, like 10.';
  return null;
}

/** The client record the form stands for; call it only on a form that passed the checks. */
export function clientRecord(form: ClientForm): ClientInput & { paymentTerm: string | null; discountRate: number; country: string | null } {
  const name = (text: string) => (text.trim() === '' ? null : text.trim());
  return {
    name: form.name.trim(),
    address: form.address,
    currency: form.currency,
    tax1Name: name(form.tax1Name),
    tax1Rate: parsePercentInput(form.tax1Rate),
    tax2Name: name(form.tax2Name),
    tax2Rate: parsePercentInput(form.tax2Rate),
    paymentTerm: form.paymentTerm === '' ? null : form.paymentTerm,
    discountRate: parsePercentInput(form.discount) ?? 0,
    country: form.country === '' ? null : form.country,
  };
}

const contactFields = ({ firstName, lastName, title, email, phone, invoiceRole }: ContactRow | Contact) => ({
  firstName,
  lastName,
  title,
  email,
  phone,
  invoiceRole,
});

const isBlankRow = (row: ContactRow) => [row.firstName, row.lastName, row.email, row.phone].every((t) => t.trim() === '');

/**
 * Saves the client and its contacts in one transaction, so that a failure
 * leaves both as they were. Only changed client fields are written; contacts
 * the dialog did not change are left alone, changed ones are laid over what
 * the database holds now, and a contact gone meanwhile is added again.
 * Answers the client's id.
 */
export async function saveClientForm(db: DbHandle, clock: Clock, opened: OpenedClient, form: ClientForm): Promise<number> {
  const record = clientRecord(form);
  return db.tx(async (tx) => {
    let clientId: number;
    if (opened.client) {
      clientId = opened.client.id;
      await updateClient(tx, clock, clientId, changedFields(opened.client, record, clientLinkedGroups));
    } else {
      clientId = await createClient(tx, clock, record);
    }
    const stored = opened.client ? await listContacts(tx, clientId) : [];
    const kept = new Set<number>();
    for (const row of form.contacts) {
      if (isBlankRow(row)) continue;
      const original = row.id === undefined ? undefined : opened.contacts.find((c) => c.id === row.id);
      if (original === undefined) {
        await saveContact(tx, clock, { clientId, ...contactFields(row) });
        continue;
      }
      kept.add(original.id);
      const changes = changedFields(contactFields(original), contactFields(row));
      if (Object.keys(changes).length === 0) continue;
      const current = stored.find((c) => c.id === original.id);
      if (current) await saveContact(tx, clock, { ...contactFields(current), ...changes, id: current.id, clientId });
      else await saveContact(tx, clock, { clientId, ...contactFields(row) });
    }
    for (const contact of opened.contacts) if (!kept.has(contact.id)) await deleteContact(tx, contact.id);
    return clientId;
  });
}

// The dialog that adds or edits a client with its contacts.

import { useRef, useState } from 'preact/hooks';
import { runAction } from '../../app/context';
import { Button, FormError, FormField, IconButton } from '../../kit/components';
import { ComboBox } from '../../kit/combo-box';
import { FormDialog, type FormDialogProps } from '../../kit/lists';
import { countryChoices } from '../../lib/countries';
import { currencyCodes } from '../../lib/money';
import { checkClientForm, type ClientForm, clientFormFrom, type ContactRow, newContactRow, type OpenedClient, paymentTermLabel, paymentTerms, saveClientForm } from '../../clients';
import type { Client, Contact, InvoiceRole } from '../../clients';
import { TaxInputs } from './TaxInputs';

export interface ClientDialogProps {
  client?: Client;
  /** The client's contacts as read when the dialog was opened. */
  contacts: readonly Contact[];
  /** The currency a new client starts with. */
  defaultCurrency: string;
  onClose: () => void;
}

const roles: readonly (readonly [InvoiceRole, string])[] = [
  ['to', 'Gets invoices'],
  ['cc', 'Copied in (CC)'],
  ['none', 'Not emailed'],
];

// Every term but `custom`, whose due day is picked on each invoice.
const offeredTerms = paymentTerms.filter((term) => term !== 'custom').map((term) => [term, paymentTermLabel(term)] as const);

// The fields stand in the dialog body's own grid.
export const formLayout = { display: 'contents' };

/** The options of a select from [value, label] pairs. */
export function choiceOptions<T extends string>(choices: readonly (readonly [T, string])[]) {
  return choices.map(([value, label]) => (
    <option key={value} value={value}>
      {label}
    </option>
  ));
}

let formCount = 0;

/** The dialog of one record of this area: its fields in the dialog's own grid, saved by the dialog's button. */
export function RecordDialog(props: Omit<FormDialogProps, 'formId' | 'form' | 'wide'>) {
  const [formId] = useState(() => `record-form-${++formCount}`);
  return <FormDialog {...props} wide formId={formId} form={{ style: formLayout, noValidate: true }} />;
}

export function ClientDialog({ client, contacts, defaultCurrency, onClose }: ClientDialogProps) {
  // What the dialog opened with stays as it was: the save compares against it.
  const [opened] = useState<OpenedClient>(() => ({ client, contacts: [...contacts] }));
  const [form, setForm] = useState<ClientForm>(() => clientFormFrom(opened, defaultCurrency));
  // Rows need keys of their own: added rows have no id, and removing one must not shift the others.
  const rowKeys = useRef<number[]>(form.contacts.map((_, i) => i));
  const nextKey = useRef(form.contacts.length);
  const [error, setError] = useState('');
  const [saving, setSaving] = useState(false);

  const set = (patch: Partial<ClientForm>) => setForm((f) => ({ ...f, ...patch }));
  const setContact = (index: number, patch: Partial<ContactRow>) =>
    setForm((f) => ({ ...f, contacts: f.contacts.map((row, i) => (i === index ? { ...row, ...patch } : row)) }));
  const addContact = () => {
    rowKeys.current = [...rowKeys.current, nextKey.current++];
    setForm((f) => ({ ...f, contacts: [...f.contacts, newContactRow()] }));
  };
  const removeContact = (index: number) => {
    rowKeys.current = rowKeys.current.filter((_, i) => i !== index);
    setForm((f) => ({ ...f, contacts: f.contacts.filter((_, i) => i !== index) }));
  };

  const currencies = currencyCodes.includes(form.currency) ? currencyCodes : [form.currency, ...currencyCodes];

  const submit = async () => {
    if (saving) return;
    const failed = checkClientForm(form);
    if (failed !== null) {
      setError(failed);
      return;
    }
    setSaving(true);
    const saved = await runAction(({ db, clock }) => saveClientForm(db, clock, opened, form), client ? 'Client saved' : 'Client added');
    setSaving(false);
    if (saved === undefined) return;
    setError('');
    onClose();
  };

  return (
    <RecordDialog title={client ? 'Edit client' : 'New client'} submit="Save client" saving={saving} onSubmit={submit} onClose={onClose}>
      <FormField label="Name" required>
        <input aria-label="Client name" value={form.name} onInput={(e) => set({ name: e.currentTarget.value })} />
      </FormField>
      <FormField label="Address">
        <textarea aria-label="Address" rows={3} value={form.address} onInput={(e) => set({ address: e.currentTarget.value })} />
      </FormField>
      <FormField label="Country">
        <ComboBox label="Country" value={form.country} choices={countryChoices()} emptyName="Same as your business" onChange={(country) => set({ country })} />
      </FormField>
      <FormField label="Currency" hint="Invoices for this client use this currency.">
        <select aria-label="Currency" value={form.currency} onChange={(e) => set({ currency: e.currentTarget.value })}>
          {currencies.map((code) => (
            <option key={code} value={code}>
              {code}
            </option>
          ))}
        </select>
      </FormField>
      <div class="field">
        <span>Taxes</span>
        <TaxInputs texts={form} row="taxrow" namePlaceholder="Tax name, e.g. VAT" onChange={set} />
      </div>
      <div class="two">
        <FormField label="Payment terms" hint="New invoices for this client use these.">
          <select aria-label="Payment terms" value={form.paymentTerm} onChange={(e) => set({ paymentTerm: e.currentTarget.value })}>
            <option value="">Default (from Settings)</option>
            {choiceOptions(offeredTerms)}
          </select>
        </FormField>
        <FormField label="Discount %" hint="Taken off every new invoice.">
          <input
            aria-label="Discount percent"
            placeholder="0"
            inputMode="decimal"
            value={form.discount}
            onInput={(e) => set({ discount: e.currentTarget.value })}
          />
        </FormField>
      </div>
      <div class="field">
        <span>Contacts</span>
        {form.contacts.map((row, i) => {
          const n = i + 1;
          return (
            <div key={rowKeys.current[i]} class="contact-row">
              <input
                aria-label={`Contact ${n} first name`}
                placeholder="First name"
                value={row.firstName}
                onInput={(e) => setContact(i, { firstName: e.currentTarget.value })}
              />
              <input
                aria-label={`Contact ${n} last name`}
                placeholder="Last name"
                value={row.lastName}
                onInput={(e) => setContact(i, { lastName: e.currentTarget.value })}
              />
              <input
                aria-label={`Contact ${n} phone`}
                placeholder="Phone"
                value={row.phone}
                onInput={(e) => setContact(i, { phone: e.currentTarget.value })}
              />
              <input
                type="email"
                class="contact-email"
                aria-label={`Contact ${n} email`}
                placeholder="Email"
                value={row.email}
                onInput={(e) => setContact(i, { email: e.currentTarget.value })}
              />
              <select
                aria-label={`Contact ${n} gets invoices`}
                value={row.invoiceRole}
                onChange={(e) => setContact(i, { invoiceRole: e.currentTarget.value as InvoiceRole })}
              >
                {choiceOptions(roles)}
              </select>
              <IconButton icon="trash" label={`Remove contact ${n}`} onClick={() => removeContact(i)} />
            </div>
          );
        })}
        <div>
          <button type="button" class="link" onClick={addContact}>
            Add a contact
          </button>
        </div>
        <small class="muted">Invoice emails go to contacts marked "Gets invoices", with "Copied in" contacts on CC.</small>
      </div>
      <FormError error={error} />
    </RecordDialog>
  );
}

// The invoice page's two dialogs: recording a payment and repeating the invoice.

import { useRef, useState } from 'preact/hooks';
import { navigate, runAction, showToast, usePlatform } from '../../app/context';
import { Button, FormError, FormField } from '../../kit/components';
import { Dialog, DialogForm } from '../../kit/overlays';
import { formatDate } from '../../lib/days';
import { formatAmountFixed, formatMoney, formatPlain, parseMoney } from '../../lib/money';
import { firstDraftDate } from './invoice-page';
import { paymentMethods, recordPayment, repeatInvoice } from '../../invoicing';
import type { RecurringFrequency } from '../../clients';
import { DateField } from '../../kit/date-field';

/** Says what to type in the user's own number format. */
export const enterAmountMessage = () => `Enter the amount you received, like ${formatPlain(1000, 2)}.`;

export interface RecordPaymentDialogProps {
  invoiceId: number;
  balanceCents: number;
  currency: string;
  onClose: () => void;
  /** True when the recorded amount is at least the balance the dialog opened with. */
  onPaid: (settled: boolean) => void;
}

export function RecordPaymentDialog({ invoiceId, balanceCents, currency, onClose, onPaid }: RecordPaymentDialogProps) {
  const platform = usePlatform();
  const [amount, setAmount] = useState(() => formatAmountFixed(balanceCents, currency));
  const [paidDate, setPaidDate] = useState(() => platform.clock.today());
  const [method, setMethod] = useState(paymentMethods[0] ?? '');
  const [notes, setNotes] = useState('');
  const [error, setError] = useState('');
  // One press, one payment: a second press while the first is written does nothing.
  const [saving, setSaving] = useState(false);
  const busy = useRef(false);

  const submit = async (e: Event) => {
    e.preventDefault();
    if (busy.current) return;
    const cents = parseMoney(amount);
    if (cents === null || cents <= 0) {
      setError(enterAmountMessage());
      return;
    }
    setError('');
    busy.current = true;
    setSaving(true);
    const id = await runAction(
      (p) => recordPayment(p.db, p.clock, invoiceId, { amountCents: cents, paidDate, method, notes }),
      `Payment of ${formatMoney(cents, currency)} recorded`,
    );
    busy.current = false;
    setSaving(false);
    if (id === undefined) return;
    onPaid(cents >= balanceCents);
    onClose();
  };

  const formId = `pay-${invoiceId}`;
  return (
    <Dialog
      title="Record a payment"
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" type="submit" form={formId} disabled={saving}>
            {saving ? 'Saving…' : 'Save payment'}
          </Button>
        </>
      }
    >
      <DialogForm id={formId} class="pay-form" onSubmit={(e) => void submit(e)} noValidate>
        <div class="two">
          <FormField label={`Amount (${currency})`}>
            <input inputMode="decimal" value={amount} onInput={(e) => setAmount(e.currentTarget.value)} />
          </FormField>
          <FormField label="Date paid">
            <DateField value={paidDate} onChange={setPaidDate} />
          </FormField>
        </div>
        <FormField label="How they paid">
          <select value={method} onChange={(e) => setMethod(e.currentTarget.value)}>
            {paymentMethods.map((m) => (
              <option key={m} value={m}>
                {m}
              </option>
            ))}
          </select>
        </FormField>
        <FormField label="Notes">
          <input aria-label="Payment notes" value={notes} onInput={(e) => setNotes(e.currentTarget.value)} />
        </FormField>
        <FormError error={error} />
      </DialogForm>
    </Dialog>
  );
}

const frequencyChoices: readonly [RecurringFrequency, string][] = [
  ['monthly', 'Every month'],
  ['quarterly', 'Every 3 months'],
  ['yearly', 'Every year'],
];

export interface RepeatDialogProps {
  invoiceId: number;
  number: string;
  issueDate: string;
  today: string;
  onClose: () => void;
}

export function RepeatDialog({ invoiceId, number, issueDate, today, onClose }: RepeatDialogProps) {
  const [frequency, setFrequency] = useState<RecurringFrequency>('monthly');
  const [busy, setBusy] = useState(false);
  const working = useRef(false);

  const confirm = async () => {
    if (working.current) return;
    working.current = true;
    setBusy(true);
    const made = await runAction((p) => repeatInvoice(p.db, p.clock, invoiceId, frequency));
    working.current = false;
    setBusy(false);
    if (made === undefined) return;
    showToast('Invoice set to repeat', {
      body: `The next draft is made on ${formatDate(made.nextDate)}. You check it and send it.`,
      action: { label: 'See recurring', run: () => void navigate('invoices', { tab: 'recurring' }) },
    });
    onClose();
  };

  return (
    <Dialog
      title={`Repeat ${number}`}
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" disabled={busy} onClick={() => void confirm()}>
            Repeat this invoice
          </Button>
        </>
      }
    >
      <p>Tolvar makes a new draft with the same lines on each date. You check it and send it.</p>
      <FormField label="How often">
        <select value={frequency} onChange={(e) => setFrequency(e.currentTarget.value as RecurringFrequency)}>
          {frequencyChoices.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
      </FormField>
      <p class="muted">First new draft: {formatDate(firstDraftDate(issueDate, frequency, today))}</p>
    </Dialog>
  );
}

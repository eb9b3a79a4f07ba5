// Invoice numbering and what a new invoice starts with.

import { useState } from 'preact/hooks';
import { showToast } from '../../app/context';
import { useSettingsForm } from '../../clients';
import { Button, Switch } from '../../kit/components';
import type { InvoiceDefaults } from '../../lib/settings';
import { dueDayChoices, nextNumberHint, nextNumberPatch } from '../../settings';

export function InvoiceDefaultsForm({ initial }: { initial: InvoiceDefaults }) {
  const form = useSettingsForm('invoiceDefaults', initial);
  const v = form.value;
  // Null until the user types: the box then follows the stored counter, which
  // other computers move as they number invoices.
  const [numberText, setNumberText] = useState<string | null>(null);
  const shownNumber = numberText ?? String(initial.nextNumber);

  const submit = async (e: Event) => {
    e.preventDefault();
    let extra: Partial<InvoiceDefaults>;
    try {
      extra = nextNumberPatch(initial.nextNumber, numberText);
    } catch (failure) {
      showToast((failure as Error).message, { kind: 'error' });
      return;
    }
    if (await form.save('Invoice settings saved', extra)) setNumberText(null);
  };

  return (
    <form class="card pref col" onSubmit={(e) => void submit(e)}>
      <div class="txt">
        <b>Invoice numbering and payment</b>
      </div>
      <div class="form-grid">
        <label class="field">
          <span>Number prefix</span>
          <input aria-label="Number prefix" value={v.prefix} onInput={(e) => form.set({ prefix: e.currentTarget.value })} />
        </label>
        <label class="field">
          <span>Next number</span>
          <input
            aria-label="Next invoice number"
            inputMode="numeric"
            value={shownNumber}
            onInput={(e) => setNumberText(e.currentTarget.value)}
          />
          <small>{nextNumberHint(v.prefix, v.digits, shownNumber)}</small>
        </label>
        <label class="field">
          <span>Due</span>
          <select aria-label="Default due" value={String(v.dueDays)} onChange={(e) => form.set({ dueDays: Number(e.currentTarget.value) })}>
            {dueDayChoices.map(([n, text]) => (
              <option key={n} value={String(n)}>
                {text}
              </option>
            ))}
          </select>
        </label>
      </div>
      <label class="field">
        <span>Payment link</span>
        <input
          type="url"
          aria-label="Payment link"
          placeholder="https://"
          value={v.paymentLink}
          onInput={(e) => form.set({ paymentLink: e.currentTarget.value })}
        />
        <small>Paste a link from Stripe, PayPal or your bank. It's printed on invoices and added to emails.</small>
      </label>
      <label class="field">
        <span>Default note to client</span>
        <textarea aria-label="Default note" rows={2} value={v.notes} onInput={(e) => form.set({ notes: e.currentTarget.value })} />
      </label>
      <div class="row">
        <span class="row grow reminders">
          <Switch on={v.remindersOn !== false} label="Payment reminders by default" onChange={(on) => form.set({ remindersOn: on })} />
          <span class="grow">
            <b>Payment reminders by default</b>
            <br />
            <small class="muted">
              Remind me about overdue invoices: 3 days after the due date, then every 7 days. Tolvar drafts the email for you.
            </small>
          </span>
        </span>
        <Button variant="primary" type="submit">
          Save invoice settings
        </Button>
      </div>
    </form>
  );
}

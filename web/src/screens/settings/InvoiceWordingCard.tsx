// The labels printed on invoices, renamed; a blank box prints the default.

import { useState } from 'preact/hooks';
import { runAction, useData } from '../../app/context';
import { useSettingsForm } from '../../clients';
import { Button } from '../../kit/components';
import { type InvoiceLabels, getInvoiceLabels, setSetting } from '../../lib/settings';
import { invoiceLabelFields } from '../../settings';

function WordingForm({ initial, onReset }: { initial: InvoiceLabels; onReset: () => void }) {
  const form = useSettingsForm('invoiceLabels', initial);
  return (
    <form
      class="card pref col"
      onSubmit={(e) => {
        e.preventDefault();
        void form.save('Invoice wording saved');
      }}
    >
      <div class="txt">
        <b>Invoice wording</b>
        <p>Rename the labels printed on invoices. The title (for example "Tax invoice") is in Invoice look above. A blank box uses the default.</p>
      </div>
      <div class="form-grid">
        {invoiceLabelFields.map(([field, text]) => (
          <label class="field" key={field}>
            <span>{text}</span>
            <input
              aria-label={`Label for ${text}`}
              placeholder={text}
              value={form.value[field]}
              onInput={(e) => form.set({ [field]: e.currentTarget.value } as Partial<InvoiceLabels>)}
            />
          </label>
        ))}
      </div>
      <div class="row end">
        <Button onClick={onReset}>Reset to default</Button>
        <Button variant="primary" type="submit">
          Save wording
        </Button>
      </div>
    </form>
  );
}

export function InvoiceWordingCard() {
  const { data } = useData((p) => getInvoiceLabels(p.db));
  // A reset starts the form afresh, so no edit from before it is saved later.
  const [round, setRound] = useState(0);
  if (!data) return null;
  const reset = async () => {
    const done = await runAction(async (p) => {
      await setSetting(p.db, 'invoiceLabels', {});
      return true;
    }, 'Labels reset');
    if (done) setRound((n) => n + 1);
  };
  return <WordingForm key={round} initial={data} onReset={() => void reset()} />;
}

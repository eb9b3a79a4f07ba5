// How invoices look: colour, title, quantity column and footer, beside a
// sample invoice drawn with the unsaved choices.

import { showToast } from '../../app/context';
import { useSettingsForm } from '../../clients';
import { PaperPreview, type PaperBusiness, type PaperDoc } from '../invoicing/shared';
import { invoiceTotals, lineKinds, toInvoiceLine } from '../../invoicing';
import { Button } from '../../kit/components';
import { type Business, type InvoiceLook, type QtyLabel, defaultInvoiceLabels, defaultInvoiceLook } from '../../lib/settings';
import { accentColorNames, isAccentChecked, lookTitlePatch, qtyLabelChoices } from '../../settings';

export function sampleInvoice(currency: string): PaperDoc {
  const line = toInvoiceLine({ kind: lineKinds.service, description: 'Website refresh · Design', quantity: 6.5, unitCents: 9500 });
  return {
    kind: 'invoice',
    number: 'INV-0042',
    issueDate: '2026-11-30',
    dueDate: '2026-12-30',
    clientName: 'Your client',
    currency,
    lines: [line],
    totals: invoiceTotals({ lines: [line], discountRate: 0, currency }),
    discountRate: 0,
  };
}

function Swatch({ color, name, checked, onPick }: { color: string; name: string; checked: boolean; onPick: () => void }) {
  return (
    <button
      style={{ background: color }}
      type="button"
      role="radio"
      class={checked ? 'swatch on' : 'swatch'}
      aria-checked={checked}
      aria-label={name}
      title={name}
      onClick={onPick}
    />
  );
}

export function InvoiceLookForm({ initial, business }: { initial: InvoiceLook; business: Business }) {
  const form = useSettingsForm('invoiceLook', initial);
  const v = form.value;
  const paperBusiness: PaperBusiness = business;

  const save = () => {
    let extra: { title?: string };
    try {
      extra = lookTitlePatch(v.title, initial.title);
    } catch (failure) {
      showToast((failure as Error).message, { kind: 'error' });
      return;
    }
    void form.save('Invoice look saved', extra);
  };

  return (
    <div class="card pref col">
      <div class="txt">
        <b>Invoice look</b>
      </div>
      <div class="look-grid">
        <div class="settings-stack">
          <div class="field">
            <span>Colour</span>
            <div class="swatches" role="radiogroup" aria-label="Invoice colour">
              {accentColorNames.map(([color, name]) => (
                <Swatch key={color} color={color} name={name} checked={isAccentChecked(v.accent, color)} onPick={() => form.set({ accent: color })} />
              ))}
            </div>
          </div>
          <label class="field">
            <span>Title</span>
            <input aria-label="Invoice title" maxLength={30} value={v.title} onInput={(e) => form.set({ title: e.currentTarget.value })} />
            <small>Shown at the top, like INVOICE or TAX INVOICE. Estimates always say ESTIMATE.</small>
          </label>
          <label class="field">
            <span>Quantity column</span>
            <select
              aria-label="Quantity column"
              value={v.qtyLabel}
              onChange={(e) => form.set({ qtyLabel: e.currentTarget.value as QtyLabel })}
            >
              {qtyLabelChoices.map(([value, text]) => (
                <option key={value} value={value}>
                  {text}
                </option>
              ))}
            </select>
          </label>
          <label class="field">
            <span>Footer</span>
            <textarea
              aria-label="Invoice footer"
              rows={3}
              maxLength={500}
              value={v.footerText}
              onInput={(e) => form.set({ footerText: e.currentTarget.value })}
            />
            <small>Printed at the bottom of every invoice and estimate: bank details, terms or a thank-you.</small>
          </label>
          <div class="row end">
            <Button onClick={() => form.set({ ...defaultInvoiceLook })}>Reset to default</Button>
            <Button variant="primary" onClick={save}>
              Save invoice look
            </Button>
          </div>
        </div>
        <section class="look-preview" aria-label="Preview of the invoice look">
          <PaperPreview doc={sampleInvoice(business.currency)} business={paperBusiness} look={v} labels={defaultInvoiceLabels} />
        </section>
      </div>
    </div>
  );
}

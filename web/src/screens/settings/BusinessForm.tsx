// The business's own details and logo, printed on every invoice and e-mail.

import { showToast, usePlatform } from '../../app/context';
import { useSettingsForm } from '../../clients';
import { Button } from '../../kit/components';
import { ComboBox } from '../../kit/combo-box';
import { countryChoices, countryForLocale, isCountryCode } from '../../lib/countries';
import { currencyCodes } from '../../lib/money';
import { baseName } from '../../lib/paths';
import type { Business } from '../../lib/settings';
import { imageMessage, pdfImageProblem } from '../../invoicing';
import { logoTarget } from '../../settings';

export function BusinessForm({ initial }: { initial: Business }) {
  const platform = usePlatform();
  const form = useSettingsForm('business', initial);
  const v = form.value;
  // Until one is chosen, the locale's region is offered; saving stores it.
  const country = isCountryCode(v.country) ? v.country : countryForLocale(platform.locale);

  // The copy is made at once, so the file is in the data folder before the
  // save; a failed pick or copy leaves the logo as it was, without a word. An
  // image that no invoice could show is refused with the reason.
  const chooseLogo = async () => {
    try {
      const chosen = await platform.pickFile({ title: 'Choose your logo', extensions: ['png', 'jpg', 'jpeg'] });
      if (!chosen) return;
      const problem = await pdfImageProblem(await platform.files.readBytes(chosen));
      if (problem !== null) {
        showToast(imageMessage(problem), { kind: 'error' });
        return;
      }
      const target = logoTarget(platform.files.dataDir(), chosen);
      await platform.files.copyIn(chosen, target);
      form.set({ logoPath: target });
    } catch {
      // nothing changed
    }
  };

  return (
    <form
      class="card pref col"
      onSubmit={(e) => {
        e.preventDefault();
        void form.save('Business details saved', country !== v.country ? { country } : undefined);
      }}
    >
      <div class="txt">
        <b>Business details</b>
      </div>
      <div class="grid2">
        <label class="field">
          <span>Business name</span>
          <input aria-label="Business name" value={v.name} onInput={(e) => form.set({ name: e.currentTarget.value })} />
        </label>
        <label class="field">
          <span>Default currency</span>
          <select aria-label="Default currency" value={v.currency} onChange={(e) => form.set({ currency: e.currentTarget.value })}>
            {currencyCodes.map((code) => (
              <option key={code} value={code}>
                {code}
              </option>
            ))}
          </select>
        </label>
      </div>
      <label class="field">
        <span>Address</span>
        <textarea aria-label="Business address" rows={3} value={v.address} onInput={(e) => form.set({ address: e.currentTarget.value })} />
      </label>
      <label class="field">
        <span>Country</span>
        <ComboBox label="Business country" value={country} choices={countryChoices()} placeholder="Choose a country" onChange={(code) => form.set({ country: code })} />
      </label>
      <div class="form-grid">
        <label class="field">
          <span>Email</span>
          <input type="email" aria-label="Business email" value={v.email} onInput={(e) => form.set({ email: e.currentTarget.value })} />
        </label>
        <label class="field">
          <span>Phone</span>
          <input aria-label="Business phone" value={v.phone} onInput={(e) => form.set({ phone: e.currentTarget.value })} />
        </label>
        <label class="field">
          <span>Tax ID</span>
          <input aria-label="Tax ID" placeholder="Optional" value={v.taxId} onInput={(e) => form.set({ taxId: e.currentTarget.value })} />
        </label>
      </div>
      <div class="row">
        <Button icon="clip" onClick={() => void chooseLogo()}>
          {v.logoPath ? 'Replace logo' : 'Add a logo'}
        </Button>
        {v.logoPath && (
          <>
            <span class="muted">{baseName(v.logoPath)}</span>
            <button type="button" class="link" onClick={() => form.set({ logoPath: null })}>
              Remove
            </button>
          </>
        )}
        <Button variant="primary" type="submit" class="grow-left">
          Save business details
        </Button>
      </div>
    </form>
  );
}


// The two taxes' name and rate fields, as a client's defaults and on an invoice or estimate.

export interface TaxTexts {
  tax1Name: string;
  tax1Rate: string;
  tax2Name: string;
  tax2Rate: string;
}

export function TaxInputs(props: { texts: TaxTexts; row: string; namePlaceholder: string; onChange: (patch: Partial<TaxTexts>) => void }) {
  const { texts, row, onChange: set } = props;
  return (
    <>
      <div class={row}>
        <input aria-label="Tax name" placeholder={props.namePlaceholder} value={texts.tax1Name} onInput={(e) => set({ tax1Name: e.currentTarget.value })} />
        <input aria-label="Tax rate" placeholder="%" inputMode="decimal" value={texts.tax1Rate} onInput={(e) => set({ tax1Rate: e.currentTarget.value })} />
      </div>
      <div class={row}>
        <input
          aria-label="Second tax name"
          placeholder="Second tax (optional)"
          value={texts.tax2Name}
          onInput={(e) => set({ tax2Name: e.currentTarget.value })}
        />
        <input
          aria-label="Second tax rate"
          placeholder="%"
          inputMode="decimal"
          value={texts.tax2Rate}
          onInput={(e) => set({ tax2Rate: e.currentTarget.value })}
        />
      </div>
    </>
  );
}

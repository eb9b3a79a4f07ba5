// The inline form in which an expense is added or changed. It checks what was
// typed and saves through the expense operations, which price unit categories
// and copy the receipt; only the fields that changed are sent on an edit.

import { useRef, useState } from 'preact/hooks';
import { runAction, usePlatform } from '../../app/context';
import { Button, closeOnEscape, FormField } from '../../kit/components';
import { useAutoFocus } from '../../kit/overlays';
import { isDay } from '../../lib/days';
import { formatMoney, formatMoneyEnUs, formatNumberTyped, formatPlain, typedDecimal, lineAmountCents, parseMoney, parseNumber, roundToCurrency } from '../../lib/money';
import { baseName } from '../../lib/paths';
import { ProjectOptions } from '../tracking/shared';
import { changedFields, createExpense, type Expense, type ExpenseCategory, type ExpenseInput, unitLabel, updateExpense } from '../../clients';
import type { Project } from '../../clients';
import { DateField } from '../../kit/date-field';

export interface ExpenseFormProps {
  projects: readonly Project[];
  categories: readonly ExpenseCategory[];
  /** The expense to change; absent for a new one. */
  initial?: Expense;
  onDone: () => void;
}

export const receiptPicker = { title: 'Choose a receipt', extensions: ['pdf', 'png', 'jpg', 'jpeg', 'heic'] };

const dateMessage = 'Enter the date of the expense.';
const amountMessage = () => `Enter the amount, like ${formatPlain(29, 2)}.`;

/** A category priced per unit: its expenses are typed as units. */
function unitOf(category: ExpenseCategory | undefined): { name: string; price: number } | null {
  if (!category || category.unitPriceCents === null || !category.unitName) return null;
  return { name: category.unitName, price: category.unitPriceCents };
}

// The linked fields travel together, so the amount is worked out again from what is sent.
const pricedTogether = [['categoryId', 'units', 'amountCents']] as const;

export function ExpenseForm({ projects, categories, initial, onDone }: ExpenseFormProps) {
  const platform = usePlatform();
  const ref = useAutoFocus<HTMLFormElement>();
  // What the form compares with on save: the expense as it was opened.
  const [opened] = useState(initial);
  const [date, setDate] = useState(opened?.spentDate ?? platform.clock.today());
  const [projectId, setProjectId] = useState<number | null>(opened?.projectId ?? projects[0]?.id ?? null);
  const [categoryId, setCategoryId] = useState<number | null>(opened?.categoryId ?? categories[0]?.id ?? null);
  const [unitsText, setUnitsText] = useState(opened?.units !== null && opened?.units !== undefined ? formatNumberTyped(opened.units) : '');
  const [amountText, setAmountText] = useState(opened ? typedDecimal((opened.amountCents / 100).toFixed(2)) : '');
  const [notes, setNotes] = useState(opened?.notes ?? '');
  const [billable, setBillable] = useState(opened?.billable ?? true);
  const [reimburse, setReimburse] = useState(opened?.reimburse ?? false);
  const [picked, setPicked] = useState<string | null>(null);
  const [error, setError] = useState('');
  const saving = useRef(false);

  const project = projects.find((p) => p.id === projectId);
  const category = categories.find((c) => c.id === categoryId);
  const unit = unitOf(category);
  const currency = project?.currency ?? 'USD';
  const units = parseNumber(unitsText, 'quantity');
  const hintCents = unit && units !== null ? roundToCurrency(lineAmountCents(units, unit.price), currency) : 0;
  const receiptName = picked ? baseName(picked) : opened?.receiptPath ? baseName(opened.receiptPath) : '';

  async function pickReceipt() {
    const path = await platform.pickFile(receiptPicker);
    setPicked(path ?? null);
  }

  async function submit(e: Event) {
    e.preventDefault();
    if (saving.current || !project || !category) return;
    if (!isDay(date)) return setError(dateMessage);
    const record: ExpenseInput = {
      projectId: project.id,
      categoryId: category.id,
      spentDate: date,
      units: null,
      notes,
      billable,
      reimburse,
    };
    if (unit) {
      if (units === null || !(units > 0)) return setError(`Enter the ${unitLabel(unit.name).toLowerCase()} as a number.`);
      record.units = units;
    } else {
      const cents = parseMoney(amountText);
      if (cents === null || !(cents > 0)) return setError(amountMessage());
      record.amountCents = cents;
    }
    if (picked) record.receiptSrc = picked;
    setError('');
    saving.current = true;
    try {
      const done = opened
        ? await runAction(async ({ db, clock, files }) => {
            await updateExpense(db, clock, files, opened.id, changedFields(opened, record, pricedTogether));
            return true;
          }, 'Expense saved')
        : await runAction(({ db, clock, files }) => createExpense(db, clock, files, record), 'Expense added');
      if (done !== undefined) onDone();
    } finally {
      saving.current = false;
    }
  }

  const onKeyDown = closeOnEscape(onDone);

  return (
    <form class="card new-entry" ref={ref} onSubmit={submit} onKeyDown={onKeyDown}>
      <div class="form-grid">
        <FormField label="Date">
          <DateField label="Date" value={date} onChange={setDate} />
        </FormField>
        <FormField label="Project">
          <select
            aria-label="Project"
            autofocus
            value={project ? String(project.id) : ''}
            onChange={(e) => setProjectId(Number(e.currentTarget.value))}
          >
            <ProjectOptions projects={projects} selected={project?.id ?? null} />
          </select>
        </FormField>
        <FormField label="Category">
          <select aria-label="Category" value={category ? String(category.id) : ''} onChange={(e) => setCategoryId(Number(e.currentTarget.value))}>
            {categories.map((c) => (
              <option key={c.id} value={String(c.id)}>
                {c.archived ? `${c.name} (archived)` : c.name}
              </option>
            ))}
          </select>
        </FormField>
        {unit ? (
          <FormField
            label={unitLabel(unit.name)}
            hint={
              <>
                {formatMoneyEnUs(unit.price, currency)} per {unit.name}: <b>{formatMoney(hintCents, currency)}</b>
              </>
            }
          >
            <input
              aria-label={unitLabel(unit.name)}
              name={unitLabel(unit.name)}
              inputMode="decimal"
              autoComplete="off"
              value={unitsText}
              onInput={(e) => setUnitsText(e.currentTarget.value)}
            />
          </FormField>
        ) : (
          <FormField label="Amount" required>
            <input
              aria-label="Amount"
              placeholder="0.00"
              inputMode="decimal"
              autoComplete="off"
              value={amountText}
              onInput={(e) => setAmountText(e.currentTarget.value)}
            />
          </FormField>
        )}
        <FormField label="Notes">
          <input aria-label="Expense notes" placeholder="What was it for?" value={notes} onInput={(e) => setNotes(e.currentTarget.value)} />
        </FormField>
      </div>
      <div class="row">
        <Button icon="clip" onClick={() => void pickReceipt()}>
          {picked || opened?.receiptPath ? 'Replace receipt' : 'Add a receipt'}
        </Button>
        {receiptName && <span class="muted">{receiptName}</span>}
      </div>
      {error && (
        <p class="err" role="alert">
          {error}
        </p>
      )}
      <div class="row">
        <label class="check">
          <input type="checkbox" checked={billable} onChange={(e) => setBillable(e.currentTarget.checked)} />
          Bill this to the client
        </label>
        <label class="check">
          <input type="checkbox" checked={reimburse} onChange={(e) => setReimburse(e.currentTarget.checked)} />
          I paid for this myself, reimburse me
        </label>
        <span class="grow" />
        <Button onClick={onDone}>Cancel</Button>
        <Button type="submit" variant="primary">
          Save expense
        </Button>
      </div>
    </form>
  );
}

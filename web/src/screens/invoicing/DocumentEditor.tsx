// What the invoice builder and the estimate editor share: the page head and
// its notices, the lines, taxes, discount, issue date and note of the form,
// the money the typed texts come to, and the live preview beside the form.
// Each page keeps what is its own (tracked work, terms and repeating for an
// invoice; validity, answers and the step to an invoice for an estimate) and
// hands it in as the editor's parts.

import type { ComponentChildren, VNode } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { ask, setLeaveGuard } from '../../app/context';
import type { Client } from '../../clients';
import { parsePercentInput } from '../../clients';
import { TaxInputs, type TaxTexts } from '../clients/shared';
import { FormField, IconButton } from '../../kit/components';
import type { Business } from '../../lib/settings';
import { formatNumberTyped, formatPlain } from '../../lib/money';
import { type LineRow, LineEditor, invalidLineRows, invalidLinesMessage } from './LineEditor';
import type { InvoiceLine } from '../../invoicing';
import { type PaperBusiness, type PaperDoc, PaperPreview } from './PaperPreview';
import { invoiceTotals } from '../../invoicing';
import { DateField } from '../../kit/date-field';
import { takesTyping } from '../../kit/overlays';

export const taxRateMessage = () => `Tax rates are percentages from 0 to 100, like 20 or ${formatPlain(8.875, 3)}.`;
export const discountMessage = 'The discount is a percentage from 0 to 100.';

/** While dirty, leaving the page asks first; the guard goes when dirty ends or the page closes. */
export function useLeaveGuard(dirty: boolean, noun: string): void {
  useEffect(() => {
    if (!dirty) {
      setLeaveGuard(null);
      return;
    }
    setLeaveGuard(async () => {
      const answer = await ask({
        title: 'Leave without saving?',
        body: `Your changes to this ${noun} will be lost.`,
        confirm: 'Leave',
        cancel: 'Stay',
        danger: true,
      });
      return answer === true;
    });
    return () => setLeaveGuard(null);
  }, [dirty, noun]);
}

/** A page's id from its route, or null. */
export function routeNumber(value: unknown): number | null {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isInteger(n) && n > 0 ? n : null;
}

const rateText = (rate: number | null | undefined): string => (rate === null || rate === undefined ? '' : formatNumberTyped(rate));

/** Unarchived clients first, each group in the list's name order. */
export function sortedClients(clients: readonly Client[]): Client[] {
  return [...clients.filter((c) => !c.archived), ...clients.filter((c) => c.archived)];
}

/** The tax and discount fields as typed. */
export interface MoneyTexts extends TaxTexts {
  discount: string;
}

/** The form's own tax texts are undefined while not typed: then they follow the client. */
export function taxTexts(form: Partial<TaxTexts>, client: Client | null): TaxTexts {
  return {
    tax1Name: form.tax1Name ?? client?.tax1Name ?? '',
    tax1Rate: form.tax1Rate ?? rateText(client?.tax1Rate),
    tax2Name: form.tax2Name ?? client?.tax2Name ?? '',
    tax2Rate: form.tax2Rate ?? rateText(client?.tax2Rate),
  };
}

/** A stored document's taxes and discount as the form shows them. */
export function storedTexts(doc: {
  tax1Name: string | null;
  tax1Rate: number | null;
  tax2Name: string | null;
  tax2Rate: number | null;
  discountRate: number;
}): MoneyTexts {
  return {
    tax1Name: doc.tax1Name ?? '',
    tax1Rate: rateText(doc.tax1Rate),
    tax2Name: doc.tax2Name ?? '',
    tax2Rate: rateText(doc.tax2Rate),
    discount: doc.discountRate === 0 ? '' : formatNumberTyped(doc.discountRate),
  };
}

/** Choosing another client lets the taxes follow it again. */
export const clientTaxes = { tax1Name: undefined, tax1Rate: undefined, tax2Name: undefined, tax2Rate: undefined };

/**
 * What the typed texts come to: the values saved (a rate NaN while unreadable,
 * a name null when empty) and the totals and rates previewed, where an
 * unreadable rate counts as none.
 */
export function documentMoney(texts: MoneyTexts, lines: readonly InvoiceLine[], currency: string, paidCents = 0) {
  const tax1Rate = parsePercentInput(texts.tax1Rate);
  const tax2Rate = parsePercentInput(texts.tax2Rate);
  const discountRate = parsePercentInput(texts.discount) ?? 0;
  const usable = (rate: number | null) => (rate === null || Number.isNaN(rate) ? null : rate);
  const name = (text: string) => (text.trim() === '' ? null : text.trim());
  const shownDiscount = Number.isNaN(discountRate) ? 0 : discountRate;
  const totals = invoiceTotals(
    { lines: [...lines], discountRate: shownDiscount, tax1Rate: usable(tax1Rate), tax2Rate: usable(tax2Rate), currency },
    paidCents,
  );
  return {
    saved: { tax1Name: name(texts.tax1Name), tax1Rate, tax2Name: name(texts.tax2Name), tax2Rate, discountRate },
    shown: { totals, tax1Rate: usable(tax1Rate), tax2Rate: usable(tax2Rate), discountRate: shownDiscount },
    showTaxed: (tax1Rate !== null && tax1Rate > 0) || (tax2Rate !== null && tax2Rate > 0),
  };
}

/** What the form's checks look at. */
export interface DocumentCheck {
  triedWithoutLines: boolean;
  hasLines: boolean;
  rows: readonly LineRow[];
  taxRates: readonly string[];
  discount: string;
}

/** The first message that applies to a document form, or null. */
export function documentMessage(input: DocumentCheck, noLines: string): string | null {
  if (input.triedWithoutLines && !input.hasLines) return noLines;
  if (invalidLineRows(input.rows).length > 0) return invalidLinesMessage;
  if (input.taxRates.some((rate) => rate.trim() !== '' && Number.isNaN(parsePercentInput(rate)))) return taxRateMessage();
  if (input.discount.trim() !== '' && Number.isNaN(parsePercentInput(input.discount))) return discountMessage;
  return null;
}

export function EditorHead({ back, onBack, title, children }: { back: string; onBack: () => void; title: string; children?: ComponentChildren }) {
  return (
    <div class="page-head">
      <IconButton icon="left" label={back} onClick={onBack} />
      <h1>{title}</h1>
      {children}
    </div>
  );
}

/** A page that cannot show its form says why, with a link on. */
export function EditorNotice({ head, text, link, onLink }: { head: ComponentChildren; text: string; link: string; onLink: () => void }) {
  return (
    <div class="page">
      {head}
      <div class="card">
        {text}{' '}
        <button type="button" class="link" onClick={onLink}>
          {link}
        </button>
      </div>
    </div>
  );
}

export interface ClientChoice {
  client: Client;
  label: string;
}

export function ClientField(props: {
  value: number;
  choices: readonly ClientChoice[];
  disabled?: boolean;
  note?: string;
  onPick: (clientId: number) => void;
}) {
  const chosen = props.choices.find(({ client }) => client.id === props.value);
  return (
    <FormField label="Client" hint={props.note}>
      {/* A select draws its choice on one line and cuts it; the choice is drawn over it whole, wrapping. */}
      <span class="whole-choice">
        <select value={String(props.value)} disabled={props.disabled} onChange={(e) => props.onPick(Number(e.currentTarget.value))}>
          {props.choices.map(({ client, label }) => (
            <option key={client.id} value={String(client.id)}>
              {label}
            </option>
          ))}
        </select>
        <span aria-hidden="true">{chosen?.label}</span>
      </span>
    </FormField>
  );
}

/** A client's name as the select offers it. */
export const clientLabel = (client: Client, after = '') => `${client.name}${client.archived ? ' (archived)' : ''}${after}`;

/** The fields both forms have, as they are typed. */
export interface DocumentFields extends MoneyTexts {
  rows: LineRow[];
  issueDate: string;
  notes: string;
}

export interface DocumentWords {
  /** The heading over the line editor, and a hint under it. */
  lines: string;
  linesHint?: string;
  /** The heading over the taxes and the first tax name's placeholder. */
  taxes: string;
  taxName: string;
  /** The discount field's own name, where the label's is not the one to read out. */
  discount?: string;
}

export interface DocumentEditorProps {
  kind: PaperDoc['kind'];
  /** The document's number, or the one it would get. */
  number: string;
  business: Business;
  /** The previewed document apart from what the form's shared fields give. */
  doc: Omit<PaperDoc, 'kind' | 'number' | 'issueDate' | 'notes' | 'totals' | 'tax1Name' | 'tax1Rate' | 'tax2Name' | 'tax2Rate' | 'discountRate'>;
  words: DocumentWords;
  fields: DocumentFields;
  money: ReturnType<typeof documentMoney>;
  onChange: (patch: Partial<DocumentFields>) => void;
  /** Shown above the fields. */
  banners?: ComponentChildren;
  /** The fields sit in this fieldset, when given. */
  fieldset?: { class: string; disabled: boolean };
  /** Before the lines: the client and what is picked from it. */
  lead: ComponentChildren;
  afterLines?: ComponentChildren;
  /** After the discount and issue date: when it is due or valid, and the like. */
  dates?: ComponentChildren;
  /** Below the fields: the error line and the buttons. */
  footer?: ComponentChildren;
}

/** How long the preview waits after the last key before it draws what was typed. */
const previewSettleMs = 250;


/**
 * The preview as drawn: it follows `doc`, but holds still while the user types, and draws what was
 * typed once the keys pause. Laying out the sheet at every key lays out the page and the window
 * around it, so a line typed quickly fell behind the keys; a choice from a list, a box ticked or a
 * date picked shows at once. Returns the drawn preview and the handler for the fields' input events,
 * which only notes the key: a state change there would draw the form before its own handler has
 * read what was typed, and put the old text back into the field.
 */
function usePreviewWhileTyping(doc: PaperDoc, business: PaperBusiness): [VNode, (e: Event) => void] {
  const typing = useRef(false);
  const pause = useRef<ReturnType<typeof setTimeout>>();
  const drawn = useRef(doc);
  const [, settled] = useState(0);
  useEffect(() => () => clearTimeout(pause.current), []);
  if (!typing.current) drawn.current = doc;
  const shown = drawn.current;
  // The same element while the preview holds: the sheet is not drawn again at all.
  const preview = useMemo(() => <PaperPreview business={business} doc={shown} />, [shown, business]);
  const onInput = (e: Event) => {
    if (!takesTyping(e.target)) return;
    typing.current = true;
    clearTimeout(pause.current);
    pause.current = setTimeout(() => {
      typing.current = false;
      settled((n) => n + 1);
    }, previewSettleMs);
  };
  return [preview, onInput];
}

export function DocumentEditor(props: DocumentEditorProps) {
  const { fields, onChange: set, words, money } = props;
  const inputs = (
    <>
      {props.lead}
      <section class="field">
        <span>{words.lines}</span>
        <LineEditor rows={fields.rows} onChange={(rows) => set({ rows })} showTaxed={money.showTaxed} />
        {words.linesHint !== undefined && <small>{words.linesHint}</small>}
      </section>
      {props.afterLines}
      <section class="field">
        <span>{words.taxes}</span>
        <TaxInputs texts={fields} row="two" namePlaceholder={words.taxName} onChange={set} />
      </section>
      <div class="two">
        <FormField label="Discount %">
          <input
            aria-label={words.discount}
            placeholder="0"
            inputMode="decimal"
            value={fields.discount}
            onInput={(e) => set({ discount: e.currentTarget.value })}
          />
        </FormField>
        <FormField label="Issue date">
          <DateField value={fields.issueDate} onChange={(day) => set({ issueDate: day })} />
        </FormField>
      </div>
      {props.dates}
      <FormField label="Note to client">
        <textarea rows={2} value={fields.notes} onInput={(e) => set({ notes: e.currentTarget.value })} />
      </FormField>
    </>
  );
  const { saved, shown } = money;
  const [preview, onTyped] = usePreviewWhileTyping(
    {
      ...props.doc,
      kind: props.kind,
      number: props.number,
      issueDate: fields.issueDate,
      totals: shown.totals,
      tax1Name: saved.tax1Name,
      tax1Rate: shown.tax1Rate,
      tax2Name: saved.tax2Name,
      tax2Rate: shown.tax2Rate,
      discountRate: shown.discountRate,
      notes: fields.notes,
    },
    props.business,
  );
  return (
    <div class="builder">
      <div onInputCapture={onTyped}>
        {props.banners}
        {props.fieldset ? (
          <fieldset class={props.fieldset.class} disabled={props.fieldset.disabled}>
            {inputs}
          </fieldset>
        ) : (
          inputs
        )}
        {props.footer}
      </div>

      <div class="b-right">
        <div class="preview-label">
          <span>Live preview</span>
          <span>{props.number}</span>
        </div>
        {preview}
      </div>
    </div>
  );
}

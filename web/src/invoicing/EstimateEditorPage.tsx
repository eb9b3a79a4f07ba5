// Writing and editing one estimate beside its live preview, whether the
// client answered online, and the step from an accepted estimate to a draft
// invoice. Typing only recomputes in memory; numbering, saving and the
// invoices made from estimates are the estimate functions' work.

import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { navigate, runAction, setLeaveGuard, useData, usePlatform } from '../app/context';
import type { Client } from '../clients/clients';
import { listClients } from '../clients/clients';
import { changedFields, confirmReplaceLines, parsePercentInput } from '../clients/forms';
import { Button, FormError, IconButton, StatusPill } from '../kit/components';
import { addDays, formatDate } from '../lib/days';
import { getBusiness } from '../lib/settings';
import type { Platform } from '../platform/types';
import { localDay } from '../reports/format';
import type { PageProps } from '../shell/registry';
import { copyLinkToClipboard, setState, turnIntoInvoice, turnedIntoInvoiceText } from './EstimatesPage';
import {
  type EstimateWithLines,
  comingEstimateNumber,
  createEstimate,
  defaultEstimateNote,
  estimateInvoicedMessage,
  getEstimate,
  updateEstimate,
} from './estimates';
import { discountMessage, taxRateMessage, useLeaveGuard } from './InvoiceBuilderPage';
import { type LineRow, LineEditor, emptyLineRow, invalidLineRows, invalidLinesMessage, lineToRow, rowsToLines } from './LineEditor';
import { openDocumentPdf, sendByEmail } from './mail/send-flow';
import { PaperPreview } from './PaperPreview';
import { invoiceTotals } from './totals';

export const estimateNoLinesMessage = 'Add at least one line with a description or a price.';

async function loadEditor(platform: Platform, id: number | null) {
  const { db } = platform;
  const clients = await listClients(db);
  return {
    // Unarchived first, each group in the list's name order.
    clients: [...clients.filter((c) => !c.archived), ...clients.filter((c) => c.archived)],
    business: await getBusiness(db),
    estimate: id === null ? null : await getEstimate(db, id),
    nextNumber: await comingEstimateNumber(db),
  };
}

type EditorData = Awaited<ReturnType<typeof loadEditor>>;

interface FormValues {
  clientId: number | null;
  rows: LineRow[];
  subject: string;
  issueDate: string;
  validUntil: string;
  // Undefined while not typed: they follow the client.
  tax1Name?: string;
  tax1Rate?: string;
  tax2Name?: string;
  tax2Rate?: string;
  discount: string;
  notes: string;
}

const rateText = (rate: number | null | undefined) => (rate === null || rate === undefined ? '' : String(rate));

function newForm(today: string, clients: readonly Client[]): FormValues {
  return {
    clientId: clients[0]?.id ?? null,
    rows: [emptyLineRow()],
    subject: '',
    issueDate: today,
    validUntil: addDays(today, 30),
    // The client's discount is not used on estimates.
    discount: '',
    notes: defaultEstimateNote,
  };
}

function editForm(estimate: EstimateWithLines): FormValues {
  return {
    clientId: estimate.clientId,
    rows: estimate.lines.length > 0 ? estimate.lines.map((line) => lineToRow(line, estimate.currency)) : [emptyLineRow()],
    subject: estimate.subject,
    issueDate: estimate.issueDate,
    validUntil: estimate.validUntil ?? '',
    tax1Name: estimate.tax1Name ?? '',
    tax1Rate: rateText(estimate.tax1Rate),
    tax2Name: estimate.tax2Name ?? '',
    tax2Rate: rateText(estimate.tax2Rate),
    discount: estimate.discountRate === 0 ? '' : String(estimate.discountRate),
    notes: estimate.notes,
  };
}

/** What the form stands for: the client, the currency, the texts shown and the values saved. */
function derive(form: FormValues, data: EditorData) {
  const client = data.clients.find((c) => c.id === form.clientId) ?? data.clients[0] ?? null;
  const estimate = data.estimate;
  const currency = estimate && client?.id === estimate.clientId ? estimate.currency : (client?.currency ?? 'USD');
  const texts = {
    tax1Name: form.tax1Name ?? client?.tax1Name ?? '',
    tax1Rate: form.tax1Rate ?? rateText(client?.tax1Rate),
    tax2Name: form.tax2Name ?? client?.tax2Name ?? '',
    tax2Rate: form.tax2Rate ?? rateText(client?.tax2Rate),
  };
  const tax1Rate = parsePercentInput(texts.tax1Rate);
  const tax2Rate = parsePercentInput(texts.tax2Rate);
  const discountRate = parsePercentInput(form.discount) ?? 0;
  const lines = rowsToLines(form.rows);
  const usable = (rate: number | null) => (rate === null || Number.isNaN(rate) ? null : rate);
  const totals = invoiceTotals({
    lines,
    discountRate: Number.isNaN(discountRate) ? 0 : discountRate,
    tax1Rate: usable(tax1Rate),
    tax2Rate: usable(tax2Rate),
    currency,
  });
  const name = (text: string) => (text.trim() === '' ? null : text.trim());
  const values = {
    clientId: client?.id ?? 0,
    issueDate: form.issueDate,
    validUntil: form.validUntil === '' ? null : form.validUntil,
    lines,
    subject: form.subject,
    notes: form.notes,
    discountRate,
    tax1Name: name(texts.tax1Name),
    tax1Rate,
    tax2Name: name(texts.tax2Name),
    tax2Rate,
  };
  return { client, currency, texts, lines, totals, values, usable };
}

const linkedGroups = [
  ['tax1Name', 'tax1Rate'],
  ['tax2Name', 'tax2Rate'],
] as const;

/** The first message that applies, or null; an invoiced estimate has its notice instead. */
export function estimateMessage(input: {
  invoiced: boolean;
  triedWithoutLines: boolean;
  hasLines: boolean;
  rows: readonly LineRow[];
  taxRates: readonly string[];
  discount: string;
}): string | null {
  if (input.invoiced) return estimateInvoicedMessage;
  if (input.triedWithoutLines && !input.hasLines) return estimateNoLinesMessage;
  if (invalidLineRows(input.rows).length > 0) return invalidLinesMessage;
  if (input.taxRates.some((rate) => rate.trim() !== '' && Number.isNaN(parsePercentInput(rate)))) return taxRateMessage;
  if (input.discount.trim() !== '' && Number.isNaN(parsePercentInput(input.discount))) return discountMessage;
  return null;
}

function routeId(value: unknown): number | null {
  const n = typeof value === 'number' ? value : typeof value === 'string' ? Number(value) : NaN;
  return Number.isInteger(n) && n > 0 ? n : null;
}

export function EstimateEditorPage({ params }: PageProps) {
  const platform = usePlatform();
  const today = platform.clock.today();
  const id = routeId(params.id);
  const existing = params.id !== undefined;
  const page = useData((p) => loadEditor(p, id), [id]);
  const [form, setForm] = useState<FormValues | null>(null);
  const [baseline, setBaseline] = useState<Record<string, unknown> | null>(null);
  const [snapshot, setSnapshot] = useState<EstimateWithLines | null>(null);
  const [dirty, setDirty] = useState(false);
  const [saving, setSaving] = useState(false);
  // Set at once, before the disabled buttons are drawn: a second press in the same moment does nothing.
  const savingNow = useRef(false);
  const [triedWithoutLines, setTriedWithoutLines] = useState(false);
  useLeaveGuard(dirty, 'estimate');

  const data = page.data;
  const derived = data && form ? derive(form, data) : null;
  const changed = derived && baseline ? changedFields(baseline, derived.values, linkedGroups) : {};
  const hasChanges = Object.keys(changed).length > 0;

  // A new estimate is filled once; a stored one follows outside changes until the user changes something.
  useEffect(() => {
    if (!data) return;
    if (form !== null && !(existing && !hasChanges)) return;
    if (existing && data.estimate === null) return;
    const next = data.estimate ? editForm(data.estimate) : newForm(today, data.clients);
    setForm(next);
    setSnapshot(data.estimate);
    setBaseline(derive(next, data).values);
  }, [data]);

  const head = (title: string, extra?: ComponentChildren) => (
    <div class="page-head">
      <IconButton icon="left" label="Back to estimates" onClick={() => void navigate('estimates')} />
      <h1>{title}</h1>
      {extra}
    </div>
  );

  if (data && existing && data.estimate === null) {
    return (
      <div class="page">
        {head('Estimate')}
        <div class="card">
          This estimate has been deleted.{' '}
          <button
            type="button"
            class="link"
            onClick={() => {
              setLeaveGuard(null);
              void navigate('estimates');
            }}
          >
            Go to Estimates
          </button>
        </div>
      </div>
    );
  }
  if (data && !existing && !data.clients.some((c) => !c.archived)) {
    return (
      <div class="page">
        {head('New estimate')}
        <div class="card">
          Add a client first.{' '}
          <button type="button" class="link" onClick={() => void navigate('clients')}>
            Go to Clients
          </button>
        </div>
      </div>
    );
  }
  if (!data || !form || !derived || derived.client === null || (existing && !snapshot)) {
    return <div class="page">{head('Estimate')}</div>;
  }

  const estimate = data.estimate;
  const client = derived.client;
  const invoiced = estimate !== null && estimate.invoiceId !== null;
  const number = estimate?.number ?? data.nextNumber;
  const message = estimateMessage({
    invoiced,
    triedWithoutLines,
    hasLines: derived.lines.length > 0,
    rows: form.rows,
    taxRates: [derived.texts.tax1Rate, derived.texts.tax2Rate],
    discount: form.discount,
  });
  const set = (patch: Partial<FormValues>) => {
    setDirty(true);
    setForm((f) => (f === null ? f : { ...f, ...patch }));
  };
  const { tax1Rate, tax2Rate } = derived.values;
  const showTaxed = (tax1Rate !== null && tax1Rate > 0) || (tax2Rate !== null && tax2Rate > 0);
  const offered = data.clients.filter((c) => !c.archived || c.id === estimate?.clientId);

  const save = async (send: boolean) => {
    if (derived.lines.length === 0) {
      setTriedWithoutLines(true);
      return;
    }
    // Both buttons stay disabled from the first press, so a double click makes one estimate and draws one number.
    if (savingNow.current) return;
    savingNow.current = true;
    setSaving(true);
    let savedId: number | undefined;
    try {
      if (estimate && 'lines' in changed) {
        const stored = await getEstimate(platform.db, estimate.id);
        if (stored && !(await confirmReplaceLines('estimate', snapshot?.lines ?? [], stored.lines))) return;
      }
      savedId = await runAction(
        async ({ db, clock }) => {
          if (estimate) {
            if (hasChanges) await updateEstimate(db, clock, estimate.id, changed);
            return estimate.id;
          }
          return createEstimate(db, clock, derived.values);
        },
        estimate ? 'Estimate saved' : 'Estimate saved as a draft',
      );
    } finally {
      savingNow.current = false;
      setSaving(false);
    }
    if (savedId === undefined) return;
    setLeaveGuard(null);
    setDirty(false);
    if (send) await sendByEmail('estimate', savedId);
    await navigate('estimates');
  };

  const acceptAndInvoice = async () => {
    if (!estimate) return;
    // The second step marks the estimate accepted itself, so it runs even when the first was refused.
    await setState(estimate.id, 'accepted');
    await turnIntoInvoice(estimate.id, 'Accepted, and a draft invoice made from it');
  };

  const answered =
    estimate && estimate.answeredBy && estimate.answeredAt !== null && (estimate.state === 'accepted' || estimate.state === 'declined');
  const waiting = estimate && estimate.acceptUrl && estimate.state === 'sent';

  return (
    <div class="page estimate-editor">
      {head(
        estimate ? estimate.number : 'New estimate',
        estimate && (
          <>
            <StatusPill status={estimate.status} />
            <Button icon="down" onClick={() => void openDocumentPdf('estimate', estimate.id)}>
              Open PDF
            </Button>
            {estimate.state === 'sent' && !invoiced && (
              <Button variant="primary" onClick={() => void acceptAndInvoice()}>
                Accept and create invoice
              </Button>
            )}
            {estimate.state === 'accepted' && !invoiced && (
              <Button variant="primary" onClick={() => void turnIntoInvoice(estimate.id, turnedIntoInvoiceText)}>
                Turn into invoice
              </Button>
            )}
          </>
        ),
      )}
      <div class="builder">
        <div>
          {invoiced && (
            <div class="banner">
              <span class="grow">This estimate is on an invoice, so it can't be changed here. Edit the invoice instead.</span>
              <Button size="sm" onClick={() => void navigate('invoice', { id: estimate.invoiceId })}>
                Open invoice
              </Button>
            </div>
          )}
          {answered && (
            <div class="banner">
              <span>
                {estimate.answeredBy} {estimate.state} this estimate online on {formatDate(localDay(estimate.answeredAt ?? 0))}.
              </span>
            </div>
          )}
          {waiting && (
            <div class="banner">
              <span class="grow">
                Waiting for {estimate.clientName || 'the client'} to answer. The email has a link to accept or decline online.
              </span>
              <Button size="sm" icon="copy" onClick={() => void copyLinkToClipboard(estimate.acceptUrl ?? '')}>
                Copy link
              </Button>
            </div>
          )}

          <fieldset class="plain estimate-form" disabled={invoiced}>
            <label class="field">
              <span>Client</span>
              <select
                value={String(client.id)}
                onChange={(e) =>
                  set({
                    clientId: Number(e.currentTarget.value),
                    tax1Name: undefined,
                    tax1Rate: undefined,
                    tax2Name: undefined,
                    tax2Rate: undefined,
                  })
                }
              >
                {offered.map((c) => (
                  <option key={c.id} value={String(c.id)}>
                    {c.name}
                    {c.archived ? ' (archived)' : ''}
                  </option>
                ))}
              </select>
            </label>
            <label class="field">
              <span>Subject</span>
              <input placeholder="Optional" value={form.subject} onInput={(e) => set({ subject: e.currentTarget.value })} />
            </label>
            <section class="field">
              <span>Line items</span>
              <LineEditor rows={form.rows} onChange={(rows) => set({ rows })} showTaxed={showTaxed} />
              <small>Description, quantity (often hours), then price.</small>
            </section>
            <section class="field">
              <span>Tax</span>
              <div class="two">
                <input aria-label="Tax name" placeholder="Tax name" value={derived.texts.tax1Name} onInput={(e) => set({ tax1Name: e.currentTarget.value })} />
                <input aria-label="Tax rate" placeholder="%" inputMode="decimal" value={derived.texts.tax1Rate} onInput={(e) => set({ tax1Rate: e.currentTarget.value })} />
              </div>
              <div class="two">
                <input
                  aria-label="Second tax name"
                  placeholder="Second tax (optional)"
                  value={derived.texts.tax2Name}
                  onInput={(e) => set({ tax2Name: e.currentTarget.value })}
                />
                <input
                  aria-label="Second tax rate"
                  placeholder="%"
                  inputMode="decimal"
                  value={derived.texts.tax2Rate}
                  onInput={(e) => set({ tax2Rate: e.currentTarget.value })}
                />
              </div>
            </section>
            <div class="two">
              <label class="field">
                <span>Discount %</span>
                <input placeholder="0" inputMode="decimal" value={form.discount} onInput={(e) => set({ discount: e.currentTarget.value })} />
              </label>
              <label class="field">
                <span>Issue date</span>
                <input type="date" value={form.issueDate} onInput={(e) => set({ issueDate: e.currentTarget.value })} />
              </label>
            </div>
            <label class="field">
              <span>Valid until</span>
              <input type="date" value={form.validUntil} onInput={(e) => set({ validUntil: e.currentTarget.value })} />
            </label>
            <label class="field">
              <span>Note to client</span>
              <textarea rows={2} value={form.notes} onInput={(e) => set({ notes: e.currentTarget.value })} />
            </label>
          </fieldset>

          {!invoiced && (
            <>
              <FormError error={message} />
              <div class="actions">
                <Button variant="primary" icon="send" disabled={saving || message !== null} onClick={() => void save(true)}>
                  Save and send by email
                </Button>
                <Button disabled={saving || message !== null} onClick={() => void save(false)}>
                  {estimate ? 'Save changes' : 'Save draft'}
                </Button>
              </div>
            </>
          )}
        </div>

        <div class="b-right">
          <div class="preview-label">
            <span>Live preview</span> <span>{number}</span>
          </div>
          <PaperPreview
            business={data.business}
            doc={{
              kind: 'estimate',
              number,
              issueDate: form.issueDate,
              dueDate: derived.values.validUntil,
              subject: form.subject,
              clientName: client.name,
              clientAddress: client.address,
              currency: derived.currency,
              lines: derived.lines,
              totals: derived.totals,
              tax1Name: derived.values.tax1Name,
              tax1Rate: derived.usable(tax1Rate),
              tax2Name: derived.values.tax2Name,
              tax2Rate: derived.usable(tax2Rate),
              discountRate: Number.isNaN(derived.values.discountRate) ? 0 : derived.values.discountRate,
              notes: form.notes,
            }}
          />
        </div>
      </div>
    </div>
  );
}

// Writing and editing one estimate beside its live preview, whether the
// client answered online, and the step from an accepted estimate to a draft
// invoice. Typing only recomputes in memory; numbering, saving and the
// invoices made from estimates are the estimate functions' work.

import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { navigate, runAction, setLeaveGuard, useData, usePlatform } from '../../app/context';
import type { Client } from '../../clients';
import { changedFields, confirmReplaceLines, listClients } from '../../clients';
import { Button, FormError, FormField, StatusPill } from '../../kit/components';
import { addDays, formatDate, localDay } from '../../lib/days';
import { getBusiness } from '../../lib/settings';
import type { Platform } from '../../platform/types';
import type { PageProps } from '../../frame/registry';
import { copyLinkToClipboard, setState, turnIntoInvoice, turnedIntoInvoiceText } from './EstimatesPage';
import {
  type EstimateWithLines,
  comingEstimateNumber,
  createEstimate,
  defaultEstimateNote,
  estimateInvoicedMessage,
  getEstimate,
  updateEstimate,
} from '../../invoicing';
import { ClientField, clientLabel, clientTaxes, type DocumentCheck, DocumentEditor, documentMessage, documentMoney, EditorHead, EditorNotice, routeNumber, sortedClients, storedTexts, taxTexts, useLeaveGuard } from './DocumentEditor';
import { type LineRow, emptyLineRow, lineToRow, rowsToLines } from './LineEditor';
import { openDocumentPdf, sendByEmail } from './mail/send-flow';
import { DateField } from '../../kit/date-field';
import { syncBeforeNumber } from '../../sync';

export const estimateNoLinesMessage = 'Add at least one line with a description or a price.';

async function loadEditor(platform: Platform, id: number | null) {
  const { db } = platform;
  return {
    clients: sortedClients(await listClients(db)),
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
    ...storedTexts(estimate),
    notes: estimate.notes,
  };
}

/** What the form stands for: the client, the currency, the texts shown and the values saved. */
function derive(form: FormValues, data: EditorData) {
  const client = data.clients.find((c) => c.id === form.clientId) ?? data.clients[0] ?? null;
  const estimate = data.estimate;
  const currency = estimate && client?.id === estimate.clientId ? estimate.currency : (client?.currency ?? 'USD');
  const texts = { ...taxTexts(form, client), discount: form.discount };
  const lines = rowsToLines(form.rows);
  const money = documentMoney(texts, lines, currency);
  const values = {
    clientId: client?.id ?? 0,
    issueDate: form.issueDate,
    validUntil: form.validUntil === '' ? null : form.validUntil,
    lines,
    subject: form.subject,
    notes: form.notes,
    ...money.saved,
  };
  return { client, currency, texts, lines, money, values };
}

const linkedGroups = [
  ['tax1Name', 'tax1Rate'],
  ['tax2Name', 'tax2Rate'],
] as const;

/** The first message that applies, or null; an invoiced estimate has its notice instead. */
export function estimateMessage(input: DocumentCheck & { invoiced: boolean }): string | null {
  if (input.invoiced) return estimateInvoicedMessage;
  return documentMessage(input, estimateNoLinesMessage);
}

export function EstimateEditorPage({ params }: PageProps) {
  const platform = usePlatform();
  const today = platform.clock.today();
  const id = routeNumber(params.id);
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
    <EditorHead back="Back to estimates" onBack={() => void navigate('estimates')} title={title}>
      {extra}
    </EditorHead>
  );

  if (data && existing && data.estimate === null) {
    const leave = () => {
      setLeaveGuard(null);
      void navigate('estimates');
    };
    return <EditorNotice head={head('Estimate')} text="This estimate has been deleted." link="Go to Estimates" onLink={leave} />;
  }
  if (data && !existing && !data.clients.some((c) => !c.archived)) {
    return <EditorNotice head={head('New estimate')} text="Add a client first." link="Go to Clients" onLink={() => void navigate('clients')} />;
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
        async (p) => {
          const { db, clock } = p;
          if (estimate) {
            if (hasChanges) await updateEstimate(db, clock, estimate.id, changed);
            return estimate.id;
          }
          await syncBeforeNumber(p);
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
      <DocumentEditor
        kind="estimate"
        number={number}
        business={data.business}
        doc={{
          dueDate: derived.values.validUntil,
          subject: form.subject,
          clientName: client.name,
          clientAddress: client.address,
          currency: derived.currency,
          lines: derived.lines,
        }}
        words={{ lines: 'Line items', linesHint: 'Description, quantity (often hours), then price.', taxes: 'Tax', taxName: 'Tax name' }}
        fields={{ ...derived.texts, rows: form.rows, issueDate: form.issueDate, notes: form.notes }}
        money={derived.money}
        onChange={set}
        fieldset={{ class: 'plain estimate-form', disabled: invoiced }}
        banners={
          <>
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
          </>
        }
        lead={
          <>
            <ClientField
              value={client.id}
              choices={offered.map((c) => ({ client: c, label: clientLabel(c) }))}
              onPick={(clientId) => set({ clientId, ...clientTaxes })}
            />
            <FormField label="Subject">
              <input placeholder="Optional" value={form.subject} onInput={(e) => set({ subject: e.currentTarget.value })} />
            </FormField>
          </>
        }
        dates={
          <FormField label="Valid until">
            <DateField value={form.validUntil} onChange={(day) => set({ validUntil: day })} />
          </FormField>
        }
        footer={
          !invoiced && (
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
          )
        }
      />
    </div>
  );
}

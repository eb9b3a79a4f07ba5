// The invoice builder: pick the tracked work of a client, add lines by hand,
// and see the invoice as it will be saved. Typing only recomputes in memory;
// the database is read again when what is listed changes, or after a data change.

import { useEffect, useMemo, useState } from 'preact/hooks';
import {
  currentRoute,
  navigate,
  runAction,
  setLeaveGuard,
  showToast,
  failureText,
  useData,
  usePlatform,
} from '../../app/context';
import { changedFields, type Client, confirmReplaceLines, dueDateForTerm, listClients, listProjects, type PaymentTerm, paymentTermLabel, paymentTerms, type RecurringFrequency, termsForClient } from '../../clients';
import { Button, FormField } from '../../kit/components';
import { addDays, formatDayShort } from '../../lib/days';
import { formatDuration } from '../../lib/durations';
import { formatMoney, formatNumberTyped } from '../../lib/money';
import { getBusiness, getInvoiceDefaults } from '../../lib/settings';
import type { Clock, DbHandle, Platform } from '../../platform/types';
import type { PageProps } from '../../frame/registry';
import { createInvoice, getInvoice, type Grouping, groupingOptions, type InvoiceDetail, type InvoiceLine, lastInvoicedByProject, lineKinds, linesFromTrackedWork, listRetainers, type NewInvoice, nextInvoiceNumber, oldestUnbilledDate, payFromRetainer, type Retainer, uninvoicedSummary, updateInvoice } from '../../invoicing';
import { ClientField, clientLabel, clientTaxes, type DocumentCheck, DocumentEditor, documentMessage, documentMoney, EditorHead, EditorNotice, routeNumber, sortedClients, storedTexts, taxTexts, useLeaveGuard } from './DocumentEditor';
import { type LineRow, lineToRow, rowsToLines } from './LineEditor';
import { sendByEmail } from './mail/send-flow';
import { DateField } from '../../kit/date-field';
import { syncBeforeNumber } from '../../sync';
import { gatherReads } from '../../seed/db';

export const noLinesMessage = 'Tick some time or expenses, or add a line, before creating the invoice.';

/** The first message that applies, or null. */
export function validationMessage(input: DocumentCheck): string | null {
  return documentMessage(input, noLinesMessage);
}

export interface NewInvoiceSave {
  id: number;
  /** Why the retainer payment failed, when it did; the draft is saved either way. */
  paymentError: string | null;
}

/**
 * Creates the draft, then pays it from the retainer in a transaction of its
 * own. A refused payment leaves the draft saved (its work already linked), so
 * the caller must leave the builder for that draft rather than offer a second
 * creation of the same work.
 */
export async function saveNewInvoice(
  db: DbHandle,
  clock: Clock,
  input: NewInvoice,
  retainer: { id: number; paidDay: string } | null,
): Promise<NewInvoiceSave> {
  const id = await createInvoice(db, clock, input);
  if (retainer === null) return { id, paymentError: null };
  try {
    await payFromRetainer(db, clock, id, retainer.id, retainer.paidDay);
    return { id, paymentError: null };
  } catch (failure) {
    return { id, paymentError: failureText(failure) };
  }
}

async function loadPage(platform: Platform, id: number | null) {
  const { clock } = platform;
  // Reads that do not wait for one another go to the database together, each round one call.
  const db = gatherReads(platform.db);
  const today = clock.today();
  const [clients, business, defaults, nextNumber, edited, summary, retainers] = await Promise.all([
    listClients(db),
    getBusiness(db),
    getInvoiceDefaults(db),
    nextInvoiceNumber(db),
    id === null ? null : getInvoice(db, id, today),
    uninvoicedSummary(db),
    listRetainers(db),
  ]);
  return { clients: sortedClients(clients), business, defaults, nextNumber, edited, summary, retainers };
}

async function loadClientContext(p: DbHandle, clientId: number) {
  const db = gatherReads(p);
  const [projects, fees, terms, lastInvoiced] = await Promise.all([
    listProjects(db, { clientId, archived: false }),
    linesFromTrackedWork(db, {
      clientId,
      from: '1900-01-01',
      to: '1900-01-01',
      grouping: 'project',
      excludeEntryIds: [],
      excludeExpenseIds: [],
    }),
    termsForClient(db, clientId),
    lastInvoicedByProject(db, clientId),
  ]);
  return { terms, projects, lastInvoiced, fees: fees.lines.filter((line) => line.kind === lineKinds.fixedFee) };
}

interface FormValues {
  clientId: number | null;
  from: string;
  to: string;
  grouping: Grouping;
  excludedEntries: ReadonlySet<number>;
  excludedExpenses: ReadonlySet<number>;
  excludedFees: ReadonlySet<number>;
  payFromRetainer: boolean;
  rows: LineRow[];
  subject: string;
  purchaseOrder: string;
  // Undefined while not typed: they follow the client.
  tax1Name?: string;
  tax1Rate?: string;
  tax2Name?: string;
  tax2Rate?: string;
  discount?: string;
  issueDate: string;
  term?: PaymentTerm;
  typedDue: string;
  repeat: RecurringFrequency | '';
  paymentLink?: string;
  notes?: string;
}

function newForm(today: string, clientId: number | null): FormValues {
  return {
    clientId,
    from: `${today.slice(0, 8)}01`,
    to: today,
    grouping: 'project_task',
    excludedEntries: new Set(),
    excludedExpenses: new Set(),
    excludedFees: new Set(),
    payFromRetainer: true,
    rows: [],
    subject: '',
    purchaseOrder: '',
    issueDate: today,
    typedDue: '',
    repeat: '',
  };
}

function editForm(invoice: InvoiceDetail): FormValues {
  return {
    ...newForm(invoice.issueDate, invoice.clientId),
    rows: invoice.lines.map((line) => lineToRow(line, invoice.currency)),
    subject: invoice.subject,
    purchaseOrder: invoice.purchaseOrder,
    ...storedTexts(invoice),
    issueDate: invoice.issueDate,
    term: invoice.paymentTerm ?? 'custom',
    typedDue: invoice.dueDate,
    paymentLink: invoice.paymentLink,
    notes: invoice.notes,
  };
}

function toggled(set: ReadonlySet<number>, id: number): Set<number> {
  const next = new Set(set);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  return next;
}

const linkedGroups = [
  ['issueDate', 'dueDate', 'paymentTerm'],
  ['tax1Name', 'tax1Rate'],
  ['tax2Name', 'tax2Rate'],
] as const;

export function InvoiceBuilderPage({ params }: PageProps) {
  const platform = usePlatform();
  const today = platform.clock.today();
  const editId = routeNumber(params.id ?? currentRoute.value.params.id);
  const routeClient = routeNumber(params.clientId ?? currentRoute.value.params.clientId);
  const editing = editId !== null;
  const page = useData((p) => loadPage(p, editId), [editId]);
  const [form, setForm] = useState<FormValues>(() => newForm(today, routeClient));
  const [filled, setFilled] = useState(false);
  const [baseline, setBaseline] = useState<Record<string, unknown> | null>(null);
  const [snapshot, setSnapshot] = useState<InvoiceDetail | null>(null);
  const [dirty, setDirty] = useState(false);
  const [saving, setSaving] = useState(false);
  const [triedWithoutLines, setTriedWithoutLines] = useState(false);
  useLeaveGuard(dirty, 'invoice');

  const data = page.data;
  const client = data?.clients.find((c) => c.id === form.clientId) ?? data?.clients[0] ?? null;
  const clientId = client?.id ?? null;
  const excluded = [...form.excludedEntries].sort().join(',') + '|' + [...form.excludedExpenses].sort().join(',') + '|' + [...form.excludedFees].sort().join(',');
  const work = useData(
    async (p) =>
      editing || clientId === null
        ? { lines: [], entries: [], expenses: [] }
        : linesFromTrackedWork(p.db, {
            clientId,
            from: form.from,
            to: form.to,
            grouping: form.grouping,
            excludeEntryIds: [...form.excludedEntries],
            excludeExpenseIds: [...form.excludedExpenses],
            excludeFeeProjectIds: [...form.excludedFees],
          }),
    [editing, clientId, form.from, form.to, form.grouping, excluded],
  );
  const context = useData(async (p) => (clientId === null ? null : loadClientContext(p.db, clientId)), [clientId]);

  // The period reaches back to the client's oldest unbilled work, never forward.
  useEffect(() => {
    if (editing || clientId === null) return;
    let live = true;
    oldestUnbilledDate(platform.db, clientId).then(
      (oldest) => {
        if (live && oldest !== null) setForm((f) => (oldest < f.from ? { ...f, from: oldest } : f));
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [clientId, editing]);

  const currency = data?.edited?.currency ?? client?.currency ?? 'USD';
  const terms = context.data?.terms;
  const texts = {
    ...taxTexts(form, client),
    discount: form.discount ?? (client && client.discountRate !== 0 ? formatNumberTyped(client.discountRate) : ''),
  };
  const term: PaymentTerm = form.term ?? terms?.term ?? 'net30';
  const defaultDueDays = terms?.days ?? data?.defaults.dueDays ?? 30;
  const customDue = form.typedDue || addDays(form.issueDate, Number(defaultDueDays) || 0);
  const dueDate = term === 'custom' ? customDue : dueDateForTerm(form.issueDate, term);
  const typedLines = useMemo(() => rowsToLines(form.rows), [form.rows]);
  const lines: InvoiceLine[] = editing ? typedLines : [...(work.data?.lines ?? []), ...typedLines];
  const money = documentMoney(texts, lines, currency, data?.edited?.totals.paid ?? 0);
  const entries = work.data?.entries ?? [];
  const expenses = work.data?.expenses ?? [];
  const ticked = entries.filter((e) => !form.excludedEntries.has(e.id));
  const retainer: Retainer | null = editing
    ? null
    : (data?.retainers.find((r) => r.clientId === clientId && !r.archived && r.balanceCents > 0 && r.currency === client?.currency) ?? null);
  const fieldValues = {
    ...money.saved,
    subject: form.subject,
    purchaseOrder: form.purchaseOrder,
    notes: form.notes ?? data?.defaults.notes ?? '',
    paymentLink: form.paymentLink ?? data?.defaults.paymentLink ?? '',
    issueDate: form.issueDate,
    dueDate,
    paymentTerm: term,
    lines,
  };
  const changed = baseline === null ? {} : changedFields(baseline, fieldValues, linkedGroups);
  const hasChanges = Object.keys(changed).length > 0;

  // Filled once for a new invoice; an edited one follows outside changes until the user changes something.
  useEffect(() => {
    if (!data) return;
    if (filled && !(editing && !hasChanges)) return;
    let next = form;
    if (editing && data.edited) next = editForm(data.edited);
    else if (!editing && (next.clientId === null || !data.clients.some((c) => c.id === next.clientId)) && data.clients[0]) {
      next = { ...next, clientId: data.clients[0].id };
    }
    if (next !== form) setForm(next);
    setSnapshot(data.edited);
    setFilled(true);
    setBaseline(null);
  }, [data]);
  // The baseline is taken from the values the fill produced, once they are drawn.
  useEffect(() => {
    if (filled && baseline === null && (editing || work.data)) setBaseline(fieldValues);
  });

  const message = validationMessage({
    triedWithoutLines,
    hasLines: lines.length > 0,
    rows: form.rows,
    taxRates: [texts.tax1Rate, texts.tax2Rate],
    discount: texts.discount,
  });
  const blocked = saving || (message !== null && message !== noLinesMessage);
  // Any change the user makes marks the page, even when the value is put back later.
  const set = (patch: Partial<FormValues>) => {
    setDirty(true);
    setForm((f) => ({ ...f, ...patch }));
  };

  const backRoute = editing ? (['invoice', { id: editId }] as const) : (['invoices', {}] as const);
  const head = (title: string) => (
    <EditorHead
      back={editing ? 'Back to invoice' : 'Back to invoices'}
      onBack={() => void navigate(backRoute[0], { ...backRoute[1] })}
      title={title}
    />
  );

  if (data && editing && data.edited === null) {
    const leave = () => {
      setLeaveGuard(null);
      void navigate('invoices');
    };
    return <EditorNotice head={head('Edit invoice')} text="This invoice has been deleted." link="Go to Invoices" onLink={leave} />;
  }
  if (data && !editing && data.clients.length === 0) {
    return <EditorNotice head={head('New invoice')} text="Add a client first." link="Go to Clients" onLink={() => void navigate('clients')} />;
  }
  if (!data || !work.data || (editing && !snapshot) || client === null) {
    return <div class="page">{head(editing ? 'Edit invoice' : 'New invoice')}</div>;
  }

  const number = editing ? (data.edited?.number ?? '') : data.nextNumber;

  const save = async (send: boolean) => {
    if (lines.length === 0) {
      setTriedWithoutLines(true);
      return;
    }
    if (editing && 'lines' in changed && editId !== null) {
      const stored = await getInvoice(platform.db, editId, today);
      if (stored && !(await confirmReplaceLines('invoice', snapshot?.lines ?? [], stored.lines))) return;
    }
    setSaving(true);
    let paymentError: string | null = null;
    const id = await runAction(
      async (p) => {
        if (editing && editId !== null) {
          if (hasChanges) await updateInvoice(p.db, p.clock, editId, changed);
          return editId;
        }
        await syncBeforeNumber(p);
        const saved = await saveNewInvoice(
          p.db,
          p.clock,
          {
            clientId: client.id,
            ...fieldValues,
            entryIds: ticked.map((e) => e.id),
            expenseIds: expenses.filter((x) => !form.excludedExpenses.has(x.id)).map((x) => x.id),
            recurring: form.repeat === '' ? null : form.repeat,
          },
          retainer !== null && form.payFromRetainer ? { id: retainer.id, paidDay: form.issueDate } : null,
        );
        paymentError = saved.paymentError;
        return saved.id;
      },
      // A refused retainer payment has its own toast instead.
      undefined,
    );
    setSaving(false);
    if (id === undefined) return;
    setLeaveGuard(null);
    setDirty(false);
    if (paymentError !== null) {
      // The draft is saved with its work: only its own page can go on from here.
      showToast(paymentError, { kind: 'error' });
      await navigate('invoice', { id });
      return;
    }
    showToast(editing ? 'Invoice saved' : 'Invoice created');
    await navigate('invoice', { id });
    if (send) await sendByEmail('invoice', id);
  };

  const lastInvoiced = context.data
    ? context.data.projects
        .filter((p) => p.type !== 'fixed')
        .map((p) => {
          const day = context.data?.lastInvoiced.get(p.id);
          return `${p.name} ${day ? formatDayShort(day) : 'never'}`;
        })
    : [];
  const summaryOf = (id: number) => data.summary.find((row) => row.clientId === id);
  const uninvoicedText = (id: number) => {
    const row = summaryOf(id);
    return row ? ` · ${formatMoney(row.amountCents, row.currency)} uninvoiced` : '';
  };

  return (
    <div class="page">
      {head(editing ? `Edit ${number}` : 'New invoice')}
      <DocumentEditor
        kind="invoice"
        number={number}
        business={data.business}
        doc={{
          dueDate,
          subject: form.subject,
          purchaseOrder: form.purchaseOrder,
          clientName: client.name,
          clientAddress: client.address,
          currency,
          lines,
          paymentLink: fieldValues.paymentLink,
          paymentTerm: term,
          paid: false,
        }}
        words={{ lines: editing ? 'Lines' : 'Other lines', taxes: 'Taxes', taxName: 'Tax name, e.g. VAT', discount: 'Discount' }}
        fields={{ ...texts, rows: form.rows, issueDate: form.issueDate, notes: fieldValues.notes }}
        money={money}
        onChange={set}
        lead={
          <>
            <ClientField
              value={client.id}
              disabled={editing}
              choices={data.clients.map((c) => ({ client: c, label: clientLabel(c, uninvoicedText(c.id)) }))}
              note={
                currency === client.currency
                  ? `Billed in ${currency}, as set for this client.`
                  : `This invoice is in ${currency}. The client now bills in ${client.currency}.`
              }
              onPick={(clientId) =>
                set({
                  clientId,
                  excludedEntries: new Set(),
                  excludedExpenses: new Set(),
                  excludedFees: new Set(),
                  ...clientTaxes,
                  discount: undefined,
                  term: undefined,
                })
              }
            />
            {!editing && (
              <>
                <div class="two">
                  <FormField label="From">
                    <DateField value={form.from} onChange={(day) => set({ from: day })} />
                  </FormField>
                  <FormField label="To">
                    <DateField value={form.to} onChange={(day) => set({ to: day })} />
                  </FormField>
                </div>
                <FormField label="Group hours by">
                  <select value={form.grouping} onChange={(e) => set({ grouping: e.currentTarget.value as Grouping })}>
                    {groupingOptions.map(([value, label]) => (
                      <option key={value} value={value}>
                        {label}
                      </option>
                    ))}
                  </select>
                </FormField>
                <section class="field">
                  <span>
                    Hours to bill{' '}
                    <small class="count">
                      {ticked.length} of {entries.length} selected
                    </small>
                  </span>
                  {entries.length === 0 ? (
                    <small>No unbilled hours in these dates.</small>
                  ) : (
                    <div class="hours-list">
                      {entries.map((entry) => {
                        const off = form.excludedEntries.has(entry.id);
                        return (
                          <label class={off ? 'hrow off' : 'hrow'} key={entry.id}>
                            <input
                              type="checkbox"
                              checked={!off}
                              onChange={() => set({ excludedEntries: toggled(form.excludedEntries, entry.id) })}
                            />
                            <span>
                              {[entry.projectName, entry.taskName].filter(Boolean).join(' · ')}
                              <span class="date">
                                <br />
                                {formatDayShort(entry.spentDate)}
                                {entry.notes ? ` · ${entry.notes}` : ''}
                                {/* Billable time without a rate would go on the invoice at nothing, unremarked. */}
                                {entry.rateCents === null && <b class="norate"> · No rate</b>}
                              </span>
                            </span>
                            <span>{formatDuration(entry.seconds)}</span>
                          </label>
                        );
                      })}
                    </div>
                  )}
                  <small>Untick anything you don't want on this invoice. It stays unbilled for next time.</small>
                  {lastInvoiced.length > 0 && <small>Last invoiced: {lastInvoiced.join(' · ')}</small>}
                </section>
                {(context.data?.fees.length ?? 0) > 0 && (
                  <section class="field">
                    <span>Fixed fees</span>
                    <div class="hours-list">
                      {context.data?.fees.map((fee) => {
                        const projectId = fee.projectId ?? 0;
                        const off = form.excludedFees.has(projectId);
                        return (
                          <label class={off ? 'hrow off' : 'hrow'} key={projectId}>
                            <input type="checkbox" checked={!off} onChange={() => set({ excludedFees: toggled(form.excludedFees, projectId) })} />
                            <span>
                              {fee.description}
                              <span class="date">
                                <br />
                                What's left of the fee. Change the amount in the lines below, or invoice part of it from the project page.
                              </span>
                            </span>
                            <span>{formatMoney(fee.amountCents, client.currency)}</span>
                          </label>
                        );
                      })}
                    </div>
                  </section>
                )}
                {expenses.length > 0 && (
                  <section class="field">
                    <span>Expenses to bill</span>
                    <div class="hours-list">
                      {expenses.map((expense) => {
                        const off = form.excludedExpenses.has(expense.id);
                        return (
                          <label class={off ? 'hrow off' : 'hrow'} key={expense.id}>
                            <input
                              type="checkbox"
                              checked={!off}
                              onChange={() => set({ excludedExpenses: toggled(form.excludedExpenses, expense.id) })}
                            />
                            <span>
                              {[expense.categoryName, expense.projectName].filter(Boolean).join(' · ')}
                              <span class="date">
                                <br />
                                {formatDayShort(expense.spentDate)}
                                {expense.notes ? ` · ${expense.notes}` : ''}
                              </span>
                            </span>
                            <span>{formatMoney(expense.amountCents, expense.currency)}</span>
                          </label>
                        );
                      })}
                    </div>
                  </section>
                )}
              </>
            )}
          </>
        }
        afterLines={
          <div class="two">
            <FormField label="Subject">
              <input placeholder="Optional" value={form.subject} onInput={(e) => set({ subject: e.currentTarget.value })} />
            </FormField>
            <FormField label="PO number">
              <input placeholder="Optional" value={form.purchaseOrder} onInput={(e) => set({ purchaseOrder: e.currentTarget.value })} />
            </FormField>
          </div>
        }
        dates={
          <>
            <div class="two">
              <FormField label="Payment terms" hint={term !== 'custom' ? `Due ${formatDayShort(dueDate)}` : undefined}>
                <select
                  value={term}
                  onChange={(e) => {
                    const next = e.currentTarget.value as PaymentTerm;
                    set(next === 'custom' && form.typedDue === '' ? { term: next, typedDue: dueDate } : { term: next });
                  }}
                >
                  {paymentTerms.map((t) => (
                    <option key={t} value={t}>
                      {t === 'custom' ? 'On a date' : paymentTermLabel(t)}
                    </option>
                  ))}
                </select>
              </FormField>
              {term === 'custom' ? (
                <FormField label="Due date">
                  <DateField value={customDue} onChange={(day) => set({ typedDue: day })} />
                </FormField>
              ) : (
                <span />
              )}
            </div>

            {!editing && (
              <FormField label="Repeat">
                <select value={form.repeat} onChange={(e) => set({ repeat: e.currentTarget.value as FormValues['repeat'] })}>
                  <option value="">Does not repeat</option>
                  <option value="monthly">Every month</option>
                  <option value="quarterly">Every 3 months</option>
                  <option value="yearly">Every year</option>
                </select>
              </FormField>
            )}

            {retainer !== null && (
              <label class="check">
                <input type="checkbox" checked={form.payFromRetainer} onChange={() => set({ payFromRetainer: !form.payFromRetainer })} />
                Pay from the retainer: {formatMoney(retainer.balanceCents, retainer.currency)} left in {retainer.name}
              </label>
            )}

            <FormField label="Payment link" hint="Your own Stripe, PayPal or bank link. Printed on the invoice and added to the email.">
              <input type="url" placeholder="https://" value={fieldValues.paymentLink} onInput={(e) => set({ paymentLink: e.currentTarget.value })} />
            </FormField>
          </>
        }
        footer={
          <>
            {message !== null && (
              <p class="err" role="alert">
                {message}
              </p>
            )}
            <div class="actions">
              <Button variant="primary" disabled={blocked} onClick={() => void save(false)}>
                {saving ? (editing ? 'Saving…' : 'Creating the invoice…') : editing ? 'Save changes' : 'Create invoice'}
              </Button>
              {!editing && (
                <Button icon="send" disabled={blocked} onClick={() => void save(true)}>
                  Create and send by email
                </Button>
              )}
            </div>
          </>
        }
      />
    </div>
  );
}

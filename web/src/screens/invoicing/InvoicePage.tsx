// One invoice as paper, beside a panel of everything that can be done with it
// now. The page holds no invoice rules: each action calls a data or document
// function and shows what it reports; the data loads again after each change.

import type { JSX } from 'preact';
import { Fragment } from 'preact';
import { useRef, useState } from 'preact/hooks';
import { ask, failureText, navigate, runAction, showToast, useData, usePlatform } from '../../app/context';
import { Button, DotName, IconButton, StatusPill, Switch } from '../../kit/components';
import { Icon } from '../../kit/icons';
import { type MenuEntry, MoreMenu } from '../../kit/overlays';
import { formatDate, formatDayShort, localDay } from '../../lib/days';
import { formatMoney } from '../../lib/money';
import { getBusiness } from '../../lib/settings';
import type { Platform } from '../../platform/types';
import type { PageProps } from '../../frame/registry';
import { addInvoiceAttachment, closeInvoice, deleteDraftInvoice, duplicateInvoice, findRecurringProfile, getInvoice, listAttachments, listRetainers, markedSentText, markInvoiceSent, payFromRetainer, releaseInvoiceWork, removeInvoiceAttachment, removePayment, reopenInvoice, saveUblInvoice, updateInvoice } from '../../invoicing';
import { showConfetti } from './confetti';
import {
  type MenuAction,
  type SummaryAction,
  deleteDraftBody,
  invoiceActions,
  wasMailed,
  offeredRetainer,
  paymentText,
  remindersText,
  showsReminders,
  statusLine,
} from './invoice-page';
import { RecordPaymentDialog, RepeatDialog } from './InvoiceDialogs';
import { openDocumentPdf, openExpenseReportPdf, sendByEmail } from './mail/send-flow';
import type { SendKind } from '../../invoicing';
import { PaperPreview } from './PaperPreview';
import { baseName } from '../../lib/paths';
import { DraftTextDialog } from './mail/DraftTextDialog';
import { syncBeforeNumber } from '../../sync';

const attachExtensions = ['pdf', 'png', 'jpg', 'jpeg', 'xlsx', 'xls', 'csv', 'docx', 'doc', 'txt', 'zip'];

async function loadInvoicePage(p: Platform, id: number) {
  const invoice = Number.isInteger(id) ? await getInvoice(p.db, id, p.clock.today()) : null;
  if (!invoice) return null;
  const business = await getBusiness(p.db);
  const attachments = await listAttachments(p.db, id);
  const [counts] = await p.db.all<{ expenses: number; sources: number }>(
    'select (select count(*) from expenses where invoice_id = ?) as expenses, ' +
      '(select count(*) from recurring_profiles where source_invoice_id = ?) as sources',
    [id, id],
  );
  const retainers = await listRetainers(p.db);
  const repeats = (await findRecurringProfile(p.db, id)) !== null;
  return {
    invoice,
    business,
    attachments,
    expenses: counts?.expenses ?? 0,
    startsSchedule: (counts?.sources ?? 0) > 0,
    retainer: offeredRetainer(invoice, retainers),
    repeats,
    today: p.clock.today(),
  };
}

/** Runs an operation whose own result says nothing, answering true when it succeeded. */
async function act(operation: (p: Platform) => Promise<unknown>, successText?: string): Promise<boolean> {
  return (await runAction(async (p) => (await operation(p), true), successText)) === true;
}

export function InvoicePage({ params }: PageProps) {
  const platform = usePlatform();
  const id = Number(params.id);
  const { data } = useData((p) => loadInvoicePage(p, id), [id]);
  // The kind being drafted or sent: its button says so, and every send button waits.
  const [sending, setSending] = useState<SendKind | false>(false);
  const [paying, setPaying] = useState(false);
  const [makingPdf, setMakingPdf] = useState(false);
  const [repeating, setRepeating] = useState(false);
  const paperRef = useRef<HTMLDivElement>(null);

  if (data === undefined) {
    return (
      <div class="page">
        <div class="page-head">
          <h1>Invoice</h1>
        </div>
      </div>
    );
  }
  if (data === null) {
    return (
      <div class="page">
        <div class="page-head">
          <h1>Invoice not found</h1>
        </div>
        <div class="card">
          <Button onClick={() => void navigate('invoices')}>Back to invoices</Button>
        </div>
      </div>
    );
  }

  const { invoice, business, attachments, today } = data;
  const cur = invoice.currency;
  const money = (cents: number) => formatMoney(cents, cur);
  const paid = invoice.status === 'Paid';
  const actions = invoiceActions(invoice, { repeats: data.repeats, retainerOffered: data.retainer !== null, mailed: wasMailed(invoice.events) });
  const line = statusLine(invoice, today);

  // The flag goes whatever the flow's outcome; the flow shows its own toasts.
  const send = async (kind: SendKind) => {
    setSending(kind);
    try {
      await sendByEmail(kind, id);
    } finally {
      setSending(false);
    }
  };

  const openPdf = async () => {
    setMakingPdf(true);
    try {
      await openDocumentPdf('invoice', id);
    } finally {
      setMakingPdf(false);
    }
  };

  const onPaid = (settled: boolean) => {
    if (!settled) return;
    setTimeout(() => {
      const paper = paperRef.current;
      showConfetti(paper?.querySelector('.stamp') ?? paper?.querySelector('.paper') ?? null);
    }, 350);
  };

  const exportUbl = async () => {
    const path = await runAction((p) => saveUblInvoice(p.db, p.files, id, p.clock.today()));
    if (path === undefined) return;
    showToast('E-invoice saved', {
      body: baseName(path),
      action: { label: 'Show in folder', run: () => void platform.files.reveal(path).catch(() => {}) },
    });
  };

  const deleteDraft = async () => {
    const sure = await ask({
      title: `Delete ${invoice.number}?`,
      body: deleteDraftBody(data.startsSchedule),
      confirm: 'Delete',
      danger: true,
    });
    if (sure !== true) return;
    if (await act((p) => deleteDraftInvoice(p.db, id), 'Draft deleted')) void navigate('invoices');
  };

  const summaryButtons: Record<SummaryAction, () => JSX.Element> = {
    send: () => (
      <Button variant="primary" icon="send" disabled={sending !== false} onClick={() => void send('invoice')}>
        {sending === 'invoice' ? 'Drafting the email…' : 'Send by email'}
      </Button>
    ),
    sendAgain: () => (
      <Button variant="primary" icon="send" disabled={sending !== false} onClick={() => void send('invoice')}>
        {sending === 'invoice' ? 'Drafting the email…' : 'Send again'}
      </Button>
    ),
    recordPayment: () => <Button onClick={() => setPaying(true)}>Record payment</Button>,
    payFromRetainer: () => {
      const r = data.retainer;
      return (
        <Button
          onClick={() => {
            if (r) void act((p) => payFromRetainer(p.db, p.clock, id, r.id, p.clock.today()), 'Paid from the retainer');
          }}
        >
          Pay from retainer ({r ? formatMoney(r.balanceCents, r.currency) : ''})
        </Button>
      );
    },
    thanks: () => (
      <Button icon="send" disabled={sending !== false} onClick={() => void send('thanks')}>
        {sending === 'thanks' ? 'Drafting the email…' : 'Draft thank-you email'}
      </Button>
    ),
    openPdf: () => (
      <Button icon="down" disabled={makingPdf} onClick={() => void openPdf()}>
        {makingPdf ? 'Making the PDF…' : 'Open PDF'}
      </Button>
    ),
  };

  const menuItems: Record<MenuAction, MenuEntry> = {
    markSent: {
      label: 'Mark as sent',
      icon: 'check',
      run: () => void act((p) => markInvoiceSent(p.db, p.clock, id, markedSentText), 'Invoice marked as sent'),
    },
    edit: { label: 'Edit', icon: 'edit', run: () => void navigate('invoice-new', { id }) },
    print: { label: 'Print', icon: 'print', run: () => window.print() },
    exportUbl: { label: 'Export e-invoice (UBL)', icon: 'down', run: () => void exportUbl() },
    repeat: { label: 'Repeat this invoice…', icon: 'sync', run: () => setRepeating(true) },
    duplicate: {
      label: 'Duplicate',
      icon: 'copy',
      run: () =>
        void runAction(async (p) => {
          await syncBeforeNumber(p);
          return duplicateInvoice(p.db, p.clock, id);
        }, 'Copied to a new draft').then((copy) => {
          if (copy !== undefined) void navigate('invoice', { id: copy });
        }),
    },
    unbill: {
      label: 'Unbill its tracked time',
      icon: 'clock',
      run: () =>
        void ask({
          title: 'Unbill the tracked time?',
          body: 'The hours and expenses on this invoice become editable and billable again. The invoice lines stay as they are.',
          confirm: 'Unbill',
        }).then((sure) => {
          if (sure === true) void act((p) => releaseInvoiceWork(p.db, p.clock, id));
        }),
    },
    close: {
      label: 'Close (write off)',
      icon: 'archive',
      run: () =>
        void ask({
          title: `Close ${invoice.number}?`,
          body: 'The unpaid amount is written off. You can reopen it later.',
          confirm: 'Close invoice',
        }).then((sure) => {
          if (sure === true) void act((p) => closeInvoice(p.db, p.clock, id), 'Invoice closed');
        }),
    },
    reopen: { label: 'Reopen', icon: 'sync', run: () => void act((p) => reopenInvoice(p.db, p.clock, id)) },
    deleteDraft: { label: 'Delete draft', icon: 'trash', run: () => void deleteDraft() },
  };

  const openAttachment = (path: string) => {
    // The host opens only some kinds of file and says so; that sentence is the toast.
    platform.openPath(path).catch((failure: unknown) => showToast(failureText(failure), { kind: 'error' }));
  };

  const removeAttachment = async (attachmentId: number, name: string) => {
    const sure = await ask({
      title: `Remove ${name}?`,
      body: 'It will no longer be sent with this invoice.',
      confirm: 'Remove',
      danger: true,
    });
    if (sure === true) await act((p) => removeInvoiceAttachment(p.db, p.files, attachmentId), 'Attachment removed');
  };

  const attachFile = async () => {
    let picked: string | null;
    try {
      picked = await platform.pickFile({ title: 'Attach a file to this invoice', extensions: attachExtensions });
    } catch (failure) {
      showToast(failureText(failure), { kind: 'error' });
      return;
    }
    if (picked === null) return;
    const source = picked;
    await act((p) => addInvoiceAttachment(p.db, p.clock, p.files, id, source), 'File attached');
  };

  const viewExpenseReport = () => void openExpenseReportPdf(id);

  const removePaymentAsk = async (paymentId: number, amountCents: number, day: string) => {
    const sure = await ask({
      title: 'Remove this payment?',
      body: `${money(amountCents)} on ${formatDate(day)}`,
      confirm: 'Remove',
      danger: true,
    });
    if (sure === true) await act((p) => removePayment(p.db, p.clock, paymentId));
  };

  return (
    <div class="page">
      <DraftTextDialog />
      <div class="page-head">
        <IconButton icon="left" label="Back to invoices" onClick={() => void navigate('invoices')} />
        <h1>{invoice.number}</h1>
        <StatusPill status={invoice.status} />
      </div>
      <div class="inv-detail">
        <div class="side-panel no-print">
          <div class="card inv-summary">
            <small class="muted">{paid ? 'Paid in full' : 'Amount due'}</small>
            <div class="due-big">{money(paid ? invoice.totals.total : invoice.totals.balance)}</div>
            <DotName color={invoice.clientColor} name={invoice.clientName} />
            <p class="inv-status">
              {line.late ? <b class="late">{line.lead}</b> : line.lead}
              {line.rest}
            </p>
            <div class="inv-actions">
              {actions.summary.map((a) => (
                <Fragment key={a}>{summaryButtons[a]()}</Fragment>
              ))}
              <MoreMenu label="More" items={actions.menu.map((m) => (m === 'sep' ? 'sep' : menuItems[m]))} />
            </div>
          </div>

          {showsReminders(invoice) && (
            <div class="card">
              <div class="row">
                <h2 class="section-title grow">Payment reminders</h2>
                <Switch
                  on={invoice.remindersOn}
                  label="Payment reminders"
                  onChange={(on) => void act((p) => updateInvoice(p.db, p.clock, id, { remindersOn: on }))}
                />
              </div>
              <p class="inv-note">{remindersText(invoice)}</p>
              {invoice.status === 'Overdue' && (
                <Button size="sm" icon="send" disabled={sending !== false} onClick={() => void send('reminder')}>
                  {sending === 'reminder' ? 'Drafting the reminder…' : 'Draft a reminder now'}
                </Button>
              )}
              {sending === 'reminder' && (
                <p class="muted" role="status">
                  Making the PDF and handing the reminder to your mail app…
                </p>
              )}
            </div>
          )}

          <div class="card">
            <div class="row">
              <h2 class="section-title grow">Attachments</h2>
              <small class="muted">Sent with the invoice</small>
            </div>
            <div class="inv-files">
              {attachments.map((a) => (
                <div key={a.id} class="row">
                  <button type="button" class="link grow" onClick={() => openAttachment(a.path)}>
                    <Icon name="clip" /> {a.name}
                  </button>
                  <IconButton icon="x" label={`Remove ${a.name}`} onClick={() => void removeAttachment(a.id, a.name)} />
                </div>
              ))}
              {data.expenses > 0 && (
                <div class="row">
                  <span class="grow">
                    Expense report with receipts{invoice.expenseReport ? '' : ' (off)'}
                    {invoice.expenseReport && (
                      <>
                        {' '}
                        <button type="button" class="link" onClick={viewExpenseReport}>
                          View
                        </button>
                      </>
                    )}
                  </span>
                  <Switch
                    on={invoice.expenseReport}
                    label="Attach an expense report"
                    onChange={(on) => void act((p) => updateInvoice(p.db, p.clock, id, { expenseReport: on }))}
                  />
                </div>
              )}
            </div>
            <Button size="sm" icon="clip" onClick={() => void attachFile()}>
              Attach a file
            </Button>
            {attachments.length === 0 && <p class="inv-note muted">For example a timesheet export or a signed agreement.</p>}
          </div>

          {invoice.payments.length > 0 && (
            <div class="card">
              <h2 class="section-title">Payments</h2>
              <div class="inv-payments">
                {invoice.payments.map((pay) => (
                  <div key={pay.id} class="row">
                    <span class="when">{formatDayShort(pay.paidDate)}</span>
                    <span class="grow">{paymentText(pay, cur)}</span>
                    <IconButton icon="x" label="Remove payment" onClick={() => void removePaymentAsk(pay.id, pay.amountCents, pay.paidDate)} />
                  </div>
                ))}
              </div>
            </div>
          )}

          <div class="card">
            <h2 class="section-title">History</h2>
            <div class="inv-history">
              {[...invoice.events].reverse().map((e, i) => (
                <div key={i}>
                  <span class="when">{formatDayShort(localDay(e.at))}</span>
                  <span>{e.text}</span>
                </div>
              ))}
            </div>
          </div>
        </div>

        <div class="inv-paper" ref={paperRef}>
          <PaperPreview business={business} doc={{ ...invoice, kind: 'invoice', paid }} />
        </div>
      </div>

      {paying && (
        <RecordPaymentDialog
          invoiceId={id}
          balanceCents={invoice.totals.balance}
          currency={cur}
          onClose={() => setPaying(false)}
          onPaid={onPaid}
        />
      )}
      {repeating && (
        <RepeatDialog invoiceId={id} number={invoice.number} issueDate={invoice.issueDate} today={today} onClose={() => setRepeating(false)} />
      )}
    </div>
  );
}

// The Invoices page: what is owed and ready to bill, the reminders that are
// due, and four tabs: every invoice (with actions on several at once), the
// work not invoiced yet, the repeating invoices and the retainers. Every
// figure and every change comes from the invoicing functions; the page keeps
// only the open tab, the filter, the ticked invoices and its dialogs.

import { useState } from 'preact/hooks';
import { ask, navigate, runAction, showToast, useData, usePlatform } from '../../app/context';
import { dueDateForTerm, formatAmountsByCurrency, listClients, type RecurringFrequency, termsForClient } from '../../clients';
import { Button, DotName, FormError, FormField, IconButton, StatusPill, Switch } from '../../kit/components';
import { Icon } from '../../kit/icons';
import { BulkBar, ClickRow, FigureStrip, FormDialog, ListTable, loadingPage, RowLink, TabRow } from '../../kit/lists';
import { addDays, formatDate } from '../../lib/days';
import { formatDuration } from '../../lib/durations';
import { formatMoney, formatPlain, parseMoney } from '../../lib/money';
import { getBusiness, getModules } from '../../lib/settings';
import type { Platform } from '../../platform/types';
import { AccountingExportDialog } from '../reports/shared';
import type { PageProps } from '../../frame/registry';
import { archiveRetainer, createRetainer, type CurrencyTotals, dashboardTotalsOf, deleteDraftInvoice, getMailRelay, type Invoice, invoicePdfFolder, listInvoices, listRecurringProfiles, listRetainers, markInvoicesSent, payInvoicesInFull, pdfRunNotice, type RecurringProfile, remindersDue, type Retainer, saveInvoicePdfs, setRecurringActive, setRecurringAutoSend, stopRecurring, topUpRetainer, uninvoicedSummary, type UninvoicedSummaryRow } from '../../invoicing';
import { sendByEmail } from './mail/send-flow';
import { done } from './page-actions';
import { DraftTextDialog } from './mail/DraftTextDialog';
import { syncBeforeNumber } from '../../sync';
import { gatherReads } from '../../seed/db';

export const repeatLabels: Readonly<Record<RecurringFrequency, string>> = {
  monthly: 'Every month',
  quarterly: 'Every 3 months',
  yearly: 'Every year',
};

export const statusFilters = ['All', 'Draft', 'Sent', 'Partly paid', 'Overdue', 'Paid', 'Closed'] as const;

export type StatusFilter = (typeof statusFilters)[number];

type Tab = 'all' | 'uninvoiced' | 'recurring' | 'retainers';

const tabs: readonly Tab[] = ['all', 'uninvoiced', 'recurring', 'retainers'];

export const retainerNameMessage = 'Give the retainer a name, like "Monthly care".';
export const fundsAmountMessage = () => `Enter the amount, like ${formatPlain(1000, 0)}.`;

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

async function loadInvoicesPage(platform: Platform) {
  const { clock } = platform;
  // Reads that do not wait for one another go to the database together, each round one call.
  const db = gatherReads(platform.db);
  const today = clock.today();
  // The invoice list and the work ready to bill are read once, and the totals, reminders and
  // retainers taken from them: each read covers every invoice of every year.
  const [invoices, uninvoiced, recurring, relay, clients, modules, business] = await Promise.all([
    listInvoices(db, today),
    uninvoicedSummary(db),
    listRecurringProfiles(db),
    getMailRelay({ ...platform, db }),
    listClients(db, { archived: false }),
    getModules(db),
    getBusiness(db),
  ]);
  const summary = dashboardTotalsOf(invoices, uninvoiced);
  const [reminders, retainers] = await Promise.all([remindersDue(db, today, invoices), listRetainers(db, { invoices })]);
  return { invoices, summary, reminders, recurring, signedIn: relay !== null, uninvoiced, retainers, clients, modules, currency: business.currency };
}

type PageData = Awaited<ReturnType<typeof loadInvoicesPage>>;

const amounts = (totals: CurrencyTotals, fallback: string) => formatAmountsByCurrency(Object.fromEntries(totals), fallback);

function routeTab(value: unknown): Tab {
  return tabs.includes(value as Tab) ? (value as Tab) : 'all';
}

export function InvoicesPage({ params }: PageProps) {
  const { data } = useData(loadInvoicesPage);
  const [tab, setTab] = useState<Tab>(() => routeTab(params.tab));
  const [filter, setFilter] = useState<StatusFilter>('All');
  const [exporting, setExporting] = useState(false);
  const [remindersRunning, setRemindersRunning] = useState(false);
  const [selected, setSelected] = useState<ReadonlySet<number>>(new Set());

  if (!data) return loadingPage('Invoices');

  const shown: Tab =
    (tab === 'recurring' && !data.modules.recurring) || (tab === 'retainers' && !data.modules.retainers) ? 'all' : tab;
  const choose = (next: Tab) => {
    setTab(next);
    setSelected(new Set());
  };

  const draftReminders = async () => {
    setRemindersRunning(true);
    try {
      for (const reminder of data.reminders) {
        if (!(await sendByEmail('reminder', reminder.invoiceId))) break;
      }
    } finally {
      setRemindersRunning(false);
    }
  };

  const first = data.reminders[0];
  const openRetainers = data.retainers.filter((r) => !r.archived);

  return (
    <div class="page invoices-page">
      <DraftTextDialog />
      <div class="page-head">
        <h1>Invoices</h1>
        <Button icon="down" onClick={() => setExporting(true)}>
          Export for accounting
        </Button>
        <Button variant="primary" icon="plus" onClick={() => void navigate('invoice-new')}>
          New invoice
        </Button>
      </div>
      {exporting && <AccountingExportDialog onClose={() => setExporting(false)} />}

      <FigureStrip
        figures={[
          { label: 'Waiting for payment', value: amounts(data.summary.waiting, data.currency) },
          { label: 'Overdue', value: amounts(data.summary.overdue, data.currency), danger: data.summary.overdue.size > 0 },
          { label: 'Ready to bill', value: amounts(data.summary.readyToBill, data.currency) },
        ]}
      />

      {first && (
        <div class="banner warn">
          <Icon name="bell" />
          <span class="grow">
            {data.reminders.length === 1
              ? `1 invoice is overdue (${first.number}, ${first.daysOverdue} days).`
              : `${data.reminders.length} invoices are overdue.`}{' '}
            Draft a reminder email in your mail app?
          </span>
          <Button size="sm" variant="primary" disabled={remindersRunning} onClick={() => void draftReminders()}>
            Draft reminders
          </Button>
        </div>
      )}

      <TabRow
        class="invoice-tabs"
        value={shown}
        onChange={choose}
        tabs={[
          { key: 'all', label: 'All invoices', count: data.invoices.length },
          { key: 'uninvoiced', label: 'Uninvoiced', count: data.uninvoiced.length },
          { key: 'recurring', label: 'Recurring', count: data.recurring.length, hidden: !data.modules.recurring },
          { key: 'retainers', label: 'Retainers', count: openRetainers.length, hidden: !data.modules.retainers },
        ]}
      >
        {shown === 'all' && (
          <select class="tab-filter" aria-label="Show" value={filter} onChange={(e) => setFilter(e.currentTarget.value as StatusFilter)}>
            {statusFilters.map((s) => (
              <option key={s} value={s}>
                {s === 'All' ? 'All statuses' : s}
              </option>
            ))}
          </select>
        )}
      </TabRow>

      {shown === 'all' && <AllInvoices invoices={data.invoices} filter={filter} selected={selected} setSelected={setSelected} />}
      {shown === 'uninvoiced' && <Uninvoiced rows={data.uninvoiced} colors={new Map(data.clients.map((c) => [c.id, c.color]))} />}
      {shown === 'recurring' && <Recurring profiles={data.recurring} signedIn={data.signedIn} />}
      {shown === 'retainers' && <Retainers data={data} retainers={openRetainers} />}
    </div>
  );
}

// ---- all invoices ---------------------------------------------------------------------------

function AllInvoices({
  invoices,
  filter,
  selected,
  setSelected,
}: {
  invoices: readonly Invoice[];
  filter: StatusFilter;
  selected: ReadonlySet<number>;
  setSelected: (next: ReadonlySet<number>) => void;
}) {
  const platform = usePlatform();
  const [savingPdfs, setSavingPdfs] = useState(false);
  const visible = filter === 'All' ? invoices : invoices.filter((i) => i.status === filter);
  // Ticked invoices hidden by the filter stay ticked but are not acted on.
  const counted = visible.filter((i) => selected.has(i.id));
  const ids = counted.map((i) => i.id);
  const allTicked = visible.length > 0 && counted.length === visible.length;
  const clear = () => setSelected(new Set());
  const toggle = (id: number) => {
    const next = new Set(selected);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    setSelected(next);
  };

  const markSent = async () => {
    const count = await runAction(({ db, clock }) => markInvoicesSent(db, clock, ids));
    if (count !== undefined) showToast(count > 0 ? `Marked ${count} as sent` : 'Only drafts can be marked as sent.');
    clear();
  };

  const payInFull = async () => {
    const yes = await ask({
      title: `Record full payment on ${plural(ids.length, 'invoice')}?`,
      body: 'Each open invoice is marked paid in full today. You can remove a payment later.',
      confirm: 'Record payments',
    });
    if (yes !== true) return;
    const count = await runAction(({ db, clock }) => payInvoicesInFull(db, clock, ids, clock.today(), ''));
    if (count !== undefined) showToast(count > 0 ? `Recorded ${plural(count, 'payment')}` : 'Nothing is owed on those invoices.');
    clear();
  };

  const savePdfs = async () => {
    setSavingPdfs(true);
    let result;
    try {
      result = await saveInvoicePdfs(platform, counted);
    } finally {
      setSavingPdfs(false);
    }
    const notice = pdfRunNotice(result, invoicePdfFolder(platform.files));
    const reveal = notice.reveal;
    showToast(notice.title, {
      body: notice.body,
      kind: notice.kind,
      ...(reveal !== null && { action: { label: 'Show in folder', run: () => void platform.files.reveal(reveal).catch(() => {}) } }),
    });
    if (result.failure === null) clear();
  };

  const deleteDrafts = async () => {
    const drafts = counted.filter((i) => i.state === 'draft').map((i) => i.id);
    if (drafts.length === 0) {
      showToast('Only drafts can be deleted. Close sent invoices instead.');
      return;
    }
    const yes = await ask({
      title: `Delete ${plural(drafts.length, 'draft')}?`,
      body: 'Their time and expenses go back to unbilled. Sent invoices are left alone.',
      confirm: 'Delete drafts',
      danger: true,
    });
    if (yes !== true) return;
    await runAction(
      ({ db }) =>
        db.tx(async (tx) => {
          for (const id of drafts) await deleteDraftInvoice(tx, id);
        }),
      'Drafts deleted',
    );
    clear();
  };

  const open = (id: number) => void navigate('invoice', { id });

  return (
    <>
      {counted.length > 0 && (
        <BulkBar count={counted.length} label="Selected invoices" apart onClear={clear}>
          <Button size="sm" onClick={() => void markSent()}>
            Mark as sent
          </Button>
          <Button size="sm" onClick={() => void payInFull()}>
            Record payment in full
          </Button>
          <Button size="sm" icon="down" disabled={savingPdfs} onClick={() => void savePdfs()}>
            Save PDFs
          </Button>
          <Button size="sm" icon="trash" onClick={() => void deleteDrafts()}>
            Delete drafts
          </Button>
        </BulkBar>
      )}
      <ListTable
        class="invoice-list"
        columns={[
          {
            class: 'pick',
            label: (
              <input
                type="checkbox"
                aria-label="Select all invoices"
                checked={allTicked}
                onChange={(e) => setSelected(e.currentTarget.checked ? new Set([...selected, ...visible.map((i) => i.id)]) : new Set())}
              />
            ),
          },
          'Number',
          'Client',
          'Issued',
          { label: 'Due', class: 'fold' },
          { label: 'Amount', class: 'r' },
          'Status',
        ]}
        empty={
          visible.length > 0
            ? undefined
            : invoices.length > 0
              ? 'No invoices with this status.'
              : 'No invoices yet. Make one from the hours you tracked.'
        }
        list={{
          rows: visible,
          rowKey: (invoice) => invoice.id,
          row: (invoice) => (
          <ClickRow key={invoice.id} class={selected.has(invoice.id) ? 'picked' : undefined} onOpen={() => open(invoice.id)}>
            <td class="pick" onClick={(e) => e.stopPropagation()}>
              <input
                type="checkbox"
                aria-label={`Select ${invoice.number}`}
                checked={selected.has(invoice.id)}
                onChange={() => toggle(invoice.id)}
              />
            </td>
            <td>
              <RowLink onOpen={() => open(invoice.id)}>{invoice.number}</RowLink>
              {invoice.kind === 'retainer' && <span class="tag">Retainer</span>}
            </td>
            <td class="wrap">
              <DotName color={invoice.clientColor} name={invoice.clientName} />
            </td>
            <td>
              {formatDate(invoice.issueDate)}
              <span class="sub folded">Due {formatDate(invoice.dueDate)}</span>
            </td>
            <td class="fold">{formatDate(invoice.dueDate)}</td>
            <td class="r">{formatMoney(invoice.totals.total, invoice.currency)}</td>
            <td>
              <StatusPill status={invoice.status} />
            </td>
          </ClickRow>
          ),
        }}
      />
      <p class="muted">Open an invoice to email it, record a payment or turn reminders off. Tick several to act on them together.</p>
    </>
  );
}

// ---- uninvoiced -----------------------------------------------------------------------------

function Uninvoiced({ rows, colors }: { rows: readonly UninvoicedSummaryRow[]; colors: ReadonlyMap<number, string> }) {
  return (
    <>
      <ListTable
        columns={[
          'Client',
          { label: 'Hours', class: 'r fold' },
          { label: 'Time', class: 'r' },
          { label: 'Expenses', class: 'r' },
          { label: 'Fixed fees left', class: 'r fold' },
          { label: 'Total', class: 'r' },
          { label: 'Last invoiced', class: 'fold' },
          {},
        ]}
        empty={rows.length === 0 ? "Everything you've tracked is on an invoice." : undefined}
        list={{
          rows: rows,
          rowKey: (row) => row.clientId,
          row: (row) => (
          <tr key={row.clientId}>
            <td>
              <DotName color={colors.get(row.clientId) ?? ''} name={row.client} />
              <span class="sub folded">{row.lastInvoiced ? `Last invoiced ${formatDate(row.lastInvoiced)}` : 'Never invoiced'}</span>
            </td>
            <td class="r fold">{formatDuration(row.seconds)}</td>
            <td class="r">
              {formatMoney(row.timeCents, row.currency)}
              <span class="sub folded">{formatDuration(row.seconds)}</span>
            </td>
            <td class="r">
              {formatMoney(row.expensesCents, row.currency)}
              {row.feesCents !== 0 && <span class="sub folded">{`${formatMoney(row.feesCents, row.currency)} fixed fees left`}</span>}
            </td>
            <td class="r fold">{row.feesCents === 0 ? '–' : formatMoney(row.feesCents, row.currency)}</td>
            <td class="r">
              <b>{formatMoney(row.amountCents, row.currency)}</b>
            </td>
            <td class="fold">{row.lastInvoiced ? formatDate(row.lastInvoiced) : <span class="muted">Never</span>}</td>
            <td class="r">
              <Button size="sm" variant="primary" onClick={() => void navigate('invoice-new', { clientId: row.clientId })}>
                Create invoice
              </Button>
            </td>
          </tr>
          ),
        }}
      />
      <p class="muted">
        Billable time and expenses that aren't on an invoice yet, and what's left of fixed fees. Create invoice opens the builder with that
        client's work ticked.
      </p>
    </>
  );
}

// ---- recurring ------------------------------------------------------------------------------

function Recurring({ profiles, signedIn }: { profiles: readonly RecurringProfile[]; signedIn: boolean }) {
  const autoSend = (profile: RecurringProfile, on: boolean) => {
    if (on && !signedIn) {
      showToast('Sign in to send automatically', {
        body: 'Recurring invoices send themselves through Tolvar. Sign in under Settings, Account.',
      });
      return;
    }
    void runAction(
      done(({ db, clock }) => setRecurringAutoSend(db, clock, profile.id, on)),
      on ? 'Each new invoice will be sent by itself' : 'New invoices will wait as drafts',
    );
  };
  const stop = async (profile: RecurringProfile) => {
    const yes = await ask({
      title: 'Stop repeating?',
      body: 'No more drafts will be made. Invoices already made stay.',
      confirm: 'Stop repeating',
      danger: true,
    });
    if (yes === true) await runAction(done(({ db }) => stopRecurring(db, profile.id)));
  };

  return (
    <>
      {profiles.length === 0 ? (
        <div class="card empty">
          <b>No recurring invoices yet</b>
          <span>
            For work you bill the same way every month, like a care plan. Pick a Repeat option when you make an invoice, and Tolvar makes the
            next draft on its date.
          </span>
        </div>
      ) : (
        <ListTable
          columns={[
            'Client',
            { label: 'What', class: 'wrap fold' },
            { label: 'Repeats', class: 'fold' },
            'Next draft',
            { label: 'Amount', class: 'r' },
            'Active',
            'Sends itself',
            {},
          ]}
        >
          {profiles.map((profile) => {
            const repeat = repeatLabels[profile.frequency] ?? profile.frequency;
            return (
              <tr key={profile.id}>
                <td>
                  <DotName color={profile.clientColor} name={profile.clientName} />
                  {profile.title && <span class="sub folded">{profile.title}</span>}
                </td>
                <td class="wrap fold">{profile.title}</td>
                <td class="fold">{repeat}</td>
                <td>
                  {formatDate(profile.nextDate)}
                  <span class="sub folded">{repeat}</span>
                </td>
                <td class="r">{formatMoney(profile.amountCents, profile.currency)}</td>
                <td>
                  <Switch
                    on={profile.active}
                    label={`Repeat ${profile.clientName}'s invoice`}
                    onChange={(on) => void runAction(done(({ db, clock }) => setRecurringActive(db, clock, profile.id, on)))}
                  />
                </td>
                <td>
                  <span title={profile.autoSend && profile.sender ? `Sent from ${profile.sender}'s Tolvar` : undefined}>
                    <Switch
                      on={profile.autoSend}
                      label={`Send ${profile.clientName}'s invoice automatically`}
                      onChange={(on) => autoSend(profile, on)}
                    />
                  </span>
                </td>
                <td class="r">
                  <IconButton icon="trash" label="Stop repeating" onClick={() => void stop(profile)} />
                </td>
              </tr>
            );
          })}
        </ListTable>
      )}
      <p class="muted">
        On the date, Tolvar makes a draft so you can check it and send it. With Sends itself on, Tolvar emails it to the client on that date
        instead, or the next time Tolvar is open.
      </p>
    </>
  );
}

// ---- retainers ------------------------------------------------------------------------------

interface NewRetainerForm {
  clientId: number;
  name: string;
  message: string | null;
}

interface FundsForm {
  retainer: Retainer;
  amount: string;
  message: string | null;
}

function Retainers({ data, retainers }: { data: PageData; retainers: readonly Retainer[] }) {
  const [creating, setCreating] = useState<NewRetainerForm | null>(null);
  const [funding, setFunding] = useState<FundsForm | null>(null);
  const firstClient = data.clients[0];

  const addRetainer = async (form: NewRetainerForm) => {
    if (form.name.trim() === '') {
      setCreating({ ...form, message: retainerNameMessage });
      return;
    }
    const id = await runAction(({ db, clock }) => createRetainer(db, clock, { clientId: form.clientId, name: form.name }), 'Retainer added');
    if (id !== undefined) setCreating(null);
  };

  const addFunds = async (form: FundsForm) => {
    const cents = parseMoney(form.amount);
    if (cents === null || cents <= 0) {
      setFunding({ ...form, message: fundsAmountMessage() });
      return;
    }
    const id = await runAction(async (p) => {
      await syncBeforeNumber(p);
      const { db, clock } = p;
      const today = clock.today();
      const { term, days } = await termsForClient(db, form.retainer.clientId);
      const dueDate = dueDateForTerm(today, term, addDays(today, days));
      return topUpRetainer(db, clock, form.retainer.id, { amountCents: cents, issueDate: today, dueDate });
    }, 'Retainer invoice made');
    if (id === undefined) return;
    setFunding(null);
    await navigate('invoice', { id });
  };

  return (
    <>
      <div class="row-end">
        <Button
          icon="plus"
          disabled={firstClient === undefined}
          onClick={() => firstClient && setCreating({ clientId: firstClient.id, name: '', message: null })}
        >
          New retainer
        </Button>
      </div>
      {retainers.length === 0 ? (
        <div class="card empty">
          <b>No retainers yet</b>
          <span>
            A retainer is money a client pays up front. Add funds with a retainer invoice; later invoices for that client can be paid from the
            balance.
          </span>
        </div>
      ) : (
        <div class="retainer-cards">
          {retainers.map((r) => (
            <div class="card retainer-card" key={r.id}>
              <div class="retainer-top">
                <div class="grow">
                  <b>{r.name}</b>
                  <span class="muted sub">{r.client}</span>
                </div>
                <div class="retainer-balance">
                  <small>Balance</small>
                  <b>{formatMoney(r.balanceCents, r.currency)}</b>
                </div>
                <Button variant="primary" icon="plus" onClick={() => setFunding({ retainer: r, amount: '', message: null })}>
                  Add funds
                </Button>
                <IconButton
                  icon="archive"
                  label={`Archive ${r.name}`}
                  onClick={() => void runAction(done(({ db, clock }) => archiveRetainer(db, clock, r.id, true)), 'Retainer archived')}
                />
              </div>
              <p class="muted">
                {formatMoney(r.drawnCents, r.currency)} used so far
                {r.pendingCents !== 0 && ` · ${formatMoney(r.pendingCents, r.currency)} on retainer invoices not paid yet`}
              </p>
            </div>
          ))}
        </div>
      )}

      {creating && (
        <FormDialog
          title="New retainer"
          formId="new-retainer"
          form={{ class: 'dialog-form' }}
          submit="Add retainer"
          onSubmit={() => void addRetainer(creating)}
          onClose={() => setCreating(null)}
        >
          <FormField label="Client">
            <select value={String(creating.clientId)} onChange={(e) => setCreating({ ...creating, clientId: Number(e.currentTarget.value) })}>
              {data.clients.map((c) => (
                <option key={c.id} value={String(c.id)}>
                  {c.name}
                </option>
              ))}
            </select>
          </FormField>
          <FormField label="Name">
            <input
              aria-label="Retainer name"
              placeholder="Monthly care"
              value={creating.name}
              onInput={(e) => setCreating({ ...creating, name: e.currentTarget.value, message: null })}
            />
          </FormField>
          <FormError error={creating.message} />
        </FormDialog>
      )}

      {funding && (
        <FormDialog
          title={`Add funds to ${funding.retainer.name}`}
          formId="add-funds"
          form={{ class: 'dialog-form' }}
          submit="Make retainer invoice"
          onSubmit={() => void addFunds(funding)}
          onClose={() => setFunding(null)}
        >
          <p>Tolvar makes a retainer invoice for this amount. Once it's paid, the money is in the retainer's balance.</p>
          <FormField label={`Amount (${funding.retainer.currency})`}>
            <input
              aria-label="Amount"
              inputMode="decimal"
              value={funding.amount}
              onInput={(e) => setFunding({ ...funding, amount: e.currentTarget.value, message: null })}
            />
          </FormField>
          <FormError error={funding.message} />
        </FormDialog>
      )}
    </>
  );
}

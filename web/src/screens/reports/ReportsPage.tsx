// The reports route: eight reports on tabs over a chosen range, shortcuts
// that keep the choices, printing and CSV files. The choices live only while
// the page is shown; opening it again starts from the defaults.

import type { ComponentChildren } from 'preact';
import { useRef, useState } from 'preact/hooks';
import { ask, failureText, navigate, runAction, showToast, useData, usePlatform } from '../../app/context';
import { baseName } from '../../lib/paths';
import { fileDecimalsText } from './ExportDialog';
import { getProject } from '../../clients';
import { Button, DotName, IconButton, Meter, Segmented } from '../../kit/components';
import { Icon } from '../../kit/icons';
import { ClickRow, type ListRows, ListTable } from '../../kit/lists';
import { formatDate, formatDayShort } from '../../lib/days';
import { formatDuration } from '../../lib/durations';
import { fileDecimalMark, formatMoney, userDecimalMark } from '../../lib/money';
import type { PageProps } from '../../frame/registry';
import { addAmount, applySavedReport, asOfToday, chosenPreset, type CurrencyAmounts, type DateRange, dateRanges, defaultParams, deleteSavedReport, formatByCurrency, groupLabel, hoursText, reportFileName, type ReportParams, reportTabs, type SavedReport, savedReportName, saveReport, tabLabel, wholePercent } from '../../reports';
import { HoursChart } from './HoursChart';
import { loadReports, reportCsv, weeklyAverage, type LoadedReports, type TabData } from './loaded';
import { DateField } from '../../kit/date-field';

const percentText = (part: number, whole: number) => `${whole > 0 ? wholePercent(part / whole) : 0}%`;

/** The label the choices' dates go by; labels do not depend on the week's first day. */
function presetLabel(params: ReportParams, today: string): string {
  const presets = dateRanges(today, 1);
  return chosenPreset(presets, params, presets[0]!).label;
}

export function ReportsPage(_props: PageProps) {
  const platform = usePlatform();
  const today = platform.clock.today();
  const [params, setParams] = useState<ReportParams>(() => defaultParams(today));
  // Stands in for a custom range whose days cannot be read, so the page keeps its last dates.
  const lastRange = useRef<DateRange | null>(null);
  const { data } = useData(
    async (p) => {
      const loaded = await loadReports(p.db, params, today, lastRange.current ?? dateRanges(today, 1)[0]!);
      lastRange.current = { from: loaded.range.from, to: loaded.range.to };
      return loaded;
    },
    [params, today],
  );
  const choose = (patch: Partial<ReportParams>) => setParams((current) => ({ ...current, ...patch }));

  const save = async () => {
    const yes = await ask({
      title: 'Save this report?',
      body: 'It keeps this tab, the dates and the grouping, so you can open it again in one click.',
      confirm: 'Save report',
    });
    if (yes !== true) return;
    const name = savedReportName(params, presetLabel(params, today));
    await runAction((p) => saveReport(p.db, p.clock, name, params), 'Report saved');
  };

  const exportCsv = async () => {
    if (!data) return;
    const text = reportCsv(data.data, data.params);
    const name = reportFileName(data.params, data.range, data.today);
    try {
      const path = await platform.saveAs(name, text);
      if (path !== null) {
        // A comma-decimal user is told why the file's numbers have a point.
        const body = userDecimalMark() === fileDecimalMark ? baseName(path) : `${baseName(path)}\n${fileDecimalsText()}`;
        showToast('CSV saved', { body, action: { label: 'Show in folder', run: () => void platform.files.reveal(path).catch(() => {}) } });
      }
    } catch (failure) {
      showToast('Export failed', { kind: 'error', body: failureText(failure) });
    }
  };

  const datesUsed = !asOfToday(params.tab);
  return (
    <>
      <div class="page-head">
        <h1>Reports</h1>
        <div class="row grow-left">
          {data === undefined ? null : datesUsed ? (
            <label class="row">
              <span class="muted">Dates</span>
              <select aria-label="Dates" value={params.preset} onChange={(e) => choose({ preset: e.currentTarget.value })}>
                {dateRanges(today, 1).map((p) => (
                  <option key={p.key} value={p.key}>
                    {p.label}
                  </option>
                ))}
                <option value="custom">Custom dates</option>
              </select>
            </label>
          ) : (
            <span class="muted">As of today</span>
          )}
          <Button onClick={() => void save()}>Save report</Button>
          <Button icon="print" onClick={() => window.print()}>
            Print
          </Button>
          <Button icon="down" onClick={() => void exportCsv()}>
            Export CSV
          </Button>
        </div>
      </div>
      <div class="page-body reports">
        <div class="tabs" role="tablist">
          {reportTabs.map(([key, label]) => (
            <button
              key={key}
              type="button"
              role="tab"
              class={params.tab === key ? 'tab on' : 'tab'}
              aria-selected={params.tab === key}
              onClick={() => choose({ tab: key })}
            >
              {label}
            </button>
          ))}
        </div>
        {data && (
          <>
            <SavedChips saved={data.saved} onApply={(r) => setParams((current) => applySavedReport(current, r.params))} />
            {datesUsed && params.preset === 'custom' && (
              <div class="row no-print report-dates">
                <label class="field">
                  <span>From</span>
                  <DateField label="From" value={params.custom.from} onChange={(day) => choose({ custom: { ...params.custom, from: day } })} />
                </label>
                <label class="field">
                  <span>To</span>
                  <DateField label="To" value={params.custom.to} onChange={(day) => choose({ custom: { ...params.custom, to: day } })} />
                </label>
              </div>
            )}
            <PrintHead loaded={data} />
            <TabBody loaded={data} choose={choose} />
          </>
        )}
      </div>
    </>
  );
}

function SavedChips({ saved, onApply }: { saved: readonly SavedReport[]; onApply: (report: SavedReport) => void }) {
  if (saved.length === 0) return null;
  const remove = async (report: SavedReport) => {
    const yes = await ask({
      title: `Delete the saved report "${report.name}"?`,
      body: 'Only the shortcut goes. Your hours and invoices stay as they are.',
      confirm: 'Delete',
      danger: true,
    });
    if (yes === true) await runAction((p) => deleteSavedReport(p.db, report.id), 'Saved report deleted');
  };
  return (
    <div class="chips saved-reports">
      <span class="muted">Saved reports:</span>
      {saved.map((r) => (
        <span key={r.id} class="chip">
          <button type="button" class="link" onClick={() => onApply(r)}>
            {r.name}
          </button>
          <IconButton icon="x" label={`Delete saved report ${r.name}`} onClick={() => void remove(r)} />
        </span>
      ))}
    </div>
  );
}

function PrintHead({ loaded }: { loaded: LoadedReports }) {
  const { range, today } = loaded;
  const note = asOfToday(loaded.data.tab)
    ? `As of ${formatDate(today)}`
    : range.from <= '1900-01-01'
      ? 'All time'
      : `${formatDate(range.from)} to ${formatDate(range.to)}`;
  return (
    <div class="print-head">
      <span class="title">{`${tabLabel(loaded.data.tab)} report`}</span>
      <span class="note">{note}</span>
    </div>
  );
}

type Choose = (patch: Partial<ReportParams>) => void;

function TabBody({ loaded, choose }: { loaded: LoadedReports; choose: Choose }) {
  const { data } = loaded;
  switch (data.tab) {
    case 'time':
      return <TimeTab loaded={loaded} data={data} choose={choose} />;
    case 'detailed':
      return <DetailedTab data={data} />;
    case 'expenses':
      return <ExpensesTab data={data} group={loaded.params.xGroup} choose={choose} />;
    case 'uninvoiced':
      return <UninvoicedTab data={data} />;
    case 'profit':
      return <ProfitTab data={data} params={loaded.params} choose={choose} />;
    case 'invoices':
      return <ReceivablesTab data={data} />;
    case 'payments':
      return <PaymentsTab data={data} />;
    case 'budget':
      return <BudgetTab data={data} />;
  }
}

type DataOf<K extends TabData['tab']> = Extract<TabData, { tab: K }>;

function Stat({ caption, value, children, negative }: { caption: string; value: string; negative?: boolean; children?: ComponentChildren }) {
  return (
    <div class="card stat">
      <small>{caption}</small>
      <b class={negative ? 'neg' : undefined}>{value}</b>
      {children !== undefined && <div class="note">{children}</div>}
    </div>
  );
}

/** A report's table; a heading given with a class (`r` for figures, `fold` for a column that folds when narrow) carries it. */
function Table<T = never>({
  head,
  empty,
  list,
  children,
}: {
  head: readonly (string | [string, string])[];
  empty: string | null;
  list?: ListRows<T>;
  children?: ComponentChildren;
}) {
  return (
    <ListTable
      name="Report table"
      columns={head.map((h) => (typeof h === 'string' ? h : { label: h[0], class: h[1] }))}
      empty={empty ?? undefined}
      list={list}
    >
      {children}
    </ListTable>
  );
}

function GroupBy<T extends string>({ value, options, onChange }: { value: T; options: readonly T[]; onChange: (v: T) => void }) {
  return (
    <div class="row report-group">
      <span class="muted no-print">Group by</span>
      <Segmented label="Group by" value={value} options={options.map((o) => [o, groupLabel(o)] as const)} onChange={onChange} />
    </div>
  );
}

function TimeTab({ loaded, data, choose }: { loaded: LoadedReports; data: DataOf<'time'>; choose: Choose }) {
  const { report, uninvoiced } = data;
  const { totals } = report;
  const open: CurrencyAmounts = {};
  for (const row of uninvoiced) addAmount(open, row.currency, row.amountCents + row.expensesCents);
  const group = loaded.params.groupBy;
  return (
    <>
      <div class="stats">
        <Stat caption="Hours tracked" value={hoursText(totals.seconds)}>
          {`${weeklyAverage(totals.seconds, loaded.range, report.byWeek, loaded.today)} h a week on average`}
        </Stat>
        <Stat caption="Billable" value={percentText(totals.billableSeconds, totals.seconds)}>
          {`${hoursText(totals.billableSeconds)} h`}
        </Stat>
        <Stat caption="Billable amount" value={formatByCurrency(totals.billableCents)}>
          At the rates on each entry
        </Stat>
        <Stat caption="Not yet invoiced (time and expenses)" value={formatByCurrency(open)}>
          <button type="button" class="link" onClick={() => void navigate('invoice-new')}>
            Create an invoice
          </button>
        </Stat>
      </div>
      <HoursChart weeks={report.byWeek} days={report.byDay} months={report.byMonth} />
      <GroupBy value={group} options={['client', 'project', 'task'] as const} onChange={(v) => choose({ groupBy: v })} />
      <Table
        head={[groupLabel(group), 'Share of hours', ['Hours', 'r'], ['Billable hours', 'r'], ['Billable amount', 'r']]}
        empty={report.rows.length === 0 ? 'No time in these dates.' : null}
        list={{
          rows: report.rows,
          rowKey: (row) => row.key,
          row: (row) => (
          <tr key={row.key}>
            <td class="wrap">{row.color ? <DotName color={row.color} name={row.label} /> : row.label}</td>
            <td>
              <div class="row share-row">
                <div class="share grow">
                  <Meter ratio={totals.seconds > 0 ? row.seconds / totals.seconds : 0} color={row.color} label={`Share of hours of ${row.label}`} />
                </div>
                <span>{percentText(row.seconds, totals.seconds)}</span>
              </div>
            </td>
            <td class="r">{formatDuration(row.seconds)}</td>
            <td class="r">{formatDuration(row.billableSeconds)}</td>
            <td class="r">{formatByCurrency(row.billableCents)}</td>
          </tr>
          ),
        }}
      />
    </>
  );
}

function DetailedTab({ data }: { data: DataOf<'detailed'> }) {
  // Eight columns never fit beside the figures: the client stands under the project, the notes under the task.
  return (
    <Table
      head={['Date', 'Project', 'Task', ['Hours', 'r'], ['Amount', 'r'], 'Invoice']}
      empty={data.rows.length === 0 ? 'No time in these dates.' : null}
      list={{
        rows: data.rows,
        rowKey: (_, i) => i,
        row: (r) => (
        <tr>
          <td>{r.difference ? '' : formatDayShort(r.date)}</td>
          <td class="wrap">
            {r.project}
            <span class="sub">{r.client}</span>
          </td>
          <td class="wrap">
            {r.task}
            {r.notes !== '' && <span class="sub">{r.notes}</span>}
          </td>
          <td class="r">
            {r.difference ? '' : formatDuration(r.seconds)}
            {/* Said only where it differs: the amount is then counted by other hours than those shown. */}
            {r.countedSeconds !== null && formatDuration(r.countedSeconds) !== formatDuration(r.seconds) && (
              <span class="sub">counted {formatDuration(r.countedSeconds)}</span>
            )}
          </td>
          <td class="r">{r.billable ? formatMoney(r.amountCents, r.currency) : 'Not billable'}</td>
          <td>{r.invoice}</td>
        </tr>
        ),
      }}
    />
  );
}

function ExpensesTab({ data, group, choose }: { data: DataOf<'expenses'>; group: ReportParams['xGroup']; choose: Choose }) {
  return (
    <>
      <GroupBy value={group} options={['category', 'client', 'project'] as const} onChange={(v) => choose({ xGroup: v })} />
      <Table head={[groupLabel(group), ['Spent', 'r'], ['Billable', 'r']]} empty={data.rows.length === 0 ? 'No expenses in these dates.' : null}
        list={{
          rows: data.rows,
          rowKey: (_, i) => i,
          row: (r) => (
          <tr>
            <td class="wrap">{r.label}</td>
            <td class="r">{formatByCurrency(r.amountCents)}</td>
            <td class="r">{formatByCurrency(r.billableCents)}</td>
          </tr>
          ),
        }}
      />
    </>
  );
}

function UninvoicedTab({ data }: { data: DataOf<'uninvoiced'> }) {
  const platform = usePlatform();
  const invoice = async (projectId: number) => {
    try {
      const project = await getProject(platform.db, projectId);
      if (project) await navigate('invoice-new', { clientId: project.clientId });
    } catch (failure) {
      showToast(failureText(failure), { kind: 'error' });
    }
  };
  return (
    <Table
      head={[['Client', 'fold'], 'Project', ['Hours', 'r'], ['Time', 'r'], ['Expenses', 'r'], '']}
      empty={data.rows.length === 0 ? 'Everything in these dates has been invoiced.' : null}
      list={{
        rows: data.rows,
        rowKey: (r) => r.projectId,
        row: (r) => (
        <tr key={r.projectId}>
          <td class="wrap fold">{r.client}</td>
          <td class="wrap">
            {r.project}
            <span class="sub folded">{r.client}</span>
          </td>
          <td class="r">{formatDuration(r.seconds)}</td>
          <td class="r">{formatMoney(r.amountCents, r.currency)}</td>
          <td class="r">{formatMoney(r.expensesCents, r.currency)}</td>
          <td class="r">
            <Button size="sm" onClick={() => void invoice(r.projectId)}>
              Invoice
            </Button>
          </td>
        </tr>
        ),
      }}
    />
  );
}

function ProfitTab({ data, params, choose }: { data: DataOf<'profit'>; params: ReportParams; choose: Choose }) {
  const { rows, missingCostEntries } = data.report;
  const revenue: CurrencyAmounts = {};
  const costs: CurrencyAmounts = {};
  const profit: CurrencyAmounts = {};
  for (const r of rows) {
    addAmount(revenue, r.currency, r.revenueCents);
    addAmount(costs, r.currency, r.costCents);
    addAmount(profit, r.currency, r.profitCents);
  }
  // Rows come most profitable first, so the first row names the shown currency.
  const first = rows[0]?.currency;
  const firstCost = first === undefined ? 0 : (costs[first] ?? 0);
  const returnText =
    first === undefined || firstCost === 0 ? '\u2013' : `${wholePercent(((revenue[first] ?? 0) - firstCost) / firstCost)}%`;
  const most = Math.max(1, ...rows.map((r) => Math.abs(r.profitCents)));
  const warning =
    data.costRateCents === null
      ? 'Set your cost per hour so Tolvar can work out what your time costs.'
      : missingCostEntries > 0
        ? `${missingCostEntries} entries in these dates have no cost rate, so costs look lower than they are.`
        : null;
  const group = params.pGroup;
  return (
    <>
      {warning && (
        <div class="banner warn" role="status">
          <Icon name="bell" />
          <span class="grow">{warning}</span>
          <Button size="sm" onClick={() => void navigate('settings', { section: 'prefs' })}>
            Fix in Settings
          </Button>
        </div>
      )}
      <div class="stats">
        <Stat caption="Revenue" value={formatByCurrency(revenue)}>
          {`Billable time and expenses${params.withFixed ? ', and fixed fees invoiced' : ''}`}
        </Stat>
        <Stat caption="Costs" value={formatByCurrency(costs)}>
          Your time at its cost rate, plus expenses
        </Stat>
        <Stat caption="Profit" value={formatByCurrency(profit)}>
          Revenue less costs
        </Stat>
        <Stat caption="Return on cost" value={returnText}>
          Profit for each unit of cost
        </Stat>
      </div>
      <div class="row">
        <GroupBy value={group} options={['client', 'project'] as const} onChange={(v) => choose({ pGroup: v })} />
        <label class="check">
          <input type="checkbox" checked={params.withFixed} onChange={(e) => choose({ withFixed: e.currentTarget.checked })} /> Include
          fixed-fee projects
        </label>
      </div>
      <Table
        head={[groupLabel(group), ['Profit', 'fold'], ['Revenue', 'r'], ['Costs', 'r'], ['Profit', 'r'], ['Return on cost', 'r']]}
        empty={rows.length === 0 ? 'No time or expenses in these dates.' : null}
        list={{
          rows,
          rowKey: (r) => `${r.key}-${r.currency}`,
          row: (r) => {
          const meter = <Meter ratio={Math.abs(r.profitCents) / most} level={r.profitCents < 0 ? 'over' : 'ok'} label={`Profit of ${r.label}`} />;
          return (
            <tr key={`${r.key}-${r.currency}`}>
              <td class="wrap">
                {r.label}
                {r.fixed && <span class="tag">Fixed fee</span>}
                <div class="share folded">{meter}</div>
              </td>
              <td class="fold">
                <div class="share">{meter}</div>
              </td>
              <td class="r">{formatMoney(r.revenueCents, r.currency)}</td>
              <td class="r">{formatMoney(r.costCents, r.currency)}</td>
              <td class={r.profitCents < 0 ? 'r neg' : 'r'}>{formatMoney(r.profitCents, r.currency)}</td>
              <td class="r">{r.returnOnCost === null ? '\u2013' : `${wholePercent(r.returnOnCost)}%`}</td>
            </tr>
          );
          },
        }}
      />
      <p class="muted">
        {params.withFixed
          ? 'Fixed-fee revenue is what was invoiced in these dates, so it can differ from the hours worked.'
          : 'Fixed-fee projects are left out, so the numbers show hourly work only.'}
      </p>
    </>
  );
}

function ReceivablesTab({ data }: { data: DataOf<'invoices'> }) {
  const { buckets, rows } = data.report;
  return (
    <>
      <div class="stats five">
        {buckets.map((b) => (
          <Stat key={b.label} caption={b.label} value={formatByCurrency(b.amounts)} />
        ))}
      </div>
      <Table head={['Invoice', 'Client', 'Due', ['Days overdue', 'r'], ['Balance', 'r']]} empty={rows.length === 0 ? 'Nothing is waiting for payment.' : null}
        list={{
          rows: rows,
          rowKey: (r) => r.id,
          row: (r) => (
          <ClickRow key={r.id} onOpen={() => void navigate('invoice', { id: r.id })}>
            <td>{r.number}</td>
            <td class="wrap">{r.client}</td>
            <td>{formatDate(r.dueDate)}</td>
            <td class="r">{r.daysOverdue}</td>
            <td class="r">{formatMoney(r.balanceCents, r.currency)}</td>
          </ClickRow>
          ),
        }}
      />
    </>
  );
}

function PaymentsTab({ data }: { data: DataOf<'payments'> }) {
  const { rows, totals } = data.report;
  return (
    <>
      <div class="stats">
        <Stat caption="Payments received" value={formatByCurrency(totals)}>
          {`${rows.length} ${rows.length === 1 ? 'payment' : 'payments'} in these dates`}
        </Stat>
      </div>
      <Table head={['Date', 'Invoice', 'Client', 'Method', ['Amount', 'r']]} empty={rows.length === 0 ? 'No payments in these dates.' : null}
        list={{
          rows: rows,
          rowKey: (r) => r.id,
          row: (r) => (
          <ClickRow key={r.id} onOpen={() => void navigate('invoice', { id: r.invoiceId })}>
            <td>{formatDate(r.paidDate)}</td>
            <td>{r.number}</td>
            <td class="wrap">{r.client}</td>
            <td class="wrap">{r.method}</td>
            <td class="r">{formatMoney(r.amountCents, r.currency)}</td>
          </ClickRow>
          ),
        }}
      />
    </>
  );
}

function BudgetTab({ data }: { data: DataOf<'budget'> }) {
  return (
    <Table head={['Project', 'Client', 'Used', 'Budget']} empty={data.rows.length === 0 ? 'No projects have a budget. Add one in Projects.' : null}
      list={{
        rows: data.rows,
        rowKey: (r) => r.projectId,
        row: (r) => (
        <tr key={r.projectId}>
          <td class="wrap">{r.project}</td>
          <td class="wrap">{r.client}</td>
          <td>
            <div class="row share-row">
              <div class="share grow">
                <Meter ratio={r.ratio} level={r.level} label={`Budget used of ${r.project}`} />
              </div>
              <span>{Number.isFinite(r.ratio) ? `${wholePercent(r.ratio)}%` : ''}</span>
            </div>
          </td>
          <td class="words">
            {r.by === 'fees'
              ? `${formatMoney(r.used, r.currency)} of ${formatMoney(r.budget, r.currency)}`
              : `${hoursText(r.used)} of ${hoursText(r.budget)} h`}
          </td>
        </tr>
        ),
      }}
    />
  );
}

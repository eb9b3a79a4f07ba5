// One project at a glance: hours, budget, costs, what is still to invoice,
// the last twelve weeks, the tasks and the invoices that bill it.

import { useState } from 'preact/hooks';
import { navigate, runAction, useData } from '../../app/context';
import { Button, DotName, FormError, FormField, IconButton, Meter, StatusPill } from '../../kit/components';
import { Icon } from '../../kit/icons';
import { Dialog, DialogForm } from '../../kit/overlays';
import { VirtualRows } from '../../kit/virtual-rows';
import { ClickRow } from '../../kit/lists';
import { formatDate } from '../../lib/days';
import { formatDuration } from '../../lib/durations';
import { formatAmountFixed, formatMoney, formatPlain, parseMoney } from '../../lib/money';
import { getCostRate } from '../../lib/settings';
import { invoiceFixedFee } from '../../invoicing';
import type { Platform } from '../../platform/types';
import { HoursChart } from '../reports/shared';
import type { PageProps } from '../../frame/registry';
import { formLayout } from './ClientDialog';
import { budgetText, type Client, hoursFigure, listClients, projectTypeLabels } from '../../clients';
import { ProjectDialog } from './ProjectDialog';
import { getProjectSummary, type ProjectSummary } from './summary';
import { todaySignal } from '../../app/clock';
import { syncBeforeNumber } from '../../sync';

interface ProjectData {
  summary: ProjectSummary;
  clients: Client[];
  costRate: number | null;
}

async function loadProject({ db }: Platform, id: number, today: string): Promise<ProjectData> {
  const summary = await getProjectSummary(db, id, today);
  return { summary, clients: await listClients(db), costRate: await getCostRate(db) };
}

const stateNames: Readonly<Record<string, string>> = { draft: 'Draft', open: 'Sent', paid: 'Paid', closed: 'Closed' };

function BackButton() {
  return <IconButton icon="left" label="Back to projects" onClick={() => void navigate('projects')} />;
}

function datesText(startsOn: string | null, endsOn: string | null): string {
  if (startsOn && endsOn) return ` · ${formatDate(startsOn)} to ${formatDate(endsOn)}`;
  if (startsOn) return ` · from ${formatDate(startsOn)}`;
  if (endsOn) return ` · until ${formatDate(endsOn)}`;
  return '';
}

function Stat({ caption, value, children, negative }: { caption: string; value: string; negative?: boolean; children?: preact.ComponentChildren }) {
  return (
    <div class="card stat">
      <small>{caption}</small>
      <b class={negative ? 'neg' : undefined}>{value}</b>
      <div class="note">{children}</div>
    </div>
  );
}

function Stats({ summary, costRate }: { summary: ProjectSummary; costRate: number | null }) {
  const { project, budget } = summary;
  const money = (cents: number) => formatMoney(cents, project.currency);
  const hasBudget = budget.by !== 'none';
  const left = budget.budget - budget.used;
  const remaining = !hasBudget ? 'None' : budget.by === 'fees' ? money(left) : `${hoursFigure(left)} h`;
  const alert = project.budgetAlertPct !== null && project.budgetAlertPct !== 0 ? ` · alert at ${project.budgetAlertPct}%` : '';
  return (
    <div class="stats">
      <Stat caption="Hours" value={formatDuration(summary.seconds)}>
        {`${formatDuration(summary.billableSeconds)} billable`}
      </Stat>
      <Stat caption="Budget remaining" value={remaining} negative={hasBudget && budget.used > budget.budget}>
        {hasBudget ? (
          <>
            <div>{`${budgetText(budget, project.currency)} used${alert}`}</div>
            <Meter ratio={budget.ratio} level={budget.level} label="Budget used" />
          </>
        ) : (
          'No budget set'
        )}
      </Stat>
      <Stat caption="Internal costs" value={money(summary.costCents)}>
        {costRate === null ? (
          <button type="button" class="link" onClick={() => void navigate('settings', { section: 'prefs' })}>
            Set your cost per hour
          </button>
        ) : (
          `Your time ${money(summary.timeCostCents)}, expenses ${money(summary.expensesCents)}`
        )}
      </Stat>
      {project.type === 'fixed' ? (
        <Stat caption="Fee invoiced" value={money(summary.feeInvoicedCents)}>
          {`of ${money(project.feeCents ?? 0)} fixed fee`}
        </Stat>
      ) : project.type === 'nonbillable' ? (
        <Stat caption="Not billed" value="–">
          Hours here never go on invoices
        </Stat>
      ) : (
        <Stat caption="Not yet invoiced" value={money(summary.uninvoicedCents)}>
          {`${money(summary.invoicedCents)} invoiced so far`}
        </Stat>
      )}
    </div>
  );
}

function TaskTable({ summary }: { summary: ProjectSummary }) {
  const { project, taskBudgets } = summary;
  const withBudgets = taskBudgets.length > 0;
  return (
    <div class="card table-wrap">
      <table class="tbl">
        <thead>
          <tr>
            <th>Task</th>
            <th class="r">Hours</th>
            <th class="r">Billable hours</th>
            <th class="r">Billable amount</th>
            {withBudgets && <th>Task budget</th>}
          </tr>
        </thead>
        <tbody>
          {summary.tasks.length === 0 ? (
            <tr>
              <td class="empty" colSpan={5}>
                No time on this project yet.
              </td>
            </tr>
          ) : (
            summary.tasks.map((task) => {
              const taskBudget = taskBudgets.find((b) => b.taskId === task.taskId);
              return (
                <tr key={task.taskId}>
                  <td class="wrap">{task.name}</td>
                  <td class="r">{formatDuration(task.seconds)}</td>
                  <td class="r">{formatDuration(task.billableSeconds)}</td>
                  <td class="r">{project.type === 'tm' ? formatMoney(task.billableCents, project.currency) : '–'}</td>
                  {withBudgets && (
                    <td>
                      {taskBudget ? (
                        <div class="task-budget">
                          <Meter ratio={taskBudget.ratio} level={taskBudget.level} label={`${task.name} budget`} />
                          <span>{`${hoursFigure(taskBudget.used)} of ${hoursFigure(taskBudget.budget)} h`}</span>
                        </div>
                      ) : (
                        '–'
                      )}
                    </td>
                  )}
                </tr>
              );
            })
          )}
        </tbody>
      </table>
    </div>
  );
}

function InvoiceTable({ summary }: { summary: ProjectSummary }) {
  return (
    <section>
      <h2 class="section-title">Invoices</h2>
      <div class="card table-wrap">
        <table class="tbl" aria-rowcount={summary.invoices.length > 0 ? summary.invoices.length + 1 : undefined}>
          <thead>
            <tr aria-rowindex={summary.invoices.length > 0 ? 1 : undefined}>
              <th>Number</th>
              <th>Issued</th>
              <th class="r">For this project</th>
              <th>Status</th>
            </tr>
          </thead>
          {summary.invoices.length === 0 ? (
            <tbody>
              <tr>
                <td class="empty" colSpan={4}>
                  No invoices for this project yet.
                </td>
              </tr>
            </tbody>
          ) : (
            <VirtualRows
              rows={summary.invoices}
              rowKey={(invoice) => invoice.id}
              columns={4}
              row={(invoice) => {
                return (
                  <ClickRow keys onOpen={() => void navigate('invoice', { id: invoice.id })}>
                    <td>{invoice.number}</td>
                    <td>{formatDate(invoice.issueDate)}</td>
                    <td class="r">{formatMoney(invoice.amountCents, summary.project.currency)}</td>
                    <td>
                      <StatusPill status={stateNames[invoice.state] ?? invoice.state} />
                    </td>
                  </ClickRow>
                );
              }}
            />
          )}
        </table>
      </div>
    </section>
  );
}

export const feeAmountMessage = () => `Enter an amount, like ${formatPlain(500, 0)}.`;

function FeeDialog({ summary, initial, onClose }: { summary: ProjectSummary; initial: string; onClose: () => void }) {
  const { project } = summary;
  const [amount, setAmount] = useState(initial);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const money = (cents: number) => formatMoney(cents, project.currency);

  const submit = async (e: Event) => {
    e.preventDefault();
    if (busy) return;
    const cents = parseMoney(amount);
    if (cents === null || !(cents > 0)) {
      setError(feeAmountMessage());
      return;
    }
    setError('');
    setBusy(true);
    const id = await runAction(
      async (p) => {
        await syncBeforeNumber(p);
        return invoiceFixedFee(p.db, p.clock, project.id, cents, p.clock.today());
      },
      'Draft invoice made',
    );
    setBusy(false);
    if (id === undefined) return;
    onClose();
    void navigate('invoice', { id });
  };

  return (
    <Dialog
      title="Invoice the fixed fee"
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" type="submit" form="fee-form" disabled={busy}>
            Make draft invoice
          </Button>
        </>
      }
    >
      <DialogForm id="fee-form" style={formLayout} onSubmit={submit} noValidate>
        <p>
          {`${money(summary.feeRemainingCents)} of the ${money(project.feeCents ?? 0)} fee is left to invoice. ` +
            'Invoice all of it, or a part (like a deposit).'}
        </p>
        <FormField label={`Amount (${project.currency})`}>
          <input
            aria-label="Amount to invoice"
            inputMode="decimal"
            value={amount}
            onInput={(e) => setAmount(e.currentTarget.value)}
          />
        </FormField>
        <FormError error={error} />
      </DialogForm>
    </Dialog>
  );
}

export function ProjectPage({ params }: PageProps) {
  const id = Number(params.id);
  const today = todaySignal.value;
  const { data, error } = useData((platform) => loadProject(platform, id, today), [id, today]);
  const [editing, setEditing] = useState(false);
  const [fee, setFee] = useState<string | null>(null);

  // A failed load after a good one means the project went meanwhile.
  if (!data || error !== null) {
    return (
      <>
        <div class="page-head">
          <BackButton />
          <h1>Project</h1>
        </div>
        {error !== null && <div class="card empty">That project no longer exists.</div>}
      </>
    );
  }

  const { summary, clients } = data;
  const { project, budget } = summary;
  const client = clients.find((c) => c.id === project.clientId);
  const warning = budget.by !== 'none' && budget.level !== 'ok';

  return (
    <>
      <div class="page-head project-head">
        <BackButton />
        <h1>{project.name}</h1>
        <span class="pill">{projectTypeLabels[project.type]}</span>
        {project.code !== '' && <span class="code">{project.code}</span>}
        {project.archived && <span class="pill draft">Archived</span>}
        <div class="row grow-left">
          <Button icon="edit" onClick={() => setEditing(true)}>
            Edit project
          </Button>
          {project.type === 'tm' && (
            <Button
              variant="primary"
              icon="doc"
              disabled={summary.uninvoicedCents === 0}
              onClick={() => void navigate('invoice-new', { clientId: project.clientId })}
            >
              Create invoice
            </Button>
          )}
          {project.type === 'fixed' && (
            <Button
              variant="primary"
              icon="doc"
              disabled={summary.feeRemainingCents === 0}
              onClick={() => setFee(formatAmountFixed(summary.feeRemainingCents, project.currency))}
            >
              Invoice the fee
            </Button>
          )}
        </div>
      </div>
      <div class="page-body">
        <p class="row muted">
          {client && <DotName color={client.color} name={client.name} />}
          {project.tags.map((tag) => (
            <span key={tag} class="tag">
              {tag}
            </span>
          ))}
          {datesText(project.startsOn, project.endsOn)}
        </p>
        <Stats summary={summary} costRate={data.costRate} />
        {warning && (
          <div class="banner warn" role="status">
            <Icon name="bell" />
            {`This project has used ${Math.round(budget.ratio * 100)}% of its budget${budget.monthly ? ' this month' : ''}.`}
          </div>
        )}
        {summary.missingCostEntries > 0 && data.costRate !== null && (
          <p class="muted">
            {`${summary.missingCostEntries} older entries have no cost rate, so the costs are low. `}
            <button type="button" class="link" onClick={() => void navigate('settings', { section: 'prefs' })}>
              Apply your cost rate to past time
            </button>
          </p>
        )}
        <HoursChart weeks={summary.weeks} />
        <TaskTable summary={summary} />
        <InvoiceTable summary={summary} />
        {project.notes !== '' && <p class="muted project-notes">{project.notes}</p>}
      </div>
      {editing && (
        <ProjectDialog
          project={project}
          clients={clients.filter((c) => !c.archived || c.id === project.clientId)}
          onClose={() => setEditing(false)}
        />
      )}
      {fee !== null && <FeeDialog summary={summary} initial={fee} onClose={() => setFee(null)} />}
    </>
  );
}

// The Estimates page: every estimate with its state and the next step for it.
// The steps themselves (states, invoices made from estimates, sending) belong
// to the estimate and sending functions.

import { ask, navigate, runAction, showToast, useData } from '../../app/context';
import { Button, DotName, StatusPill } from '../../kit/components';
import { ClickRow, ListTable, RowLink } from '../../kit/lists';
import { MoreMenu } from '../../kit/overlays';
import { formatDate } from '../../lib/days';
import { formatMoney } from '../../lib/money';
import type { PageProps } from '../../frame/registry';
import { type Estimate, type EstimateState, deleteEstimate, estimateToInvoice, listEstimates, setEstimateState } from '../../invoicing';
import { sendByEmail } from './mail/send-flow';
import { done } from './page-actions';
import { DraftTextDialog } from './mail/DraftTextDialog';
import { syncBeforeNumber } from '../../sync';

export const setState = (id: number, state: EstimateState, successText?: string) =>
  runAction(done(({ db, clock }) => setEstimateState(db, clock, id, state)), successText);

/** Makes the draft invoice and opens it; false when it was refused. */
export async function turnIntoInvoice(id: number, successText: string): Promise<boolean> {
  const invoiceId = await runAction(async (p) => {
    await syncBeforeNumber(p);
    return estimateToInvoice(p.db, p.clock, id);
  }, successText);
  if (invoiceId === undefined) return false;
  await navigate('invoice', { id: invoiceId });
  return true;
}

export const turnedIntoInvoiceText = 'Draft invoice made from the estimate';

function RowActions({ estimate }: { estimate: Estimate }) {
  const invoiced = estimate.invoiceId !== null;
  const { state } = estimate;
  const declineThis = async () => {
    const yes = await ask({
      title: `Mark estimate ${estimate.number} declined?`,
      body: 'If the client changes their mind, you can mark it accepted later.',
      confirm: 'Mark declined',
    });
    if (yes === true) await setState(estimate.id, 'declined', 'Estimate marked declined');
  };
  const deleteThis = async () => {
    const yes = await ask({
      title: `Delete ${estimate.number}?`,
      body: 'The estimate is removed. An invoice made from it stays.',
      confirm: 'Delete',
      danger: true,
    });
    if (yes === true) await runAction(done(({ db }) => deleteEstimate(db, estimate.id)), 'Estimate deleted');
  };
  return (
    <div class="row-actions">
      {state === 'draft' && (
        <Button size="sm" icon="send" onClick={() => void sendByEmail('estimate', estimate.id)}>
          Send by email
        </Button>
      )}
      {state === 'sent' && (
        <Button size="sm" onClick={() => void setState(estimate.id, 'accepted', 'Marked accepted')}>
          Mark accepted
        </Button>
      )}
      {state === 'accepted' && !invoiced && (
        <Button size="sm" variant="primary" onClick={() => void turnIntoInvoice(estimate.id, turnedIntoInvoiceText)}>
          Turn into invoice
        </Button>
      )}
      {invoiced && (
        <Button size="sm" onClick={() => void navigate('invoice', { id: estimate.invoiceId })}>
          Open invoice
        </Button>
      )}
      <MoreMenu
        label=""
        items={[
          { label: 'Mark declined', icon: 'x', hidden: state === 'declined' || invoiced, run: () => void declineThis() },
          { label: 'Mark accepted', icon: 'check', hidden: state === 'accepted' || state === 'sent', run: () => void setState(estimate.id, 'accepted') },
          { label: 'Send again', icon: 'send', hidden: state === 'draft', run: () => void sendByEmail('estimate', estimate.id) },
          { label: 'Delete', icon: 'trash', run: () => void deleteThis() },
        ]}
      />
    </div>
  );
}

export function EstimatesPage(_: PageProps) {
  const { data } = useData(({ db }) => listEstimates(db));

  const head = (
    <div class="page-head">
      <DraftTextDialog />
      <h1>Estimates</h1>
      {data && (
        <Button variant="primary" icon="plus" onClick={() => void navigate('estimate-new')}>
          New estimate
        </Button>
      )}
    </div>
  );
  if (!data) return <div class="page">{head}</div>;

  const open = (id: number) => void navigate('estimate', { id });
  return (
    <div class="page estimates-page">
      {head}
      <ListTable
        columns={['Number', 'Client', { label: 'Issued', class: 'fold' }, { label: 'Amount', class: 'r' }, { label: 'Status', class: 'fold' }, {}]}
        empty={
          data.length === 0
            ? "No estimates yet. Send a quote before the work starts; once it's accepted, turn it into an invoice in one click."
            : undefined
        }
        list={{
          rows: data,
          rowKey: (estimate) => estimate.id,
          row: (estimate) => (
          <ClickRow key={estimate.id} onOpen={() => open(estimate.id)}>
            <td>
              <RowLink onOpen={() => open(estimate.id)}>{estimate.number}</RowLink>
              <span class="sub folded">{formatDate(estimate.issueDate)}</span>
            </td>
            <td>
              <DotName color={estimate.clientColor} name={estimate.clientName} />
            </td>
            <td class="fold">{formatDate(estimate.issueDate)}</td>
            <td class="r">
              {formatMoney(estimate.totals.total, estimate.currency)}
              <span class="folded">
                <StatusPill status={estimate.status} />
              </span>
            </td>
            <td class="fold">
              <StatusPill status={estimate.status} />
            </td>
            <td class="r">
              <RowActions estimate={estimate} />
            </td>
          </ClickRow>
          ),
        }}
      />
      <p class="muted">When your client says yes, mark the estimate accepted and turn it into an invoice in one click.</p>
    </div>
  );
}

/** Copies an accept link and says whether it worked. */
export async function copyLinkToClipboard(url: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(url);
    showToast('Link copied');
  } catch {
    showToast("The link couldn't be copied.", { kind: 'error' });
  }
}

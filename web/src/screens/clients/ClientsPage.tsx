// The Clients page: one card per client with its contacts, terms, projects,
// budget use and what is not yet invoiced, and the actions on clients.

import { useEffect, useState } from 'preact/hooks';
import { ask, failureText, navigate, requirePlatform, runAction, showToast, useData } from '../../app/context';
import { Button, Meter } from '../../kit/components';
import { Icon } from '../../kit/icons';
import { TabRow } from '../../kit/lists';
import { MoreMenu } from '../../kit/overlays';
import { formatMoney } from '../../lib/money';
import { getBusiness } from '../../lib/settings';
import { type BudgetStatus, budgetStatusesOf, budgetText, type Client, type Contact, listClients, listContacts, listContactsByClient, listProjects, paymentTermLabel, type Project, projectBillingText, setClientArchived } from '../../clients';
import type { Platform } from '../../platform/types';
import { uninvoicedReport } from '../../reports';
import type { PageProps } from '../../frame/registry';
import { ClientDialog } from './ClientDialog';
import { ProjectDialog } from './ProjectDialog';
import { todaySignal } from '../../app/clock';
import { gatherReads } from '../../seed/db';

/** The whole range of days, for "everything not yet invoiced". */
export const allDays = { from: '1900-01-01', to: '2999-12-31' };

interface ClientsData {
  clients: Client[];
  projects: Project[];
  budgets: Map<number, BudgetStatus>;
  contacts: Map<number, Contact[]>;
  unbilled: Map<number, number>;
  currency: string;
}

async function loadClients(p: Pick<Platform, 'db'>, today: string): Promise<ClientsData> {
  // The reads stand on one another only through the projects: the rest are asked together, each
  // round one call to the database.
  const db = gatherReads(p.db);
  const [clients, projects, byClient, uninvoiced, { currency }] = await Promise.all([
    listClients(db),
    listProjects(db),
    listContactsByClient(db),
    uninvoicedReport(db, allDays),
    getBusiness(db),
  ]);
  const budgeted = projects.filter((p) => !p.archived && p.budgetBy !== 'none');
  const statuses = await budgetStatusesOf(db, budgeted, today);
  const budgets = new Map<number, BudgetStatus>(budgeted.map((p, i) => [p.id, statuses[i]!]));
  const contacts = new Map<number, Contact[]>(clients.map((c) => [c.id, byClient.get(c.id) ?? []]));
  const clientOf = new Map(projects.map((p) => [p.id, p.clientId]));
  const unbilled = new Map<number, number>();
  for (const row of uninvoiced) {
    const clientId = clientOf.get(row.projectId);
    if (clientId === undefined) continue;
    unbilled.set(clientId, (unbilled.get(clientId) ?? 0) + row.amountCents + row.expensesCents);
  }
  return { clients, projects, budgets, contacts, unbilled, currency };
}

type Tab = 'active' | 'archived';

/** Cards drawn with the page: a tall window's view and more. */
const firstCards = 24;

/**
 * Whether every card may be drawn: only once the page's first frame (with the first cards) is
 * painted, as building two hundred cards at once would keep the page from showing any of them.
 * The cards out of view cost little after that: the engine skips them (content-visibility).
 */
function useAllCards(ready: boolean): boolean {
  const [all, setAll] = useState(false);
  useEffect(() => {
    if (all || !ready) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => (timer = setTimeout(() => setAll(true), 0)));
    // A window that draws no frames (hidden) still gets them all.
    const fallback = setTimeout(() => setAll(true), 1000);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
      clearTimeout(fallback);
    };
  }, [all, ready]);
  return all;
}

interface ClientTarget {
  client?: Client;
  contacts: Contact[];
}

const roleNotes: Partial<Record<Contact['invoiceRole'], string>> = { to: 'gets invoices', cc: 'CC' };

function ContactsLine({ client, contacts }: { client: Client; contacts: readonly Contact[] }) {
  const shown = contacts.filter((c) => c.email.trim() !== '' && c.invoiceRole !== 'none');
  return (
    <div class="contacts">
      {shown.length > 0 && (
        <div>
          {shown.map((c, i) => (
            <span key={c.id}>
              {i > 0 && ', '}
              <span title={c.email}>{`${c.firstName} ${c.lastName}`.trim() || c.email}</span>
              {` (${roleNotes[c.invoiceRole]})`}
            </span>
          ))}
        </div>
      )}
      <div>
        {`Terms: ${client.paymentTerm ? paymentTermLabel(client.paymentTerm) : 'Default'}`}
        {client.discountRate !== 0 && ` · ${client.discountRate}% discount`}
      </div>
    </div>
  );
}

function ProjectRow({ project, budget, color }: { project: Project; budget: BudgetStatus | undefined; color: string }) {
  const billing = projectBillingText(project);
  return (
    <button type="button" class="prow" title="Open project" onClick={() => void navigate('project', { id: project.id })}>
      <span class="l">
        <span>{project.archived ? `${project.name} (archived)` : project.name}</span>
        <span class="num">{budget ? budgetText(budget, project.currency) : billing}</span>
      </span>
      {budget && (
        <>
          <Meter ratio={budget.ratio} level={budget.level} color={budget.level === 'ok' ? color : undefined} />
          <small class="muted">{billing}</small>
        </>
      )}
    </button>
  );
}

interface CardActions {
  edit: (client: Client) => void;
  newProject: (clientId: number) => void;
  archive: (client: Client) => void;
  unarchive: (client: Client) => void;
}

function ClientCard({ client, data, actions }: { client: Client; data: ClientsData; actions: CardActions }) {
  const own = data.projects.filter((p) => p.clientId === client.id);
  // listProjects gives them by name; active ones come first.
  const projects = [...own.filter((p) => !p.archived), ...own.filter((p) => p.archived)];
  const amount = data.unbilled.get(client.id) ?? 0;
  return (
    <div class="card client">
      <div class="client-head row">
        <span class="dot" style={{ color: client.color }} />
        <b class="grow">{client.name}</b>
        {client.currency !== data.currency && <span class="rate">{client.currency}</span>}
        <MoreMenu
          label=""
          name={`More actions for ${client.name}`}
          items={[
            { label: 'Edit client', icon: 'edit', run: () => actions.edit(client) },
            { label: 'New project', icon: 'plus', hidden: client.archived, run: () => actions.newProject(client.id) },
            { label: 'Archive', icon: 'archive', hidden: client.archived, run: () => actions.archive(client) },
            { label: 'Unarchive', icon: 'archive', hidden: !client.archived, run: () => actions.unarchive(client) },
          ]}
        />
      </div>
      {!client.archived && <ContactsLine client={client} contacts={data.contacts.get(client.id) ?? []} />}
      {projects.length > 0 ? (
        <div class="plist">
          {projects.map((p) => (
            <ProjectRow key={p.id} project={p} budget={data.budgets.get(p.id)} color={client.color} />
          ))}
        </div>
      ) : client.archived ? (
        <p class="muted">No projects.</p>
      ) : (
        <div>
          <Button size="sm" icon="plus" onClick={() => actions.newProject(client.id)}>
            Add a project
          </Button>
        </div>
      )}
      <div class="client-foot row">
        {client.archived ? (
          <Button size="sm" onClick={() => actions.unarchive(client)}>
            Unarchive
          </Button>
        ) : (
          <>
            <span class="grow">
              {'Not yet invoiced '}
              <b>{formatMoney(amount, client.currency)}</b>
            </span>
            <Button size="sm" icon="doc" disabled={amount === 0} onClick={() => void navigate('invoice-new', { clientId: client.id })}>
              New invoice
            </Button>
          </>
        )}
      </div>
    </div>
  );
}

/** The question before archiving a client with active projects. */
export function archiveQuestion(client: Pick<Client, 'name' | 'projectCount'>) {
  const one = client.projectCount === 1;
  const them = one ? 'it' : 'them';
  return {
    title: `Archive ${client.name}?`,
    body:
      `${client.name} has ${client.projectCount} active ${one ? 'project' : 'projects'}. ` +
      `Archiving the client archives ${them} too and stops any timer on ${them}. Nothing is deleted.`,
    confirm: 'Archive client and projects',
    cancel: 'Cancel',
  };
}

export function ClientsPage({ params }: PageProps) {
  const [tab, setTab] = useState<Tab>(params.tab === 'archived' ? 'archived' : 'active');
  const [clientTarget, setClientTarget] = useState<ClientTarget | null>(null);
  const [projectTarget, setProjectTarget] = useState<{ clientId?: number } | null>(null);
  const today = todaySignal.value;
  const { data } = useData((platform) => loadClients(platform, today), [today]);

  const active = data?.clients.filter((c) => !c.archived) ?? [];
  const archived = data?.clients.filter((c) => c.archived) ?? [];
  const shown = tab === 'active' ? active : archived;
  const allCards = useAllCards(data !== undefined);

  const actions: CardActions = {
    edit: async (client) => {
      let contacts: Contact[];
      try {
        contacts = await listContacts(requirePlatform().db, client.id);
      } catch (failure) {
        showToast(failureText(failure), { kind: 'error' });
        return;
      }
      setClientTarget({ client, contacts });
    },
    newProject: (clientId) => setProjectTarget({ clientId }),
    archive: async (client) => {
      if (client.projectCount > 0 && (await ask(archiveQuestion(client))) !== true) return;
      await runAction(({ db, clock }) => setClientArchived(db, clock, client.id, true), 'Client archived');
    },
    unarchive: (client) => void runAction(({ db, clock }) => setClientArchived(db, clock, client.id, false), 'Client unarchived'),
  };

  // The dialog's list: every active client, and the one it was opened for.
  const dialogClients = (clientId?: number) =>
    data?.clients.filter((c) => !c.archived || c.id === clientId) ?? [];

  return (
    <>
      <div class="page-head">
        <h1>Clients</h1>
        {data && (
          <>
            <Button icon="plus" disabled={active.length === 0} onClick={() => setProjectTarget({})}>
              New project
            </Button>
            <Button variant="primary" icon="plus" onClick={() => setClientTarget({ contacts: [] })}>
              New client
            </Button>
          </>
        )}
      </div>
      {data && (
        <>
          <TabRow
            tabs={[
              { key: 'active', label: `Active (${active.length})` },
              { key: 'archived', label: `Archived (${archived.length})` },
            ]}
            value={tab}
            onChange={setTab}
          />
          {shown.length === 0 ? (
            <div class="card empty">
              {tab === 'active'
                ? 'No clients yet. Add one to start tracking time for them.'
                : 'Nothing archived. Archived clients keep all their history.'}
            </div>
          ) : (
            <div class="client-grid">
              {(allCards ? shown : shown.slice(0, firstCards)).map((c) => (
                <ClientCard key={c.id} client={c} data={data} actions={actions} />
              ))}
            </div>
          )}
          <p class="row muted page-note">
            <Icon name="archive" />
            Archiving hides a client and its projects from timesheets. Nothing is deleted. To archive one project, open it and
            use Archive project.
          </p>
        </>
      )}
      {clientTarget && data && (
        <ClientDialog
          client={clientTarget.client}
          contacts={clientTarget.contacts}
          defaultCurrency={data.currency}
          onClose={() => setClientTarget(null)}
        />
      )}
      {projectTarget && data && (
        <ProjectDialog
          clients={dialogClients(projectTarget.clientId)}
          clientId={projectTarget.clientId}
          onClose={() => setProjectTarget(null)}
        />
      )}
    </>
  );
}

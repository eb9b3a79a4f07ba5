// The Expenses page: every expense with its receipt and status, the inline
// form that adds or changes one, this month's totals, and the expenses the
// user paid personally until they are paid back. A team member sees only
// their own expenses, without the totals and the reimbursement tabs.

import { useRef, useState } from 'preact/hooks';
import { ask, navigate, runAction, useData, usePlatform } from '../../app/context';
import { Button, DotName } from '../../kit/components';
import { Icon } from '../../kit/icons';
import { BulkBar, FigureStrip, ListTable, loadingPage, TabRow } from '../../kit/lists';
import { MoreMenu } from '../../kit/overlays';
import { pageRows, usePagedRows } from '../../kit/paged-rows';
import { VirtualRows } from '../../kit/virtual-rows';
import { formatDayShort } from '../../lib/days';
import { formatMoney } from '../../lib/money';
import { baseName } from '../../lib/paths';
import { getSetting } from '../../lib/settings-store';
import type { Platform } from '../../platform/types';
import type { PageProps } from '../../frame/registry';
import { ExpenseForm, receiptPicker } from './ExpenseForm';
import { type AmountsByCurrency, deleteExpense, type Expense, expenseCount, expenseMonthSummary, expensePage, formatAmountsByCurrency, listExpenseCategories, listProjects, listReimbursements, markPaidBack, openReceipt, sumByCurrency, unitsText, updateExpense } from '../../clients';

type Tab = 'all' | 'owed' | 'paid';
type FormTarget = null | 'new' | number;

/**
 * The page's reads: the first `reach.all` expenses and reimbursed ones with the lists' counts and
 * sums; what is owed is read whole, as it empties when paid back and the ticks cover all of it.
 */
async function loadExpensesPage({ db, clock }: Platform, reach: { all: number; paid: number }) {
  const member = (await getSetting<unknown>(db, 'teamRole', null)) === 'member';
  const mine = { mine: member };
  const [expenses, all, projects, categories, allProjects, allCategories, summary, owed, paidBack, paid] = await Promise.all([
    expensePage(db, mine, null, reach.all),
    expenseCount(db, mine),
    listProjects(db, { archived: false }),
    listExpenseCategories(db),
    listProjects(db),
    listExpenseCategories(db, { includeArchived: true }),
    expenseMonthSummary(db, `${clock.today().slice(0, 7)}-01`),
    listReimbursements(db, 'owed'),
    expensePage(db, 'paid', null, reach.paid),
    expenseCount(db, 'paid'),
  ]);
  return { member, expenses, count: all.count, projects, categories, allProjects, allCategories, summary, owed, paidBack, paid };
}

type PageData = Awaited<ReturnType<typeof loadExpensesPage>>;

/** A list read a page at a time: the rows read so far, the list's length, and the way to read on. */
interface ReadList {
  rows: readonly Expense[];
  count: number;
  need: (end: number) => void;
}

const note = 'Receipts are kept with your data. Billable expenses show up when you make an invoice for that client.';

/** Writes that answer nothing still need a result, so the runner's empty answer means failure. */
const done = <T,>(work: (p: Platform) => Promise<T>) => async (p: Platform) => {
  await work(p);
  return true;
};

export function ExpensesPage(_: PageProps) {
  const platform = usePlatform();
  const allReach = useRef(pageRows);
  const paidReach = useRef(pageRows);
  const { data } = useData((p) => loadExpensesPage(p, { all: allReach.current, paid: paidReach.current }));
  const member = data?.member ?? false;
  const all = usePagedRows(data?.expenses, data?.count ?? 0, (after, limit) => expensePage(platform.db, { mine: member }, after, limit), allReach);
  const paid = usePagedRows(data?.paidBack, data?.paid.count ?? 0, (after, limit) => expensePage(platform.db, 'paid', after, limit), paidReach);
  const [tab, setTab] = useState<Tab>('all');
  const [form, setForm] = useState<FormTarget>(null);
  const [selected, setSelected] = useState<ReadonlySet<number>>(new Set());

  if (!data) return loadingPage('Expenses');

  const fallback = data.projects[0]?.currency ?? 'USD';
  const shownTab: Tab = data.member ? 'all' : tab;
  const openNew = () => {
    setTab('all');
    setForm('new');
  };

  return (
    <div class="page">
      <div class="page-head">
        <h1>Expenses</h1>
        <span class="grow" />
        <Button variant="primary" icon="plus" disabled={data.projects.length === 0} onClick={openNew}>
          Add expense
        </Button>
      </div>
      {!data.member && (
        <>
          <FigureStrip
            figures={[
              { label: 'Spent this month', value: formatAmountsByCurrency(data.summary.spent, fallback) },
              { label: 'Billable this month', value: formatAmountsByCurrency(data.summary.billable, fallback) },
              { label: 'Billable, not yet invoiced', value: formatAmountsByCurrency(data.summary.unbilled, fallback) },
            ]}
          />
          <TabRow
            value={shownTab}
            onChange={(next) => {
              setTab(next);
              // Only the list with ticks starts again with none ticked.
              if (next === 'owed') setSelected(new Set());
            }}
            tabs={[
              { key: 'all', label: 'All expenses' },
              { key: 'owed', label: 'To reimburse', count: data.owed.length },
              { key: 'paid', label: 'Reimbursed' },
            ]}
          />
        </>
      )}
      {shownTab === 'all' ? (
        <AllExpenses data={data} list={{ ...all, count: data.count }} form={form} setForm={setForm} platform={platform} />
      ) : (
        <Reimbursements
          which={shownTab}
          list={
            shownTab === 'owed'
              ? { rows: data.owed, count: data.owed.length, need: () => {} }
              : { ...paid, count: data.paid.count }
          }
          sums={shownTab === 'owed' ? sumByCurrency(data.owed) : data.paid.sums}
          fallback={fallback}
          today={platform.clock.today()}
          selected={selected}
          setSelected={setSelected}
        />
      )}
      <p class="muted">{note}</p>
    </div>
  );
}

function ClientAndProject({ x }: { x: Expense }) {
  return (
    <DotName
      color={x.clientColor}
      name={
        <span>
          {x.clientName} <span class="muted">· {x.projectName}</span>
        </span>
      }
    />
  );
}

/** The receipt's file name, shortened where it is long, or the way to add one. */
function ReceiptLink({ x, onAdd }: { x: Expense; onAdd: () => void }) {
  if (!x.receiptPath) {
    return (
      <button type="button" class="link" onClick={onAdd}>
        Add receipt
      </button>
    );
  }
  const name = baseName(x.receiptPath);
  return (
    <button type="button" class="link receipt" title={name} onClick={() => void runAction((p) => openReceipt(p, x.receiptPath))}>
      <Icon name="clip" size={14} /> <span>{name}</span>
    </button>
  );
}

function CategoryCell({ x, data }: { x: Expense; data: PageData }) {
  const unitName = data.allCategories.find((c) => c.id === x.categoryId)?.unitName;
  return (
    <>
      {x.categoryName}
      {x.units !== null && unitName && <span class="muted"> · {unitsText(x.units, unitName)}</span>}
    </>
  );
}

interface AllProps {
  data: PageData;
  list: ReadList;
  form: FormTarget;
  setForm: (target: FormTarget) => void;
  platform: Platform;
}

function AllExpenses({ data, list, form, setForm, platform }: AllProps) {
  const close = () => setForm(null);

  async function addReceipt(x: Expense) {
    const path = await platform.pickFile(receiptPicker);
    if (!path) return;
    await runAction(done(({ db, clock, files }) => updateExpense(db, clock, files, x.id, { receiptSrc: path })), 'Receipt added');
  }

  async function remove(x: Expense) {
    const yes = await ask({
      title: 'Delete this expense?',
      body: `${formatMoney(x.amountCents, x.currency)} for ${x.categoryName} will be removed.`,
      confirm: 'Delete',
      danger: true,
    });
    if (yes === true) await runAction(done(({ db, files }) => deleteExpense(db, x.id, files)), 'Expense deleted');
  }

  // An expense on an archived project or category can still be changed: its own choices stay offered.
  const editChoices = (x: Expense) => ({
    projects: data.projects.some((p) => p.id === x.projectId)
      ? data.projects
      : [...data.projects, ...data.allProjects.filter((p) => p.id === x.projectId)],
    categories: data.categories.some((c) => c.id === x.categoryId)
      ? data.categories
      : [...data.categories, ...data.allCategories.filter((c) => c.id === x.categoryId)],
  });

  return (
    <>
      {data.projects.length === 0 && (
        <div class="card empty">
          <p>Add a client and a project first.</p>
          <button type="button" class="link" onClick={() => void navigate('clients')}>
            Go to Clients
          </button>
        </div>
      )}
      {form === 'new' && <ExpenseForm projects={data.projects} categories={data.categories} onDone={close} />}
      {list.rows.length > 0 ? (
        <ListTable
          class="expenses"
          columns={[
            'Date',
            'Client and project',
            { label: 'Category', class: 'category' },
            { label: 'Notes', class: 'wrap fold' },
            { label: 'Receipt', class: 'fold' },
            { label: 'Amount', class: 'r' },
            'Status',
            {},
          ]}
          list={{
            rows: list.rows,
            count: list.count,
            onNeed: list.need,
            rowKey: (x) => x.id,
            keep: typeof form === 'number' ? form : null,
            row: (x) =>
            form === x.id ? (
              <tr key={x.id}>
                <td colSpan={8}>
                  <ExpenseForm {...editChoices(x)} initial={x} onDone={close} />
                </td>
              </tr>
            ) : (
              <tr key={x.id}>
                <td>{formatDayShort(x.spentDate)}</td>
                <td>
                  <ClientAndProject x={x} />
                  {x.notes && <span class="sub folded">{x.notes}</span>}
                </td>
                <td class="category">
                  <CategoryCell x={x} data={data} />
                  <span class="folded">
                    <ReceiptLink x={x} onAdd={() => void addReceipt(x)} />
                  </span>
                </td>
                <td class="wrap fold">{x.notes}</td>
                <td class="fold">
                  <ReceiptLink x={x} onAdd={() => void addReceipt(x)} />
                </td>
                <td class="r">{formatMoney(x.amountCents, x.currency)}</td>
                <td>
                  {/* The pills wrap rather than widen the table past the window. */}
                  <div class="row">
                    <span class="pill">{x.invoiceId !== null ? 'Invoiced' : x.billable ? 'Billable' : 'Not billable'}</span>
                    {x.reimburse && x.reimbursedOn === null && <span class="pill warn">To reimburse</span>}
                  </div>
                </td>
                <td class="r">
                  <MoreMenu
                    label=""
                    name={`Actions for ${x.categoryName} on ${formatDayShort(x.spentDate)}`}
                    items={[
                      { label: 'Edit', icon: 'edit', hidden: x.invoiceId !== null, run: () => setForm(x.id) },
                      {
                        label: `On ${x.invoiceNumber ?? ''}`,
                        icon: 'doc',
                        hidden: x.invoiceId === null,
                        run: () => void navigate('invoice', { id: x.invoiceId }),
                      },
                      { label: 'Delete', icon: 'trash', hidden: x.invoiceId !== null, run: () => void remove(x) },
                    ]}
                  />
                </td>
              </tr>
            ),
          }}
        />
      ) : (
        data.projects.length > 0 &&
        form === null && (
          <div class="card empty">
            <p>No expenses yet. Add travel, software or other costs here to bill them along with your time.</p>
          </div>
        )
      )}
    </>
  );
}

interface ReimbursementProps {
  which: 'owed' | 'paid';
  list: ReadList;
  sums: AmountsByCurrency;
  fallback: string;
  today: string;
  selected: ReadonlySet<number>;
  setSelected: (ids: ReadonlySet<number>) => void;
}

function Reimbursements({ which, list, sums, fallback, today, selected, setSelected }: ReimbursementProps) {
  const owed = which === 'owed';
  const { rows, count } = list;
  const allPicked = rows.length > 0 && rows.every((x) => selected.has(x.id));
  const toggle = (id: number, on: boolean) => {
    const next = new Set(selected);
    if (on) next.add(id);
    else next.delete(id);
    setSelected(next);
  };
  // Either tab has seven columns: the ticks, or the day it was paid back.
  const columns = 7;
  const payBack = (ids: number[], day: string | null, message: string) =>
    runAction(done(({ db, clock }) => markPaidBack(db, clock, ids, day)), message);

  return (
    <>
      {owed && selected.size > 0 && (
        <BulkBar count={selected.size} onClear={() => setSelected(new Set())}>
          <Button
            size="sm"
            onClick={async () => {
              if (await payBack([...selected], today, 'Marked as paid back')) setSelected(new Set());
            }}
          >
            Mark as paid back today
          </Button>
        </BulkBar>
      )}
      <div class="card table-wrap">
        <table class="tbl" aria-rowcount={rows.length > 0 ? count + 2 : undefined}>
          <thead>
            <tr aria-rowindex={rows.length > 0 ? 1 : undefined}>
              {owed && (
                <th style={{ width: '30px' }}>
                  <input
                    type="checkbox"
                    aria-label="Select all"
                    checked={allPicked}
                    onChange={(e) => setSelected(e.currentTarget.checked ? new Set(rows.map((x) => x.id)) : new Set())}
                  />
                </th>
              )}
              <th>Date</th>
              <th>Client and project</th>
              <th>Category</th>
              <th>Notes</th>
              <th class="r">Amount</th>
              {!owed && <th>Paid back</th>}
              <th />
            </tr>
          </thead>
          {rows.length === 0 ? (
            <tbody>
              <tr>
                <td class="empty" colSpan={8}>
                  {owed ? 'Nothing to reimburse. Tick "I paid for this myself" on an expense to track it here.' : 'Nothing reimbursed yet.'}
                </td>
              </tr>
            </tbody>
          ) : (
            <VirtualRows
              rows={rows}
              count={count}
              onNeed={list.need}
              rowKey={(x) => x.id}
              columns={columns}
              row={(x) => (
                <tr key={x.id} class={owed && selected.has(x.id) ? 'picked' : undefined}>
                  {owed && (
                    <td>
                      <input
                        type="checkbox"
                        aria-label={`Select ${x.categoryName} on ${formatDayShort(x.spentDate)}`}
                        checked={selected.has(x.id)}
                        onChange={(e) => toggle(x.id, e.currentTarget.checked)}
                      />
                    </td>
                  )}
                  <td>{formatDayShort(x.spentDate)}</td>
                  <td>
                    <ClientAndProject x={x} />
                  </td>
                  <td>{x.categoryName}</td>
                  <td class="wrap">{x.notes}</td>
                  <td class="r">{formatMoney(x.amountCents, x.currency)}</td>
                  {!owed && <td>{x.reimbursedOn ? formatDayShort(x.reimbursedOn) : ''}</td>}
                  <td class="r">
                    {owed ? (
                      <Button size="sm" onClick={() => void payBack([x.id], today, 'Marked as paid back')}>
                        Paid back
                      </Button>
                    ) : (
                      <Button size="sm" onClick={() => void payBack([x.id], null, 'Moved back to To reimburse')}>
                        Undo
                      </Button>
                    )}
                  </td>
                </tr>
              )}
            />
          )}
          {rows.length > 0 && (
            <tfoot>
              <tr aria-rowindex={count + 2}>
                <td colSpan={owed ? 5 : 4}>Total</td>
                <td class="r">{formatAmountsByCurrency(sums, fallback)}</td>
                <td colSpan={owed ? 1 : 2} />
              </tr>
            </tfoot>
          )}
        </table>
      </div>
    </>
  );
}

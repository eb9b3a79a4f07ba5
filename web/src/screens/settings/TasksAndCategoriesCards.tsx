// The task list and the expense categories, with adding and archiving.

import { runAction, useData } from '../../app/context';
import { archiveExpenseCategory, archiveTask, createTask, listExpenseCategories, listTasks } from '../../clients';
import { formatMoney } from '../../lib/money';
import { getBusiness } from '../../lib/settings';
import { NamedListCard } from './NamedListCard';
import { addCategory } from '../../settings';

export function TasksAndCategoriesCards() {
  const { data } = useData(async (p) => ({
    tasks: await listTasks(p.db, { includeArchived: true }),
    categories: await listExpenseCategories(p.db, { includeArchived: true }),
    currency: (await getBusiness(p.db)).currency,
  }));
  if (!data) return null;
  const tasks = data.tasks.filter((t) => !t.archived);
  const categories = data.categories.filter((c) => !c.archived);
  return (
    <>
      <NamedListCard
        title="Tasks"
        items={tasks.map((t) => ({ id: t.id, label: t.name, sub: t.billableDefault ? 'Billable' : 'Not billable' }))}
        archived={data.tasks.filter((t) => t.archived).map((t) => ({ id: t.id, label: t.name }))}
        onAdd={(name) => runAction((p) => createTask(p.db, p.clock, { name }), 'Task added')}
        onArchive={(id) => void runAction((p) => archiveTask(p.db, p.clock, id, true), 'Task archived')}
        onUnarchive={(id) => void runAction((p) => archiveTask(p.db, p.clock, id, false), 'Task unarchived')}
      />
      <NamedListCard
        title="Expense categories"
        items={categories.map((c) => ({
          id: c.id,
          label: c.name,
          ...(c.unitName ? { sub: `${formatMoney(c.unitPriceCents ?? 0, data.currency)} per ${c.unitName}` } : {}),
        }))}
        archived={data.categories.filter((c) => c.archived).map((c) => ({ id: c.id, label: c.name }))}
        extras={[
          { label: 'Price per unit', placeholder: 'Unit price, optional' },
          { label: 'Unit name', placeholder: 'Unit, like mile', width: 130 },
        ]}
        onAdd={(name, [price = '', unit = '']) => runAction((p) => addCategory(p.db, p.clock, name, price, unit), 'Category added')}
        onArchive={(id) => void runAction((p) => archiveExpenseCategory(p.db, p.clock, id, true), 'Category archived')}
        onUnarchive={(id) => void runAction((p) => archiveExpenseCategory(p.db, p.clock, id, false), 'Category unarchived')}
      />
    </>
  );
}

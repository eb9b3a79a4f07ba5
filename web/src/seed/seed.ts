import { getSetting, settingStatement } from '../lib/settings-store';
import type { DbHandle, SqlParam, Statement } from '../platform/types';

/** Tasks a new database starts with: name, billable by default. */
export const defaultTasks: readonly (readonly [name: string, billableDefault: number])[] = [
  ['Design', 1],
  ['Development', 1],
  ['Meetings', 1],
  ['Project management', 1],
  ['Admin', 0],
];

/** Expense categories a new database starts with: name, unit name, unit price in cents. */
export const defaultExpenseCategories: readonly (readonly [name: string, unitName: string | null, unitPriceCents: number | null])[] = [
  ['Travel', null, null],
  ['Meals', null, null],
  ['Software', null, null],
  ['Materials', null, null],
  ['Mileage', 'mile', 70],
];

/**
 * Adds the default tasks and expense categories once in the database's life.
 * Defaults the user deleted since are not brought back; a failed seed leaves
 * nothing behind and is tried again at the next start.
 */
export async function seedDefaults(db: DbHandle, onSeed: () => void = () => {}): Promise<void> {
  if ((await getSetting(db, 'seeded', false)) === true) return;
  onSeed();
  // One batch: on a slow machine each round trip to the host counts, and a first start waits for these.
  const list: Statement[] = [
    ...defaultTasks.map((task): Statement => ['insert into tasks(name, billable_default) values (?, ?)', task as readonly SqlParam[]]),
    ...defaultExpenseCategories.map((category): Statement => [
      'insert into expense_categories(name, unit_name, unit_price_cents) values (?, ?, ?)',
      category as readonly SqlParam[],
    ]),
    settingStatement('seeded', true),
  ];
  await db.tx((tx) => tx.runMany(list));
}

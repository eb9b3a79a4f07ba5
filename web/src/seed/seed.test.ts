import { describe, expect, it } from 'vitest';
import { getSetting } from '../lib/settings-store';
import { seedDefaults } from './seed';
import { openTestDb } from './testing';

const tasks = "select name, billable_default, rate_cents, archived, is_common, created_at from tasks order by id";
const categories = 'select name, unit_name, unit_price_cents, archived from expense_categories order by id';

describe('seedDefaults', () => {
  it('adds the default tasks and categories once', async () => {
    const { db } = await openTestDb();
    await seedDefaults(db);
    const defaults = { rate_cents: null, archived: 0, is_common: 1, created_at: 0 };
    expect(await db.all(tasks)).toEqual([
      { name: 'Design', billable_default: 1, ...defaults },
      { name: 'Development', billable_default: 1, ...defaults },
      { name: 'Meetings', billable_default: 1, ...defaults },
      { name: 'Project management', billable_default: 1, ...defaults },
      { name: 'Admin', billable_default: 0, ...defaults },
    ]);
    expect(await db.all(categories)).toEqual([
      { name: 'Travel', unit_name: null, unit_price_cents: null, archived: 0 },
      { name: 'Meals', unit_name: null, unit_price_cents: null, archived: 0 },
      { name: 'Software', unit_name: null, unit_price_cents: null, archived: 0 },
      { name: 'Materials', unit_name: null, unit_price_cents: null, archived: 0 },
      { name: 'Mileage', unit_name: 'mile', unit_price_cents: 70, archived: 0 },
    ]);
    expect(await getSetting(db, 'seeded', false)).toBe(true);

    // Defaults the user removed stay removed.
    await db.run('delete from tasks');
    await seedDefaults(db);
    expect(await db.all(tasks)).toEqual([]);
    expect(await db.all(categories)).toHaveLength(5);
  });

  it('leaves nothing behind when an insert fails, and seeds at the next try', async () => {
    const { db, engine } = await openTestDb();
    engine.run(
      "create temp trigger no_mileage before insert on expense_categories when new.name = 'Mileage' begin select raise(abort, 'disk full'); end",
    );
    await expect(seedDefaults(db)).rejects.toThrow('disk full');
    expect(await db.all('select * from tasks')).toEqual([]);
    expect(await db.all('select * from expense_categories')).toEqual([]);
    expect(await getSetting(db, 'seeded', false)).toBe(false);

    engine.run('drop trigger no_mileage');
    await seedDefaults(db);
    expect(await db.all(tasks)).toHaveLength(5);
  });
});

import { afterEach, describe, expect, it } from 'vitest';
import { currentConfirm } from '../app/context';
import { getSetting } from '../lib/settings-store';
import { openTestDb } from '../seed/testing';
import { centsToInput, changedFields, confirmReplaceLines, parsePercentInput, saveSettingsChanges } from './forms';

const clientGroups = [['tax1Name', 'tax1Rate'], ['tax2Name', 'tax2Rate']];
const projectGroups = [
  ['type', 'feeCents', 'billBy'],
  ['budgetBy', 'budgetSeconds', 'budgetCents', 'budgetMonthly', 'budgetAlertPct'],
];
const expenseGroups = [['categoryId', 'units', 'amountCents']];

describe('changedFields', () => {
  const client = { name: 'Acme', tax1Name: 'VAT', tax1Rate: 20, tax2Name: null, tax2Rate: null, discountRate: 0 };
  const project = {
    type: 'fixed', feeCents: 250000, billBy: 'project', name: 'Site', budgetBy: 'hours', budgetSeconds: 36000,
    budgetCents: null, budgetMonthly: false, budgetAlertPct: 80, tags: ['Design', 'Web'],
  };
  const cases: [string, object, object, (readonly string[])[], object][] = [
    ['nothing changed', { name: 'A', rate: 10 }, { name: 'A', rate: 10 }, [], {}],
    ['only the name', { name: 'A', rate: 10 }, { name: 'B', rate: 10 }, [], { name: 'B' }],
    ['the first tax rate brings its name', client, { ...client, tax1Rate: 21 }, clientGroups, { tax1Rate: 21, tax1Name: 'VAT' }],
    ['the second tax stays out', client, { ...client, tax2Rate: 5 }, clientGroups, { tax2Rate: 5, tax2Name: null }],
    ['the fee brings type and bill-by', project, { ...project, feeCents: 300000 }, projectGroups,
      { feeCents: 300000, type: 'fixed', billBy: 'project' }],
    ['the alert brings the whole budget', project, { ...project, budgetAlertPct: 90 }, projectGroups,
      { budgetAlertPct: 90, budgetBy: 'hours', budgetSeconds: 36000, budgetCents: null, budgetMonthly: false }],
    ['the category brings units and amount', { categoryId: 1, units: 2, amountCents: 140, notes: '' },
      { categoryId: 2, units: 2, amountCents: 140, notes: '' }, expenseGroups, { categoryId: 2, units: 2, amountCents: 140 }],
    ['null where the field was missing', { name: 'A' }, { name: 'A', rate: null }, [], {}],
    ['0 where the field was null', { rate: null }, { rate: 0 }, [], { rate: 0 }],
    ['reordered tags', project, { ...project, tags: ['Web', 'Design'] }, projectGroups, { tags: ['Web', 'Design'] }],
    ['an undefined edit is never a change', { name: 'A' }, { name: undefined }, [], {}],
    ['a group field the edit lacks stays out', { a: 1, b: 2 }, { a: 3 }, [['a', 'b']], { a: 3 }],
  ];
  it.each(cases)('%s', (_name, loaded, edited, groups, expected) => {
    const result = changedFields(loaded, edited, groups);
    expect(result).toEqual(expected);
    // Changed fields first in the edited order, then the group's others.
    expect(Object.keys(result)).toEqual(Object.keys(expected));
  });
});

describe('input converters', () => {
  it.each([
    ['', null], ['   ', null], ['20', 20], ['20%', 20], ['8,875', 8.875], ['8.875 %', 8.875],
    ['101', NaN], ['-5', NaN], ['abc', NaN], ['100', 100], ['0', 0],
  ])('parsePercentInput(%j) is %s', (text, expected) => {
    expect(parsePercentInput(text)).toBe(expected);
  });

  it.each([
    [null, ''], [undefined, ''], [0, '0'], [9500, '95'], [9550, '95.50'], [5, '0.05'], [123456, '1234.56'],
  ])('centsToInput(%s) is %j', (cents, expected) => {
    expect(centsToInput(cents)).toBe(expected);
  });
});

describe('confirmReplaceLines', () => {
  afterEach(() => currentConfirm.value?.resolve(false));

  const line = (id: number, description: string) => ({ id, description, quantity: 1, unitCents: 100 });

  it('asks nothing when the lines differ only in their ids', async () => {
    await expect(confirmReplaceLines('invoice', [line(1, 'Design')], [line(7, 'Design')])).resolves.toBe(true);
    expect(currentConfirm.value).toBeNull();
  });

  it.each([
    [true, true],
    [false, false],
  ])('asks when another PC changed the lines; confirming %s goes on: %s', async (confirm, expected) => {
    const answer = confirmReplaceLines('estimate', [line(1, 'Design')], [line(1, 'Design'), line(2, 'Copy')]);
    const question = currentConfirm.value!;
    expect(question).toMatchObject({
      title: 'Replace the other changes?',
      body:
        'The lines of this estimate were changed on another PC while you had it open. Saving puts your lines in ' +
        'their place. To see the other lines first, go back without saving.',
      confirm: 'Save my lines',
      danger: true,
    });
    question.resolve(confirm);
    await expect(answer).resolves.toBe(expected);
  });
});

describe('settings forms', () => {
  it('two forms of one key saved in turn keep each other’s fields', async () => {
    const { db, close } = await openTestDb();
    const opened = { name: 'Ana', email: 'ana@example.com', phone: '' };
    // Both forms were opened on the same stored value; each saves only its own change.
    await saveSettingsChanges(db, 'business', opened, { name: 'Ana Lund' });
    await saveSettingsChanges(db, 'business', opened, { phone: '555 0100' });
    expect(await getSetting(db, 'business', null)).toEqual({ name: 'Ana Lund', email: 'ana@example.com', phone: '555 0100' });
    close();
  });

  it('starts from the form’s value when nothing readable is stored', async () => {
    const { db, close } = await openTestDb();
    await db.run("insert into settings(key, value) values ('business', 'not json')");
    await saveSettingsChanges(db, 'business', { name: 'Ana', currency: 'EUR' }, { currency: 'SEK' });
    expect(await getSetting(db, 'business', null)).toEqual({ name: 'Ana', currency: 'SEK' });
    close();
  });
});

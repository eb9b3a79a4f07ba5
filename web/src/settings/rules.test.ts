import { afterEach, describe, expect, it } from 'vitest';
import { saveSettingsChanges } from '../clients/forms';
import { listExpenseCategories } from '../clients/expenses';
import { defaultEmailTemplates, getEmailTemplates } from '../invoicing/mail/templates';
import { getCostRate, getInvoiceDefaults, getSetting, getTimerSettings, setCostRate, setSetting } from '../lib/settings';
import { openTestDb, type TestDb } from '../seed/testing';
import {
  addCategory,
  blankTemplateMessage,
  firstBlankTemplate,
  logoTarget,
  lookTitlePatch,
  nextNumberHint,
  nextNumberMessage,
  nextNumberPatch,
  readCostPerHour,
  roundChoices,
  unitPriceMessage,
  updateTimerSettings,
} from './rules';

let t: TestDb | null = null;
afterEach(() => {
  t?.close();
  t = null;
});
async function fresh(): Promise<TestDb> {
  t = await openTestDb();
  return t;
}

describe('the next invoice number', () => {
  it.each([
    ['0', 'Next invoice: INV-0001', false],
    ['-3', 'Next invoice: INV-00-3', false],
    ['4.5', 'Next invoice: INV-04.5', false],
    ['', 'Next invoice: INV-0001', false],
    ['  ', 'Next invoice: INV-0001', false],
    ['abc', 'Next invoice: INV-0001', false],
    ['42', 'Next invoice: INV-0042', true],
    [' 42 ', 'Next invoice: INV-0042', true],
    ['123456', 'Next invoice: INV-123456', true],
  ])('%j hints %j, saves: %s', (text, hint, saves) => {
    expect(nextNumberHint('INV-', 4, text)).toBe(hint);
    if (saves) expect(nextNumberPatch(7, text)).toEqual({ nextNumber: Number(text) });
    else expect(() => nextNumberPatch(7, text)).toThrow(nextNumberMessage);
  });

  it('pads to the stored width, bounded as numbering bounds it', () => {
    expect(nextNumberHint('A', 2, '7')).toBe('Next invoice: A07');
    expect(nextNumberHint('A', 40, '7')).toBe(`Next invoice: A${'7'.padStart(12, '0')}`);
  });

  it('a save without typing keeps a counter another computer moved meanwhile', async () => {
    const { db } = await fresh();
    const loaded = await getInvoiceDefaults(db);
    await setSetting(db, 'invoiceDefaults', { ...loaded, nextNumber: 9 });
    // The form's edits: a new prefix; the number box untouched.
    await saveSettingsChanges(db, 'invoiceDefaults', { ...loaded, prefix: 'T-' }, { prefix: 'T-', ...nextNumberPatch(loaded.nextNumber, null) });
    expect(await getInvoiceDefaults(db)).toMatchObject({ prefix: 'T-', nextNumber: 9 });
    // Typed, it wins.
    await saveSettingsChanges(db, 'invoiceDefaults', loaded, nextNumberPatch(loaded.nextNumber, '42'));
    expect((await getInvoiceDefaults(db)).nextNumber).toBe(42);
  });

  it('an untouched box holding a bad stored counter still refuses', () => {
    expect(() => nextNumberPatch(0, null)).toThrow(nextNumberMessage);
    expect(nextNumberPatch(3, null)).toEqual({});
  });
});

describe('e-mail templates', () => {
  it('the first save stores all four kinds; a later one keeps what another computer wrote', async () => {
    const { db } = await fresh();
    const shown = await getEmailTemplates(db);
    const reminder = { subject: 'Late', body: 'Please pay.' };
    await saveSettingsChanges(db, 'emailTemplates', shown, { reminder });
    const stored = await getSetting<Record<string, unknown>>(db, 'emailTemplates', {});
    expect(Object.keys(stored).sort()).toEqual(['estimate', 'invoice', 'reminder', 'thanks']);
    expect(stored.reminder).toEqual(reminder);

    const elsewhere = { subject: 'From the laptop', body: 'Hi' };
    await setSetting(db, 'emailTemplates', { ...stored, invoice: elsewhere });
    await saveSettingsChanges(db, 'emailTemplates', shown, { thanks: { subject: 'Thanks', body: 'Got it.' } });
    const after = await getEmailTemplates(db);
    expect(after.invoice).toEqual(elsewhere);
    expect(after.reminder).toEqual(reminder);
    expect(after.thanks.subject).toBe('Thanks');
  });

  it('the first blank kind in order is the one refused', () => {
    const all = { ...defaultEmailTemplates };
    expect(firstBlankTemplate(all)).toBeNull();
    const blank = { ...all, estimate: { subject: 'x', body: ' ' }, reminder: { subject: 'x', body: '' } };
    expect(firstBlankTemplate(blank)).toBe('reminder');
    expect(blankTemplateMessage('reminder')).toBe(
      'The payment reminder email needs a subject and a message. Use Reset to default to get the original back.',
    );
    expect(blankTemplateMessage('thanks')).toContain('The thank-you for a payment email');
  });
});

describe('checks before a write', () => {
  it.each([
    ['   ', 'INVOICE', 'refused'],
    ['INVOICE', 'INVOICE', {}],
    ['  TAX INVOICE ', 'INVOICE', { title: 'TAX INVOICE' }],
  ])('title %j (loaded %j)', (shown, loaded, result) => {
    if (result === 'refused') expect(() => lookTitlePatch(shown, loaded)).toThrow('Give invoices a title, like INVOICE.');
    else expect(lookTitlePatch(shown, loaded)).toEqual(result);
  });

  it.each([
    ['0', 0],
    ['40', 4000],
    ['', null],
    ['-5', undefined],
    ['forty', undefined],
  ])('cost per hour %j stores %j', async (text, stored) => {
    const { db } = await fresh();
    await setCostRate(db, 1234, false);
    const cents = readCostPerHour(text);
    expect(cents).toBe(stored);
    if (cents !== undefined) await setCostRate(db, cents, false);
    expect(await getCostRate(db)).toBe(stored === undefined ? 1234 : stored);
  });

  it.each([
    ['mine.PNG', 'Documents/Tolvar/logo.png'],
    ['a/b.png', 'Documents/Tolvar/logo.png'],
    ['mine.jpeg', 'Documents/Tolvar/logo.jpg'],
    ['mine.JPG', 'Documents/Tolvar/logo.jpg'],
  ])('logo %j is copied to %j', (chosen, target) => {
    expect(logoTarget('Documents/Tolvar/', chosen)).toBe(target);
  });

  it('rounding choices read as minutes', () => {
    expect(roundChoices.map(([, text]) => text)).toEqual([
      'No rounding',
      'Up to 1 minute',
      'Up to 5 minutes',
      'Up to 6 minutes',
      'Up to 10 minutes',
      'Up to 15 minutes',
      'Up to 30 minutes',
      'Up to 60 minutes',
    ]);
  });
});

describe('adding a category', () => {
  it.each([
    ['Mileage', '0.67', '', { unitName: 'unit', unitPriceCents: 67 }],
    ['Parking', '2', ' hour ', { unitName: 'hour', unitPriceCents: 200 }],
    ['Meals', '', 'plate', { unitName: null, unitPriceCents: null }],
  ])('%s at %j per %j', async (name, price, unit, stored) => {
    const { db, clock } = await fresh();
    await addCategory(db, clock, name, price, unit);
    const made = (await listExpenseCategories(db)).find((c) => c.name === name);
    expect(made).toMatchObject(stored);
  });

  it.each(['0', '-1', 'lots'])('refuses the price %j and stores nothing', async (price) => {
    const { db, clock } = await fresh();
    const before = (await listExpenseCategories(db)).length;
    await expect(addCategory(db, clock, 'Tolls', price, 'mile')).rejects.toThrow(unitPriceMessage());
    expect(await listExpenseCategories(db)).toHaveLength(before);
  });
});

describe('timer settings', () => {
  it('a change keeps the other fields, stored ones included', async () => {
    const { db } = await fresh();
    await setSetting(db, 'timer', { hotkey: 'Ctrl+Shift+K', idleMinutes: 5 });
    await updateTimerSettings(db, { trayOn: false });
    await updateTimerSettings(db, { hotkeyOn: false });
    expect(await getTimerSettings(db)).toEqual({ hotkeyOn: false, hotkey: 'Ctrl+Shift+K', idleMinutes: 5, trayOn: false });
  });
});

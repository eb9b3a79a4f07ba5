import { afterEach, describe, expect, it } from 'vitest';
import { setSetting } from '../../lib/settings';
import { openTestDb, type TestDb } from '../../seed/testing';
import { defaultEmailTemplates, fillMessage, fillTemplate, getEmailTemplates } from './templates';

const invoiceValues = {
  contact: 'Ana',
  number: 'INV-0001',
  amount: '$150.00',
  due_date: 'Apr 15, 2026',
  business: 'Studio North',
  client: 'Acme',
  payment_line: '',
  accept_line: '',
};

describe('filling templates', () => {
  it.each([
    ['{client} pays {amount}', 'Acme pays $150.00'],
    ['{Client} and {nope} stay', '{Client} and {nope} stay'],
    ['empty {payment_line}values too', 'empty values too'],
    ['{ number } {number', '{ number } {number'],
  ])('%s', (template, filled) => {
    expect(fillTemplate(template, invoiceValues)).toBe(filled);
  });

  it('fills in one pass: a value holding a placeholder is not filled again', () => {
    expect(fillTemplate('{client}: {number}', { client: 'The {number} shop', number: 'INV-1' })).toBe('The {number} shop: INV-1');
  });

  it('drops the trailing "from" and leaves an empty last line when the business has no name', () => {
    const message = fillMessage(defaultEmailTemplates.invoice, { ...invoiceValues, business: '' });
    expect(message.subject).toBe('Invoice INV-0001');
    expect(message.body.split('\n')).toEqual(['Hi Ana,', '', 'Here is invoice INV-0001 for $150.00, due Apr 15, 2026.', '', 'Thank you,', '']);
    expect(fillMessage(defaultEmailTemplates.invoice, invoiceValues).subject).toBe('Invoice INV-0001 from Studio North');
  });

  it('puts the accept line where the template has it, else before the closing lines, else at the end', () => {
    const values = { ...invoiceValues, number: 'EST-0002', accept_line: '\n\nAccept or decline it online: https://x.test/a' };
    expect(fillMessage(defaultEmailTemplates.estimate, values).body).toBe(
      'Hi Ana,\n\nHere is estimate EST-0002 for $150.00. Let me know if you have any questions.\n\n' +
        'Accept or decline it online: https://x.test/a\n\nStudio North',
    );
    expect(fillMessage({ subject: 's', body: 'Hi {contact},\n\nSee it.\n\nBye' }, values).body).toBe(
      'Hi Ana,\n\nSee it.\n\nAccept or decline it online: https://x.test/a\n\nBye',
    );
    expect(fillMessage({ subject: 's', body: 'Just this.' }, values).body).toBe('Just this.\n\nAccept or decline it online: https://x.test/a');
    expect(fillMessage({ subject: 's', body: 'Plain.' }, { ...values, accept_line: '' }).body).toBe('Plain.');
  });
});

describe('stored templates', () => {
  let t: TestDb | undefined;
  afterEach(() => t?.close());

  it('a stored kind replaces that default whole and leaves the others', async () => {
    t = await openTestDb();
    expect(await getEmailTemplates(t.db)).toEqual(defaultEmailTemplates);
    await setSetting(t.db, 'emailTemplates', { reminder: { subject: 'Late: {number}', body: 'Pay.' }, thanks: 'junk' });
    const templates = await getEmailTemplates(t.db);
    expect(templates.reminder).toEqual({ subject: 'Late: {number}', body: 'Pay.' });
    expect(templates.invoice).toEqual(defaultEmailTemplates.invoice);
    expect(templates.thanks).toEqual(defaultEmailTemplates.thanks);
    expect(templates.estimate).toEqual(defaultEmailTemplates.estimate);
  });

  it('the default bodies have five and six lines', () => {
    expect(Object.values(defaultEmailTemplates).map((t) => t.body.split('\n').length)).toEqual([6, 6, 5, 5]);
  });
});

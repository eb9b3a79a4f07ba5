import { beforeEach, describe, expect, it } from 'vitest';
import { setSetting } from '../lib/settings-store';
import type { DbHandle } from '../platform/types';
import { openTestDb } from '../seed/testing';
import { addClient, addInvoice, addTask } from '../clients/test-fixtures';
import { localDay } from '../lib/days';
import { budgetReport } from './money';
import { timeValueCents, uninvoicedReport } from './time';

describe('timeValueCents', () => {
  it.each([
    ['30 s at 10,000 is 0.01 h', 30, 10000, 'USD', 100],
    ['0 s', 0, 10000, 'USD', 0],
    ['negative seconds', -60, 10000, 'USD', 0],
    ['5,400 s at 12,345 is 1.5 h', 5400, 12345, 'USD', 18518],
    ['no rate', 3600, null, 'USD', 0],
    ['yen to whole hundreds', 5400, 12345, 'JPY', 18500],
    ['two entries of 1,000 s valued together', 2000, 10000, 'USD', 5600],
  ] as const)('%s', (_name, seconds, rate, currency, cents) => {
    expect(timeValueCents(seconds, rate, currency)).toBe(cents);
  });
});

describe('localDay', () => {
  it('gives the local calendar day', () => {
    expect(localDay(new Date(2026, 0, 31, 23, 59).getTime())).toBe('2026-01-31');
    expect(localDay(new Date(2026, 1, 1, 0, 0).getTime())).toBe('2026-02-01');
  });
});

describe('reports on the database', () => {
  let db: DbHandle;
  let task: number;

  beforeEach(async () => {
    ({ db } = await openTestDb());
    task = await addTask(db, 1, null);
    await db.run('insert into expense_categories(name) values (?)', ['Travel']);
  });

  const project = async (client: number, name: string, extra = '') => {
    const { lastId } = await db.run(
      `insert into projects(client_id, name, project_type, fee_cents, budget_by, budget_seconds, archived) values (?, ?, ?, ?, ?, ?, ?)`,
      [client, name, ...(extra === 'fixed' ? ['fixed', 500000] : ['tm', null]), 'none', null, 0],
    );
    return lastId;
  };
  const entry = (projectId: number, seconds: number, more: Record<string, number | null> = {}) =>
    db.run(
      'insert into time_entries(project_id, task_id, spent_date, seconds, billable, rate_cents, invoice_id, billed_elsewhere, timer_started_at) ' +
        'values (?, ?, ?, ?, ?, ?, ?, ?, ?)',
      [projectId, task, '2026-03-10', seconds, more.billable ?? 1, more.rate === undefined ? 12000 : more.rate,
        more.invoice ?? null, more.elsewhere ?? 0, more.running ?? null],
    );

  it('uninvoiced work leaves out running, invoiced, billed-elsewhere and fixed-fee time, and rounds each entry up', async () => {
    await setSetting(db, 'prefs', { roundTo: 15 });
    const zeta = await addClient(db, 'Zeta');
    const acme = await addClient(db, 'Acme');
    const site = await project(acme, 'Site');
    const build = await project(zeta, 'Build', 'fixed');
    const quiet = await project(acme, 'Quiet');
    const invoice = await addInvoice(db, acme);
    await entry(site, 60);
    await entry(site, 60); // with the first: 2 × 15 minutes
    await entry(site, 60, { rate: null }); // one group with rate 0: 15 minutes, no value
    await entry(site, 3600, { running: 1000 });
    await entry(site, 3600, { invoice });
    await entry(site, 3600, { elsewhere: 1 });
    await entry(site, 3600, { billable: 0 });
    await entry(build, 3600);
    await db.run(
      "insert into expenses(project_id, category_id, spent_date, amount_cents, billable) values (?, 1, '2026-03-11', 4000, 1), (?, 1, '2026-03-11', 700, 0)",
      [quiet, quiet],
    );
    await db.run(
      "insert into invoice_lines(invoice_id, kind, amount_cents, project_id) values (?, 'Fixed fee', 200000, ?), (?, 'Service', 50000, ?)",
      [invoice, build, invoice, build],
    );
    const rows = await uninvoicedReport(db, { from: '2026-03-01', to: '2026-03-31' });
    expect(rows).toEqual([
      { projectId: quiet, client: 'Acme', project: 'Quiet', currency: 'USD', seconds: 0, amountCents: 0, expensesCents: 4000 },
      { projectId: site, client: 'Acme', project: 'Site', currency: 'USD', seconds: 2700, amountCents: 6000, expensesCents: 0 },
      // The open fee is listed whatever the range.
      { projectId: build, client: 'Zeta', project: 'Build', currency: 'USD', seconds: 0, amountCents: 300000, expensesCents: 0 },
    ]);
    expect(await uninvoicedReport(db, { from: '2025-01-01', to: '2025-01-31' })).toEqual([
      expect.objectContaining({ projectId: build, amountCents: 300000 }),
    ]);
    // Neither an archived fixed-fee project nor one of an archived client has a fee to invoice.
    await db.run('update clients set archived = 1 where id = ?', [zeta]);
    expect(await uninvoicedReport(db, { from: '2025-01-01', to: '2025-01-31' })).toEqual([]);
  });

  it('the budget report lists active projects with a budget, in the project list’s order', async () => {
    const acme = await addClient(db, 'acme');
    const beta = await addClient(db, 'Beta');
    const gone = await addClient(db, 'Gone');
    const hours = await project(beta, 'Hours');
    const fees = await project(acme, 'Fees');
    const none = await project(acme, 'None');
    const archived = await project(acme, 'Archived');
    const ofArchivedClient = await project(gone, 'Left');
    await db.run("update projects set budget_by = 'hours', budget_seconds = 0 where id in (?, ?, ?)", [hours, archived, ofArchivedClient]);
    await db.run("update projects set budget_by = 'fees', budget_cents = 100000, budget_alert_pct = 50 where id = ?", [fees]);
    await db.run('update projects set archived = 1 where id = ?', [archived]);
    await db.run('update clients set archived = 1 where id = ?', [gone]);
    await entry(hours, 1);
    await entry(fees, 1800, { rate: 125 });
    expect(none).toBeGreaterThan(0);
    expect(await budgetReport(db, '2026-12-16')).toEqual([
      { projectId: fees, project: 'Fees', client: 'acme', currency: 'USD', by: 'fees', used: 63, budget: 100000, ratio: 0.001, level: 'ok', alertPct: 50, monthly: false },
      { projectId: hours, project: 'Hours', client: 'Beta', currency: 'USD', by: 'hours', used: 1, budget: 0, ratio: 1, level: 'over', alertPct: 80, monthly: false },
    ]);
  });
});

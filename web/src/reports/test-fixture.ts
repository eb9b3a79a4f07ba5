// One small book of work for the report tests: three currencies, an archived
// client, a fixed-fee project on a sent invoice, the entries every report
// leaves out in its own way, a retainer and a monthly hour budget. Written
// straight into the tables; for tests only. Reports run as of 2026-12-16.

import { addCategory, addClient, addEntry, addExpense, addInvoice, addProject, type EntryFields } from '../clients/test-fixtures';
import { setSetting } from '../lib/settings-store';
import { revalueInvoices } from '../lib/time-value';
import type { DbHandle } from '../platform/types';

export const reportDay = '2026-12-16';
export const december = { from: '2026-12-01', to: '2026-12-31' };

export interface ReportBook {
  acme: number;
  berlin: number;
  tokyo: number;
  old: number;
  site: number;
  launch: number;
  internal: number;
  shop: number;
  app: number;
  legacy: number;
  design: number;
  build: number;
  travel: number;
  sent: number;
  retainerInvoice: number;
}

async function task(db: DbHandle, name: string, rate: number | null): Promise<number> {
  return (await db.run('insert into tasks(name, billable_default, rate_cents) values (?, 1, ?)', [name, rate])).lastId;
}

async function line(db: DbHandle, invoiceId: number, kind: string, amount: number, projectId: number | null) {
  await db.run('insert into invoice_lines(invoice_id, kind, description, quantity, unit_cents, amount_cents, project_id) values (?, ?, ?, 1, ?, ?, ?)', [
    invoiceId,
    kind,
    kind,
    amount,
    amount,
    projectId,
  ]);
}

async function pay(db: DbHandle, invoiceId: number, amount: number, day: string, retainerId: number | null = null) {
  await db.run("insert into payments(invoice_id, amount_cents, paid_date, method, notes, retainer_id) values (?, ?, ?, 'Bank', '', ?)", [
    invoiceId,
    amount,
    day,
    retainerId,
  ]);
}

export async function reportBook(db: DbHandle): Promise<ReportBook> {
  await setSetting(db, 'prefs', { roundTo: 15 });
  const acme = await addClient(db, 'Acme');
  const berlin = await addClient(db, 'Berlin GmbH');
  const tokyo = await addClient(db, 'Tokyo KK');
  const old = await addClient(db, 'Old Co');
  await db.run("update clients set currency = 'EUR', color = '' where id = ?", [berlin]);
  await db.run("update clients set currency = 'JPY', color = '#4F74B3' where id = ?", [tokyo]);
  await db.run("update clients set color = '#C98512' where id = ?", [acme]);
  await db.run('update clients set archived = 1 where id = ?', [old]);

  const design = await task(db, 'Design', 12345);
  const build = await task(db, 'Build', null);
  const site = await addProject(db, acme, { name: 'Site', rate_cents: 12345 });
  const launch = await addProject(db, acme, { name: 'Launch', project_type: 'fixed', fee_cents: 500000 });
  const internal = await addProject(db, acme, { name: 'Internal', project_type: 'nonbillable', billable: 0 });
  const shop = await addProject(db, berlin, { name: 'Shop', rate_cents: 12345 });
  const app = await addProject(db, tokyo, { name: 'App', rate_cents: 12345 });
  const legacy = await addProject(db, old, { name: 'Legacy', rate_cents: 10000, archived: 2 });
  // Ten hours a month on Site; no hours at all on Shop; App warns at the default 80 %.
  await db.run("update projects set budget_by = 'hours', budget_seconds = 36000, budget_monthly = 1 where id = ?", [site]);
  await db.run("update projects set budget_by = 'hours', budget_seconds = 0 where id = ?", [shop]);
  await db.run("update projects set budget_by = 'hours', budget_seconds = 6750, budget_alert_pct = null where id = ?", [app]);
  await db.run("update projects set budget_by = 'hours', budget_seconds = 3600 where id = ?", [legacy]);

  const sent = await addInvoice(db, acme, { number: 'INV-0001', issueDate: '2026-12-01', state: 'open' });
  await db.run("update invoices set due_date = '2026-12-15' where id = ?", [sent]);
  const draft = await addInvoice(db, acme, { number: 'INV-0003', issueDate: '2026-12-10' });
  await line(db, sent, 'Fixed fee', 200000, launch);
  await line(db, sent, 'Product', 30000, launch);
  await line(db, sent, 'Service', 12345, site);
  // A draft's fee line leaves less fee open but is no revenue yet.
  await line(db, draft, 'Fixed fee', 100000, launch);

  const at = (e: EntryFields) => ({ task: design, rate: 12345, day: '2026-12-14', ...e });
  // Valued together, 2,000 s are 0.56 h (6,913); as 0.28 h each they would make 6,914.
  await addEntry(db, site, at({ seconds: 1000 }));
  await addEntry(db, site, at({ seconds: 1000, day: '2026-12-15' }));
  await addEntry(db, site, at({ seconds: 3600, running: true, day: '2026-12-16' }));
  await addEntry(db, site, at({ seconds: 3600, billedElsewhere: 1, day: '2026-12-16' }));
  await addEntry(db, site, at({ seconds: 3600, invoiceId: sent, day: '2026-12-02' }));
  await addEntry(db, site, at({ seconds: 600, task: build, rate: null }));
  await addEntry(db, site, at({ seconds: 3600, day: '2026-11-20' }));
  await addEntry(db, launch, at({ seconds: 3600, rate: 10000 }));
  await addEntry(db, internal, at({ seconds: 3600, billable: 0, rate: 8000 }));
  await addEntry(db, shop, at({ seconds: 60, day: '2026-12-03' }));
  await addEntry(db, shop, at({ seconds: 60, day: '2026-12-03' }));
  await addEntry(db, app, at({ seconds: 5400, day: '2026-12-01' }));
  await addEntry(db, legacy, at({ seconds: 3600, rate: 10000, day: '2026-12-05' }));
  // Cost rates: an hour of Internal costs 5,000, of Site's two short entries 1,000; the rest have none.
  await db.run('update time_entries set cost_cents = 5000 where project_id = ?', [internal]);
  await db.run('update time_entries set cost_cents = 1000 where project_id = ? and seconds = 1000', [site]);

  const travel = await addCategory(db, 'Travel');
  const meals = await addCategory(db, 'Meals');
  await addExpense(db, site, travel, { amount: 2500, day: '2026-12-10' });
  await addExpense(db, site, meals, { amount: 1200, billable: 0, day: '2026-12-11' });
  await addExpense(db, site, travel, { amount: 900, invoiceId: sent, day: '2026-12-02' });
  await addExpense(db, launch, travel, { amount: 4000, day: '2026-12-12' });
  await addExpense(db, shop, meals, { amount: 1000, billable: 0, day: '2026-12-04' });
  await addExpense(db, shop, travel, { amount: 700, day: '2026-12-04' });
  await addExpense(db, legacy, travel, { amount: 300, day: '2026-11-30' });

  // The retainer's invoice is paid in; drawing on it for INV-0001 brings no new money.
  const retainer = (await db.run("insert into retainers(client_id, name, currency) values (?, 'Care plan', 'USD')", [acme])).lastId;
  const retainerInvoice = await addInvoice(db, acme, { number: 'INV-0002', issueDate: '2026-11-25', state: 'paid' });
  await db.run("update invoices set kind = 'retainer', retainer_id = ? where id = ?", [retainer, retainerInvoice]);
  await line(db, retainerInvoice, 'Service', 100000, null);
  await pay(db, retainerInvoice, 100000, '2026-11-26');
  await pay(db, sent, 50000, '2026-12-05');
  await pay(db, sent, 10000, '2026-12-06', retainer);
  // Written past the invoices' own writes, so valued here as they would value it.
  await revalueInvoices(db);

  return { acme, berlin, tokyo, old, site, launch, internal, shop, app, legacy, design, build, travel, sent, retainerInvoice };
}

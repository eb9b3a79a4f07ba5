import { beforeEach, describe, expect, it } from 'vitest';
import type { DbHandle } from '../platform/types';
import { openTestDb } from './testing';

// Other code reads column order back from the schema, so it is checked whole.
const columns: Record<string, string> = {
  settings: 'key value',
  clients:
    'id name address currency tax1_name tax1_rate tax2_name tax2_rate color archived created_at updated_at harvest_id imported_at payment_term discount_rate csv_import_id country',
  contacts: 'id client_id first_name last_name title email phone created_at updated_at harvest_id imported_at invoice_role',
  tasks: 'id name billable_default rate_cents archived created_at updated_at harvest_id imported_at is_common csv_import_id',
  projects:
    'id client_id name code billable bill_by rate_cents budget_by budget_seconds budget_cents starts_on ends_on notes archived created_at updated_at harvest_id imported_at budget_alert_pct project_type fee_cents tags budget_monthly csv_import_id',
  project_tasks: 'id project_id task_id billable rate_cents created_at updated_at harvest_id imported_at budget_seconds',
  time_entries:
    'id project_id task_id spent_date seconds notes billable rate_cents timer_started_at invoice_id created_at updated_at harvest_id imported_at billed_elsewhere cost_cents repeat_id csv_import_id person_id',
  repeat_entries: 'id project_id task_id seconds notes frequency starts_on ends_on made_through active created_at updated_at person_id',
  expense_categories: 'id name unit_name unit_price_cents archived created_at updated_at harvest_id imported_at csv_import_id',
  expenses:
    'id project_id category_id spent_date amount_cents units notes billable receipt_path invoice_id created_at updated_at harvest_id imported_at billed_elsewhere reimburse reimbursed_on csv_import_id person_id',
  saved_reports: 'id name params created_at updated_at',
  csv_imports: 'id kind file_name rows at undone_at',
  harvest_deleted: 'tbl harvest_id',
  invoices:
    'id client_id number subject purchase_order issue_date due_date currency tax1_name tax1_rate tax2_name tax2_rate discount_rate notes payment_link state sent_at reminders_on last_reminder_at estimate_id recurring_id created_at updated_at harvest_id imported_at payment_term kind retainer_id expense_report',
  invoice_lines: 'id invoice_id kind description quantity unit_cents amount_cents taxed taxed2 project_id sort harvest_id imported_at',
  payments: 'id invoice_id amount_cents paid_date method notes created_at updated_at harvest_id imported_at retainer_id',
  invoice_events: 'id invoice_id at text',
  invoice_attachments: 'id invoice_id path name created_at updated_at',
  recurring_profiles: 'id client_id source_invoice_id frequency next_date active created_at updated_at periods auto_send sender_id',
  retainers: 'id client_id name currency archived created_at updated_at harvest_id imported_at',
  estimates:
    'id client_id number subject issue_date valid_until currency tax1_name tax1_rate tax2_name tax2_rate discount_rate notes state sent_at invoice_id created_at updated_at harvest_id imported_at accept_code accept_url answered_by answered_at',
  estimate_lines: 'id estimate_id kind description quantity unit_cents amount_cents taxed taxed2 project_id sort harvest_id imported_at',
  sync_state: 'id capture vault device seq floor mark head',
  sync_rows: 'uid tbl row_id data ts del',
  sync_refs: 'uid target need',
  sync_dirty: 'tbl row_id at',
  sync_gone: 'uid at',
  sync_outbox: 'seq body',
  sync_cursors: 'device seq waiting_since gap_since kept',
  sync_files: 'uid field file path',
  sync_notes: 'key text tbl row_id at dismissed',
  people: 'id email name role active created_at updated_at',
  timesheet_weeks: 'id person_id week_start status note submitted_at decider_id decided_at created_at updated_at',
  time_day_sums: 'spent_date project_id task_id rate_cents billable seconds entries',
  time_values: 'entry_id invoice_id currency billed_project_id billed_task_id billed_rate_cents billed_seconds cents',
  time_value_days: 'spent_date project_id task_id currency billable cents entries',
  time_value_stale: 'invoice_id',
  given_numbers: 'kind number sent',
};

let db: DbHandle;

beforeEach(async () => {
  ({ db } = await openTestDb());
});

const one = async (sql: string, params: (string | number | null)[] = []) => (await db.all(sql, params))[0];

describe('schema', () => {
  it('has every table with its columns in order', async () => {
    const tables = await db.all<{ name: string }>("select name from sqlite_master where type = 'table' order by name");
    expect(tables.map((t) => t.name)).toEqual(Object.keys(columns).sort());
    for (const [table, names] of Object.entries(columns)) {
      const info = await db.all<{ name: string }>('select name from pragma_table_info(?)', [table]);
      expect([table, info.map((c) => c.name).join(' ')]).toEqual([table, names]);
    }
  });

  it('declares no type for the sync row ids and keeps what is stored', async () => {
    const types = await db.all("select name, type from pragma_table_info('sync_rows') where name = 'row_id'");
    expect(types).toEqual([{ name: 'row_id', type: '' }]);
    await db.run("insert into sync_rows(uid, tbl, row_id, data, ts) values ('a', 'clients', 5, '{}', '{}'), ('b', 'clients', '5', '{}', '{}')");
    await db.run("insert into sync_rows(uid, tbl, row_id, data, ts) values ('c', 'clients', null, '{}', '{}'), ('d', 'clients', null, '{}', '{}')");
    await expect(db.run("insert into sync_rows(uid, tbl, row_id, data, ts) values ('e', 'clients', 5, '{}', '{}')")).rejects.toThrow(/UNIQUE/);
    await expect(db.run("insert into sync_rows(uid, tbl, row_id, data, ts) values (null, 'clients', 9, '{}', '{}')")).rejects.toThrow(/NOT NULL/);
  });

  it('fills the defaults of a client, an invoice and a line', async () => {
    await db.run("insert into clients(name) values ('Acme')");
    expect(await one('select * from clients')).toEqual({
      id: 1,
      name: 'Acme',
      address: '',
      currency: 'USD',
      tax1_name: null,
      tax1_rate: null,
      tax2_name: null,
      tax2_rate: null,
      color: '#2E8A76',
      archived: 0,
      created_at: 0,
      updated_at: 0,
      harvest_id: null,
      imported_at: null,
      payment_term: null,
      discount_rate: 0,
      csv_import_id: null,
      country: null,
    });
    await db.run("insert into invoices(client_id, number, issue_date, due_date, currency) values (1, 'INV-0001', '2026-03-16', '2026-04-15', 'USD')");
    expect(
      await one(
        'select state, kind, reminders_on, discount_rate, expense_report, subject, purchase_order, notes, payment_link, sent_at, tax1_rate, estimate_id, recurring_id, retainer_id from invoices',
      ),
    ).toEqual({
      state: 'draft',
      kind: 'standard',
      reminders_on: 1,
      discount_rate: 0,
      expense_report: 0,
      subject: '',
      purchase_order: '',
      notes: '',
      payment_link: '',
      sent_at: null,
      tax1_rate: null,
      estimate_id: null,
      recurring_id: null,
      retainer_id: null,
    });
    await db.run('insert into invoice_lines(invoice_id) values (1)');
    expect(await one('select kind, description, quantity, unit_cents, amount_cents, taxed, taxed2, project_id, sort from invoice_lines')).toEqual({
      kind: 'Service',
      description: '',
      quantity: 1,
      unit_cents: 0,
      amount_cents: 0,
      taxed: 1,
      taxed2: 1,
      project_id: null,
      sort: 0,
    });
    await expect(db.run("insert into payments(invoice_id, paid_date) values (1, '2026-03-20')")).rejects.toThrow(/NOT NULL/);
  });

  it.each([
    ['a second sync_state row', "insert into sync_state(id) values (1)"],
    ['a sync_state row other than 1', "insert into sync_state(id) values (2)"],
    ['a second project task of the same pair', 'insert into project_tasks(project_id, task_id) values (1, 1)'],
    ['a second client with the same Harvest id', "insert into clients(name, harvest_id) values ('Again', 42)"],
    ['a second person with the same e-mail', "insert into people(email) values ('Me@example.com')"],
    ['a time entry of a person who does not exist', "insert into time_entries(project_id, task_id, spent_date, person_id) values (1, 1, '2026-03-16', 99)"],
    ['a timesheet week without a status', "insert into timesheet_weeks(person_id, week_start) values (1, '2026-03-16')"],
    ['deleting a client that has projects', 'delete from clients where id = 1'],
    ['deleting a project that has time', 'delete from projects where id = 1'],
    ['deleting a person named by a time entry', 'delete from people where id = 1'],
  ])('refuses %s', async (_, sql) => {
    await db.run("insert into clients(id, name, harvest_id) values (1, 'Acme', 42)");
    await db.run("insert into clients(id, name) values (2, 'Other'), (3, 'Other too')");
    await db.run("insert into projects(id, client_id, name) values (1, 1, 'Site')");
    await db.run("insert into tasks(id, name) values (1, 'Design')");
    await db.run('insert into project_tasks(project_id, task_id) values (1, 1)');
    await db.run("insert into people(id, email) values (1, 'Me@example.com')");
    await db.run("insert into time_entries(project_id, task_id, spent_date, person_id) values (1, 1, '2026-03-16', 1)");
    await expect(db.run(sql)).rejects.toThrow(/constraint failed/);
  });

  it('cascades and clears references as declared', async () => {
    await db.run("insert into clients(id, name) values (1, 'Acme')");
    await db.run("insert into contacts(client_id, first_name) values (1, 'Ann')");
    await db.run("insert into projects(id, client_id, name) values (1, 1, 'Site'), (2, 1, 'App')");
    await db.run("insert into tasks(id, name) values (1, 'Design')");
    await db.run('insert into project_tasks(project_id, task_id) values (2, 1)');
    await db.run("insert into repeat_entries(project_id, task_id, seconds, frequency, starts_on) values (2, 1, 60, 'weekly', '2026-03-16')");
    await db.run("insert into people(id, email) values (1, 'me@example.com')");
    await db.run("insert into invoices(id, client_id, number, issue_date, due_date, currency) values (1, 1, 'I1', '2026-03-16', '2026-04-15', 'USD'), (2, 1, 'I2', '2026-03-16', '2026-04-15', 'USD')");
    await db.run('update invoices set estimate_id = 1, recurring_id = 1, retainer_id = 1 where id = 2');
    await db.run('insert into invoice_lines(invoice_id, project_id) values (1, 2), (2, 2)');
    await db.run("insert into payments(invoice_id, amount_cents, paid_date) values (1, 100, '2026-03-20')");
    await db.run("insert into invoice_events(invoice_id, at, text) values (1, 1, 'Sent')");
    await db.run("insert into invoice_attachments(invoice_id, path, name) values (1, 'a.pdf', 'a.pdf')");
    await db.run("insert into recurring_profiles(id, client_id, source_invoice_id, frequency, next_date, sender_id) values (1, 1, 1, 'monthly', '2026-04-16', 1), (2, 1, 2, 'monthly', '2026-04-16', 1)");
    await db.run("insert into time_entries(project_id, task_id, spent_date, invoice_id) values (1, 1, '2026-03-16', 1)");
    await db.run("insert into estimates(id, client_id, number, issue_date, currency, invoice_id) values (1, 1, 'E1', '2026-03-16', 'USD', 1)");
    await db.run('insert into estimate_lines(estimate_id, project_id) values (1, 2)');

    await db.run('delete from projects where id = 2');
    expect(await db.all('select project_id from invoice_lines order by id')).toEqual([{ project_id: null }, { project_id: null }]);
    expect(await db.all('select project_id from estimate_lines')).toEqual([{ project_id: null }]);
    expect(await db.all('select * from project_tasks')).toEqual([]);
    expect(await db.all('select * from repeat_entries')).toEqual([]);

    await db.run('delete from invoices where id = 1');
    for (const table of ['payments', 'invoice_events', 'invoice_attachments']) expect(await db.all(`select * from ${table}`)).toEqual([]);
    expect(await db.all('select invoice_id from invoice_lines')).toEqual([{ invoice_id: 2 }]);
    expect(await db.all('select id from recurring_profiles')).toEqual([{ id: 2 }]);
    expect(await db.all('select invoice_id from time_entries')).toEqual([{ invoice_id: null }]);
    expect(await db.all('select invoice_id from estimates')).toEqual([{ invoice_id: null }]);
    expect(await db.all('select estimate_id, recurring_id, retainer_id from invoices')).toEqual([{ estimate_id: 1, recurring_id: 1, retainer_id: 1 }]);

    await db.run('delete from people where id = 1');
    expect(await db.all('select sender_id from recurring_profiles')).toEqual([{ sender_id: null }]);

    await db.run('delete from estimates where id = 1');
    expect(await db.all('select * from estimate_lines')).toEqual([]);

    await db.run('delete from time_entries');
    await db.run('delete from invoices');
    await db.run('delete from recurring_profiles');
    await db.run('delete from projects');
    await db.run('delete from clients where id = 1');
    expect(await db.all('select * from contacts')).toEqual([]);
  });
});

// Table definitions of the database. Column order, types, defaults and
// references are read back at run time through SQLite's table information,
// so they are part of the contract: a later column is only ever added at the
// end of its table by a migration step, never inserted here.

/** Creation and change times, in ms since the epoch. */
export const timestampColumnsSql = 'created_at INTEGER NOT NULL DEFAULT 0, updated_at INTEGER NOT NULL DEFAULT 0';

/** Where a row came from when imported from Harvest. */
export const importColumnsSql = 'harvest_id INTEGER UNIQUE, imported_at INTEGER';

/** Up to two named taxes. */
export const taxColumnsSql = 'tax1_name TEXT, tax1_rate REAL, tax2_name TEXT, tax2_rate REAL';

/** The columns shared by invoice and estimate lines. */
export const lineColumnsSql =
  "kind TEXT NOT NULL DEFAULT 'Service', description TEXT NOT NULL DEFAULT '', quantity REAL NOT NULL DEFAULT 1, " +
  'unit_cents INTEGER NOT NULL DEFAULT 0, amount_cents INTEGER NOT NULL DEFAULT 0, taxed INTEGER NOT NULL DEFAULT 1, ' +
  'taxed2 INTEGER NOT NULL DEFAULT 1, project_id INTEGER REFERENCES projects(id) ON DELETE SET NULL, sort INTEGER NOT NULL DEFAULT 0';

// The tables as the first version created them.
export const firstTablesSql: readonly string[] = [
  'CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT)',
  "CREATE TABLE clients (id INTEGER PRIMARY KEY, name TEXT NOT NULL, address TEXT NOT NULL DEFAULT '', " +
    `currency TEXT NOT NULL DEFAULT 'USD', ${taxColumnsSql}, color TEXT NOT NULL DEFAULT '#2E8A76', ` +
    `archived INTEGER NOT NULL DEFAULT 0, ${timestampColumnsSql}, ${importColumnsSql})`,
  'CREATE TABLE contacts (id INTEGER PRIMARY KEY, client_id INTEGER NOT NULL REFERENCES clients(id) ON DELETE CASCADE, ' +
    "first_name TEXT NOT NULL DEFAULT '', last_name TEXT NOT NULL DEFAULT '', title TEXT NOT NULL DEFAULT '', " +
    `email TEXT NOT NULL DEFAULT '', phone TEXT NOT NULL DEFAULT '', ${timestampColumnsSql}, ${importColumnsSql})`,
  'CREATE TABLE tasks (id INTEGER PRIMARY KEY, name TEXT NOT NULL, billable_default INTEGER NOT NULL DEFAULT 1, ' +
    `rate_cents INTEGER, archived INTEGER NOT NULL DEFAULT 0, ${timestampColumnsSql}, ${importColumnsSql})`,
  'CREATE TABLE projects (id INTEGER PRIMARY KEY, client_id INTEGER NOT NULL REFERENCES clients(id), name TEXT NOT NULL, ' +
    "code TEXT NOT NULL DEFAULT '', billable INTEGER NOT NULL DEFAULT 1, bill_by TEXT NOT NULL DEFAULT 'project', " +
    "rate_cents INTEGER, budget_by TEXT NOT NULL DEFAULT 'none', budget_seconds INTEGER, budget_cents INTEGER, " +
    "starts_on TEXT, ends_on TEXT, notes TEXT NOT NULL DEFAULT '', archived INTEGER NOT NULL DEFAULT 0, " +
    `${timestampColumnsSql}, ${importColumnsSql})`,
  'CREATE TABLE project_tasks (id INTEGER PRIMARY KEY, project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE, ' +
    'task_id INTEGER NOT NULL REFERENCES tasks(id), billable INTEGER NOT NULL DEFAULT 1, rate_cents INTEGER, ' +
    `${timestampColumnsSql}, ${importColumnsSql}, UNIQUE (project_id, task_id))`,
  'CREATE TABLE invoices (id INTEGER PRIMARY KEY, client_id INTEGER NOT NULL REFERENCES clients(id), number TEXT NOT NULL, ' +
    "subject TEXT NOT NULL DEFAULT '', purchase_order TEXT NOT NULL DEFAULT '', issue_date TEXT NOT NULL, " +
    `due_date TEXT NOT NULL, currency TEXT NOT NULL, ${taxColumnsSql}, discount_rate REAL NOT NULL DEFAULT 0, ` +
    "notes TEXT NOT NULL DEFAULT '', payment_link TEXT NOT NULL DEFAULT '', state TEXT NOT NULL DEFAULT 'draft', " +
    'sent_at INTEGER, reminders_on INTEGER NOT NULL DEFAULT 1, last_reminder_at TEXT, estimate_id INTEGER, ' +
    `recurring_id INTEGER, ${timestampColumnsSql}, ${importColumnsSql})`,
  'CREATE TABLE invoice_lines (id INTEGER PRIMARY KEY, invoice_id INTEGER NOT NULL REFERENCES invoices(id) ON DELETE CASCADE, ' +
    `${lineColumnsSql}, ${importColumnsSql})`,
  'CREATE TABLE payments (id INTEGER PRIMARY KEY, invoice_id INTEGER NOT NULL REFERENCES invoices(id) ON DELETE CASCADE, ' +
    "amount_cents INTEGER NOT NULL, paid_date TEXT NOT NULL, method TEXT NOT NULL DEFAULT '', notes TEXT NOT NULL DEFAULT '', " +
    `${timestampColumnsSql}, ${importColumnsSql})`,
  'CREATE TABLE invoice_events (id INTEGER PRIMARY KEY, invoice_id INTEGER NOT NULL REFERENCES invoices(id) ON DELETE CASCADE, ' +
    'at INTEGER NOT NULL, text TEXT NOT NULL)',
  'CREATE TABLE time_entries (id INTEGER PRIMARY KEY, project_id INTEGER NOT NULL REFERENCES projects(id), ' +
    'task_id INTEGER NOT NULL REFERENCES tasks(id), spent_date TEXT NOT NULL, seconds INTEGER NOT NULL DEFAULT 0, ' +
    "notes TEXT NOT NULL DEFAULT '', billable INTEGER NOT NULL DEFAULT 1, rate_cents INTEGER, timer_started_at INTEGER, " +
    `invoice_id INTEGER REFERENCES invoices(id) ON DELETE SET NULL, ${timestampColumnsSql}, ${importColumnsSql})`,
  'CREATE TABLE expense_categories (id INTEGER PRIMARY KEY, name TEXT NOT NULL, unit_name TEXT, unit_price_cents INTEGER, ' +
    `archived INTEGER NOT NULL DEFAULT 0, ${timestampColumnsSql}, ${importColumnsSql})`,
  'CREATE TABLE expenses (id INTEGER PRIMARY KEY, project_id INTEGER NOT NULL REFERENCES projects(id), ' +
    'category_id INTEGER NOT NULL REFERENCES expense_categories(id), spent_date TEXT NOT NULL, ' +
    "amount_cents INTEGER NOT NULL DEFAULT 0, units REAL, notes TEXT NOT NULL DEFAULT '', billable INTEGER NOT NULL DEFAULT 1, " +
    'receipt_path TEXT, invoice_id INTEGER REFERENCES invoices(id) ON DELETE SET NULL, ' +
    `${timestampColumnsSql}, ${importColumnsSql})`,
  'CREATE TABLE estimates (id INTEGER PRIMARY KEY, client_id INTEGER NOT NULL REFERENCES clients(id), number TEXT NOT NULL, ' +
    "subject TEXT NOT NULL DEFAULT '', issue_date TEXT NOT NULL, valid_until TEXT, currency TEXT NOT NULL, " +
    `${taxColumnsSql}, discount_rate REAL NOT NULL DEFAULT 0, notes TEXT NOT NULL DEFAULT '', ` +
    "state TEXT NOT NULL DEFAULT 'draft', sent_at INTEGER, invoice_id INTEGER REFERENCES invoices(id) ON DELETE SET NULL, " +
    `${timestampColumnsSql}, ${importColumnsSql})`,
  'CREATE TABLE estimate_lines (id INTEGER PRIMARY KEY, estimate_id INTEGER NOT NULL REFERENCES estimates(id) ON DELETE CASCADE, ' +
    `${lineColumnsSql}, ${importColumnsSql})`,
  'CREATE TABLE recurring_profiles (id INTEGER PRIMARY KEY, client_id INTEGER NOT NULL REFERENCES clients(id), ' +
    'source_invoice_id INTEGER NOT NULL REFERENCES invoices(id) ON DELETE CASCADE, frequency TEXT NOT NULL, ' +
    `next_date TEXT NOT NULL, active INTEGER NOT NULL DEFAULT 1, ${timestampColumnsSql})`,
];

export const firstIndexesSql: readonly string[] = [
  'CREATE INDEX te_date ON time_entries(spent_date)',
  'CREATE INDEX te_project ON time_entries(project_id)',
  'CREATE INDEX te_invoice ON time_entries(invoice_id)',
  'CREATE INDEX ex_date ON expenses(spent_date)',
  'CREATE INDEX inv_client ON invoices(client_id)',
];

/** Tombstones of imported rows deleted here, so an import does not bring them back. */
export const harvestDeletedSql =
  'CREATE TABLE harvest_deleted (tbl TEXT NOT NULL, harvest_id INTEGER NOT NULL, PRIMARY KEY (tbl, harvest_id))';

export const retainersSql =
  'CREATE TABLE retainers (id INTEGER PRIMARY KEY, client_id INTEGER NOT NULL REFERENCES clients(id), name TEXT NOT NULL, ' +
  `currency TEXT NOT NULL, archived INTEGER NOT NULL DEFAULT 0, ${timestampColumnsSql}, ${importColumnsSql})`;

export const repeatEntriesSql =
  'CREATE TABLE repeat_entries (id INTEGER PRIMARY KEY, project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE, ' +
  "task_id INTEGER NOT NULL REFERENCES tasks(id), seconds INTEGER NOT NULL, notes TEXT NOT NULL DEFAULT '', " +
  'frequency TEXT NOT NULL, starts_on TEXT NOT NULL, ends_on TEXT, made_through TEXT, active INTEGER NOT NULL DEFAULT 1, ' +
  `${timestampColumnsSql})`;

export const invoiceAttachmentsSql =
  'CREATE TABLE invoice_attachments (id INTEGER PRIMARY KEY, ' +
  'invoice_id INTEGER NOT NULL REFERENCES invoices(id) ON DELETE CASCADE, path TEXT NOT NULL, name TEXT NOT NULL, ' +
  `${timestampColumnsSql})`;

export const savedReportsSql = `CREATE TABLE saved_reports (id INTEGER PRIMARY KEY, name TEXT NOT NULL, params TEXT NOT NULL, ${timestampColumnsSql})`;

export const csvImportsSql =
  'CREATE TABLE csv_imports (id INTEGER PRIMARY KEY, kind TEXT NOT NULL, file_name TEXT NOT NULL, ' +
  'rows INTEGER NOT NULL DEFAULT 0, at INTEGER NOT NULL, undone_at INTEGER)';

// Sync state. `row_id` of sync_rows and sync_dirty has no declared type on
// purpose: a row id stays an integer and a settings or tombstone key stays text.
export const syncStateSql =
  'CREATE TABLE sync_state (id INTEGER PRIMARY KEY CHECK (id = 1), capture INTEGER NOT NULL DEFAULT 0, vault TEXT, ' +
  'device TEXT, seq INTEGER NOT NULL DEFAULT 0, floor INTEGER NOT NULL DEFAULT 0, mark INTEGER, head TEXT)';
export const syncRowsSql =
  'CREATE TABLE sync_rows (uid TEXT PRIMARY KEY, tbl TEXT NOT NULL, row_id, data TEXT NOT NULL, ts TEXT NOT NULL, ' +
  'del TEXT, UNIQUE (tbl, row_id)) WITHOUT ROWID';
export const syncRowsHarvestSql =
  "CREATE INDEX sync_rows_harvest ON sync_rows(tbl, json_extract(data, '$.harvest_id')) " +
  "WHERE json_extract(data, '$.harvest_id') IS NOT NULL";
export const syncRefsSql =
  'CREATE TABLE sync_refs (uid TEXT NOT NULL, target TEXT NOT NULL, need INTEGER NOT NULL, PRIMARY KEY (uid, target)) WITHOUT ROWID';
export const syncRefsTargetSql = 'CREATE INDEX sync_refs_target ON sync_refs(target)';
export const syncDirtySql = 'CREATE TABLE sync_dirty (tbl TEXT NOT NULL, row_id, at INTEGER NOT NULL, PRIMARY KEY (tbl, row_id))';
export const syncGoneSql = 'CREATE TABLE sync_gone (uid TEXT PRIMARY KEY, at INTEGER NOT NULL)';
export const syncOutboxSql = 'CREATE TABLE sync_outbox (seq INTEGER PRIMARY KEY, body TEXT NOT NULL)';
export const syncCursorsSql =
  'CREATE TABLE sync_cursors (device TEXT PRIMARY KEY, seq INTEGER NOT NULL DEFAULT 0, waiting_since INTEGER, ' +
  'gap_since INTEGER, kept INTEGER NOT NULL DEFAULT 0)';
export const syncFilesSql =
  'CREATE TABLE sync_files (uid TEXT NOT NULL, field TEXT NOT NULL, file TEXT NOT NULL, path TEXT NOT NULL, PRIMARY KEY (uid, field))';
export const syncNotesSql =
  'CREATE TABLE sync_notes (key TEXT PRIMARY KEY, text TEXT NOT NULL, tbl TEXT, row_id INTEGER, at INTEGER NOT NULL, ' +
  'dismissed INTEGER NOT NULL DEFAULT 0)';

// Team. E-mail addresses compare byte for byte, so letter case counts.
export const peopleSql =
  "CREATE TABLE people (id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE, name TEXT NOT NULL DEFAULT '', " +
  "role TEXT NOT NULL DEFAULT 'member', active INTEGER NOT NULL DEFAULT 1, " +
  'created_at INTEGER NOT NULL DEFAULT 0, updated_at INTEGER NOT NULL DEFAULT 0)';
export const timesheetWeeksSql =
  'CREATE TABLE timesheet_weeks (id INTEGER PRIMARY KEY, person_id INTEGER NOT NULL REFERENCES people(id), ' +
  "week_start TEXT NOT NULL, status TEXT NOT NULL, note TEXT NOT NULL DEFAULT '', submitted_at INTEGER, " +
  'decider_id INTEGER REFERENCES people(id), decided_at INTEGER, ' +
  'created_at INTEGER NOT NULL DEFAULT 0, updated_at INTEGER NOT NULL DEFAULT 0)';
export const timesheetWeeksPersonSql = 'CREATE INDEX timesheet_weeks_person ON timesheet_weeks(person_id, week_start)';

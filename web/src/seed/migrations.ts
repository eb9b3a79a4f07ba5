import { syncedSettingKeys } from '../lib/settings';
import { revalueInvoices } from '../lib/time-value';
import type { DbHandle, Statement } from '../platform/types';
import {
  csvImportsSql,
  firstIndexesSql,
  firstTablesSql,
  harvestDeletedSql,
  invoiceAttachmentsSql,
  peopleSql,
  repeatEntriesSql,
  retainersSql,
  savedReportsSql,
  syncCursorsSql,
  syncDirtySql,
  syncFilesSql,
  syncGoneSql,
  syncNotesSql,
  syncOutboxSql,
  syncRefsSql,
  syncRefsTargetSql,
  syncRowsHarvestSql,
  syncRowsSql,
  syncStateSql,
  timesheetWeeksPersonSql,
  timesheetWeeksSql,
} from './schema';

/**
 * One migration step: either a text of statements separated by ";" (none of
 * which may itself hold a ";"), or a list of whole statements. Steps that
 * create triggers are lists, because a trigger body holds ";" of its own.
 */
export type MigrationStep = string | readonly string[];

/** The current time in ms since the epoch, inside SQL. */
export const nowMsSql = "CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)";

/** True while local changes are being recorded for sync. */
export const captureOnSql = '(SELECT capture FROM sync_state) = 1';

/** True while capture is on or no sync vault is set. */
export const teamMineOnSql = '((SELECT capture FROM sync_state) = 1 OR (SELECT vault FROM sync_state) IS NULL)';

// This computer's person as an integer, NULL when none is set. A stored JSON
// null would cast to 0 and make every new entry name a person who does not
// exist, so it counts as not set too.
export const myPersonIdSql = "(SELECT CAST(value AS INTEGER) FROM settings WHERE key = 'myPersonId' AND value <> 'null')";

/** The tables whose rows are captured for sync, in the order their triggers are created. */
export const capturedTables: readonly string[] = [
  'csv_imports',
  'clients',
  'contacts',
  'tasks',
  'projects',
  'project_tasks',
  'retainers',
  'repeat_entries',
  'invoices',
  'payments',
  'invoice_events',
  'invoice_attachments',
  'recurring_profiles',
  'estimates',
  'time_entries',
  'expense_categories',
  'expenses',
  'saved_reports',
];

/** Line tables whose changes mark their parent row: (line table, parent table, key column). */
export const capturedLineTables: readonly (readonly [line: string, parent: string, key: string])[] = [
  ['invoice_lines', 'invoices', 'invoice_id'],
  ['estimate_lines', 'estimates', 'estimate_id'],
];

// The tables whose deleted imported rows leave a tombstone, in creation order.
const tombstoneTables: readonly string[] = [
  'clients',
  'contacts',
  'projects',
  'tasks',
  'project_tasks',
  'time_entries',
  'expense_categories',
  'expenses',
  'invoices',
  'payments',
  'estimates',
];

// Every name spliced into trigger SQL below comes from the fixed lists above.

/**
 * Marks (table, key) as changed now. The unary plus strips the key's affinity,
 * so the untyped `row_id` is compared as stored: integer ids match integers,
 * text keys match text.
 */
function dirtyMarkSql(table: string, key: string): string {
  return (
    `DELETE FROM sync_dirty WHERE tbl = '${table}' AND row_id = +${key}; ` +
    `INSERT INTO sync_dirty(tbl, row_id, at) VALUES ('${table}', ${key}, ${nowMsSql});`
  );
}

function triggerSql(name: string, event: string, table: string, when: string, body: string): string {
  return `CREATE TRIGGER ${name} AFTER ${event} ON ${table} WHEN ${when} BEGIN ${body} END`;
}

/** The capture trigger of one event on a synchronised table. */
export function syncTrigger(table: string, event: 'INSERT' | 'UPDATE' | 'DELETE'): string {
  const name = `sync_${table}_${event.toLowerCase()}`;
  if (event !== 'DELETE') return triggerSql(name, event, table, captureOnSql, dirtyMarkSql(table, 'new.id'));
  // A uid can already be listed when sync linked it to a new local row before
  // the earlier deletion was captured; keeping the newest deletion time there
  // must never make the user's own DELETE fail.
  const body =
    `INSERT INTO sync_gone(uid, at) SELECT uid, ${nowMsSql} FROM sync_rows WHERE tbl = '${table}' AND row_id = +old.id ` +
    'ON CONFLICT(uid) DO UPDATE SET at = excluded.at; ' +
    `UPDATE sync_rows SET row_id = NULL WHERE tbl = '${table}' AND row_id = +old.id; ` +
    `DELETE FROM sync_dirty WHERE tbl = '${table}' AND row_id = +old.id;`;
  return triggerSql(name, event, table, captureOnSql, body);
}

/** The insert, update and delete capture triggers of a table. */
export function syncTriggers(table: string): string[] {
  return [syncTrigger(table, 'INSERT'), syncTrigger(table, 'UPDATE'), syncTrigger(table, 'DELETE')];
}

// A line deleted with its parent marks nothing: the parent's own delete is captured.
function lineTriggers(line: string, parent: string, key: string): string[] {
  return [
    triggerSql(`sync_${line}_insert`, 'INSERT', line, captureOnSql, dirtyMarkSql(parent, `new.${key}`)),
    triggerSql(`sync_${line}_update`, 'UPDATE', line, captureOnSql, dirtyMarkSql(parent, `new.${key}`)),
    triggerSql(
      `sync_${line}_delete`,
      'DELETE',
      line,
      `${captureOnSql} AND EXISTS (SELECT 1 FROM ${parent} WHERE id = old.${key})`,
      dirtyMarkSql(parent, `old.${key}`),
    ),
  ];
}

function settingsTriggers(): string[] {
  const keys = syncedSettingKeys.map((key) => `'${key}'`).join(', ');
  const when = `${captureOnSql} AND new.key IN (${keys})`;
  return [
    triggerSql('sync_settings_insert', 'INSERT', 'settings', when, dirtyMarkSql('settings', 'new.key')),
    triggerSql('sync_settings_update', 'UPDATE', 'settings', when, dirtyMarkSql('settings', 'new.key')),
  ];
}

function tombstoneCaptureTrigger(): string {
  return triggerSql(
    'sync_harvest_deleted_insert',
    'INSERT',
    'harvest_deleted',
    captureOnSql,
    dirtyMarkSql('harvest_deleted', "new.tbl || ':' || new.harvest_id"),
  );
}

// Runs whether capture is on or not; an existing tombstone is left alone.
function tombstoneTrigger(table: string): string {
  return triggerSql(
    `${table}_gone`,
    'DELETE',
    table,
    'old.harvest_id IS NOT NULL',
    `INSERT OR IGNORE INTO harvest_deleted(tbl, harvest_id) VALUES ('${table}', old.harvest_id);`,
  );
}

/** Gives a new row without a person to this computer's person, in team mode. */
export function teamMineTrigger(table: string): string {
  return triggerSql(
    `team_mine_${table}`,
    'INSERT',
    table,
    `new.person_id IS NULL AND ${myPersonIdSql} IS NOT NULL AND ${teamMineOnSql}`,
    `UPDATE ${table} SET person_id = ${myPersonIdSql} WHERE id = new.id;`,
  );
}

// Months between the source invoice's issue day and the next day, divided by
// the profile's period. A date that cannot be read leaves the default 1.
const periodsBackfillSql =
  'UPDATE recurring_profiles SET periods = coalesce(max(1, (' +
  "(CAST(strftime('%Y', next_date) AS INTEGER) - CAST(strftime('%Y', (SELECT issue_date FROM invoices WHERE id = source_invoice_id)) AS INTEGER)) * 12 " +
  "+ CAST(strftime('%m', next_date) AS INTEGER) - CAST(strftime('%m', (SELECT issue_date FROM invoices WHERE id = source_invoice_id)) AS INTEGER)" +
  ") / (CASE frequency WHEN 'quarterly' THEN 3 WHEN 'yearly' THEN 12 ELSE 1 END)), 1) " +
  'WHERE EXISTS (SELECT 1 FROM invoices WHERE id = source_invoice_id)';

function addColumn(table: string, column: string): string {
  return `ALTER TABLE ${table} ADD COLUMN ${column}`;
}

/** A day's sum of one kind of work; a row whose last entry goes is removed with it. */
const daySumKey = 'spent_date, project_id, task_id, rate_cents, billable';
const addDaySql = (row: 'new' | 'old', sign: 1 | -1) =>
  'INSERT INTO time_day_sums (spent_date, project_id, task_id, rate_cents, billable, seconds, entries) VALUES ' +
  `(${row}.spent_date, ${row}.project_id, ${row}.task_id, coalesce(${row}.rate_cents, 0), ${row}.billable = 1, ` +
  `${sign === 1 ? '' : '-'}${row}.seconds, ${sign}) ON CONFLICT (${daySumKey}) DO UPDATE SET ` +
  'seconds = seconds + excluded.seconds, entries = entries + excluded.entries;';
const dropEmptyDaySql = (row: 'old') =>
  `DELETE FROM time_day_sums WHERE spent_date = ${row}.spent_date AND project_id = ${row}.project_id AND ` +
  `task_id = ${row}.task_id AND rate_cents = coalesce(${row}.rate_cents, 0) AND billable = (${row}.billable = 1) AND entries = 0;`;

const timeDaySumsSql: readonly string[] = [
  'CREATE TABLE time_day_sums (spent_date TEXT NOT NULL, project_id INTEGER NOT NULL, task_id INTEGER NOT NULL, ' +
    'rate_cents INTEGER NOT NULL, billable INTEGER NOT NULL, seconds INTEGER NOT NULL, entries INTEGER NOT NULL, ' +
    `PRIMARY KEY (${daySumKey})) WITHOUT ROWID`,
  `INSERT INTO time_day_sums (${daySumKey}, seconds, entries) SELECT spent_date, project_id, task_id, ` +
    'coalesce(rate_cents, 0), billable = 1, sum(seconds), count(*) FROM time_entries GROUP BY 1, 2, 3, 4, 5',
  `CREATE TRIGGER time_day_sums_insert AFTER INSERT ON time_entries BEGIN ${addDaySql('new', 1)} END`,
  `CREATE TRIGGER time_day_sums_delete AFTER DELETE ON time_entries BEGIN ${addDaySql('old', -1)} ${dropEmptyDaySql('old')} END`,
  // Only a change of what is summed moves a sum: a note or a stamp leaves them be.
  'CREATE TRIGGER time_day_sums_update AFTER UPDATE OF spent_date, project_id, task_id, rate_cents, billable, seconds ' +
    `ON time_entries BEGIN ${addDaySql('old', -1)} ${dropEmptyDaySql('old')} ${addDaySql('new', 1)} END`,
];

// What each invoiced entry was billed, written by the invoices' writes, and its sum per day, project,
// task and currency, kept here by triggers so that it follows the entry (a merge may move it).
// Every change that alters what an invoice bills for its time marks the invoice, and the write
// that made it values the marked invoices before it commits (`revalueInvoices`).
const valueDayKey = 'spent_date, project_id, task_id, currency';
const addValueDaySql = (entry: string, value: string, sign: 1 | -1, day = 'e.spent_date', project = 'e.project_id', task = 'e.task_id') =>
  `INSERT INTO time_value_days (${valueDayKey}, cents, entries) SELECT ${day}, ${project}, ${task}, ${value}.currency, ` +
  `${sign === 1 ? '' : '-'}${value}.cents, ${sign} FROM ${entry} ON CONFLICT (${valueDayKey}) DO UPDATE SET ` +
  'cents = cents + excluded.cents, entries = entries + excluded.entries;';
const dropEmptyValueDaySql = (day: string, project: string, task: string, currency: string) =>
  `DELETE FROM time_value_days WHERE spent_date = ${day} AND project_id = ${project} AND task_id = ${task} AND ` +
  `currency = ${currency} AND entries = 0;`;
// Not OR IGNORE: a trigger's conflict clause gives way to the outer statement's (OR REPLACE, OR ROLLBACK).
const markStaleSql = (invoice: string) =>
  `INSERT INTO time_value_stale (invoice_id) SELECT ${invoice} WHERE ${invoice} IS NOT NULL AND ` +
  `NOT EXISTS (SELECT 1 FROM time_value_stale WHERE invoice_id = ${invoice});`;
const entryOf = (value: 'new' | 'old') => `time_entries e WHERE e.id = ${value}.entry_id`;

const timeValuesSql: readonly string[] = [
  // billed_*: the entry as its invoice was valued, so that an entry moved later keeps its value.
  'CREATE TABLE time_values (entry_id INTEGER PRIMARY KEY, invoice_id INTEGER NOT NULL, currency TEXT NOT NULL, ' +
    'billed_project_id INTEGER NOT NULL, billed_task_id INTEGER NOT NULL, billed_rate_cents INTEGER NOT NULL, ' +
    'billed_seconds INTEGER NOT NULL, cents INTEGER NOT NULL)',
  'CREATE INDEX time_values_invoice ON time_values(invoice_id)',
  // Only billable time has a value; the column lets a report's billable filter stand as it is.
  'CREATE TABLE time_value_days (spent_date TEXT NOT NULL, project_id INTEGER NOT NULL, task_id INTEGER NOT NULL, ' +
    'currency TEXT NOT NULL, billable INTEGER NOT NULL DEFAULT 1, cents INTEGER NOT NULL, entries INTEGER NOT NULL, ' +
    `PRIMARY KEY (${valueDayKey})) WITHOUT ROWID`,
  'CREATE TABLE time_value_stale (invoice_id INTEGER PRIMARY KEY)',
  `CREATE TRIGGER time_value_days_insert AFTER INSERT ON time_values BEGIN ${addValueDaySql(entryOf('new'), 'new', 1)} END`,
  // The entry is still there: its own delete takes its value first (below).
  `CREATE TRIGGER time_value_days_delete AFTER DELETE ON time_values BEGIN ${addValueDaySql(entryOf('old'), 'old', -1)} ` +
    'DELETE FROM time_value_days WHERE entries = 0 AND (spent_date, project_id, task_id, currency) = ' +
    '(SELECT e.spent_date, e.project_id, e.task_id, old.currency FROM time_entries e WHERE e.id = old.entry_id); END',
  'CREATE TRIGGER time_values_entry_moved AFTER UPDATE OF spent_date, project_id, task_id ON time_entries ' +
    'WHEN new.invoice_id IS NOT NULL BEGIN ' +
    `${addValueDaySql('time_values v WHERE v.entry_id = new.id', 'v', -1, 'old.spent_date', 'old.project_id', 'old.task_id')} ` +
    `${dropEmptyValueDaySql('old.spent_date', 'old.project_id', 'old.task_id', '(SELECT currency FROM time_values WHERE entry_id = new.id)')} ` +
    `${addValueDaySql('time_values v WHERE v.entry_id = new.id', 'v', 1, 'new.spent_date', 'new.project_id', 'new.task_id')} END`,
  // Work put on or taken off an invoice, or made billable or not, is valued again with its invoice.
  'CREATE TRIGGER time_values_entry_billed BEFORE UPDATE OF invoice_id, billable ON time_entries ' +
    'WHEN old.invoice_id IS NOT new.invoice_id OR old.billable IS NOT new.billable BEGIN ' +
    `DELETE FROM time_values WHERE entry_id = old.id; ${markStaleSql('old.invoice_id')} ${markStaleSql('new.invoice_id')} END`,
  `CREATE TRIGGER time_values_entry_added AFTER INSERT ON time_entries WHEN new.invoice_id IS NOT NULL BEGIN ${markStaleSql('new.invoice_id')} END`,
  'CREATE TRIGGER time_values_entry_gone BEFORE DELETE ON time_entries WHEN old.invoice_id IS NOT NULL BEGIN ' +
    `DELETE FROM time_values WHERE entry_id = old.id; ${markStaleSql('old.invoice_id')} END`,
  `CREATE TRIGGER time_values_line_added AFTER INSERT ON invoice_lines BEGIN ${markStaleSql('new.invoice_id')} END`,
  `CREATE TRIGGER time_values_line_changed AFTER UPDATE ON invoice_lines BEGIN ${markStaleSql('old.invoice_id')} ${markStaleSql('new.invoice_id')} END`,
  `CREATE TRIGGER time_values_line_gone AFTER DELETE ON invoice_lines BEGIN ${markStaleSql('old.invoice_id')} END`,
  `CREATE TRIGGER time_values_invoice_changed AFTER UPDATE OF discount_rate, currency ON invoices BEGIN ${markStaleSql('new.id')} END`,
  'CREATE TRIGGER time_values_invoice_gone AFTER DELETE ON invoices BEGIN DELETE FROM time_values WHERE invoice_id = old.id; END',
  // The invoices already there are valued by the step's follow-up, in its transaction.
  'INSERT INTO time_value_stale (invoice_id) SELECT id FROM invoices',
];

// Every invoice and estimate number given, and whether the invoice went to a client: kept by
// every write (the pages', sync's merge, the imports'), so that every backup carries the numbers
// given before it, also those an earlier restore took out of the data. A draft deleted before it
// was ever sent gives its number back, as the counter does.
const givenNumberSql = (kind: string, row: string, sent: string) =>
  `INSERT INTO given_numbers(kind, number, sent) VALUES ('${kind}', ${row}.number, ${sent}) ` +
  'ON CONFLICT(kind, number) DO UPDATE SET sent = max(sent, excluded.sent);';

const givenNumbersSql: readonly string[] = [
  'CREATE TABLE given_numbers (kind TEXT NOT NULL, number TEXT NOT NULL, sent INTEGER NOT NULL DEFAULT 0, ' +
    'PRIMARY KEY (kind, number)) WITHOUT ROWID',
  "INSERT INTO given_numbers(kind, number, sent) SELECT 'invoice', number, max(state <> 'draft') FROM invoices GROUP BY number",
  "INSERT INTO given_numbers(kind, number, sent) SELECT 'estimate', number, 0 FROM estimates GROUP BY number",
  `CREATE TRIGGER given_invoice_in AFTER INSERT ON invoices BEGIN ${givenNumberSql('invoice', 'new', "new.state <> 'draft'")} END`,
  `CREATE TRIGGER given_invoice_up AFTER UPDATE OF number, state ON invoices BEGIN ${givenNumberSql('invoice', 'new', "new.state <> 'draft'")} END`,
  "CREATE TRIGGER given_invoice_out AFTER DELETE ON invoices WHEN old.state = 'draft' BEGIN " +
    "DELETE FROM given_numbers WHERE kind = 'invoice' AND number = old.number AND sent = 0 " +
    'AND NOT EXISTS (SELECT 1 FROM invoices WHERE number = old.number); END',
  `CREATE TRIGGER given_estimate_in AFTER INSERT ON estimates BEGIN ${givenNumberSql('estimate', 'new', '0')} END`,
  `CREATE TRIGGER given_estimate_up AFTER UPDATE OF number ON estimates BEGIN ${givenNumberSql('estimate', 'new', '0')} END`,
];

/** The steps; the entry at index N takes a file from version N to N + 1. */
export const migrations: readonly MigrationStep[] = [
  // 1: the first schema
  [...firstTablesSql, ...firstIndexesSql].join(';\n'),
  // 2: several periods per recurring run
  [addColumn('recurring_profiles', 'periods INTEGER NOT NULL DEFAULT 1'), periodsBackfillSql].join(';\n'),
  // 3: work billed outside Tolvar
  [
    addColumn('time_entries', 'billed_elsewhere INTEGER NOT NULL DEFAULT 0'),
    addColumn('expenses', 'billed_elsewhere INTEGER NOT NULL DEFAULT 0'),
  ].join(';\n'),
  // 4: tombstones of deleted imported rows
  [harvestDeletedSql, ...tombstoneTables.map(tombstoneTrigger)],
  // 5: budget alerts
  addColumn('projects', 'budget_alert_pct INTEGER DEFAULT 80'),
  // 6: project types, retainers, repeating entries, attachments, saved reports, CSV imports
  [
    addColumn('projects', "project_type TEXT NOT NULL DEFAULT 'tm'"),
    "UPDATE projects SET project_type = 'nonbillable' WHERE billable = 0",
    addColumn('projects', 'fee_cents INTEGER'),
    addColumn('projects', "tags TEXT NOT NULL DEFAULT '[]'"),
    addColumn('projects', 'budget_monthly INTEGER NOT NULL DEFAULT 0'),
    addColumn('project_tasks', 'budget_seconds INTEGER'),
    addColumn('tasks', 'is_common INTEGER NOT NULL DEFAULT 1'),
    addColumn('clients', 'payment_term TEXT'),
    addColumn('clients', 'discount_rate REAL NOT NULL DEFAULT 0'),
    addColumn('contacts', "invoice_role TEXT NOT NULL DEFAULT 'to'"),
    addColumn('time_entries', 'cost_cents INTEGER'),
    addColumn('time_entries', 'repeat_id INTEGER'),
    addColumn('expenses', 'reimburse INTEGER NOT NULL DEFAULT 0'),
    addColumn('expenses', 'reimbursed_on TEXT'),
    addColumn('invoices', 'payment_term TEXT'),
    addColumn('invoices', "kind TEXT NOT NULL DEFAULT 'standard'"),
    addColumn('invoices', 'retainer_id INTEGER'),
    addColumn('invoices', 'expense_report INTEGER NOT NULL DEFAULT 0'),
    addColumn('payments', 'retainer_id INTEGER'),
    retainersSql,
    repeatEntriesSql,
    invoiceAttachmentsSql,
    savedReportsSql,
    csvImportsSql,
    addColumn('time_entries', 'csv_import_id INTEGER'),
    addColumn('expenses', 'csv_import_id INTEGER'),
    addColumn('clients', 'csv_import_id INTEGER'),
    addColumn('projects', 'csv_import_id INTEGER'),
    addColumn('tasks', 'csv_import_id INTEGER'),
    addColumn('expense_categories', 'csv_import_id INTEGER'),
  ],
  // 7: sync state and change capture
  [
    syncStateSql,
    'INSERT INTO sync_state(id) VALUES (1)',
    syncRowsSql,
    syncRowsHarvestSql,
    syncRefsSql,
    syncRefsTargetSql,
    syncDirtySql,
    syncGoneSql,
    syncOutboxSql,
    syncCursorsSql,
    syncFilesSql,
    syncNotesSql,
    ...capturedTables.flatMap(syncTriggers),
    ...capturedLineTables.flatMap(([line, parent, key]) => lineTriggers(line, parent, key)),
    ...settingsTriggers(),
    tombstoneCaptureTrigger(),
  ],
  // 8: team people and row ownership
  [
    peopleSql,
    addColumn('time_entries', 'person_id INTEGER REFERENCES people(id)'),
    addColumn('expenses', 'person_id INTEGER REFERENCES people(id)'),
    addColumn('repeat_entries', 'person_id INTEGER REFERENCES people(id)'),
    'CREATE INDEX time_entries_person ON time_entries(person_id)',
    ...syncTriggers('people'),
    teamMineTrigger('time_entries'),
    teamMineTrigger('expenses'),
    teamMineTrigger('repeat_entries'),
  ],
  // 9: weekly timesheet approvals
  [timesheetWeeksSql, timesheetWeeksPersonSql, ...syncTriggers('timesheet_weeks')],
  // 10: online estimate answers and automatic recurring sends
  [
    addColumn('estimates', 'accept_code TEXT'),
    addColumn('estimates', 'accept_url TEXT'),
    addColumn('estimates', 'answered_by TEXT'),
    addColumn('estimates', 'answered_at INTEGER'),
    addColumn('recurring_profiles', 'auto_send INTEGER NOT NULL DEFAULT 0'),
    addColumn('recurring_profiles', 'sender_id INTEGER REFERENCES people(id) ON DELETE SET NULL'),
  ],
  // 11: the client's country, for e-invoices; none means the business's
  addColumn('clients', 'country TEXT'),
  // 12: an index for every filter and join the pages read by, so that what a page costs follows
  // what it shows rather than the years behind it
  [
    // Only a running timer has a start: the index holds those few rows, not every entry.
    'CREATE INDEX te_running ON time_entries(timer_started_at) WHERE timer_started_at IS NOT NULL',
    'CREATE INDEX projects_client ON projects(client_id)',
    'CREATE INDEX contacts_client ON contacts(client_id)',
    'CREATE INDEX invoice_lines_invoice ON invoice_lines(invoice_id)',
    // A fixed fee's remainder sums that project's fee lines.
    'CREATE INDEX invoice_lines_project ON invoice_lines(project_id)',
    'CREATE INDEX payments_invoice ON payments(invoice_id)',
    'CREATE INDEX expenses_invoice ON expenses(invoice_id)',
    'CREATE INDEX expenses_project ON expenses(project_id)',
    'CREATE INDEX invoices_state ON invoices(state)',
    // Every column the time reports sum over a range, so that a report over years reads this
    // index alone and never the entries' rows with their notes.
    'CREATE INDEX te_report ON time_entries(spent_date, project_id, task_id, billable, rate_cents, seconds)',
  ],
  // 13: what time is worth asks whether an entry is on an invoice, billed elsewhere or running, and
  // shares each invoice over its entries: both read from indexes alone, never the entries' rows
  [
    'DROP INDEX te_report',
    'CREATE INDEX te_report ON time_entries(spent_date, project_id, task_id, billable, rate_cents, seconds, invoice_id, ' +
      'billed_elsewhere, timer_started_at)',
    'DROP INDEX te_invoice',
    'CREATE INDEX te_invoice ON time_entries(invoice_id, billable, spent_date, project_id, task_id, rate_cents, seconds, ' +
      'billed_elsewhere, timer_started_at, created_at)',
  ],
  // 14: the entries' seconds summed per day, project, task, rate and billable flag, kept by
  // every write of an entry (the pages', sync's merge, the imports'), so that a report over
  // years reads a row per day and kind of work rather than every entry
  timeDaySumsSql,
  // 15: what each invoiced entry was billed, written when it is billed
  timeValuesSql,
  // 16: the numbers given, kept apart from the invoices and estimates a restore can take away
  givenNumbersSql,
];

/** Work a step needs beyond its statements, in the step's transaction; keyed by the step itself. */
export const stepFollowUps: ReadonlyMap<MigrationStep, (tx: DbHandle) => Promise<void>> = new Map([[timeValuesSql, revalueInvoices]]);

/** The statements of one step: a list as it stands, a text split at every ";". */
export function stepStatements(step: MigrationStep): string[] {
  if (typeof step !== 'string') return [...step];
  return step
    .split(';')
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '');
}

export const newerVersionMessage =
  'This data was saved by a newer version of Tolvar. Install the latest Tolvar to open it.';

/**
 * Brings the database to the current schema, one step per transaction, so a
 * failing step leaves the file at the version before it. Resolves with the
 * number of steps; refuses a file written by a newer version without touching it.
 * `onStep` hears each step as it begins.
 */
export async function migrate(db: DbHandle, onStep: (step: number, of: number) => void = () => {}): Promise<number> {
  // A current database is the common case: one read outside any transaction tells it, without
  // taking the write lock. Every step below reads the version again inside its transaction.
  const seen = await db.all<{ user_version: number }>('PRAGMA user_version');
  if ((seen[0]?.user_version ?? 0) === migrations.length) {
    await valueMarkedInvoices(db);
    return migrations.length;
  }
  for (;;) {
    const done = await db.tx(async (tx) => {
      const rows = await tx.all<{ user_version: number }>('PRAGMA user_version');
      const version = rows[0]?.user_version ?? 0;
      if (version > migrations.length) throw new Error(newerVersionMessage);
      if (version === migrations.length) return true;
      const step = migrations[version];
      if (step === undefined) throw new Error(`The database reports an unknown schema version (${version}).`);
      onStep(version + 1, migrations.length);
      // The step's statements and its new version go as one batch: a round trip each would keep a
      // first start on a busy machine blank for half a minute. A step's follow-up reads what its
      // statements made, so it runs between them and the new version, in the same transaction.
      const statements = stepStatements(step).map((sql): Statement => [sql, []]);
      const version1: Statement = [`PRAGMA user_version = ${version + 1}`, []];
      const followUp = stepFollowUps.get(step);
      if (followUp) {
        await tx.runMany(statements);
        await followUp(tx);
        await tx.runMany([version1]);
      } else {
        await tx.runMany([...statements, version1]);
      }
      return false;
    });
    if (done) {
      await valueMarkedInvoices(db);
      return migrations.length;
    }
  }
}

/**
 * Values the invoices that writes past the invoices' own left marked (a project deleted with its
 * time, statements sent through the test switch, a file filled by a script), so that every start
 * begins with each invoice's values written; the common start reads one empty table.
 */
async function valueMarkedInvoices(db: DbHandle): Promise<void> {
  if ((await db.all('select 1 from time_value_stale limit 1')).length === 0) return;
  await db.tx((tx) => revalueInvoices(tx));
}

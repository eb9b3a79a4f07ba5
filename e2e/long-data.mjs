// A user's data with long names and notes in every list: two clients (one German, with an
// invoice sent and partly paid, estimates, a recurring invoice and expenses), a week of time and
// months of history, and a day off. The page's clock stands at `NOW`.

// Wednesday 18 March 2026, mid-morning.
export const NOW = new Date(2026, 2, 18, 10, 0);

export const CLIENT = 'Northwind Consolidated Holdings International';
export const PROJECT = 'Website relaunch and brand refresh for the spring campaign';
export const TASK = 'Design and visual direction workshops';
export const NOTE = 'Reworked the onboarding screens after the review call, then wrote up the notes for the whole team';
export const GERMAN = 'Bundesverband der Energie- und Wasserwirtschaftsunternehmen Nordrhein-Westfalen e.V.';
export const GERMAN_PROJECT = 'Projektdokumentationsverwaltung';
export const GERMAN_TASK = 'Anforderungsworkshop';
export const EMAIL = 'm.schwarzenberger@energie-wasser-nrw.example.de';

const entry = (day, seconds, notes, created) => [
  'INSERT INTO time_entries (project_id, task_id, spent_date, seconds, notes, created_at, updated_at) VALUES (1, 101, ?, ?, ?, ?, ?)',
  [day, seconds, notes, created, created],
];

export const data = [
  ["insert into settings(key, value) values ('welcomeDone', 'true')"],
  [`INSERT INTO clients (id, name, color) VALUES (1, '${CLIENT}', '#2E6FD8')`],
  [`INSERT INTO projects (id, client_id, name, rate_cents) VALUES (1, 1, '${PROJECT}', 10000)`],
  [`INSERT INTO tasks (id, name) VALUES (101, '${TASK}')`],
  ['INSERT INTO project_tasks (project_id, task_id) VALUES (1, 101)'],
  // Today 1:30 with a long note; 15 and 16 minutes on Monday and Tuesday, the shortest blocks.
  entry('2026-03-18', 5400, NOTE, 1),
  entry('2026-03-16', 900, '', 2),
  entry('2026-03-17', 960, NOTE, 3),
  entry('2026-03-19', 1800, NOTE, 4),
  // Three months back, for the project page's chart of weeks.
  entry('2025-12-10', 7200, '', 5),
  entry('2026-01-12', 7200, '', 6),
  entry('2026-02-10', 3600, '', 7),
  [`insert into invoices(id, client_id, number, issue_date, due_date, currency) values (1, 1, 'INV-0001', '2026-03-01', '2026-03-31', 'USD')`],
  // A German client with everything a list shows: an invoice sent and partly paid with its history,
  // an estimate to turn into an invoice and one to send, a recurring invoice, expenses.
  [`INSERT INTO clients (id, name, color, address) VALUES (2, '${GERMAN}', '#D8622E', 'Kaiserswerther Straße 199\n40474 Düsseldorf')`],
  [`INSERT INTO contacts (client_id, first_name, last_name, email) VALUES (2, 'Maximiliane', 'Schwarzenberger-Hohenlohe', '${EMAIL}')`],
  [`INSERT INTO projects (id, client_id, name, rate_cents) VALUES (2, 2, '${GERMAN_PROJECT}', 12000)`],
  [`INSERT INTO tasks (id, name) VALUES (102, '${GERMAN_TASK}')`],
  ['INSERT INTO project_tasks (project_id, task_id) VALUES (2, 101), (2, 102)'],
  // Next week, a block whose first words are wider than a day of the calendar at 1000 px.
  ['INSERT INTO time_entries (project_id, task_id, spent_date, seconds, notes, created_at, updated_at) VALUES (2, 102, ?, 7200, ?, 8, 8)',
    ['2026-03-25', NOTE]],
  [`insert into invoices(id, client_id, number, issue_date, due_date, currency, state, subject) values (2, 2, 'INV-0002', '2026-11-06', '2026-12-06', 'USD', 'sent', 'Anforderungsanalyse und Konzeption')`],
  ["insert into invoice_lines(invoice_id, description, quantity, unit_cents, amount_cents) values (1, 'Design', 3, 10000, 30000), (2, 'Workshops', 10, 1936839, 19368390)"],
  ["insert into payments(invoice_id, amount_cents, paid_date) values (2, 500000, '2026-11-20')"],
  ["insert into invoice_events(invoice_id, at, text) values (2, 1794009600000, 'Sent by email to the client''s two contacts after the review')"],
  ["insert into estimates(id, client_id, number, issue_date, currency, state) values (1, 2, 'EST-0001', '2026-03-02', 'USD', 'accepted'), (2, 1, 'EST-0002', '2026-03-03', 'USD', 'draft')"],
  ["insert into estimate_lines(estimate_id, description, quantity, unit_cents, amount_cents) values (1, 'Design', 10, 1936839, 19368390), (2, 'Design', 2, 10000, 20000)"],
  ["insert into recurring_profiles(client_id, source_invoice_id, frequency, next_date) values (2, 2, 'monthly', '2026-04-01')"],
  ["INSERT INTO expense_categories (id, name) VALUES (91, 'Travel and accommodation')"],
  ['INSERT INTO expenses (project_id, category_id, spent_date, amount_cents, notes, receipt_path) VALUES (?, 91, ?, ?, ?, ?)',
    [2, '2026-03-10', 1936839, `Zugfahrt nach Düsseldorf zum Anforderungsworkshop. ${NOTE}`, 'receipt-bahn-duesseldorf-anforderungsworkshop-2026-03-10.pdf']],
  ['INSERT INTO expenses (project_id, category_id, spent_date, amount_cents, notes) VALUES (1, 91, ?, 45000, ?)', ['2026-03-11', NOTE]],
  // Friday off: its label belongs to the week grid's first drawing.
  [`insert into settings(key, value) values ('timeOff', '[{"id":1,"date":"2026-03-20","kind":"holiday","hours":8,"note":""}]')`],
];

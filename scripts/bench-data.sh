# Sourced by every benchmark that needs a book of data: `years` years (1 unless set) of a
# ten-person team put into the program's database past the program, each year alike: `per_year`
# time entries (25,000 unless set) over its 365 days, 20 clients, 60 projects (the earlier years'
# archived), 238 invoices of three lines with their payments and 2,500 expenses, all but the last
# two months' time and expenses invoiced. A year's figures are the same at any size. The user
# (Person 1, this computer's person) has entries today: 7 at 25,000 a year. The welcome is done.
# The program must have made and seeded the database first (one start), or `db` point at a
# migrated file. Sets `db` (unless set), `entries` and `today` (the user's own entries of today).
years=${years:-1}
per_year=${per_year:-25000}
db=${db:-$XDG_DATA_HOME/app.tolvar.desktop/tolvar.db}
sqlite3 -bail "$db" <<SQL
BEGIN;
INSERT INTO settings (key, value) VALUES ('welcomeDone', 'true')
  ON CONFLICT (key) DO UPDATE SET value = excluded.value;
INSERT INTO settings (key, value) VALUES ('myPersonId', '101')
  ON CONFLICT (key) DO UPDATE SET value = excluded.value;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10)
INSERT INTO people (id, email, name, role) SELECT i + 100, 'person' || i || '@example.com', 'Person ' || i, 'member' FROM n;
-- Year y (0 this year) holds clients y*20+1.., projects y*60+1.., invoices y*238+1..
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 20 * $years - 1)
INSERT INTO clients (id, name, currency, archived) SELECT i + 1, 'Client ' || (i + 1), 'USD', 0 FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 60 * $years - 1)
INSERT INTO projects (id, client_id, name, rate_cents, archived)
  SELECT i + 1, (i / 60) * 20 + (i % 20) + 1, 'Project ' || (i + 1), 12000, i >= 60 FROM n;
INSERT INTO project_tasks (project_id, task_id) SELECT p.id, t.id FROM projects p, (SELECT id FROM tasks ORDER BY id LIMIT 4) t;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 238 * $years - 1)
INSERT INTO invoices (id, client_id, number, issue_date, due_date, currency, state, sent_at)
  SELECT i + 1, (i / 238) * 20 + (i % 20) + 1, 'INV-' || (i + 1),
    date('now', 'localtime', '-' || ((i / 238) * 365 + 364 - (i % 238) * 365 / 238) || ' days'),
    date('now', 'localtime', '-' || ((i / 238) * 365 + 364 - (i % 238) * 365 / 238) || ' days', '+30 days'), 'USD',
    CASE WHEN i >= 238 OR i % 238 < 200 THEN 'paid' WHEN i % 238 < 230 THEN 'open' ELSE 'draft' END, i FROM n;
INSERT INTO invoice_lines (invoice_id, description, quantity, unit_cents, amount_cents, project_id, sort)
  SELECT i.id, 'Line ' || k.k, 10, 12000, 120000, ((i.id - 1) / 238) * 60 + ((i.id - 1) % 60) + 1, k.k
  FROM invoices i, (SELECT 0 AS k UNION ALL SELECT 1 UNION ALL SELECT 2) k;
INSERT INTO payments (invoice_id, amount_cents, paid_date, method)
  SELECT id, 360000, date(issue_date, '+20 days'), 'Bank' FROM invoices WHERE state = 'paid';
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $per_year * $years - 1),
  t(k, id) AS (SELECT row_number() OVER (ORDER BY id) - 1, id FROM tasks ORDER BY id LIMIT 4)
INSERT INTO time_entries (project_id, task_id, spent_date, seconds, notes, person_id, created_at, updated_at, invoice_id)
SELECT (i / $per_year) * 60 + (i % 60) + 1, t.id,
  date('now', 'localtime', '-' || ((i / $per_year) * 365 + (i % $per_year) % 365) || ' days'),
  60 + (i * 37) % 14340, 'Note ' || (i % 97), 101 + ((i % $per_year) / 365) % 10, i, i,
  CASE WHEN i >= $per_year OR (i % 365) > 60 THEN (i / $per_year) * 238 + ((i % $per_year) % 365) * 238 / 365 + 1 END
FROM n JOIN t ON t.k = i % 4;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2500 * $years - 1)
INSERT INTO expenses (project_id, category_id, spent_date, amount_cents, notes, person_id, invoice_id)
SELECT (i / 2500) * 60 + (i % 60) + 1, (SELECT min(id) FROM expense_categories) + i % 3,
  date('now', 'localtime', '-' || ((i / 2500) * 365 + (i % 2500) % 365) || ' days'),
  500 + (i * 53) % 20000, 'Expense ' || (i % 41), 101 + i % 10,
  CASE WHEN i >= 2500 OR (i % 365) > 60 THEN (i / 2500) * 238 + ((i % 2500) % 365) * 238 / 365 + 1 END FROM n;
COMMIT;
SQL
entries=$(sqlite3 "$db" "SELECT count(*) FROM time_entries")
today=$(sqlite3 "$db" "SELECT count(*) FROM time_entries WHERE spent_date = date('now', 'localtime') AND person_id = 101")

# Sourced by the start benchmarks: a year of a ten-person team (100,000 time entries over the last
# 365 days, every tenth the user's own) put into the program's database past the program, with the
# welcome done and this computer's person set (Person 1), so that the Timesheet shows the user's
# own rows as a team member's window does. The program must have made and seeded the database
# first (one start). Sets `db`, `entries` and `today` (the user's own entries of today).
db=$XDG_DATA_HOME/app.tolvar.desktop/tolvar.db
sqlite3 "$db" <<'SQL'
BEGIN;
INSERT INTO settings (key, value) VALUES ('welcomeDone', 'true')
  ON CONFLICT (key) DO UPDATE SET value = excluded.value;
INSERT INTO settings (key, value) VALUES ('myPersonId', '101')
  ON CONFLICT (key) DO UPDATE SET value = excluded.value;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10)
INSERT INTO people (id, email, name, role) SELECT i + 100, 'person' || i || '@example.com', 'Person ' || i, 'member' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20)
INSERT INTO clients (id, name) SELECT i, 'Client ' || i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60)
INSERT INTO projects (id, client_id, name, rate_cents) SELECT i, (i % 20) + 1, 'Project ' || i, 12000 FROM n;
INSERT INTO project_tasks (project_id, task_id) SELECT p.id, t.id FROM projects p, (SELECT id FROM tasks ORDER BY id LIMIT 4) t;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999),
  t(k, id) AS (SELECT row_number() OVER (ORDER BY id) - 1, id FROM tasks ORDER BY id LIMIT 4)
INSERT INTO time_entries (project_id, task_id, spent_date, seconds, notes, person_id, created_at, updated_at)
SELECT (i % 60) + 1, t.id, date('now', 'localtime', '-' || (i % 365) || ' days'),
  60 + (i * 37) % 14340, 'Note ' || (i % 97), 101 + (i % 10), i, i FROM n JOIN t ON t.k = i % 4;
COMMIT;
SQL
entries=$(sqlite3 "$db" "SELECT count(*) FROM time_entries")
today=$(sqlite3 "$db" "SELECT count(*) FROM time_entries WHERE spent_date = date('now', 'localtime') AND person_id = 101")

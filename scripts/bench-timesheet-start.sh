#!/usr/bin/env bash
# Start to the Timesheet with a year of a ten-person team (100,000 time entries), under a private
# display: exec -> the Timesheet's first frame with its data ("timesheet-shown"), for the real
# program on that database, against a bare WebKitGTK window's exec -> first message (a blank page
# from a custom scheme); median of 10 runs, the two programs taking turns. Goal: at most 1.2 x.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
cmake --build "$build" --target start_probe >/dev/null
if [[ ${TOLVAR_INNER:-} != 1 ]]; then exec scripts/with-display.sh "$0" "$@"; fi

source scripts/private-home.sh
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1

probe=$build/start_probe
real() { "$probe" --launch "$1" "$build/tolvar"; }
bare() { "$probe" --launch first-message "$probe" --bare; }

# The first start makes and seeds the database; then the book goes in past the program.
real first-route >/dev/null
db=$XDG_DATA_HOME/app.tolvar.desktop/tolvar.db
sqlite3 "$db" <<'SQL'
BEGIN;
INSERT INTO settings (key, value) VALUES ('welcomeDone', 'true')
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
# Every tenth entry is the user's own: the insert trigger gives rows of no one to this computer's person.
sqlite3 "$db" "UPDATE time_entries SET person_id = NULL WHERE person_id = 101"
entries=$(sqlite3 "$db" "SELECT count(*) FROM time_entries")
today=$(sqlite3 "$db" "SELECT count(*) FROM time_entries WHERE spent_date = date('now', 'localtime') AND person_id IS NULL")

marks=$home/marks
real timesheet-shown >/dev/null
for i in $(seq 10); do
  bare | sed "s/^/bare $i /" >>"$marks"
  real timesheet-shown | sed "s/^/real $i /" >>"$marks"
done

source scripts/bench-marks.sh

floor=$(median bare first-message)
route=$(median real first-route)
shown=$(median real timesheet-shown)
echo "start to the Timesheet on ${entries} entries (${today} of the user's today), median of 10 (bare web view, exec to first message: ${floor} ms):"
echo "  exec to first route painted:   tolvar ${route} ms, ratio $(ratio "$route" "$floor")"
echo "  exec to the Timesheet's data:  tolvar ${shown} ms, ratio $(ratio "$shown" "$floor") (goal 1.20)"

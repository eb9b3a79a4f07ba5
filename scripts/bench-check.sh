#!/usr/bin/env bash
# PRAGMA quick_check, which each start runs once after its first frame and each backup runs first,
# on ten years of a team's book: the seeded year of the Reports benchmark (100,000 time entries)
# grown to 250,000 entries over ten years. The check runs on the host's worker pool through a
# read-only connection of its own, so it never holds the page's statements; its goal is to end
# within a second, so that damage is told soon after the start. Median of five runs.
set -euo pipefail
cd "$(dirname "$0")/.."
goal_ms=1000
work=$(mktemp -d /tmp/tolvar-check-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
db=$work/book.db
(cd web && TOLVAR_BOOK_OUT="$db" node bench/reports-bench.mjs)

# Each copy of an entry lands one to nine years back.
cols=$(sqlite3 "$db" "SELECT group_concat(name, ', ') FROM pragma_table_info('time_entries') WHERE name != 'id'")
picks=$(sqlite3 "$db" "SELECT group_concat(CASE name WHEN 'spent_date'
  THEN 'date(t.spent_date, ''-'' || (1 + (t.id + y.k) % 9) || '' years'')' ELSE 't.' || name END, ', ')
  FROM pragma_table_info('time_entries') WHERE name != 'id'")
sqlite3 "$db" "PRAGMA journal_mode = WAL;
  INSERT INTO time_entries ($cols) SELECT $picks FROM time_entries t,
    (SELECT 1 AS k UNION ALL SELECT 2) y ORDER BY y.k, t.id LIMIT 150000;" >/dev/null
entries=$(sqlite3 "$db" "SELECT count(*) FROM time_entries")
size_mb=$(( $(stat -c %s "$db") / 1000000 ))

times=()
for _ in 1 2 3 4 5; do
  start=$(date +%s%N)
  answer=$(sqlite3 -readonly "$db" "PRAGMA quick_check")
  end=$(date +%s%N)
  [[ $answer == ok ]] || { echo "quick_check found: $answer" >&2; exit 1; }
  times+=($(( (end - start) / 1000000 )))
done
median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p)
ratio=$(awk -v m="$median" -v g="$goal_ms" 'BEGIN { printf "%.2f", m / g }')
echo "quick_check, ten years ($entries time entries, $size_mb MB): ${median} ms (runs: ${times[*]} ms); goal <= ${goal_ms} ms: ratio $ratio"

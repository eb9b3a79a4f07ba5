#!/usr/bin/env bash
# What a running timer costs the window, under a private display: CPU time (utime + stime) of the
# host and its web processes over 60 s, once with no running entry and once with one that runs
# from before the start, and the difference as a share of one core. Goal: at most 1 % of one core.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
if [[ ${TOLVAR_INNER:-} != 1 ]]; then exec scripts/with-display.sh "$0" "$@"; fi

source scripts/private-home.sh
# COMPOSITING=1 measures the window as it runs with accelerated compositing (software GL where
# there is no GPU) instead of the private display's default of none.
if [[ ${COMPOSITING:-} == 1 ]]; then unset WEBKIT_DISABLE_COMPOSITING_MODE; fi

settle=${SETTLE_SECONDS:-8}
span=${SPAN_SECONDS:-60}
ticks=$(getconf CLK_TCK)

tree() { echo "$1"; for c in $(cat /proc/"$1"/task/*/children 2>/dev/null); do tree "$c"; done; }
# utime + stime of the whole tree, in clock ticks. The command name may hold blanks, so the
# fields are counted from the closing parenthesis.
cpu() {
  local sum=0 p rest
  for p in $(tree "$1"); do
    rest=$(sed 's/^.*) //' /proc/"$p"/stat 2>/dev/null) || continue
    set -- $rest
    sum=$((sum + ${12} + ${13}))
  done
  echo "$sum"
}

# Starts the window, lets it settle, and prints the tree's CPU seconds over the span.
measure() {
  "$build/tolvar" &
  local pid=$! before after
  sleep "$settle"
  before=$(cpu "$pid")
  sleep "$span"
  after=$(cpu "$pid")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  awk -v d=$((after - before)) -v t="$ticks" 'BEGIN {printf "%.3f", d / t}'
}

# A first start makes and migrates the database, which then gets its client, project and task.
"$build/tolvar" &
pid=$!
for _ in $(seq 100); do
  db=$(find "$home" -name tolvar.db -print -quit)
  [[ -n $db ]] && [[ $(sqlite3 "$db" 'PRAGMA user_version' 2>/dev/null || echo 0) -gt 0 ]] && break
  sleep 0.2
done
sleep 2
kill "$pid"
wait "$pid" 2>/dev/null || true
[[ -n ${db:-} ]] || { echo "the window made no database" >&2; exit 1; }
sqlite3 "$db" "INSERT INTO clients (name) VALUES ('Bench client');
  INSERT INTO projects (client_id, name) VALUES (last_insert_rowid(), 'Bench project');
  INSERT INTO tasks (name) VALUES ('Bench task');"

idle=$(measure)
now_ms=$(($(date +%s%3N)))
sqlite3 "$db" "INSERT INTO time_entries (project_id, task_id, spent_date, seconds, timer_started_at, created_at, updated_at)
  VALUES ((SELECT max(id) FROM projects), (SELECT max(id) FROM tasks), date('now', 'localtime'), 0, $now_ms, $now_ms, $now_ms);"
running=$(measure)

awk -v idle="$idle" -v run="$running" -v span="$span" 'BEGIN {
  idleShare = 100 * idle / span; runShare = 100 * run / span; diff = runShare - idleShare
  printf "CPU over %d s: no timer %.2f %% of one core (%.2f s), running timer %.2f %% (%.2f s)\n", span, idleShare, idle, runShare, run
  printf "running timer adds %.2f %% of one core, goal <= 1 %%, ratio %.2f\n", diff, diff / 1
}'

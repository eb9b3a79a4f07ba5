#!/usr/bin/env bash
# Start to the Timesheet with a year of a ten-person team (100,000 time entries), under a private
# display: exec -> the Timesheet's first frame with its data ("timesheet-shown"), for the real
# program on that database, against a bare WebKitGTK window's exec -> first message (a blank page
# from a custom scheme); median of 10 runs, the two programs taking turns. Goal: at most 1.3 x.
# Also what the page asks the host during start (TOLVAR_CALL_TRACE), and how often the Timesheet
# reads its day.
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
years=1 per_year=100000
source scripts/bench-data.sh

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
echo "  exec to the Timesheet's data:  tolvar ${shown} ms, ratio $(ratio "$shown" "$floor") (goal 1.30)"

# One start traced: the calls, the rows and bytes of their answers until 15 s after exec, and the
# Timesheet's reads of its day (the only statement ordered by creation alone).
trace=$home/calls
TOLVAR_CALL_TRACE=1 "$probe" --memory timesheet-shown 15 "$build/tolvar" >/dev/null 2>"$trace"
awk '$1 == "call" {n++; out += $7; if ($9 != "-") rows += $9; if ($7 > most) {most = $7; mostRows = $9}}
  $1 == "call" && /SELECT e\.id, e\.project_id/ && / ORDER BY e\.created_at, e\.id$/ {day++}
  END {printf "  start, 15 s: %d calls, %d rows and %.0f KiB answered; largest %.0f KiB (%s rows); the Timesheet read its day %d time(s) (goal 1)\n", n, rows, out / 1024, most / 1024, mostRows, day}' "$trace"

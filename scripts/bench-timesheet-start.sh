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
source scripts/bench-year.sh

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

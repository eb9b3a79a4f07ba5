#!/usr/bin/env bash
# PRAGMA quick_check, which each start runs once after its first frame and each backup runs first,
# on ten years of a team's book (scripts/bench-data.sh: 250,000 time entries), in the program's own
# database file made by its first start under a private display. The check runs on the host's
# worker pool through a read-only connection of its own, so it never holds the page's statements;
# its goal is to end within a second, so that damage is told soon after the start. Median of five
# runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
cmake --build "$build" --target start_probe >/dev/null
if [[ ${TOLVAR_INNER:-} != 1 ]]; then exec scripts/with-display.sh "$0" "$@"; fi
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
source scripts/private-home.sh
goal_ms=1000

# The first start makes and seeds the database; then the years go in past the program.
"$build/start_probe" --launch first-route "$build/tolvar" >/dev/null
years=10
source scripts/bench-data.sh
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

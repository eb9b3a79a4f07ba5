#!/usr/bin/env bash
# Start-up and memory figures of the window, under a private display:
#  - exec -> the page's first message and exec -> the first route painted, for the real program on
#    an existing database, each against a bare WebKitGTK window's exec -> first message (a blank
#    page from a custom scheme), median of 10 runs, the programs taking turns; for comparison also
#    the bare window with its web process in WebKit's sandbox, as the real program runs it;
#  - where the real program's time goes: the median of each start mark;
#  - RSS and PSS of the host and its web processes with the page loaded.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
cmake --build "$build" --target start_probe >/dev/null
if [[ ${TOLVAR_INNER:-} != 1 ]]; then exec scripts/with-display.sh "$0" "$@"; fi

source scripts/private-home.sh
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1

probe=$build/start_probe
real() { "$probe" --launch first-route "$build/tolvar"; }
bare() { "$probe" --launch first-message "$probe" --bare; }
sandboxed() { "$probe" --launch first-message "$probe" --bare --sandbox; }

# The first start makes and seeds the database; the measured starts find it in place.
real >/dev/null
bare >/dev/null
marks=$home/marks
for i in $(seq 10); do
  bare | sed "s/^/bare $i /" >>"$marks"
  real | sed "s/^/real $i /" >>"$marks"
  sandboxed | sed "s/^/sandboxed $i /" >>"$marks"
done

source scripts/bench-marks.sh

floor=$(median bare first-message)
message=$(median real first-message)
route=$(median real first-route)
echo "start, median of 10 on an existing database (bare web view, exec to first message: ${floor} ms):"
echo "  exec to first message:      tolvar ${message} ms, ratio $(ratio "$message" "$floor") (floor 1.00)"
echo "  exec to first route painted: tolvar ${route} ms, ratio $(ratio "$route" "$floor") (goal 1.20)"
boxed=$(median sandboxed first-message)
echo "  the bare window sandboxed, exec to first message: ${boxed} ms; first route to it: ratio $(ratio "$route" "$boxed")"
echo "where the time goes (median ms since exec at each mark; the bare window has fewer):"
printf '  %-16s %10s %10s\n' mark tolvar bare
for m in main context single-instance activate window setup first-request first-message platform-ready first-draw first-route; do
  b=$(median bare "$m")
  printf '  %-16s %10s %10s\n' "$m" "$(median real "$m")" "${b/nan/-}"
done

"$build/tolvar" &
pid=$!
sleep 6
tree() { echo "$1"; for c in $(cat /proc/"$1"/task/*/children 2>/dev/null); do tree "$c"; done; }
rss=0 pss=0
for p in $(tree "$pid"); do
  r=$(awk '/^Rss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null || echo 0)
  s=$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null || echo 0)
  echo "  $(cat /proc/"$p"/comm 2>/dev/null): RSS ${r} kB, PSS ${s} kB"
  rss=$((rss + r)) pss=$((pss + s))
done
echo "memory with the page loaded: RSS $((rss / 1024)) MiB, PSS $((pss / 1024)) MiB"
kill "$pid"
wait "$pid" 2>/dev/null || true

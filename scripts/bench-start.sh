#!/usr/bin/env bash
# Start-up and memory figures of the window, under a private display:
#  - milliseconds from exec to the page's first message, median of 10, for the real window and for
#    a bare WebKitGTK window loading a blank page from a custom scheme, and their ratio;
#  - RSS and PSS of the host and its web processes with the page loaded.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
cmake --build "$build" --target start_probe >/dev/null
if [[ ${TOLVAR_INNER:-} != 1 ]]; then exec scripts/with-display.sh "$0" "$@"; fi

source scripts/private-home.sh

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
runs() { for _ in $(seq 10); do "$build/start_probe" "$@"; done; }

real=$(runs | median)
bare=$(runs --bare | median)
echo "start to first message, median of 10: tolvar ${real} ms, bare web view ${bare} ms, ratio $(awk -v a="$real" -v b="$bare" 'BEGIN {printf "%.2f", a/b}')"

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

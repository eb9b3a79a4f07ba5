#!/usr/bin/env bash
# Ten years of data against one, in the real window under a private display: each page a user
# opens, timed on a database of one year and of ten years of a ten-person team
# (scripts/bench-data.sh), with each step's 10y / 1y ratio beside its goal and the PSS of each
# process after ten page changes (scripts/bench-decade.mjs).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
cmake --build "$build" --target start_probe >/dev/null
if [[ ${TOLVAR_INNER:-} != 1 ]]; then exec scripts/with-display.sh "$0" "$@"; fi
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
# Then the actions a user takes most, on a year (scripts/bench-actions.mjs). BENCH=pages or
# BENCH=actions takes one of the two alone.
case ${BENCH:-all} in
  pages) BUILD=$build exec node scripts/bench-decade.mjs ;;
  actions) BUILD=$build exec node scripts/bench-actions.mjs ;;
  *) BUILD=$build node scripts/bench-decade.mjs && BUILD=$build exec node scripts/bench-actions.mjs ;;
esac

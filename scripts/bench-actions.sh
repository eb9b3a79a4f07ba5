#!/usr/bin/env bash
# The actions a user takes most, timed in the real window on a year of data, each beside its goal
# (scripts/bench-actions.mjs), under a private display.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
cmake --build "$build" --target start_probe >/dev/null
if [[ ${TOLVAR_INNER:-} != 1 ]]; then exec scripts/with-display.sh "$0" "$@"; fi
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
BUILD=$build exec node scripts/bench-actions.mjs

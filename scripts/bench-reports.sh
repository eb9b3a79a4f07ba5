#!/usr/bin/env bash
# The Reports page over a seeded year in the real window under a private display, against the
# bare SQL its load sends (scripts/bench-reports.mjs).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ${TOLVAR_INNER:-} != 1 ]]; then exec scripts/with-display.sh "$0" "$@"; fi
TOLVAR_EXE=${BUILD:-build}/tolvar exec node scripts/bench-reports.mjs

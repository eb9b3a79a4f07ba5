#!/usr/bin/env bash
# Typing into page forms in the real window, under a private display: see bench-typing.mjs.
# The redraw log (bench/redraw_log.cpp) gives the window's redraw times.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
if [[ ${TOLVAR_INNER:-} != 1 ]]; then exec scripts/with-display.sh "$0" "$@"; fi
[[ -n ${REDRAW_MODULE:-} ]] || cmake --build "$build" --target redraw_log >/dev/null
TOLVAR_EXE=$build/tolvar REDRAW_MODULE=${REDRAW_MODULE:-$(realpath "$build/libredraw_log.so")} node scripts/bench-typing.mjs

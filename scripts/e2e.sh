#!/usr/bin/env bash
# The end-to-end tests, in two lanes side by side. The window tests (the files that start the real
# host through e2e/host.mjs) run one at a time: they share the one display, its pointer, keyboard,
# idle time and hot key grab, and the session bus. The browser tests (headless Chromium, each file
# with its own profile, server port and page build) run beside them, as many at once as the cores
# allow: one on two cores, so that never more than two files run at once there.
# A test that hangs fails after ten minutes, and each lane exits when its last file is done.
#   scripts/e2e.sh [file...]
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/node-env.sh
scripts/need-node.sh || exit 1

files=("$@")
((${#files[@]})) || files=(e2e/*.test.mjs)
window=()
browser=()
for f in "${files[@]}"; do
  if grep -q "from './host.mjs'" "$f"; then window+=("$f"); else browser+=("$f"); fi
done

cores=$(nproc)
side=$((cores / 2 - 1))
((side >= 1)) || side=1

lane() {
  local name=$1 jobs=$2
  shift 2
  (($#)) || return 0
  node --test --test-concurrency="$jobs" --test-timeout=600000 --test-force-exit "$@" 2>&1 | sed -u "s/^/[$name] /"
  return "${PIPESTATUS[0]}"
}

echo "${#window[@]} window test files one at a time, ${#browser[@]} browser test files $side at a time, side by side"
lane window 1 "${window[@]}" &
w=$!
lane browser "$side" "${browser[@]}" &
b=$!
wait $w
rw=$?
wait $b
rb=$?
echo "window tests: $([[ $rw == 0 ]] && echo passed || echo failed); browser tests: $([[ $rb == 0 ]] && echo passed || echo failed)"
((rw == 0 && rb == 0))

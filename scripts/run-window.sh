#!/usr/bin/env bash
# Starts Tolvar on the desktop; without a display it starts one of its own so that `make run`
# works on a bare machine too.
set -euo pipefail
exe=$1
if [[ -z ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]]; then
  echo "No display: starting Tolvar on a private Xvfb display." >&2
  TOLVAR_USE_DISPLAY=0 exec "$(dirname "$0")/with-display.sh" "$exe"
fi
exec "$exe"

#!/usr/bin/env bash
# Runs a command with a private X display (Xvfb) and a private D-Bus session holding an unlocked
# keyring, as the window tests and the protected records need. Uses the caller's display when
# TOLVAR_USE_DISPLAY=1.
set -euo pipefail
source "$(dirname "$0")/node-env.sh"

if [[ ${TOLVAR_INNER:-} != 1 ]]; then
  export TOLVAR_INNER=1
  exec dbus-run-session -- "$0" "$@"
fi

if [[ ${TOLVAR_USE_DISPLAY:-} != 1 ]]; then
  # Xvfb picks a free display number itself and writes it to the pipe once it listens, so two
  # runs starting side by side never race for the same number.
  exec {dfd}<> <(:)
  log=$(mktemp /tmp/tolvar-xvfb-XXXXXX.log)
  Xvfb -displayfd "$dfd" -screen 0 1600x1000x24 -nolisten tcp >"$log" 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null || true' EXIT
  if ! read -r -t 30 -u "$dfd" n; then
    echo "Xvfb did not start:" >&2
    cat "$log" >&2
    exit 1
  fi
  exec {dfd}<&-
  export DISPLAY=":$n"
fi

# An unlocked keyring for the Secret Service, kept in a folder of its own so that the caller's
# keyrings are never touched.
if command -v gnome-keyring-daemon >/dev/null; then
  keyrings=$(mktemp -d)
  trap 'kill ${xvfb:-} 2>/dev/null || true; rm -rf "$keyrings"' EXIT
  eval "$(printf '' | XDG_DATA_HOME=$keyrings gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true
fi

export GSETTINGS_BACKEND=memory
export WEBKIT_DISABLE_COMPOSITING_MODE=1
export NO_AT_BRIDGE=1
"$@"

# Sourced by the benchmarks: a new, empty home for the window, removed on exit, so that a run
# never reads or writes the caller's data. Sets `home`.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
export HOME=$home XDG_RUNTIME_DIR=$home/run XDG_DATA_HOME=$home/.local/share \
  XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache

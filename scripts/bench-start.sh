#!/usr/bin/env bash
# Start-up and memory figures of the window, under a private display:
#  - exec -> the page's first message and exec -> the first route painted, for the real program on
#    an existing database, each against a bare WebKitGTK window's exec -> first message (a blank
#    page from a custom scheme), median of 10 runs, the programs taking turns; for comparison also
#    the bare window with its web process in WebKit's sandbox, as the real program runs it;
#  - where the real program's time goes: the median of each start mark;
#  - memory on a year of a ten-person team's data: the PSS of each process of the window and of
#    the whole tree against the bare window's, and over a long day of moving between pages.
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
echo "  exec to first route painted: tolvar ${route} ms, ratio $(ratio "$route" "$floor") (goal 1.30, aiming at 1.20)"
boxed=$(median sandboxed first-message)
echo "  the bare window sandboxed, exec to first message: ${boxed} ms; first route to it: ratio $(ratio "$route" "$boxed")"
echo "where the time goes (median ms since exec at each mark; the bare window has fewer):"
printf '  %-16s %10s %10s\n' mark tolvar bare
for m in main context single-instance activate window setup first-request first-message platform-ready first-draw first-route; do
  b=$(median bare "$m")
  printf '  %-16s %10s %10s\n' "$m" "$(median real "$m")" "${b/nan/-}"
done

# Memory with a year of a ten-person team, opening at the Timesheet: 15 s after exec, PSS of every
# process of the window against a bare window's (the same blank page), median of 3, taking turns.
source scripts/bench-year.sh
held=15
memory=$home/memory
for i in 1 2 3; do
  "$probe" --memory first-message "$held" "$probe" --bare --stay |
    sed -n "s/^pss-total/pss -total/; s/^pss /bare $i /p" >>"$memory"
  "$probe" --memory first-message "$held" "$probe" --bare --stay --sandbox |
    sed -n "s/^pss-total/pss -total/; s/^pss /sandboxed $i /p" >>"$memory"
  "$probe" --memory timesheet-shown "$held" "$build/tolvar" |
    sed -n "s/^pss-total/pss -total/; s/^pss /real $i /p" >>"$memory"
done
# mem KIND NAME: the median PSS in MiB of the processes called NAME ("-total" for the whole tree).
mem() {
  awk -v k="$1" -v n="$2" '$1 == k && $3 == n {print $4}' "$memory" | sort -n | sed -n 2p |
    awk '{printf "%.0f", $1 / 1024}'
}
echo "memory on ${entries} entries, ${held} s after exec, median of 3 (PSS in MiB; the bare window ${held} s after exec, without and with the web process sandbox Tolvar runs in):"
printf '  %-20s %8s %8s %8s %10s %8s\n' process tolvar bare ratio sandboxed ratio
row() { printf '  %-20s %8s %8s %8s %10s %8s\n' "$1" "$2" "${3:--}" "$4" "${5:--}" "$6"; }
for p in "host tolvar start_probe" "web-process WebKitWebProces WebKitWebProces" "network-process WebKitNetworkPr WebKitNetworkPr"; do
  set -- $p
  t=$(mem real "$2") b=$(mem bare "$3") s=$(mem sandboxed "$3")
  row "${1//-/ }" "$t" "$b" "$(ratio "$t" "$b")" "$s" "$(ratio "$t" "$s")"
done
total=$(mem real -total) btotal=$(mem bare -total) stotal=$(mem sandboxed -total)
row "whole tree" "$total" "$btotal" "$(ratio "$total" "$btotal")" "$stotal" "$(ratio "$total" "$stotal") (goal 1.30 against both)"

# The long day: Timesheet, Reports for this year, Invoices, Clients and back, ten times.
TOLVAR_EXE=$build/tolvar node scripts/bench-round-trip.mjs "$home" "$build/tolvar"

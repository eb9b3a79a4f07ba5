#!/usr/bin/env bash
# Start-up and memory figures of the window, under a private display, for the two starts users
# have, each against a bare WebKitGTK window's exec -> first message (a blank page from a custom
# scheme), median of 10 runs, the programs taking turns:
#  - a first start: the welcome page (no clients yet, the welcome not done), exec -> first message
#    and exec -> first route painted; for comparison also the bare window with its web process in
#    WebKit's sandbox, as the real program runs it;
#  - a returning user's Timesheet on a year of a ten-person team (100,000 entries): exec -> first
#    route painted and exec -> the Timesheet's data shown;
#  - for both, where the time goes: the median of each start mark;
#  - memory on that year: the PSS of each process of the window and of the whole tree 15 s and
#    60 s after exec, against the bare window's, and over a long day of moving between pages.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
cmake --build "$build" --target start_probe >/dev/null
if [[ ${TOLVAR_INNER:-} != 1 ]]; then exec scripts/with-display.sh "$0" "$@"; fi

source scripts/private-home.sh
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1

probe=$build/start_probe
real() { "$probe" --launch "$1" "$build/tolvar"; }
bare() { "$probe" --launch first-message "$probe" --bare; }
sandboxed() { "$probe" --launch first-message "$probe" --bare --sandbox; }

source scripts/bench-marks.sh
marks=$home/marks
# marks_of KIND FLOOR: the median ms since exec at each start mark of KIND and of the bare window FLOOR.
marks_of() {
  printf '  %-16s %10s %10s\n' mark tolvar bare
  for m in main context single-instance activate window setup first-request first-message script-run db-open platform-ready boot-step timesheet-read first-draw first-render first-shown first-route timesheet-shown; do
    t=$(median "$1" "$m") b=$(median "$2" "$m")
    [[ $t == nan && $b == nan ]] && continue
    printf '  %-16s %10s %10s\n' "$m" "${t/nan/-}" "${b/nan/-}"
  done
}

# The first start: the first run makes and seeds the database; the measured starts find it in
# place, still without clients, so each of them opens on the welcome page.
real first-route >/dev/null
bare >/dev/null
for i in $(seq 10); do
  bare | sed "s/^/bare $i /" >>"$marks"
  real first-route | sed "s/^/welcome $i /" >>"$marks"
  sandboxed | sed "s/^/sandboxed $i /" >>"$marks"
done

floor=$(median bare first-message)
message=$(median welcome first-message)
route=$(median welcome first-route)
boxed=$(median sandboxed first-message)
echo "first start (the welcome page), median of 10 (bare web view, exec to first message: ${floor} ms):"
echo "  exec to first message:       tolvar ${message} ms, ratio $(ratio "$message" "$floor") (floor 1.00)"
echo "  exec to first route painted: tolvar ${route} ms, ratio $(ratio "$route" "$floor") (goal 1.30)"
echo "  the bare window sandboxed, exec to first message: ${boxed} ms; first route to it: ratio $(ratio "$route" "$boxed")"
echo "  first draw to first route (the first frame): $(span welcome first-draw first-route) ms"
echo "where the time goes (median ms since exec at each mark; the bare window has fewer):"
marks_of welcome bare
echo "the start's steps (median ms):"
steps welcome

# The returning user: a year of a ten-person team, the welcome done, opening on the Timesheet.
years=1 per_year=100000
source scripts/bench-data.sh
real timesheet-shown >/dev/null
for i in $(seq 10); do
  bare | sed "s/^/year-bare $i /" >>"$marks"
  real timesheet-shown | sed "s/^/year $i /" >>"$marks"
done

floor=$(median year-bare first-message)
route=$(median year first-route)
shown=$(median year timesheet-shown)
echo "returning user's Timesheet on ${entries} entries (${today} of the user's today), median of 10 (bare web view, exec to first message: ${floor} ms):"
echo "  exec to first route painted: tolvar ${route} ms, ratio $(ratio "$route" "$floor") (goal 1.20)"
echo "  exec to the Timesheet's data: tolvar ${shown} ms, ratio $(ratio "$shown" "$floor") (goal 1.30)"
echo "  first draw to first route (the first frame, its data read before it): $(span year first-draw first-route) ms (goal 100 ms)"
echo "  platform ready to the Timesheet's data shown: $(span year platform-ready timesheet-shown) ms"
echo "  first route to the data shown: $(span year first-route timesheet-shown) ms"
echo "where the time goes (median ms since exec at each mark):"
marks_of year year-bare
echo "the start's steps (median ms):"
steps year

# Memory on the year, opening at the Timesheet: 15 s and 60 s after exec, PSS of every process of
# the window against a bare window's (the same blank page), median of 3, taking turns.
memory=$home/memory
at=(15 60)
holds=$(IFS=,; echo "${at[*]}")
# sample KIND: the probe's memory lines as "KIND RUN SECONDS NAME KB".
sample() { awk -v k="$1" -v r="$i" '$1 == "memory-at" {s = $2} $1 == "pss" {print k, r, s, $2, $3} $1 == "pss-total" {print k, r, s, "-total", $2}'; }
for i in 1 2 3; do
  "$probe" --memory first-message "$holds" "$probe" --bare --stay | sample bare >>"$memory"
  "$probe" --memory first-message "$holds" "$probe" --bare --stay --sandbox | sample sandboxed >>"$memory"
  "$probe" --memory timesheet-shown "$holds" "$build/tolvar" | sample real >>"$memory"
done
# mem KIND SECONDS NAME: the median PSS in MiB of the processes called NAME ("-total" for the whole tree).
mem() {
  awk -v k="$1" -v s="$2" -v n="$3" '$1 == k && $3 == s && $4 == n {print $5}' "$memory" | sort -n | sed -n 2p |
    awk '{printf "%.0f", $1 / 1024}'
}
row() { printf '  %-20s %8s %8s %8s %10s %8s\n' "$1" "$2" "${3:--}" "$4" "${5:--}" "$6"; }
for s in "${at[@]}"; do
  echo "memory on ${entries} entries, ${s} s after exec, median of 3 (PSS in MiB; the bare window ${s} s after exec, without and with the web process sandbox Tolvar runs in):"
  printf '  %-20s %8s %8s %8s %10s %8s\n' process tolvar bare ratio sandboxed ratio
  for p in "host tolvar start_probe" "web-process WebKitWebProces WebKitWebProces" "network-process WebKitNetworkPr WebKitNetworkPr"; do
    set -- $p
    t=$(mem real "$s" "$2") b=$(mem bare "$s" "$3") x=$(mem sandboxed "$s" "$3")
    row "${1//-/ }" "$t" "$b" "$(ratio "$t" "$b")" "$x" "$(ratio "$t" "$x")"
  done
  total=$(mem real "$s" -total) btotal=$(mem bare "$s" -total) stotal=$(mem sandboxed "$s" -total)
  row "whole tree" "$total" "$btotal" "$(ratio "$total" "$btotal")" "$stotal" "$(ratio "$total" "$stotal") (goal 1.30 against both)"
done

# The long day: Timesheet, Reports for this year, Invoices, Clients and back, ten times.
TOLVAR_EXE=$build/tolvar node scripts/bench-round-trip.mjs "$home" "$build/tolvar"

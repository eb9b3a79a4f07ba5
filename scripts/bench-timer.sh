#!/usr/bin/env bash
# What the window costs while it waits, under a private display: CPU time (utime + stime) of the
# host and its web processes, as a share of one core, in three scenes (the Timesheet's empty day,
# a day with entries, a running timer) and three window states (the active window; inactive, when
# another window has the focus; hidden to the tray, for the timer). Each figure is printed beside
# its goal, and beside the floor: a bare WebKitGTK window (bench/start_probe.cpp --bare --tick)
# whose page rewrites one text node a second, measured in the same run and state, so that a busy
# machine shows as a floor above its usual 0.45 % active and 0.7-0.8 % inactive. The first
# SETTLE_SECONDS (10) after start are not counted.
#
# Compositing: MODES lists the ways the window is measured, by default all three: "off" (the
# private display's default: no accelerated compositing), "on" (compositing allowed, the host
# deciding from the GL renderer) and "forced" (compositing forced on, with software GL where there
# is no GPU). COMPOSITING=1 alone measures "on" and "forced". SCENES picks scenes (empty entries
# timer) and SPAN_SECONDS each state's span (30).
#
# Painted area: the share of the window's area that the web view redraws per second while a timer
# runs (compositing off, the active window), read from the redraw log (bench/redraw_log.cpp, a GTK
# module), for PAINT_SCENES: the Timesheet, the Invoices page, and the compact sidebar at 1000 px.
# PAINT_SCENES=none leaves it out, MODES=none the CPU figures; REDRAW_MODULE names a module built
# elsewhere (to measure another build).
#
# Frames: the frames the web view draws a second while a timer runs (the active window), for
# FRAME_MODES (off forced): each draw of the view is one composited frame, or without compositing
# one repaint. Whole repaint: the CPU time of one repaint of the whole view (the redraw log's
# 0,0 1200x800 draws), compositing off, a timer running on the Timesheet, as the inactive window
# pays it (see below). FRAME_MODES=none leaves both out.
#
# Whole repaint against a plain page: one whole-view repaint in each look beside the same
# window's with the page reduced to a plain page, the two taking turns (scripts/bench-repaint.mjs).
# REPAINT=none leaves it out.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
if [[ ${TOLVAR_INNER:-} != 1 ]]; then exec scripts/with-display.sh "$0" "$@"; fi

source scripts/private-home.sh

settle=${SETTLE_SECONDS:-10}
span=${SPAN_SECONDS:-30}
ticks=$(getconf CLK_TCK)
if [[ ${COMPOSITING:-} == 1 ]]; then default_modes="on forced"; else default_modes="off on forced"; fi
modes=${MODES:-$default_modes}
[[ $modes == none ]] && modes=
scenes=${SCENES:-empty entries timer}
paint_scenes=${PAINT_SCENES:-timesheet invoices compact}
[[ $paint_scenes == none ]] && paint_scenes=
redraw_module=${REDRAW_MODULE:-}
frame_modes=${FRAME_MODES:-off forced}
[[ $frame_modes == none ]] && frame_modes=
# A build folder without CMake's cache (another build's programs copied together, to measure a
# build before a change in the same run) is used as it is.
configured=false
[[ -f $build/CMakeCache.txt ]] && configured=true
if [[ -n "$paint_scenes$frame_modes" && -z $redraw_module ]]; then
  $configured && cmake --build "$build" --target redraw_log >/dev/null
  redraw_module=$(realpath "$build/libredraw_log.so")
fi
if [[ -n $modes ]] && $configured; then cmake --build "$build" --target start_probe >/dev/null; fi

tree() { echo "$1"; for c in $(cat /proc/"$1"/task/*/children 2>/dev/null); do tree "$c"; done; }
# utime + stime of the whole tree, in clock ticks. The command name may hold blanks, so the
# fields are counted from the closing parenthesis.
cpu() {
  local sum=0 p rest
  for p in $(tree "$1"); do
    rest=$(sed 's/^.*) //' /proc/"$p"/stat 2>/dev/null) || continue
    set -- $rest
    sum=$((sum + ${12} + ${13}))
  done
  echo "$sum"
}

# The window's close button, as a window manager sends it: WM_DELETE_WINDOW. With a running
# timer the window hides to the tray.
close_window() {
  python3 - "$1" <<'EOF'
import ctypes, sys
x = ctypes.cdll.LoadLibrary('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                ('format', ctypes.c_int), ('data', ctypes.c_long * 5), ('pad', ctypes.c_long * 12)]
d = x.XOpenDisplay(None)
w = int(sys.argv[1])
ev = ClientMessage(type=33, window=w, message_type=x.XInternAtom(d, b'WM_PROTOCOLS', 0), format=32)
ev.data[0] = x.XInternAtom(d, b'WM_DELETE_WINDOW', 0)
x.XSendEvent(d, w, 0, 0, ctypes.byref(ev))
x.XFlush(d)
EOF
}

# Context switches (voluntary and not) of every thread of the tree, as "PROCESS/THREAD COUNT" lines:
# a thread that sleeps and wakes counts one each time, so two snapshots tell who woke over a span.
switches() {
  local p t name thread
  for p in $(tree "$1"); do
    name=$(cat /proc/"$p"/comm 2>/dev/null) || continue
    for t in /proc/"$p"/task/*; do
      thread=$(cat "$t"/comm 2>/dev/null) || continue
      awk -v n="$name/$thread" '/ctxt_switches/ {s += $2} END {print n, s}' "$t"/status 2>/dev/null
    done
  done | awk '{gsub(/ /, "_", $1)} {c[$1] += $2} END {for (k in c) print k, c[k]}' | sort
}
# wakes BEFORE AFTER: the threads that woke between two snapshots, most first, as "name N/s".
wakes() {
  join -a 2 -e 0 -o 0,1.2,2.2 <(echo "$1") <(echo "$2") |
    awk -v s="$span" '$3 - $2 > 0 {printf "%s %.1f/s\n", $1, ($3 - $2) / s}' | sort -t' ' -k2 -rn | head -8 | paste -sd, -
}

# The CPU share of one core over the span, as "12.34".
share() {
  local before after
  before=$(cpu "$1")
  sleep "$span"
  after=$(cpu "$1")
  awk -v d=$((after - before)) -v t="$ticks" -v s="$span" 'BEGIN {printf "%.2f", 100 * d / t / s}'
}

# A first start makes and migrates the database, which then gets its client, project and task.
"$build/tolvar" &
pid=$!
for _ in $(seq 100); do
  db=$(find "$home" -name tolvar.db -print -quit)
  [[ -n $db ]] && [[ $(sqlite3 "$db" 'PRAGMA user_version' 2>/dev/null || echo 0) -gt 0 ]] && break
  sleep 0.2
done
sleep 2
kill "$pid"
wait "$pid" 2>/dev/null || true
[[ -n ${db:-} ]] || { echo "the window made no database" >&2; exit 1; }
sqlite3 "$db" "INSERT INTO clients (name) VALUES ('Bench client');
  INSERT INTO projects (client_id, name) VALUES (last_insert_rowid(), 'Bench project');
  INSERT INTO tasks (name) VALUES ('Bench task');
  INSERT OR REPLACE INTO settings (key, value) VALUES ('welcomeDone', 'true');"

# Another client of the display, to take the focus from the window.
xev -geometry 40x40+0+0 -name 'bench focus' >/dev/null 2>&1 &
other_pid=$!
trap 'kill $other_pid 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  other=$(xdotool search --name '^bench focus$' 2>/dev/null | head -1) && [[ -n $other ]] && break
  sleep 0.1
done

set_scene() {
  local now_ms
  now_ms=$(date +%s%3N)
  sqlite3 "$db" "DELETE FROM time_entries;"
  case $1 in
    entries)
      sqlite3 "$db" "INSERT INTO time_entries (project_id, task_id, spent_date, seconds, notes, created_at, updated_at)
        SELECT (SELECT max(id) FROM projects), (SELECT max(id) FROM tasks), date('now', 'localtime'), 1800 * n,
               'Entry ' || n, $now_ms, $now_ms
        FROM (SELECT 1 AS n UNION SELECT 2 UNION SELECT 3 UNION SELECT 4 UNION SELECT 5);" ;;
    timer)
      sqlite3 "$db" "INSERT INTO time_entries (project_id, task_id, spent_date, seconds, timer_started_at, created_at, updated_at)
        VALUES ((SELECT max(id) FROM projects), (SELECT max(id) FROM tasks), date('now', 'localtime'), 0, $now_ms, $now_ms, $now_ms);" ;;
  esac
}

# Starts the window with the environment given before the program ("$@" are env's arguments);
# sets pid and win. PROGRAM names another program than Tolvar (the floor's bare window).
start_window() {
  env "$@" ${PROGRAM:-"$build/tolvar"} &
  pid=$!
  win=
  for _ in $(seq 100); do
    win=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -1) && [[ -n $win ]] && break
    sleep 0.1
  done
  [[ -n $win ]] || { echo "the window did not show" >&2; kill "$pid"; exit 1; }
  xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
}

stop_window() {
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

results=()
declare -A floors hidden_wakes
record() { results+=("$1|$2|$3|$4|$5"); printf '  %-8s %-8s %-9s %6.2f %% of one core (goal <= %s %%)\n' "$1" "$2" "$3" "$4" "$5" >&2; }
# floor MODE STATE: the bare ticking window's figure measured in this run ("nan" when none).
floor() { echo "${floors[$1|$2]:-nan}"; }

for mode in $modes; do
  case $mode in
    off) env_mode=(env WEBKIT_DISABLE_COMPOSITING_MODE=1 TOLVAR_COMPOSITING=) ;;
    on) env_mode=(env -u WEBKIT_DISABLE_COMPOSITING_MODE TOLVAR_COMPOSITING=) ;;
    forced) env_mode=(-u WEBKIT_DISABLE_COMPOSITING_MODE TOLVAR_COMPOSITING=on) ;;
    *) echo "unknown mode $mode" >&2; exit 1 ;;
  esac
  # The floor, in the same state as the program's figures.
  PROGRAM="$build/start_probe --bare --sandbox --tick" start_window "${env_mode[@]}"
  sleep "$settle"
  floors[$mode|active]=$(share "$pid")
  xdotool windowfocus "$other"
  sleep 1
  floors[$mode|inactive]=$(share "$pid")
  printf '  %-8s floor    active %s %%, inactive %s %% of one core\n' "$mode" "$(floor "$mode" active)" "$(floor "$mode" inactive)" >&2
  stop_window
  for scene in $scenes; do
    set_scene "$scene"
    start_window "${env_mode[@]}"
    sleep "$settle"
    if [[ $scene == timer && $mode == off ]]; then active_goal=1.5; quiet_goal=1
    elif [[ $scene == timer ]]; then active_goal=6; quiet_goal=6
    else active_goal="2 (0.3)"; quiet_goal=0.3; fi
    record "$mode" "$scene" active "$(share "$pid")" "$active_goal"
    xdotool windowfocus "$other"
    sleep 1
    record "$mode" "$scene" inactive "$(share "$pid")" "$quiet_goal"
    if [[ $scene == timer ]]; then
      close_window "$win"
      sleep 1
      kill -0 "$pid" 2>/dev/null || { echo "the window closed instead of hiding" >&2; exit 1; }
      before_wakes=$(switches "$pid")
      record "$mode" "$scene" hidden "$(share "$pid")" 0.2
      # What still wakes while hidden, by process and thread.
      hidden_wakes[$mode]=$(wakes "$before_wakes" "$(switches "$pid")")
      printf '  %-8s hidden wakes: %s\n' "$mode" "${hidden_wakes[$mode]}" >&2
    fi
    stop_window
  done
done

# The painted area per second over the span, as a share of the view's area, from the redraw log
# lines written between two wall-clock times (milliseconds).
painted() {
  awk -v from="$2" -v to="$3" '$1 >= from && $1 < to { a += $4 * $5; n++; w = $6; h = $7 }
    END { if (!n) { printf "0.00 0 0\n"; exit } printf "%.2f %d %.0f\n", 100 * a / (w * h) / ((to - from) / 1000), n, a / ((to - from) / 1000) }' "$1"
}

paint_results=()
for scene in $paint_scenes; do
  set_scene timer
  collapsed=false width=1200
  [[ $scene == compact ]] && collapsed=true width=1000
  sqlite3 "$db" "INSERT OR REPLACE INTO settings (key, value) VALUES ('sideCollapsed', '$collapsed');"
  log=${REDRAW_LOGS:-$home}/redraw-$scene.log
  : >"$log"
  start_window WEBKIT_DISABLE_COMPOSITING_MODE=1 TOLVAR_COMPOSITING= GTK_MODULES="$redraw_module" REDRAW_LOG="$log"
  xdotool windowsize --sync "$win" "$width" 800 2>/dev/null || xdotool windowsize "$win" "$width" 800
  if [[ $scene == invoices ]]; then
    # Through the command palette, as a keyboard user goes there.
    sleep 3
    xdotool key --window "$win" ctrl+k
    sleep 1
    xdotool type --window "$win" --delay 60 Invoices
    sleep 0.5
    xdotool key --window "$win" Return
  fi
  sleep "$settle"
  from=$(date +%s%3N)
  sleep "$span"
  to=$(date +%s%3N)
  read -r share_pct rects per_second < <(painted "$log" "$from" "$to")
  paint_results+=("$scene|$share_pct|$rects|$per_second")
  printf '  painted %-9s %6.2f %% of the window a second (%s rectangles)\n' "$scene" "$share_pct" "$rects" >&2
  stop_window
done
sqlite3 "$db" "DELETE FROM settings WHERE key = 'sideCollapsed';"

# Frames a second, and the whole-view repaints, from the redraw log's draws.
# draws LOG FROM TO: "<draws a second> <whole-view draws>" between two wall-clock times.
draws() {
  awk -v from="$2" -v to="$3" '$1 >= from && $1 < to { d[$8] = 1; if ($2 == 0 && $3 == 0 && $4 == $6 && $5 == $7) w[$8] = 1 }
    END { printf "%.2f %d\n", length(d) / ((to - from) / 1000), length(w) }' "$1"
}
# span_cpu: sleeps the span; sets span_from and span_to (wall-clock ms) and span_ticks (the
# window's CPU over it).
span_cpu() {
  span_from=$(date +%s%3N)
  span_ticks=$(cpu "$pid")
  sleep "$span"
  span_ticks=$(($(cpu "$pid") - span_ticks))
  span_to=$(date +%s%3N)
}
frame_results=()
whole_result=
for mode in $frame_modes; do
  case $mode in
    off) env_mode=(WEBKIT_DISABLE_COMPOSITING_MODE=1 TOLVAR_COMPOSITING=) ;;
    forced) env_mode=(-u WEBKIT_DISABLE_COMPOSITING_MODE TOLVAR_COMPOSITING=on) ;;
    *) echo "unknown frame mode $mode" >&2; exit 1 ;;
  esac
  set_scene timer
  log=${REDRAW_LOGS:-$home}/frames-$mode.log
  : >"$log"
  start_window "${env_mode[@]}" GTK_MODULES="$redraw_module" REDRAW_LOG="$log"
  xdotool windowsize --sync "$win" 1200 800 2>/dev/null || xdotool windowsize "$win" 1200 800
  sleep "$settle"
  span_cpu
  from=$span_from to=$span_to active_cpu=$span_ticks
  read -r per_second active_whole < <(draws "$log" "$from" "$to")
  frame_results+=("$mode|$per_second")
  printf '  frames   %-8s %6.2f a second\n' "$mode" "$per_second" >&2
  if [[ $mode == off ]]; then
    # While another window has the focus WebKit throws the view's backing store away 10 s after
    # a paint, and the next tick repaints the whole view: the inactive span's extra CPU over the
    # active span's, shared among its extra whole-view draws, is what one such repaint costs.
    xdotool windowfocus "$other"
    sleep 1
    span_cpu
    quiet_from=$span_from quiet_to=$span_to quiet_cpu=$span_ticks
    read -r _ quiet_whole < <(draws "$log" "$quiet_from" "$quiet_to")
    whole_result=$(awk -v q="$quiet_cpu" -v a="$active_cpu" -v qs=$((quiet_to - quiet_from)) -v as=$((to - from)) \
      -v nq="$quiet_whole" -v na="$active_whole" -v t="$ticks" \
      'BEGIN { k = nq - na * qs / as; if (k < 1) { printf "nan %d %d\n", nq, na; exit }
        printf "%.1f %d %d\n", 1000 * (q - a * qs / as) / t / k, nq, na }')
    printf '  whole repaint %s ms of CPU (%s whole-view draws, %s while active)\n' $whole_result >&2
  fi
  stop_window
done

if ((${#results[@]})); then
echo "Idle and timer CPU, share of one core over ${span} s after ${settle} s (load $(cut -d' ' -f1-3 /proc/loadavg)):"
for r in "${results[@]}"; do
  IFS='|' read -r mode scene state value goal <<<"$r"
  g=${goal%% *}
  line=$(awk -v v="$value" -v g="$g" 'BEGIN {printf "%6.2f %%, goal <= %s %%, ratio %.2f", v, g, v / g}')
  extra=
  # The idle window has two goals: 2 % while active, and 0.3 % for any idle window.
  if [[ $goal == *"(0.3)"* ]]; then extra=$(awk -v v="$value" 'BEGIN {printf "; goal <= 0.3 %%, ratio %.2f", v / 0.3}'); fi
  base=$(floor "$mode" "$state")
  # A running timer's window, active or not, costs at most 1.3 times the bare ticking window's.
  if [[ $base != nan ]]; then
    extra+=$(awk -v v="$value" -v f="$base" -v s="$scene" 'BEGIN {printf "; floor %.2f %%, %.2f x floor", f, (f > 0 ? v / f : 0);
      if (s == "timer") printf " (goal <= 1.30 x)"}')
  fi
  printf 'compositing %-6s %-7s %-8s %s%s\n' "$mode" "$scene" "$state" "$line" "$extra"
  if [[ $state == hidden && -n ${hidden_wakes[$mode]:-} ]]; then
    printf 'compositing %-6s %-7s what still wakes while hidden (thread wake-ups a second): %s\n' "$mode" "$scene" "${hidden_wakes[$mode]}"
  fi
done
fi
if ((${#paint_results[@]})); then
  echo "Painted area while a timer runs, compositing off, active window, over ${span} s after ${settle} s:"
  for r in "${paint_results[@]}"; do
    IFS='|' read -r scene value rects per_second <<<"$r"
    awk -v s="$scene" -v v="$value" -v n="$rects" -v p="$per_second" 'BEGIN {
      printf "painted %-9s %6.2f %% of the window a second (%d px a second, %d rectangles), goal <= 2 %%, ratio %.2f\n", s, v, p, n, v / 2 }'
  done
fi
if ((${#frame_results[@]})); then
  echo "Frames the web view draws a second while a timer runs, active window, over ${span} s after ${settle} s:"
  for r in "${frame_results[@]}"; do
    IFS='|' read -r mode value <<<"$r"
    awk -v m="$mode" -v v="$value" 'BEGIN { printf "frames compositing %-6s %6.2f a second, goal <= 1, ratio %.2f\n", m, v, v / 1 }'
  done
fi
if [[ -n $whole_result ]]; then
  read -r ms n na <<<"$whole_result"
  # "nan" where the active window repainted the whole view as often (nothing to tell them apart by).
  echo "One repaint of the whole view, compositing off, a timer running on the Timesheet, inactive window: $ms ms of CPU (over $n whole-view draws; $na while active)"
fi
if [[ ${REPAINT:-} != none ]]; then
  TOLVAR_EXE=$build/tolvar node scripts/bench-repaint.mjs
fi

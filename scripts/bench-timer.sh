#!/usr/bin/env bash
# What the window costs while it waits, under a private display: CPU time (utime + stime) of the
# host and its web processes, as a share of one core, in three scenes (the Timesheet's empty day,
# a day with entries, a running timer) and three window states (the active window; inactive, when
# another window has the focus; hidden to the tray, for the timer). Each figure is printed beside
# its goal. The first SETTLE_SECONDS (10) after start are not counted.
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
if [[ -n $paint_scenes && -z $redraw_module ]]; then
  cmake --build "$build" --target redraw_log >/dev/null
  redraw_module=$(realpath "$build/libredraw_log.so")
fi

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
# sets pid and win.
start_window() {
  env "$@" "$build/tolvar" &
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
record() { results+=("$1|$2|$3|$4|$5"); printf '  %-8s %-8s %-9s %6.2f %% of one core (goal <= %s %%)\n' "$1" "$2" "$3" "$4" "$5" >&2; }

for mode in $modes; do
  case $mode in
    off) env_mode=(env WEBKIT_DISABLE_COMPOSITING_MODE=1 TOLVAR_COMPOSITING=) ;;
    on) env_mode=(env -u WEBKIT_DISABLE_COMPOSITING_MODE TOLVAR_COMPOSITING=) ;;
    forced) env_mode=(-u WEBKIT_DISABLE_COMPOSITING_MODE TOLVAR_COMPOSITING=on) ;;
    *) echo "unknown mode $mode" >&2; exit 1 ;;
  esac
  for scene in $scenes; do
    set_scene "$scene"
    start_window "${env_mode[@]}"
    sleep "$settle"
    if [[ $scene == timer ]]; then active_goal=3; quiet_goal=1; else active_goal="2 (0.3)"; quiet_goal=0.3; fi
    record "$mode" "$scene" active "$(share "$pid")" "$active_goal"
    xdotool windowfocus "$other"
    sleep 1
    record "$mode" "$scene" inactive "$(share "$pid")" "$quiet_goal"
    if [[ $scene == timer ]]; then
      close_window "$win"
      sleep 1
      kill -0 "$pid" 2>/dev/null || { echo "the window closed instead of hiding" >&2; exit 1; }
      record "$mode" "$scene" hidden "$(share "$pid")" 0.3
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

if ((${#results[@]})); then
echo "Idle and timer CPU, share of one core over ${span} s after ${settle} s (load $(cut -d' ' -f1-3 /proc/loadavg)):"
for r in "${results[@]}"; do
  IFS='|' read -r mode scene state value goal <<<"$r"
  g=${goal%% *}
  line=$(awk -v v="$value" -v g="$g" 'BEGIN {printf "%6.2f %%, goal <= %s %%, ratio %.2f", v, g, v / g}')
  extra=
  # The idle window has two goals: 2 % while active, and 0.3 % for any idle window.
  if [[ $goal == *"(0.3)"* ]]; then extra=$(awk -v v="$value" 'BEGIN {printf "; goal <= 0.3 %%, ratio %.2f", v / 0.3}'); fi
  printf 'compositing %-6s %-7s %-8s %s%s\n' "$mode" "$scene" "$state" "$line" "$extra"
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

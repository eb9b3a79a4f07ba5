# Sourced by the start benchmarks: reading the start marks that `start_probe` wrote into "$marks",
# one "KIND RUN MARK MS" a line.

# median KIND MARK: the median milliseconds of MARK over the runs of KIND ("nan" when none).
median() {
  awk -v k="$1" -v m="$2" '$1 == k && $3 == m {print $4}' "$marks" | sort -n |
    awk '{a[NR]=$1} END {if (NR == 0) print "nan"; else print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a/b}'; }

# span KIND FROM TO: the median over the runs of KIND of the milliseconds from mark FROM to mark TO.
span() {
  awk -v k="$1" -v f="$2" -v t="$3" '$1 == k && $3 == f {from[$2] = $4} $1 == k && $3 == t {to[$2] = $4}
    END {for (r in to) if (r in from) print to[r] - from[r]}' "$marks" | sort -n |
    awk '{a[NR]=$1} END {if (NR == 0) print "nan"; else printf "%.1f\n", (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'
}

# steps KIND: the start's steps, each the median ms between two of its marks over the runs of KIND
# (the Timesheet's reads run beside the boot step, both from the platform's being ready).
steps() {
  local from to name t
  while IFS='|' read -r from to name; do
    if [[ $from == exec ]]; then t=$(median "$1" "$to"); else t=$(span "$1" "$from" "$to"); fi
    [[ $t == nan ]] && continue
    printf '  %-44s %8s ms\n' "$name" "$t"
  done <<'STEPS'
exec|window|host start: exec to the window made
window|first-request|web view start: the window to the page's first request
first-request|script-run|page script fetch and parse
script-run|db-open|host facts and database open
db-open|platform-ready|schema and seed check
platform-ready|boot-step|the boot step
platform-ready|timesheet-read|the Timesheet's reads (beside the boot step)
platform-ready|first-draw|to the first draw (boot step, faces, route code)
first-draw|first-render|building the first tree
first-render|first-shown|the first page's data and its drawing
first-shown|first-route|style, layout and first paint
first-route|timesheet-shown|the first route to the Timesheet's data shown
STEPS
}

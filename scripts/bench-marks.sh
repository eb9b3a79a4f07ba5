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

# Sourced by the start benchmarks: reading the start marks that `start_probe` wrote into "$marks",
# one "KIND RUN MARK MS" a line.

# median KIND MARK: the median milliseconds of MARK over the runs of KIND ("nan" when none).
median() {
  awk -v k="$1" -v m="$2" '$1 == k && $3 == m {print $4}' "$marks" | sort -n |
    awk '{a[NR]=$1} END {if (NR == 0) print "nan"; else print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a/b}'; }

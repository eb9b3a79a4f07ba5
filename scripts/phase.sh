#!/usr/bin/env bash
# Runs one phase of the build or the tests and tells when it started and how long it took, so a
# slow phase shows in every log. With TOLVAR_PHASES naming a file, the length is also added there
# for the summary at the end of `make test`.
#   scripts/phase.sh "host build" cmake --build build
set -uo pipefail
name=$1
shift
start=$(date +%s)
echo "== $(date -u +%T) $name"
"$@"
rc=$?
took=$(($(date +%s) - start))
length="$((took / 60)) min $((took % 60)) s"
outcome=$([[ $rc == 0 ]] && echo "took" || echo "failed after")
echo "== $(date -u +%T) $name $outcome $length"
if [[ -n ${TOLVAR_PHASES:-} ]]; then
  printf '%-28s %s%s\n' "$name" "$length" "$([[ $rc == 0 ]] || echo ' (failed)')" >>"$TOLVAR_PHASES"
fi
exit $rc

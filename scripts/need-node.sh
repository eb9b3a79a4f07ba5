#!/usr/bin/env bash
# Tells whether the `node` first on PATH can build and test the page. web/package.json's engines
# field names the oldest that can: an older one stops the build tool at once with a stack trace
# that names neither the cause nor the fix. Exits 1 with a message saying what is needed
# (nothing printed with --quiet); 0 when it fits.
#   scripts/need-node.sh [--quiet]
set -uo pipefail
cd "$(dirname "$0")/.."
quiet=false
[[ ${1:-} == --quiet ]] && quiet=true

need=$(sed -n 's/^ *"node": *">= *\([0-9][0-9.]*\)".*/\1/p' web/package.json | head -n 1)
have=$(node --version 2>/dev/null | sed -n '1s/^v\([0-9][0-9.]*\)$/\1/p')
if [[ -n $have && $(printf '%s\n' "$need" "$have" | sort -V | head -n 1) == "$need" ]]; then
  exit 0
fi
$quiet && exit 1
if [[ -z $(command -v node) ]]; then
  found="there is no node on PATH"
elif [[ -z $have ]]; then
  found="$(command -v node) does not tell its version"
else
  found="$(command -v node) is $have"
fi
cat >&2 <<MSG
Tolvar's page needs Node.js $need or newer, and $found.
Run scripts/setup.sh (make run and make test do), which installs Node.js for this project into
scripts/node/ from the npm registry when the system's is older, or put a newer node first on PATH.
MSG
exit 1

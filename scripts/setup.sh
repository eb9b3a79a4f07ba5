#!/usr/bin/env bash
# Installs what Tolvar needs to build and test: Debian packages (apt-get) and the page's npm
# packages from the committed lock file. Safe to run again; does nothing that is already done.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t wanted < <(grep -v '^\s*#' scripts/packages.txt | sed '/^\s*$/d')
missing=()
for p in "${wanted[@]}"; do
  # node and npm may come from outside Debian (a newer Node.js already on the machine). Debian's
  # npm is what fetches a newer Node.js where Debian's is too old (below).
  if [[ $p == nodejs && -x "$(command -v node)" ]]; then continue; fi
  if [[ $p == npm && -x "$(command -v npm)" ]]; then continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "Tolvar needs these Debian packages. Install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Node.js: the system's where it is new enough (Debian 13's is), else the one pinned in
# scripts/node/package.json (Debian 12's is 18), installed from the npm registry into
# scripts/node/node_modules with links in scripts/node/bin, which the Makefile and the scripts put
# first on PATH. An install made from an older pin is made again.
source scripts/node-env.sh
stamp=scripts/node/node_modules/.tolvar-lock
if ! scripts/need-node.sh --quiet || { [[ -e $stamp ]] && ! cmp -s scripts/node/package-lock.json "$stamp"; }; then
  echo "Installing the Node.js pinned in scripts/node/ (the node on PATH: $(node --version 2>/dev/null || echo none))." >&2
  if ! (cd scripts/node && npm ci --no-audit --no-fund); then
    echo "Installing Node.js from the npm registry failed (above)." >&2
    scripts/need-node.sh
    exit 1
  fi
  # Links of our own to the programs, which the PATH names: Debian 12's npm links no program
  # called node into node_modules/.bin.
  rm -rf scripts/node/bin
  mkdir scripts/node/bin
  for target in scripts/node/node_modules/{node-linux-*/bin/node,npm/bin/npm-cli.js,npm/bin/npx-cli.js}; do
    [[ -e $target ]] && ln -s "../${target#scripts/node/}" "scripts/node/bin/$(basename "$target" -cli.js)"
  done
  cp scripts/node/package-lock.json "$stamp"
  source scripts/node-env.sh
  scripts/need-node.sh || exit 1
fi

# The page's packages, exactly as the lock file records them.
stamp=web/node_modules/.tolvar-lock
if [[ ! -f $stamp ]] || ! cmp -s web/package-lock.json "$stamp"; then
  (cd web && npm ci --no-audit --no-fund)
  cp web/package-lock.json "$stamp"
fi

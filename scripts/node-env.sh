# Sourced by the scripts that run node: puts the Node.js that scripts/setup.sh installs for this
# project, where the system's is too old, first on PATH (the Makefile does the same).
tolvar_node_bin=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/node/bin
if [[ -d $tolvar_node_bin && :$PATH: != *:$tolvar_node_bin:* ]]; then
  export PATH=$tolvar_node_bin:$PATH
fi
unset tolvar_node_bin

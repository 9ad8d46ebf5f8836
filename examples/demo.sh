#!/usr/bin/env bash
# Runs the bundled example with the programs in the given folder.
set -euo pipefail
bin=${1:-build/bin}
"$bin/veq2" -nowait -v </dev/null || true

#!/usr/bin/env bash
# The bundled example: generates the data with our own generator, builds the MDM file from its
# creation template, fits the random-slope model and shows the listing.
set -euo pipefail
bin=$(cd "${1:-build/bin}" && pwd)
work=${DEMO_DIR:-$(mktemp -d /tmp/veqdemo.XXXXXX)}
mkdir -p "$work"
cd "$work"
"$bin/gendemo" 160 25 2026 .
"$bin/veq2" -nowait -r demo.mdmt </dev/null
"$bin/veq2" -nowait demo.mdm demo.veq </dev/null
echo
echo "=== demo.lis (in $work) ==="
tr '\f' '\n' < demo.lis

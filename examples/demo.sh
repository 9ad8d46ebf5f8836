#!/usr/bin/env bash
# The bundled example (README, "Fitting your own data"): generates the raw data with our own
# generator, builds the MDM file from examples/demo.mdmt, fits the model of examples/demo.veq and
# shows the report.
set -euo pipefail
bin=$(cd "${1:-build/bin}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=${DEMO_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/veqdemo.XXXXXX")}
mkdir -p "$work"
cd "$work"
cp "$here/demo.mdmt" "$here/demo.veq" .
"$bin/gendemo" 160 25 2026 .
"$bin/veq2" -nowait -r demo.mdmt </dev/null
"$bin/veq2" -nowait demo.mdm demo.veq </dev/null
echo
echo "=== demo.lis (in $work) ==="
tr '\f' '\n' < demo.lis

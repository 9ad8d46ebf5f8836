#!/usr/bin/env bash
# The bundled examples (README, "Fitting your own data"): generates the raw data with our own
# generators, builds the MDM files from examples/demo.mdmt (two levels), demo3.mdmt (three
# levels) and demo4.mdmt (four levels), fits the models of examples/demo.veq, bern.veq (a 0/1
# outcome), demo3.veq and demo4.veq and shows the reports.
set -euo pipefail
bin=$(cd "${1:-build/bin}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=${DEMO_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/veqdemo.XXXXXX")}
mkdir -p "$work"
cd "$work"
cp "$here/demo.mdmt" "$here/demo.veq" "$here/demo3.mdmt" "$here/demo3.veq" .
"$bin/gendemo" 160 25 2026 .
"$bin/veq2" -nowait -r demo.mdmt </dev/null
"$bin/veq2" -nowait demo.mdm demo.veq </dev/null
echo
echo "=== demo.lis (in $work) ==="
tr '\f' '\n' < demo.lis
# A 0/1 outcome from the same data: PQL, then adaptive quadrature (README, "Non-linear models").
cp "$here/bern.mdmt" "$here/bern.veq" .
awk '{ printf "%s%3d\n", $0, ($2 > 10) }' demo_l1.dat > bern_l1.dat
"$bin/veq2" -nowait -r bern.mdmt </dev/null
"$bin/veq2" -nowait bern.mdm bern.veq </dev/null
echo
echo "=== bern.lis (in $work) ==="
tr '\f' '\n' < bern.lis
"$bin/gendemo3" 40 5 12 2026 .
"$bin/veq3" -nowait -r demo3.mdmt </dev/null
"$bin/veq3" -nowait demo3.mdm demo3.veq </dev/null
echo
echo "=== demo3.lis (in $work) ==="
tr '\f' '\n' < demo3.lis
"$bin/gendemo4" 30 6 5 12 2026 .
cp "$here/demo4.mdmt" "$here/demo4.veq" .
"$bin/veq4" -nowait -r demo4.mdmt </dev/null
"$bin/veq4" -nowait demo4.mdm demo4.veq </dev/null
echo
echo "=== demo4.lis (in $work) ==="
tr '\f' '\n' < demo4.lis

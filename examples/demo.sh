#!/usr/bin/env bash
# The bundled examples (README, "Fitting your own data"): generates the raw data with our own
# generators, builds the MDM files from examples/demo.mdmt (two levels), demo3.mdmt (three
# levels), demo4.mdmt (four levels) and cross.mdmt (rows by columns), fits the models of
# examples/demo.veq, bern.veq (a 0/1 outcome), demo3.veq, demo4.veq and cross.veq and shows the
# main lines of each report. The console output
# of every run goes to <step>.log in the work folder; a run that fails shows its log and stops.
set -euo pipefail
bin=$(cd "${1:-build/bin}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=${DEMO_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/veqdemo.XXXXXX")}
mkdir -p "$work"
cd "$work"

# run LOG COMMAND...: runs a program with no console input, its output in LOG.
run() {
  local log=$1
  shift
  echo "   \$ $(basename "$1") ${*:2}"
  local rc=0
  "$@" </dev/null >"$log" 2>&1 || rc=$?
  if [ "$rc" -ne 0 ]; then
    tail -n 20 "$log"
    echo "*** $(basename "$1") ended with exit code $rc (whole output in $work/$log)"
    exit "$rc"
  fi
}

# show LISTING [ANCHOR]: sigma^2, the first fixed-effects table and the deviance of a listing,
# from the line holding ANCHOR on.
show() {
  echo "   Main lines of $1:"
  tr -d '\f' <"$1" | awk -v anchor="${2:-}" '
    BEGIN { on = (anchor == "") }
    !on && index($0, anchor) { on = 1 }
    !on { next }
    /^ sigma\^2 =/ && !sig { print; sig = 1 }
    !table && !done && /Final estimation of fixed effects/ { table = 1; dashes = 0 }
    table { print; if ($0 ~ /^ -----/ && ++dashes == 3) { table = 0; done = 1 }; next }
    done && /^ Deviance  / { print; exit }'
  echo
}

echo "veq demo: the examples of the README, in $work"
echo

echo "== 1. Two levels (veq2): y ~ x + w + x:w + (x | g), full maximum likelihood"
cp "$here/demo.mdmt" "$here/demo.veq" .
run gendemo.log "$bin/gendemo" 160 25 2026 .
echo "      $(cat gendemo.log)"
run demo_build.log "$bin/veq2" -nowait -r demo.mdmt
echo "      wrote demo.mdm, VEQ2MDM.STS (counts, means, SDs) and creatmdm.mdmt"
run demo_fit.log "$bin/veq2" -nowait demo.mdm demo.veq
echo "      wrote the report demo.lis and newcmd.veq"
show demo.lis

echo "== 2. A 0/1 outcome (veq2): pass ~ x + w + (1 | g), PQL then adaptive quadrature"
cp "$here/bern.mdmt" "$here/bern.veq" .
awk '{ printf "%s%3d\n", $0, ($2 > 10) }' demo_l1.dat > bern_l1.dat
echo "      bern_l1.dat: demo_l1.dat with PASS = (y > 10) as a fourth value"
run bern_build.log "$bin/veq2" -nowait -r bern.mdmt
run bern_fit.log "$bin/veq2" -nowait bern.mdm bern.veq
echo "      wrote the report bern.lis (PQL, quadrature, population-average model)"
show bern.lis "RESULTS FOR UNIT-SPECIFIC MODEL, ADAPTIVE GAUSSIAN QUADRATURE"

echo "== 3. Three levels (veq3): y ~ x + w + z + (x | class) + (1 | school)"
cp "$here/demo3.mdmt" "$here/demo3.veq" .
run gendemo3.log "$bin/gendemo3" 40 5 12 2026 .
echo "      $(cat gendemo3.log)"
run demo3_build.log "$bin/veq3" -nowait -r demo3.mdmt
echo "      wrote demo3.mdm and VEQ3MDM.STS"
run demo3_fit.log "$bin/veq3" -nowait demo3.mdm demo3.veq
echo "      wrote the report demo3.lis and newcmd.veq"
show demo3.lis

echo "== 4. Four levels (veq4): y ~ x + w + z + v + (x | class) + (1 | school) + (1 | district)"
cp "$here/demo4.mdmt" "$here/demo4.veq" .
run gendemo4.log "$bin/gendemo4" 30 6 5 12 2026 .
echo "      $(cat gendemo4.log)"
run demo4_build.log "$bin/veq4" -nowait -r demo4.mdmt
echo "      wrote demo4.mdm and VEQ4MDM.STS"
run demo4_fit.log "$bin/veq4" -nowait demo4.mdm demo4.veq
echo "      wrote the report demo4.lis and newcmd.veq"
show demo4.lis

echo "== 5. Cross-classified (zuk2): score ~ ses + w1 + z1 + (1 | row) + (1 | col)"
cp "$here/cross.mdmt" "$here/cross.veq" "$here/cross_l1.dat" "$here/cross_row.dat" "$here/cross_col.dat" .
run cross_build.log "$bin/zuk2" -nowait -r cross.mdmt
echo "      wrote cross.mdm and ZUK2MDM.STS (which names the records left out)"
run cross_fit.log "$bin/zuk2" -nowait cross.mdm cross.veq
echo "      wrote the report cross.lis and newcmd.veq"
show cross.lis

echo "All five examples ran (exit code 0). In $work:"
echo "  the reports demo.lis, bern.lis, demo3.lis, demo4.lis and cross.lis, and the console output"
echo "  of each run (*.log). The README (\"Fitting your own data\") explains each step and report."

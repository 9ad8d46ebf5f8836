#!/usr/bin/env bash
# The bundled examples (README, "Fitting your own data"): generates the raw data with our own
# generators, builds the MDM files from examples/demo.mdmt (two levels), demo3.mdmt (three
# levels), demo4.mdmt (four levels), cross.mdmt (rows by columns), cross3.mdmt (rows by columns
# in clusters), rowcol.mdmt (units in row-by-column cells), pers.mdmt (occasions in persons) and
# occ.mdmt (occasions in persons in groups), fits the models of examples/demo.veq, bern.veq (a 0/1
# outcome), demo3.veq, demo4.veq, cross.veq, cross3.veq, rowcol.veq, pers.nkt and occ.nkt and shows
# the main lines of each report. The console output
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

# example PROG NAME CMD STS WROTE [ANCHOR]: copies NAME.mdmt, the command file CMD and the raw
# files NAME_*.dat, builds NAME.mdm (the program's statistics file STS beside it), fits CMD and
# shows the main lines of NAME.lis; WROTE says what the fit wrote.
example() {
  local prog=$1 name=$2 cmd=$3 sts=$4 wrote=$5
  cp "$here/$name.mdmt" "$here/$cmd" "$here/$name"_*.dat .
  run "${name}_build.log" "$bin/$prog" -nowait -r "$name.mdmt"
  echo "      wrote $name.mdm and $sts"
  run "${name}_fit.log" "$bin/$prog" -nowait "$name.mdm" "$cmd"
  echo "      wrote $wrote"
  show "$name.lis" "${6:-}"
}

homogeneous="OUTPUT FOR RANDOM EFFECTS MODEL WITH HOMOGENEOUS LEVEL-1 VARIANCE"

echo "== 5. Cross-classified (zuk2): score ~ ses + w1 + z1 + (1 | row) + (1 | col)"
example zuk2 cross cross.veq "ZUK2MDM.STS (which names the records left out)" "the report cross.lis and newcmd.veq"

echo "== 6. Cross-classified with clusters (zuk3): y ~ x + w + v + z + (1 | row) + (1 | col) + (1 | clus)"
example zuk3 cross3 cross3.veq ZUK3MDM.STS "the report cross3.lis and newcmd.veq"

echo "== 7. Units by rows and columns (veqzuk): y ~ x + x2 + w1 + z1 + (1 + x | unit) + (1 | row) + (1 | col)"
example veqzuk rowcol rowcol.veq VEQZUKMDM.STS "the report rowcol.lis and newcmd.veq"

echo "== 8. Occasions in persons in groups (nokt2): y ~ time + w + g + (time | group) + (time | person)"
example nokt2 occ occ.nkt NOKT2MDM.STS "the report occ.lis (the unrestricted and the homogeneous model) and newcmd.nkt" "$homogeneous"

echo "== 9. Occasions in persons (nokt): y ~ w + time + x + (time | person)"
example nokt pers pers.nkt NOKTMDM.STS "the report pers.lis (the unrestricted and the homogeneous model) and newcmd.nkt" "$homogeneous"

echo "All nine examples ran (exit code 0). In $work:"
echo "  the reports demo.lis, bern.lis, demo3.lis, demo4.lis, cross.lis, cross3.lis, rowcol.lis,"
echo "  occ.lis and pers.lis, and the console output of each run (*.log). The README (\"Fitting your"
echo "  own data\") explains each step and report."

#!/usr/bin/env bash
# VEQZUK with the two crossed factors exchanged: the data of vzbench.sh, fitted once as generated
# and once with the rows and the columns exchanged in the raw files (l2.dat's row and column
# IDs, row.dat and col.dat), each the MDM build and the fit timed as whole processes; the two
# listings are then compared with the row and column labels exchanged.
# usage: bash bench/veqzuk/vzexchange.sh <build folder> [units] [rows] [columns] [records]
set -euo pipefail
build=$(cd "${1:?usage: vzexchange.sh <build folder>}" && pwd)
U=${2:-20000}
R=${3:-2000}
C=${4:-50}
N=${5:-200000}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/vzexchange.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/a" "$work/b"
Rscript "$here/lmer_vz_time.R" gen "$U" "$R" "$C" "$N" "$work/a" "${VZBENCH_DESIGN:-random}"
cp "$work/a/l1.dat" "$work/b/l1.dat"
cp "$work/a/row.dat" "$work/b/col.dat"
cp "$work/a/col.dat" "$work/b/row.dat"
awk '{ printf "%s%s%s%s\n", substr($0, 1, 6), substr($0, 13, 6), substr($0, 7, 6), substr($0, 19) }' \
  "$work/a/l2.dat" > "$work/b/l2.dat"
now() { date +%s.%N; }
for side in a b; do
  cd "$work/$side"
  printf '%s\n' "#VEQZUK MDM CREATION TEMPLATE" "rawdattype:ascii" "l1fname:l1.dat" "l2fname:l2.dat" \
    "rowfname:row.dat" "colfname:col.dat" "numl1var:2" "numl2var:1" "numrowvar:1" "numcolvar:1" \
    "l1format:(A6,2F10.4)" "l2format:(3A6,F10.4)" "rowformat:(A6,F10.4)" "colformat:(A6,F10.4)" \
    "mdmname:b.mdm" "*begin l1vars" "Y" "X" "*end l1vars" "*begin l2vars" "W" "*end l2vars" \
    "*begin rowvars" "RV" "*end rowvars" "*begin colvars" "CV" "*end colvars" > t.mdmt
  printf '%s\n' "NUMIT:5000,N" "STOPVAL:0.0000001" "NONLIN:n" "LEVEL1:Y=INTRCPT1+X+RANDOM" \
    "level2:INTRCPT1=INTRCPT2+W+random" "ROWCOL:INTRCPT2=THETA+RANDOMB+RANDOMC" "ROWCOL:W=THETA" \
    "level2:X=INTRCPT2+random" "ROWCOL:INTRCPT2=THETA" "HYPOTH:N" "RESFIL1:N" "RESFIL2:N" "RESROW:N" \
    "RESCOL:N" "FULLOUTPUT:N" "OUTPUT:b.lis" "TITLE:veqzuk benchmark" > b.veq
  "$build/bin/veqzuk" -nowait -r t.mdmt </dev/null >/dev/null
  t1=$(now)
  /usr/bin/time -f "$side maxrss_kb %M cpu %U %S" "$build/bin/veqzuk" -nowait b.mdm b.veq </dev/null >fit.out 2>time.out
  t2=$(now)
  printf '%s: %s rows x %s columns, fit %.2f s, %s iterations\n' "$side" \
    "$([ $side = a ] && echo "$R" || echo "$C")" "$([ $side = a ] && echo "$C" || echo "$R")" \
    "$(awk -v a="$t1" -v b="$t2" 'BEGIN {print b - a}')" "$(grep -c 'log-likelihood function at iteration' fit.out)"
  cat time.out
done
# The results of the two listings side by side: the same estimates, the row and column tables
# exchanged (and the chi-squares, which treat rows and columns differently, apart).
sed -n '/^ sigma^2 = /,$p' "$work/a/b.lis" > "$work/a.res"
sed -n '/^ sigma^2 = /,$p' "$work/b/b.lis" > "$work/b.res"
diff "$work/a.res" "$work/b.res" || true

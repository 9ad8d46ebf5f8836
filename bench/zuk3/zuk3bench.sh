#!/usr/bin/env bash
# ZUK3 benchmark, design "row by (column within clusters)": random row, column and cluster
# intercepts on 200,000 records of 10,000 rows crossing 200 clusters of 10 columns, fitted from a
# command file as a user runs it (the MDM file built beforehand with zuk3 -r, not timed), against
# lme4::lmer(REML = FALSE) (its fit alone).
# usage: bash bench/zuk3/zuk3bench.sh <build folder> [rows] [clusters] [columns per cluster] [records] [nolmer]
set -euo pipefail
build=$(cd "${1:?usage: zuk3bench.sh <build folder>}" && pwd)
R=${2:-10000}
K=${3:-200}
P=${4:-10}
N=${5:-200000}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/zuk3bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
Rscript "$here/lmer_zuk3_time.R" gen "$R" "$K" "$P" "$N" "$work"
printf '%s\n' "#ZUK3 MDM CREATION TEMPLATE" "rawdattype:ascii" "l1fname:l1.dat" "rowfname:row.dat" "colfname:col.dat" \
  "clusfname:clus.dat" "numl1var:2" "numrowvar:1" "numcolvar:1" "numclusvar:1" "l1format:(3A6,2F10.4)" \
  "rowformat:(A6,F10.4)" "colformat:(2A6,F10.4)" "clusformat:(A6,F10.4)" "mdmname:b.mdm" \
  "*begin l1vars" "Y" "X" "*end l1vars" "*begin rowvars" "W" "*end rowvars" "*begin colvars" "V" "*end colvars" \
  "*begin clusvars" "K" "*end clusvars" > t.mdmt
printf '%s\n' "NUMIT:5000,N" "NONLIN:n" "LEVEL1:Y=INTRCPT1+X+RANDOM" "ROWCOL:INTRCPT1=THETA+W+V+RANDOMB+RANDOMC" \
  "CLUS:THETA=ICPTCLUS+K+RANDOMD" "ROWCOL:X=THETA" "DEFLECTION:INDEPENDENT" "HYPOTH:N" "RESFIL1:N" "RESROW:N" \
  "RESCOL:N" "RESCLUS:N" "FULLOUTPUT:N" "STARTVALS:sv.txt" "OUTPUT:b.lis" "TITLE:zuk3 benchmark" > b.cmd
"$build/bin/zuk3" -nowait -r t.mdmt </dev/null >build.out
now() { date +%s.%N; }
t1=$(now)
/usr/bin/time -v "$build/bin/zuk3" -nowait b.mdm b.cmd </dev/null >fit.out 2>time.out
t2=$(now)
printf 'zuk3_fit_seconds %.2f\n' "$(awk -v a="$t1" -v b="$t2" 'BEGIN {print b - a}')"
grep -E 'Maximum resident|User time|System time' time.out | sed 's/^\s*/zuk3 /'
grep -c 'log-likelihood function at iteration' fit.out | sed 's/^/zuk3_iterations /' || true
grep -m1 ' Deviance  ' b.lis | sed 's/^ */zuk3 /'
sed 's/^/zuk3 startvals /' sv.txt
if [ "${6:-}" != nolmer ]; then Rscript "$here/lmer_zuk3_time.R" fit "$work"; fi

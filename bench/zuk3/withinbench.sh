#!/usr/bin/env bash
# ZUK3 benchmark of the design "(row by column) within clusters": random row, column and cluster
# intercepts on 200,000 records in 500 clusters of 20 rows and 20 columns, as a user runs it: the
# MDM build from four raw files (zuk3 -r) and the fit (zuk3 with a command file), against
# lme4::lmer(REML = FALSE) (its fit alone).
# usage: bash bench/zuk3/withinbench.sh <build folder> [clusters] [rows per cluster]
#        [columns per cluster] [records] [nolmer]
set -euo pipefail
build=$(cd "${1:?usage: withinbench.sh <build folder>}" && pwd)
K=${2:-500}
RK=${3:-20}
CK=${4:-20}
N=${5:-200000}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/zuk3within.XXXXXX)
trap '[ "${KEEP:-}" ] || rm -rf "$work"' EXIT
cd "$work"
Rscript "$here/lmer_within_time.R" gen "$K" "$RK" "$CK" "$N" "$work"
printf '%s\n' "#ZUK3 MDM CREATION TEMPLATE" "rawdattype:ascii" "l1fname:l1.dat" "rowfname:row.dat" "colfname:col.dat" \
  "clusfname:clus.dat" "numl1var:2" "numrowvar:1" "numcolvar:1" "numclusvar:1" "l1format:(3A6,2F10.4)" \
  "rowformat:(A6,F10.4)" "colformat:(2A6,F10.4)" "clusformat:(A6,F10.4)" "l1missing:n" "timeofdeletion:now" \
  "mdmname:b.mdm" "*begin l1vars" "Y" "X" "*end l1vars" "*begin rowvars" "W" "*end rowvars" "*begin colvars" "V" \
  "*end colvars" "*begin clusvars" "Z" "*end clusvars" > t.mdmt
printf '%s\n' "NUMIT:2000,N" "LEVEL1:Y=INTRCPT1+X+RANDOM" "ROWCOL:INTRCPT1=THETA+W+V+RANDOMB+RANDOMC" \
  "CLUS:THETA=ICPTCLUS+Z+RANDOMD" "ROWCOL:X=THETA" "DEFLECTION:INDEPENDENT" "LEVEL1WEIGHT:NONE" "ROWWEIGHT:NONE" \
  "CLUSTERWEIGHT:NONE" "NONLIN:N" "STOPVAL:0.00000001" "HYPOTH:N" "RESFIL1:N" "RESROW:N" \
  "RESCOL:N" "RESCLUS:N" "FULLOUTPUT:N" "STARTVALS:sv.txt" "OUTPUT:b.lis" "TITLE:zuk3 benchmark" > b.cmd
now() { date +%s.%N; }
t0=$(now)
"$build/bin/zuk3" -nowait -r t.mdmt </dev/null >build.out
t1=$(now)
/usr/bin/time -f 'zuk3_fit_maxrss_kb %M' "$build/bin/zuk3" -nowait b.mdm b.cmd </dev/null >fit.out 2>time.out
t2=$(now)
printf 'zuk3_build_seconds %.2f\nzuk3_fit_seconds %.2f\n' "$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')" \
  "$(awk -v a="$t1" -v b="$t2" 'BEGIN {print b - a}')"
cat time.out
grep -c 'log-likelihood function at iteration' fit.out | sed 's/^/zuk3_iterations /'
grep -m1 ' Deviance  ' b.lis | sed 's/^ */zuk3 /'
sed 's/^/zuk3 startvals /' sv.txt
if [ "${6:-}" != nolmer ]; then Rscript "$here/lmer_within_time.R" fit "$work"; fi

#!/usr/bin/env bash
# VEQZUK benchmark: units with a random intercept and slope, crossed by random row and column
# intercepts, 200,000 records in 20,000 units of 200 rows x 100 columns, as a user runs it: the
# MDM build from four raw files (veqzuk -r) and the fit (veqzuk with a command file), against
# lme4::lmer(REML = FALSE) (its fit alone).
# usage: bash bench/veqzuk/vzbench.sh <build folder> [units] [rows] [columns] [records] [nolmer]
set -euo pipefail
build=$(cd "${1:?usage: vzbench.sh <build folder>}" && pwd)
U=${2:-20000}
R=${3:-200}
C=${4:-100}
N=${5:-200000}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/vzbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
# VZBENCH_DESIGN=chain puts each row's units in two neighbouring columns (a sparse column system).
Rscript "$here/lmer_vz_time.R" gen "$U" "$R" "$C" "$N" "$work" "${VZBENCH_DESIGN:-random}"
# VZBENCH_EXCHANGE=1 exchanges the rows and the columns in the raw files (the row and column IDs of
# l2.dat, row.dat and col.dat): the same data with the two crossed factors named the other way
# round (the listing shows the same estimates, its row and column tables exchanged).
if [ -n "${VZBENCH_EXCHANGE:-}" ]; then
  mv row.dat x.dat && mv col.dat row.dat && mv x.dat col.dat
  awk '{ printf "%s%s%s%s\n", substr($0, 1, 6), substr($0, 13, 6), substr($0, 7, 6), substr($0, 19) }' l2.dat > x.dat
  mv x.dat l2.dat
fi
printf '%s\n' "#VEQZUK MDM CREATION TEMPLATE" "rawdattype:ascii" "l1fname:l1.dat" "l2fname:l2.dat" "rowfname:row.dat" \
  "colfname:col.dat" "numl1var:2" "numl2var:1" "numrowvar:1" "numcolvar:1" "l1format:(A6,2F10.4)" \
  "l2format:(3A6,F10.4)" "rowformat:(A6,F10.4)" "colformat:(A6,F10.4)" "mdmname:b.mdm" "*begin l1vars" "Y" "X" \
  "*end l1vars" "*begin l2vars" "W" "*end l2vars" "*begin rowvars" "RV" "*end rowvars" "*begin colvars" "CV" \
  "*end colvars" > t.mdmt
printf '%s\n' "NUMIT:5000,N" "STOPVAL:0.0000001" "NONLIN:n" "LEVEL1:Y=INTRCPT1+X+RANDOM" \
  "level2:INTRCPT1=INTRCPT2+W+random" "ROWCOL:INTRCPT2=THETA+RANDOMB+RANDOMC" "ROWCOL:W=THETA" \
  "level2:X=INTRCPT2+random" "ROWCOL:INTRCPT2=THETA" "HYPOTH:N" "RESFIL1:N" "RESFIL2:N" "RESROW:N" "RESCOL:N" \
  "FULLOUTPUT:N" "OUTPUT:b.lis" "TITLE:veqzuk benchmark" > b.veq
now() { date +%s.%N; }
t0=$(now)
"$build/bin/veqzuk" -nowait -r t.mdmt </dev/null >/dev/null
t1=$(now)
/usr/bin/time -f 'veqzuk_fit_maxrss_kb %M cpu %U %S' "$build/bin/veqzuk" -nowait b.mdm b.veq </dev/null >fit.out 2>time.out
t2=$(now)
printf 'veqzuk_build_seconds %.2f\nveqzuk_fit_seconds %.2f\n' "$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')" \
  "$(awk -v a="$t1" -v b="$t2" 'BEGIN {print b - a}')"
cat time.out
grep -c 'log-likelihood function at iteration' fit.out | sed 's/^/veqzuk_iterations /'
grep -m1 ' Deviance  ' b.lis | sed 's/^ */veqzuk /'
grep -A5 '^ sigma^2 = ' b.lis | sed 's/^/veqzuk /'
grep -E 'theta|ICPTROW|ICPTCOL' b.lis | tail -8 | sed 's/^/veqzuk /'
if [ -n "${VZBENCH_KEEP:-}" ]; then cp b.mdm b.veq b.lis "$VZBENCH_KEEP"/; fi
if [ "${6:-}" != nolmer ]; then Rscript "$here/lmer_vz_time.R" fit "$work"; fi

#!/usr/bin/env bash
# VEQ4 PQL benchmark: a Bernoulli outcome with random intercepts at levels 2-4 on 200,000 records
# (defaults: 100 level-4 units of 10 level-3 units of 10 level-2 units of 20 records), as a user
# runs it: the MDM build from four raw ASCII files plus the PQL fit, against MASS::glmmPQL's fit
# alone on the same data.
# usage: bash bench/veq4/pqlbench.sh <build folder> [L] [K per L] [J per K] [records per J] [noR]
set -euo pipefail
build=$(cd "${1:?usage: pqlbench.sh <build folder>}" && pwd)
L=${2:-100}
K=${3:-10}
J=${4:-10}
n=${5:-20}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/veq4pql.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
Rscript "$here/pql4_time.R" gen "$L" "$K" "$J" "$n" "$work"
printf '%s\n' "#VEQ4 MDM CREATION TEMPLATE" "rawdattype:ascii" "l1fname:l1.dat" "l2fname:l2.dat" "l3fname:l3.dat" \
  "l4fname:l4.dat" "numl1var:2" "numl2var:1" "numl3var:1" "numl4var:1" "l1format:(A6,A6,A6,2F10.4)" \
  "l2format:(A6,A6,A6,F10.4)" "l3format:(A6,A6,F10.4)" "l4format:(A6,F10.4)" "l1missing:n" "mdmname:b.mdm" \
  "*begin l1vars" "Y" "X" "*end l1vars" "*begin l2vars" "Z" "*end l2vars" "*begin l3vars" "W" "*end l3vars" \
  "*begin l4vars" "V" "*end l4vars" > t.mdmt
printf '%s\n' "NONLIN:BERNOULLI" "MACROIT:100,N" "MICROIT:5000" "FULLOUTPUT:N" "OUTPUT:b.lis" \
  "LEVEL1:Y=INTRCPT1+X+RANDOM" "LEVEL2:INTRCPT1=INTRCPT2+Z+RANDOM" "LEVEL3:INTRCPT2=INTRCPT3+RANDOM" \
  "LEVEL4:INTRCPT3=INTRCPT4+RANDOM" "LEVEL3:Z=INTRCPT3" "LEVEL4:INTRCPT3=INTRCPT4" "LEVEL2:X=INTRCPT2" \
  "LEVEL3:INTRCPT2=INTRCPT3" "LEVEL4:INTRCPT3=INTRCPT4" > b.veq
now() { date +%s.%N; }
t0=$(now)
"$build/bin/veq4" -nowait -r t.mdmt </dev/null >/dev/null
t1=$(now)
"$build/bin/veq4" -nowait b.mdm b.veq </dev/null >b.con
t2=$(now)
printf 'veq4_build_seconds %.2f\nveq4_fit_seconds %.2f\nveq4_total_seconds %.2f\n' \
  "$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')" "$(awk -v a="$t1" -v b="$t2" 'BEGIN {print b - a}')" \
  "$(awk -v a="$t0" -v b="$t2" 'BEGIN {print b - a}')"
grep -c 'MACRO ITERATION' b.con | sed 's/^/veq4_macro_iterations /'
grep -c 'the log-likelihood is' b.con | sed 's/^/veq4_micro_iterations /'
# The last macro iteration's gammas (its fixed-effects table follows the linear model's) and
# variance components.
sed -n '/(Unit-specific model)/,$p' b.lis | grep 'INTRCPT4, D(' | head -3 | sed 's/^/veq4 /'
sed -n '/NON-LINEAR MODEL/,$p' b.lis | grep -E ' sigma\^2 = |INTRCPT1,P0  +[0-9]|^ +[0-9]+\.[0-9]+ +$' | head -4 | sed 's/^/veq4 /'
if [ "${6:-}" != noR ]; then Rscript "$here/pql4_time.R" fit "$work"; fi

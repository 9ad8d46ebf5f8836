#!/usr/bin/env bash
# VEQ4 benchmark: random intercepts at levels 2-4 and a random level-2 slope on 1,000,000 records
# in 20,000 level-2, 2,000 level-3 and 200 level-4 units, as a user runs it: the MDM build from four
# raw ASCII files (veq4 -r) plus the fit (veq4 with a command file), against the fit alone of
# lme4::lmer(REML = FALSE) on the same data.
# usage: bash bench/veq4/veq4bench.sh <build folder> [L] [K per L] [J per K] [records per J] [nolmer]
set -euo pipefail
build=$(cd "${1:?usage: veq4bench.sh <build folder>}" && pwd)
L=${2:-200}
K=${3:-10}
J=${4:-10}
n=${5:-50}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/veq4bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
Rscript "$here/lmer4_time.R" gen "$L" "$K" "$J" "$n" "$work"
printf '%s\n' "#VEQ4 MDM CREATION TEMPLATE" "rawdattype:ascii" "l1fname:l1.dat" "l2fname:l2.dat" "l3fname:l3.dat" \
  "l4fname:l4.dat" "numl1var:2" "numl2var:1" "numl3var:1" "numl4var:1" "l1format:(A6,A6,A6,2F10.4)" \
  "l2format:(A6,A6,A6,F10.4)" "l3format:(A6,A6,F10.4)" "l4format:(A6,F10.4)" "l1missing:n" "mdmname:b.mdm" \
  "*begin l1vars" "Y" "X" "*end l1vars" "*begin l2vars" "Z" "*end l2vars" "*begin l3vars" "W" "*end l3vars" \
  "*begin l4vars" "V" "*end l4vars" > t.mdmt
printf '%s\n' "NUMIT:5000,N" "STARTVALS:sv.dat" "FULLOUTPUT:N" "OUTPUT:b.lis" \
  "LEVEL1:Y=INTRCPT1+X+RANDOM" "LEVEL2:INTRCPT1=INTRCPT2+Z+RANDOM" "LEVEL3:INTRCPT2=INTRCPT3+W+RANDOM" \
  "LEVEL4:INTRCPT3=INTRCPT4+V+RANDOM" "LEVEL4:W=INTRCPT4" "LEVEL3:Z=INTRCPT3" "LEVEL4:INTRCPT3=INTRCPT4" \
  "LEVEL2:X=INTRCPT2+RANDOM" "LEVEL3:INTRCPT2=INTRCPT3" "LEVEL4:INTRCPT3=INTRCPT4+V" > b.veq
now() { date +%s.%N; }
t0=$(now)
"$build/bin/veq4" -nowait -r t.mdmt </dev/null >/dev/null
t1=$(now)
"$build/bin/veq4" -nowait b.mdm b.veq </dev/null >/dev/null
t2=$(now)
printf 'veq4_build_seconds %.2f\nveq4_fit_seconds %.2f\nveq4_total_seconds %.2f\n' \
  "$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')" "$(awk -v a="$t1" -v b="$t2" 'BEGIN {print b - a}')" \
  "$(awk -v a="$t0" -v b="$t2" 'BEGIN {print b - a}')"
grep 'log-likelihood function at iteration' b.lis | tail -1 | sed 's/^/veq4 /'
if [ "${6:-}" != nolmer ]; then Rscript "$here/lmer4_time.R" fit "$work"; fi

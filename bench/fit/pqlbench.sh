#!/usr/bin/env bash
# Whole-run benchmark: a Bernoulli model with a random intercept and slope fitted by PQL on
# 200,000 records in 2,000 units: MDM build plus unit-specific PQL fit against MASS::glmmPQL on the
# same data. Needs R with MASS (the data are generated there).
# usage: bash bench/fit/pqlbench.sh <build folder> [units] [records per unit]
set -euo pipefail
build=$(cd "${1:?usage: pqlbench.sh <build folder>}" && pwd)
units=${2:-2000}
size=${3:-100}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/veqpql.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
Rscript "$here/peer_time.R" genbern "$units" "$size" "$work"
printf '%s\n' "#VEQ2 MDM CREATION TEMPLATE" "RAWDATTYPE:ASCII" "L1FNAME:l1.dat" "L2FNAME:l2.dat" \
  "NUML1VAR:2" "NUML2VAR:1" "L1FORMAT:(A6,2F10.4)" "L2FORMAT:(A6,F10.4)" "L1MISSING:N" "MDMNAME:b.mdm" \
  "*BEGIN L1VARS" "Y" "X" "*END L1VARS" "*BEGIN L2VARS" "W" "*END L2VARS" > t.mdmt
# glmmPQL estimates the dispersion of the working model; so does veq2 without FIXSIGMA2.
printf '%s\n' "MACROIT:100,N" "MICROIT:1000" "STOPMICRO:0.000001" "STOPMACRO:0.0001" "NONLIN:BERNOULLI" \
  "LEVEL1:Y=INTRCPT1+X+RANDOM" "LEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/" "LEVEL2:X=INTRCPT2+RANDOM/" \
  "HYPOTH:n" "LEV1OLS:0" "CONSTRAIN:N" "LVR:N" "RESFIL1:N" "RESFIL2:N" "FULLOUTPUT:N" \
  "OUTPUT:b.lis" "TITLE:bernoulli pql" > b.veq
now() { date +%s.%N; }
t0=$(now)
"$build/bin/veq2" -nowait -r t.mdmt </dev/null >/dev/null
"$build/bin/veq2" -nowait b.mdm b.veq </dev/null >/dev/null
t1=$(now)
printf 'veq2_build_plus_fit_seconds %.2f\n' "$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')"
grep -m1 -B2 -A12 'Final estimation of fixed effects' b.lis | grep 'G[0-9][0-9]' | sed 's/^ */veq2 /'
grep -m1 ' sigma^2 = ' b.lis | sed 's/^ */veq2 /'
grep -m1 -A2 '^tau$' b.lis | tail -n +2 | sed 's/^ */veq2 tau /'
Rscript "$here/peer_time.R" fitbern "$units" "$size" "$work"

#!/usr/bin/env bash
# Whole-run benchmark: three random coefficients (intercept and the slopes of x and z, w on each)
# on 1,000,000 records in 10,000 units: MDM build plus REML fit against lme4::lmer on the same data.
# Needs R with lme4 (the data are generated there).
# usage: bash bench/fit/fit3bench.sh <build folder> [units] [records per unit]
set -euo pipefail
build=$(cd "${1:?usage: fit3bench.sh <build folder>}" && pwd)
units=${2:-10000}
size=${3:-100}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/veqfit3.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
Rscript "$here/peer_time.R" gen3 "$units" "$size" "$work"
printf '%s\n' "#VEQ2 MDM CREATION TEMPLATE" "RAWDATTYPE:ASCII" "L1FNAME:l1.dat" "L2FNAME:l2.dat" \
  "NUML1VAR:3" "NUML2VAR:1" "L1FORMAT:(A6,3F10.4)" "L2FORMAT:(A6,F10.4)" "L1MISSING:N" "MDMNAME:b.mdm" \
  "*BEGIN L1VARS" "Y" "X" "Z" "*END L1VARS" "*BEGIN L2VARS" "W" "*END L2VARS" > t.mdmt
printf '%s\n' "NUMIT:1000,Y" "NONLIN:n" "LEVEL1:Y=INTRCPT1+X+Z+RANDOM" \
  "LEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/" "LEVEL2:X=INTRCPT2+W+RANDOM/" "LEVEL2:Z=INTRCPT2+W+RANDOM/" \
  "LEV1OLS:0" "HYPOTH:n" "CONSTRAIN:N" "HETEROL1VAR:n" "LVR:n" "RESFIL1:N" "RESFIL2:N" "FULLOUTPUT:N" \
  "OUTPUT:b.lis" "TITLE:three random coefficients" > b.veq
now() { date +%s.%N; }
t0=$(now)
"$build/bin/veq2" -nowait -r t.mdmt </dev/null >/dev/null
"$build/bin/veq2" -nowait b.mdm b.veq </dev/null >/dev/null
t1=$(now)
printf 'veq2_build_plus_fit_seconds %.2f\n' "$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')"
grep -m1 ' Deviance  ' b.lis | sed 's/^ */veq2 /'
grep -A14 'Final estimation of fixed effects' b.lis | grep 'G[0-9][0-9]' | sed 's/^ */veq2 /'
grep -A10 'Final estimation of variance components' b.lis | grep -E 'u[0-9]|level-1' | sed 's/^ */veq2 /'
Rscript "$here/peer_time.R" fit3 "$units" "$size" "$work"

#!/usr/bin/env bash
# Whole-run benchmark of the non-linear spatial dependence model: a Bernoulli random-intercept
# model on the 40-unit lattice of the tests (460 records; tests/data/veq2/rawdata/spat*.dta), MDM build
# plus the ordinary PQL fit plus the spatial type-2 macro iterations, against the R PQL loop of
# tools/veq2/spatial_pql_fixtures.R (an optim of the working model's explicit spatial likelihood per
# pass), timed by bench/fit/spat_pql_time.R on the same data.
# usage: bash bench/fit/spatbench.sh <build folder>
set -euo pipefail
build=$(cd "${1:?usage: spatbench.sh <build folder>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d /tmp/veqspat.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$root"/tests/data/veq2/rawdata/spat1.dta "$root"/tests/data/veq2/rawdata/spat2.dta "$root"/tests/data/veq2/rawdata/spat3.dta "$work"
cd "$work"
printf '%s\n' "#VEQ2 MDM CREATION TEMPLATE" "rawdattype:stata" "l1fname:spat1.dta" "l2fname:spat2.dta" \
  "spatcorrfname:spat3.dta" "l1missing:n" "mdmname:s.mdm" "*begin l1vars" "level2id:UNIT" "YB" "XV" "*end l1vars" \
  "*begin l2vars" "level2id:UNIT" "GRP" "*end l2vars" "*begin spatcorrvars" "level2id:UNIT" "N1" "N2" "N3" "N4" \
  "*end spatcorrvars" > t.mdmt
printf '%s\n' "MACROIT:1000,N" "MICROIT:20000" "STOPMICRO:0.0000000001" "STOPMACRO:0.0000001" "NONLIN:BERNOULLI" \
  "LEVEL1:YB=INTRCPT1+XV+RANDOM" "LEVEL2:INTRCPT1=INTRCPT2+RANDOM/" "LEVEL2:XV=INTRCPT2/" "FIXSIGMA2:1.0" \
  "HYPOTH:n" "LEV1OLS:0" "CONSTRAIN:N" "LVR:N" "MLF:Y" "DOSPATIALCORRELATION:Y" "RESFIL1:N" "RESFIL2:N" "POPAVIT:1" "FULLOUTPUT:N" \
  "OUTPUT:s.lis" "TITLE:spatial" > s.veq
now() { date +%s.%N; }
t0=$(now)
"$build/bin/veq2" -nowait -r t.mdmt </dev/null >/dev/null
"$build/bin/veq2" -nowait s.mdm s.veq </dev/null >/dev/null
t1=$(now)
printf 'veq2_build_plus_fit_seconds %.2f\n' "$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')"
grep -A1 '^Rho' s.lis | tail -1 | sed 's/^/veq2 rho/'
cd "$root" && Rscript "$here/spat_pql_time.R"

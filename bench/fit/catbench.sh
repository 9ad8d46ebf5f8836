#!/usr/bin/env bash
# Whole-run benchmark: an ordinal model (3 categories) with a random intercept fitted by PQL
# macro iterations (MDM build plus fit) against ordinal::clmm on the same data.
# usage: bash bench/fit/catbench.sh <build folder> [units] [records per unit]
set -euo pipefail
build=$(cd "${1:?usage: catbench.sh <build folder>}" && pwd)
units=${2:-2000}
size=${3:-50}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/veqcat.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
Rscript "$here/cat_time.R" gen "$units" "$size" "$work"
printf '%s\n' "#VEQ2 MDM CREATION TEMPLATE" "RAWDATTYPE:ASCII" "L1FNAME:l1.dat" "L2FNAME:l2.dat" \
  "NUML1VAR:2" "NUML2VAR:1" "L1FORMAT:(A6,2F10.4)" "L2FORMAT:(A6,F10.4)" "L1MISSING:N" "MDMNAME:c.mdm" \
  "*BEGIN L1VARS" "Y" "X" "*END L1VARS" "*BEGIN L2VARS" "W" "*END L2VARS" > t.mdmt
printf '%s\n' "NONLIN:ORDINAL,3" "MACROIT:100,N" "MICROIT:1000" "STOPMICRO:0.000001" "STOPMACRO:0.0001" \
  "LEVEL1:Y=INTRCPT1+X+THOLD2+RANDOM" "LEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/" "LEVEL2:X=INTRCPT2/" \
  "LEVEL2:THOLD2=INTRCPT2/" "HYPOTH:n" "LEV1OLS:0" "CONSTRAIN:N" "LVR:N" "RESFIL1:N" "RESFIL2:N" \
  "FULLOUTPUT:N" "OUTPUT:c.lis" "TITLE:ordinal pql" > c.veq
now() { date +%s.%N; }
t0=$(now)
"$build/bin/veq2" -nowait -r t.mdmt </dev/null >/dev/null
t1=$(now)
"$build/bin/veq2" -nowait c.mdm c.veq </dev/null >/dev/null
t2=$(now)
printf 'veq2_build_seconds %.2f\nveq2_fit_seconds %.2f\n' "$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')" \
  "$(awk -v a="$t1" -v b="$t2" 'BEGIN {print b - a}')"
grep -m1 -A12 'Final estimation of fixed effects' c.lis | grep -E 'G[0-9][0-9]|d\(' | sed 's/^ */veq2 /'
grep -m1 -A1 '^tau$' c.lis | sed 's/^/veq2 /' || true
Rscript "$here/cat_time.R" fit "$units" "$size" "$work"

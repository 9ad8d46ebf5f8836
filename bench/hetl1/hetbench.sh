#!/usr/bin/env bash
# Whole-run benchmark of a heterogeneous level-1 variance model (log v = alpha0 + alpha1 c): MDM
# build plus the macro iterations of veq2 against nlme::lme(weights = varExp(form = ~ c)) by full
# maximum likelihood on the same raw files (reading them into R is not timed). Needs R with nlme.
# usage: bash bench/hetl1/hetbench.sh <build folder> [units] [records per unit]
set -euo pipefail
build=$(cd "${1:?usage: hetbench.sh <build folder>}" && pwd)
units=${2:-2000}
size=${3:-20}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/veqhet.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
Rscript "$here/het_time.R" gen "$units" "$size" "$work"
printf '%s\n' "#VEQ2 MDM CREATION TEMPLATE" "RAWDATTYPE:ASCII" "L1FNAME:l1.dat" "L2FNAME:l2.dat" \
  "NUML1VAR:3" "NUML2VAR:1" "L1FORMAT:(A6,3F10.4)" "L2FORMAT:(A6,F10.4)" "L1MISSING:N" "MDMNAME:h.mdm" \
  "*BEGIN L1VARS" "Y" "X" "C" "*END L1VARS" "*BEGIN L2VARS" "W" "*END L2VARS" > t.mdmt
printf '%s\n' "MACROIT:200,N" "MICROIT:1000" "STOPMICRO:0.0000001" "STOPMACRO:0.000001" "NONLIN:n" \
  "LEVEL1:Y=INTRCPT1+X+RANDOM" "LEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/" "LEVEL2:X=INTRCPT2+RANDOM/" \
  "HETEROL1VAR:C" "HYPOTH:n" "LEV1OLS:0" "CONSTRAIN:N" "LVR:N" "RESFIL1:N" "RESFIL2:N" "FULLOUTPUT:N" \
  "OUTPUT:h.lis" "TITLE:heterogeneous level-1 variance" > h.veq
/usr/bin/time -f "veq2_build_wall %e cpu %U+%S" "$build/bin/veq2" -nowait -r t.mdmt </dev/null >/dev/null
/usr/bin/time -f "veq2_fit_wall %e cpu %U+%S" "$build/bin/veq2" -nowait h.mdm h.veq </dev/null >fit.out
grep -c "MACRO ITERATION" fit.out | sed 's/^/veq2_macro_iterations /'
grep ',alpha' h.lis | awk '{printf "%s ", $(NF-3)} END {print ""}' | sed 's/^/veq2_alpha /'
Rscript "$here/het_time.R" fit "$units" "$size" "$work"

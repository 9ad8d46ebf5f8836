#!/usr/bin/env bash
# VEQ3 PQL benchmark: a Bernoulli outcome with random intercepts at levels 2 and 3 on 200,000
# records in 4,000 level-2 and 200 level-3 units, as a user runs it: the MDM build from three raw
# files (veq3 -r) plus the PQL fit with the dispersion estimated (veq3 with a command file),
# against MASS::glmmPQL(random = ~ 1 | l3/l2) of the same model.
# usage: bash bench/pql3/pql3bench.sh <build folder> [K] [J per K] [records per J] [noR]
set -euo pipefail
build=$(cd "${1:?usage: pql3bench.sh <build folder>}" && pwd)
K=${2:-200}
Jk=${3:-20}
n=${4:-50}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/pql3bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
Rscript "$here/pql3_glmmpql.R" gen "$K" "$Jk" "$n" "$work"
awk '{ printf "%6d%6d%10.4f%10.4f\n", $1, $2, $3, $4 }' data.txt > l1.dat
awk '$2 != last { printf "%6d%6d%10.4f\n", $1, $2, $5; last = $2 }' data.txt > l2.dat
awk '$1 != last { printf "%6d%10.4f\n", $1, $6; last = $1 }' data.txt > l3.dat
printf '%s\n' "#VEQ3 MDM CREATION TEMPLATE" "RAWDATTYPE:ASCII" "L1FNAME:l1.dat" "L2FNAME:l2.dat" "L3FNAME:l3.dat" \
  "NUML1VAR:2" "NUML2VAR:1" "NUML3VAR:1" "L1FORMAT:(A6,A6,2F10.4)" "L2FORMAT:(A6,A6,F10.4)" \
  "L3FORMAT:(A6,F10.4)" "L1MISSING:N" "MDMNAME:b.mdm" "*BEGIN L1VARS" "Y" "X" "*END L1VARS" \
  "*BEGIN L2VARS" "W2" "*END L2VARS" "*BEGIN L3VARS" "Z3" "*END L3VARS" > t.mdmt
printf '%s\n' "NONLIN:BERNOULLI" "MACROIT:100,N" "MICROIT:1000" "STOPMACRO:0.00001" "PRINTVARIANCE-COVARIANCE:Y" \
  "LEVEL1:Y=INTRCPT1+X+RANDOM" \
  "LEVEL2:INTRCPT1=INTRCPT2+W2+RANDOM/" "LEVEL3:INTRCPT2=INTRCPT3+Z3+RANDOM/" "LEVEL3:W2=INTRCPT3/" \
  "LEVEL2:X=INTRCPT2/" "LEVEL3:INTRCPT2=INTRCPT3/" \
  "CONSTRAIN:N" "HYPOTH:N" "LVR-BETA:N" "RESFIL2:N" "RESFIL3:N" "FULLOUTPUT:N" "OUTPUT:b.lis" \
  "TITLE:veq3 PQL benchmark" > b.veq
now() { date +%s.%N; }
t0=$(now)
"$build/bin/veq3" -nowait -r t.mdmt </dev/null >/dev/null
t1=$(now)
"$build/bin/veq3" -nowait b.mdm b.veq </dev/null > fit.log
t2=$(now)
printf 'veq3_build_seconds %.2f\nveq3_fit_seconds %.2f\n' "$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')" \
  "$(awk -v a="$t1" -v b="$t2" 'BEGIN {print b - a}')"
grep -c 'MACRO ITERATION' fit.log | sed 's/^/veq3_macro_passes /'
echo "veq3 gamvcus.dat (unit-specific gammas first):"; head -1 gamvcus.dat
echo "veq3 tauvc.dat (tau(pi), tau(beta), sigma2):"; cat tauvc.dat
if [ "${5:-}" != noR ]; then Rscript "$here/pql3_glmmpql.R" fit "$work"; fi

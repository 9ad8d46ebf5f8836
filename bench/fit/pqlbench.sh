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
# glmmPQL estimates the dispersion of the working model; so does veq2 without FIXSIGMA2. glmmPQL
# fits each working model by ML (lme, method = "ML"): MLF:Y makes veq2 fit the same one (its
# default is restricted PQL).
printf '%s\n' "MACROIT:100,N" "MICROIT:1000" "STOPMICRO:0.000001" "STOPMACRO:0.0001" "NONLIN:BERNOULLI" \
  "LEVEL1:Y=INTRCPT1+X+RANDOM" "LEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/" "LEVEL2:X=INTRCPT2+RANDOM/" \
  "MLF:Y" "HYPOTH:n" "LEV1OLS:0" "CONSTRAIN:N" "LVR:N" "RESFIL1:N" "RESFIL2:N" "FULLOUTPUT:N" \
  "OUTPUT:b.lis" "TITLE:bernoulli pql" > b.veq
now() { date +%s.%N; }
# Three runs of the two whole processes; the fastest run counts (CPU: user + system).
TIMEFORMAT='%U %S'
best=
for run in 1 2 3; do
  t0=$(now)
  c1=$( { time "$build/bin/veq2" -nowait -r t.mdmt </dev/null >/dev/null; } 2>&1 )
  c2=$( { time "$build/bin/veq2" -nowait b.mdm b.veq </dev/null >/dev/null; } 2>&1 )
  t1=$(now)
  line=$(awk -v a="$t0" -v b="$t1" -v p="$c1" -v q="$c2" 'BEGIN { split(p, x, " "); split(q, y, " ");
    printf "%.2f %.2f %.2f", x[1] + x[2] + y[1] + y[2], x[1] + x[2], b - a }')
  if [ -z "$best" ] || awk -v a="$line" -v b="$best" 'BEGIN { split(a, x, " "); split(b, y, " "); exit !(x[1] < y[1]) }'; then
    best=$line
  fi
done
read -r cpu buildcpu wall <<<"$best"
printf 'veq2_build_plus_fit_seconds %.2f (cpu %.2f, of it the build %.2f; best of 3)\n' "$wall" "$cpu" "$buildcpu"
grep -m1 -B2 -A12 'Final estimation of fixed effects' b.lis | grep 'G[0-9][0-9]' | sed 's/^ */veq2 /'
grep -m1 ' sigma^2 = ' b.lis | sed 's/^ */veq2 /'
grep -m1 -A2 '^tau$' b.lis | tail -n +2 | sed 's/^ */veq2 tau /'
out=$(Rscript "$here/peer_time.R" fitbern "$units" "$size" "$work")
echo "$out"
rcpu=$(echo "$out" | sed -n 's/^glmmPQL_fit_seconds .*(cpu \([0-9.]*\)).*/\1/p')
printf 'ratio_glmmPQL_cpu_to_veq2_cpu %.0f\n' "$(awk -v a="$rcpu" -v b="$cpu" 'BEGIN {print a / b}')"

#!/usr/bin/env bash
# Whole-run benchmark: MDM build plus REML fit of a random-slope model on 1,000,000 records in
# 10,000 units, against lme4::lmer on the same data when R is installed.
# usage: bash bench/fit/fitbench.sh <build folder> [units] [mean records per unit]
set -euo pipefail
build=$(cd "${1:?usage: fitbench.sh <build folder>}" && pwd)
units=${2:-10000}
size=${3:-100}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/veqfit.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build/bin/gendemo" "$units" "$size" 4242 . >/dev/null
# The demo's creation template; the benchmark's model adds the fixed-only slope of z.
cp "$here/../../examples/demo.mdmt" .
printf '%s\n' "NUMIT:1000,Y" "STOPVAL:0.0000001" "NONLIN:n" "LEVEL1:Y=INTRCPT1+X+Z+RANDOM" \
  "LEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/" "LEVEL2:X=INTRCPT2+W+RANDOM/" "LEVEL2:Z=INTRCPT2/" "LEV1OLS:0" \
  "HYPOTH:n" "CONSTRAIN:N" "HETEROL1VAR:n" "LVR:n" "RESFIL1:N" "RESFIL2:N" "FULLOUTPUT:N" \
  "PRINTVARIANCE-COVARIANCE:Y" "OUTPUT:demo.lis" "TITLE:veq demo" > demo.veq
now() { date +%s.%N; }
# Wall times are of whole processes; -nowait ends each run without a pause.
TIMEFORMAT='%U %S'
t0=$(now)
cpu1=$( { time "$build/bin/veq2" -nowait -r demo.mdmt </dev/null >/dev/null; } 2>&1 )
t1=$(now)
cpu2=$( { time "$build/bin/veq2" -nowait demo.mdm demo.veq </dev/null >/dev/null; } 2>&1 )
t2=$(now)
cpu_build=$(echo "$cpu1" | awk '{print $1 + $2}')
cpu_fit=$(echo "$cpu2" | awk '{print $1 + $2}')
records=$(wc -l < demo_l1.dat)
build_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')
fit_s=$(awk -v a="$t1" -v b="$t2" 'BEGIN {print b - a}')
total=$(awk -v a="$t0" -v b="$t2" 'BEGIN {print b - a}')
printf 'records %s units %s\n' "$records" "$units"
printf 'veq2_mdm_build_seconds %.2f (cpu %.2f)\nveq2_fit_seconds %.2f (cpu %.2f)\nveq2_total_seconds %.2f\n' \
  "$build_s" "$cpu_build" "$fit_s" "$cpu_fit" "$total"
grep -m1 ' Deviance  ' demo.lis | sed 's/^ */veq2 /'
grep -A12 'Final estimation of fixed effects' demo.lis | grep 'G[0-9][0-9]' | sed 's/^ */veq2 /'
grep -A8 'Final estimation of variance components' demo.lis | grep -E 'u0|u1|level-1' | sed 's/^ */veq2 /'
if command -v Rscript >/dev/null && Rscript -e 'quit(status = !requireNamespace("lme4", quietly = TRUE))' 2>/dev/null; then
  out=$(Rscript "$here/lmer_time.R" "$work")
  echo "$out"
  lfit=$(echo "$out" | awk '/lmer_fit_seconds/ {print $2}')
  printf 'ratio_lmer_fit_to_veq2_build_plus_fit %.1f\n' "$(awk -v a="$lfit" -v b="$total" 'BEGIN {print a / b}')"
else
  echo "R with lme4 not installed: lmer not timed"
fi

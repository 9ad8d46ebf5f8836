#!/usr/bin/env bash
# Whole-run benchmark of the quadrature stage: MDM build, PQL and adaptive quadrature with 15
# points of a Bernoulli random-intercept model (5,000 units of 20 records), against
# lme4::glmer(nAGQ = 15) on the same data, side by side.
# usage: bash bench/agq/agqbench.sh <build folder> [units] [records per unit] [points]
set -euo pipefail
build=$(cd "${1:?usage: agqbench.sh <build folder>}" && pwd)
units=${2:-5000}
size=${3:-20}
points=${4:-15}
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v Rscript >/dev/null; then
  echo "R not installed: the benchmark data are made by R"
  exit 0
fi
work=$(mktemp -d /tmp/veqagq.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
Rscript "$here/agq_data.R" "$work" "$units" "$size"
cat > b.mdmt <<EOT
#VEQ2 MDM CREATION TEMPLATE
RAWDATTYPE:ASCII
L1FNAME:l1.dat
L2FNAME:l2.dat
NUML1VAR:2
NUML2VAR:1
L1FORMAT:(A6,F2.0,F10.4)
L2FORMAT:(A6,F10.4)
L1MISSING:N
MDMNAME:b.mdm
*BEGIN L1VARS
Y
X
*END L1VARS
*BEGIN L2VARS
W
*END L2VARS
EOT
cat > b.veq <<EOT
MACROIT:100,N
MICROIT:1000
STOPMICRO:0.000001
STOPMACRO:0.0001
NONLIN:BERNOULLI
LEVEL1:Y=INTRCPT1+X+RANDOM
LEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/
LEVEL2:X=INTRCPT2/
FIXSIGMA2:1.0
HYPOTH:n
LEV1OLS:0
CONSTRAIN:N
LVR:N
RESFIL1:N
RESFIL2:N
POPAVIT:1
FULLOUTPUT:N
AGQ:Y,50,$points
OUTPUT:b.lis
TITLE:agq benchmark
EOT
now() { date +%s.%N; }
TIMEFORMAT='%U %S'
t0=$(now)
cpu1=$( { time "$build/bin/veq2" -nowait -r b.mdmt </dev/null >/dev/null; } 2>&1 )
t1=$(now)
cpu2=$( { time "$build/bin/veq2" -nowait b.mdm b.veq </dev/null >console.txt; } 2>&1 )
t2=$(now)
printf 'records %s units %s points %s\n' "$(wc -l < l1.dat)" "$units" "$points"
awk -v a="$t0" -v b="$t1" -v c="$t2" -v p="$cpu1" -v q="$cpu2" 'BEGIN {
  split(p, x, " "); split(q, y, " ");
  printf "veq2_mdm_build_seconds %.2f (cpu %.2f)\nveq2_pql_agq_seconds %.2f (cpu %.2f)\nveq2_total_seconds %.2f\n",
    b - a, x[1] + x[2], c - b, y[1] + y[2], c - a }'
echo "veq2 macro iterations $(grep -c 'MACRO ITERATION' console.txt), AGQ iterations $(grep -c 'The AGQ value' console.txt)"
awk '/ADAPTIVE GAUSSIAN QUADRATURE/ {on = 1} on && /G[0-9][0-9] / {print "veq2", $0} on && /Deviance/ {print "veq2", $0; exit}' b.lis
awk '/ADAPTIVE GAUSSIAN QUADRATURE/ {on = 1} on && /INTRCPT1,B0/ {print "veq2 tau/se", $0; n++} n == 2 {exit}' b.lis
out=$(Rscript "$here/agq_glmer_time.R" "$work" "$points")
echo "$out"
gfit=$(echo "$out" | awk '/glmer_fit_seconds/ {print $2}')
total=$(awk -v a="$t0" -v c="$t2" 'BEGIN {print c - a}')
printf 'ratio_glmer_fit_to_veq2_total %.1f\n' "$(awk -v a="$gfit" -v b="$total" 'BEGIN {print a / b}')"

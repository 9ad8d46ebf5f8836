#!/usr/bin/env bash
# Whole-run benchmark of Laplace-6 and Laplace-8 estimation of a Bernoulli random-intercept model
# (units of 3 to 8 records) after PQL, against lme4::glmer (nAGQ = 1 and nAGQ = 25) on the same
# data. Needs R with lme4 (the data are generated there).
# usage: bash bench/laplace/laplacebench.sh <build folder> [units]
set -euo pipefail
build=$(cd "${1:?usage: laplacebench.sh <build folder>}" && pwd)
units=${2:-5000}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/veqlap.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
Rscript "$here/glmer_time.R" gen "$units" "$work"
cat > t.mdmt <<'T'
#VEQ2 MDM CREATION TEMPLATE
RAWDATTYPE:ASCII
L1FNAME:l1.dat
L2FNAME:l2.dat
NUML1VAR:2
NUML2VAR:1
L1FORMAT:(A6,2F10.4)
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
T
cmd() {
  printf 'MACROIT:100,N\nMICROIT:1000\nSTOPMICRO:0.000001\nSTOPMACRO:0.0001\nNONLIN:BERNOULLI\n'
  printf 'LEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\nLEVEL2:X=INTRCPT2/\nFIXSIGMA2:1.0\n'
  printf 'HYPOTH:n\nLEV1OLS:0\nCONSTRAIN:N\nLVR:N\nRESFIL1:N\nRESFIL2:N\nPOPAVIT:1\nFULLOUTPUT:N\n%s\nOUTPUT:%s\nTITLE:bench\n' "$1" "$2"
}
cmd "" pql.lis > pql.veq
cmd "LAPLACE6:Y,100" l6.veq.lis > l6.veq
cmd "LAPLACE8:Y,100" l8.veq.lis > l8.veq
"$build/bin/veq2" -nowait -r t.mdmt </dev/null >/dev/null
# CPU time of each whole run (the exit pause of -nowait is not counted).
TIMEFORMAT='%U %S'
for run in pql l6 l8; do
  cpu=$( { time "$build/bin/veq2" -nowait b.mdm $run.veq </dev/null >/dev/null; } 2>&1 )
  printf 'veq2_%s_cpu_seconds %.2f\n' "$run" "$(echo "$cpu" | awk '{print $1 + $2}')"
done
grep -m1 -A4 'Laplace-6 Model' l6.veq.lis | tail -1 | sed 's/^/veq2 l6 tau /' || true
grep -m1 -A4 'Laplace-8 Model' l8.veq.lis | tail -1 | sed 's/^/veq2 l8 tau /' || true
Rscript "$here/glmer_time.R" fit "$units" "$work"

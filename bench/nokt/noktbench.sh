#!/usr/bin/env bash
# NOKT benchmark: the unrestricted model (free covariance matrix over T occasions) with four fixed
# effects on N persons with some occasions missing, as a user runs it: the MDM build from two raw
# files (nokt -r) and the fit (nokt with a command file), against nlme::gls(corSymm + varIdent, ML)
# (its fit alone) on the same records.
# usage: bash bench/nokt/noktbench.sh <build folder> [persons] [occasions] [nogls | gls persons]
#   nogls        skips the peer
#   gls P        times the peer on the first P persons only (the full data can take hours)
set -euo pipefail
build=$(cd "${1:?usage: noktbench.sh <build folder>}" && pwd)
N=${2:-100000}
T=${3:-6}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/noktbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
Rscript "$here/gls_nokt_time.R" gen "$N" "$T" "$work"
occs=$(for t in $(seq 1 "$T"); do printf 'O%d\n' "$t"; done)
{
  printf '%s\n' "#NOKT MDM CREATION TEMPLATE" "rawdattype:ascii" "l1fname:l1.dat" "l2fname:l2.dat" \
    "numl1var:$((T + 3))" "numl2var:1" "l1format:(A7,$((T + 3))F10.4)" "l2format:(A7,F10.4)" "mdmname:b.mdm" \
    "*begin l1vars" "Y" "TIME" "X"
  printf '%s\n' "$occs" "*end l1vars" "*begin l2vars" "W" "*end l2vars" "*begin indicvars"
  printf '%s\n' "$occs" "*end indicvars"
} > t.mdmt
printf '%s\n' "LEVEL1:Y=INTRCPT1+TIME+X+RANDOM" "LEVEL2:INTRCPT1=INTRCPT2+W+RANDOM" "LEVEL2:TIME=INTRCPT2" \
  "LEVEL2:X=INTRCPT2" "R_E_MODEL:UNRESTRICTED" "NUMIT:1000,N" "STOPVAL:0.0000000001" "LVR:N" "HYPOTH:N" \
  "FULLOUTPUT:N" "PRINTVARIANCE-COVARIANCE:Y" "OUTPUT:b.lis" "TITLE:nokt benchmark" > b.nkt
now() { date +%s.%N; }
t0=$(now)
"$build/bin/nokt" -nowait -r t.mdmt </dev/null >build.out
t1=$(now)
/usr/bin/time -f "nokt_fit_maxrss_kb %M\nnokt_fit_cpu_seconds %U %S" "$build/bin/nokt" -nowait b.mdm b.nkt </dev/null >fit.out 2>time.out
t2=$(now)
printf 'nokt_build_seconds %.2f\nnokt_fit_seconds %.2f\nnokt_total_seconds %.2f\n' \
  "$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')" "$(awk -v a="$t1" -v b="$t2" 'BEGIN {print b - a}')" \
  "$(awk -v a="$t0" -v b="$t2" 'BEGIN {print b - a}')"
cat time.out
grep -c 'log-likelihood function at iteration' fit.out | sed 's/^/nokt_iterations /'
grep -m1 -i 'deviance *=' b.lis | sed 's/^ */nokt /'
sed 's/^/nokt gamma-vcv /' unr_gamvcv.dat | head -1
head -n "$T" unr_vcv.dat | sed 's/^/nokt delta /'
case "${4:-}" in
  nogls) ;;
  gls) Rscript "$here/gls_nokt_time.R" fit "$work" "${5:?gls needs a number of persons}" ;;
  *) Rscript "$here/gls_nokt_time.R" fit "$work" ;;
esac

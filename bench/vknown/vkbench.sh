#!/usr/bin/env bash
# Whole-run benchmark of the known-variance analysis: J units (default 5,000) of two statistics
# with their 2 x 2 known covariance matrices; the v-known MDM build and the REML fit by veq2,
# against metafor::rma.mv(..., random = ~ stat | unit, struct = "UN", method = "REML", sparse = TRUE).
# usage: bench/vknown/vkbench.sh BUILD_FOLDER [J] [noR]   (noR: veq2 only)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: bench/vknown/vkbench.sh BUILD_FOLDER [J]}" && pwd)
J=${2:-5000}
veq2="$build/bin/veq2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
Rscript "$here/vk_gen_time.R" "$J" "$work" ${3:-} > "$work/r.txt"
cd "$work"
cat > vk.mdmt <<'TEMPLATE'
#VEQ2 MDM CREATION TEMPLATE
vknown:y
rawdattype:ascii
numl1var:2
numl2var:1
l1format:(A7,6F14.8)
l1fname:vk.dat
mdmname:vk.mdm
*begin l1vars
B1
B2
*end l1vars
*begin l2vars
X
*end l2vars
TEMPLATE
cat > vk.veq <<'CMD'
NUMIT:10000
STOPVAL:0.00000001
LEVEL1:B1=B1+B2+RANDOM
LEVEL2:B1=INTRCPT2+X+RANDOM/
LEVEL2:B2=INTRCPT2+X+RANDOM/
HYPOTH:n
RESFIL2:N
LEV1OLS:0
TITLE:bench
OUTPUT:vk.lis
CMD
/usr/bin/time -f "build_wall %e build_cpu %U+%S" "$veq2" -nowait -r vk.mdmt > /dev/null 2> build.time
/usr/bin/time -f "fit_wall %e fit_cpu %U+%S" "$veq2" -nowait vk.mdm vk.veq > fit.out 2> fit.time
cat build.time fit.time
grep -c "log-likelihood function at iteration" fit.out | sed 's/^/iterations /'
grep -A8 "^ Final estimation of fixed effects:" vk.lis | grep ", G" | awk '{printf "%s ", $3} END {print ""}' | sed 's/^/veq2_gamma /'
cat r.txt

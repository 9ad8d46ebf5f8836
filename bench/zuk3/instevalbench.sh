#!/usr/bin/env bash
# ZUK3 on lme4's InstEval, y ~ 1 + (1|s) + (1|d) + (1|dept) by full maximum likelihood, as a user
# runs it: the MDM build from four raw files (zuk3 -r) and the fit from a command file (students
# as rows, instructors as columns within their departments as clusters); against lme4::lmer (its
# fit alone) in the same script run. Prints wall and CPU time of each whole process and the ratios.
# usage: bash bench/zuk3/instevalbench.sh <build folder> [nolmer]
set -euo pipefail
build=$(cd "${1:?usage: instevalbench.sh <build folder>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/zuk3insteval.XXXXXX)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
cd "$work"
Rscript "$here/insteval.R" gen "$work"
echo "load_average $(cut -d' ' -f1-3 /proc/loadavg)"
now() { date +%s.%N; }
printf '%s\n' "#ZUK3 MDM CREATION TEMPLATE" "rawdattype:ascii" "l1fname:l1.dat" "rowfname:s.dat" "colfname:d.dat" \
  "clusfname:k.dat" "numl1var:1" "numrowvar:1" "numcolvar:1" "numclusvar:1" "l1format:(3A6,F10.4)" \
  "rowformat:(A6,F10.4)" "colformat:(2A6,F10.4)" "clusformat:(A6,F10.4)" "mdmname:ie.mdm" \
  "*begin l1vars" "Y" "*end l1vars" "*begin rowvars" "R1" "*end rowvars" "*begin colvars" "C1" "*end colvars" \
  "*begin clusvars" "K1" "*end clusvars" > ie.mdmt
printf '%s\n' "NUMIT:5000,N" "NONLIN:n" "LEVEL1:Y=INTRCPT1+RANDOM" "ROWCOL:INTRCPT1=THETA+RANDOMB+RANDOMC" \
  "CLUS:THETA=ICPTCLUS+RANDOMD" "DEFLECTION:INDEPENDENT" "HYPOTH:N" "RESFIL1:N" "RESROW:N" "RESCOL:N" "RESCLUS:N" \
  "FULLOUTPUT:N" "STARTVALS:ie.sv" "OUTPUT:ie.lis" "TITLE:InstEval zuk3" > ie.cmd
t0=$(now)
/usr/bin/time -f "zuk3_build_cpu %U %S" -o b.t "$build/bin/zuk3" -nowait -r ie.mdmt </dev/null >build.out
t1=$(now)
/usr/bin/time -f "zuk3_fit_cpu %U %S maxrss_kb %M" -o f.t "$build/bin/zuk3" -nowait ie.mdm ie.cmd </dev/null >fit.out
t2=$(now)
{
  awk -v a="$t0" -v b="$t1" -v c="$t2" \
    'BEGIN {printf "zuk3_build_seconds %.2f\nzuk3_fit_seconds %.2f\nzuk3_whole_seconds %.2f\n", b - a, c - b, c - a}'
  cat b.t f.t
  grep -c 'log-likelihood function at iteration' fit.out | sed 's/^/zuk3_iterations /' || true
  grep -m1 ' Deviance  ' ie.lis | sed 's/^ */zuk3 /'
  sed 's/^/zuk3 startvals /' ie.sv
} | tee res.txt
if [ "${2:-}" != nolmer ]; then
  Rscript "$here/insteval.R" fit | tee -a res.txt
  awk '/^lmer_fit_seconds/ {l = $2; lc = $4 + 0} /^zuk3_whole_seconds/ {w = $2}
       /^zuk3_(build|fit)_cpu/ {c += $2 + $3}
       END {printf "lmer_over_zuk3 wall %.2f cpu %.2f\n", l / w, lc / c}' res.txt
fi
echo "load_average_end $(cut -d' ' -f1-3 /proc/loadavg)"

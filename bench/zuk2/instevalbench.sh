#!/usr/bin/env bash
# ZUK2 on lme4's InstEval, y ~ 1 + (1|s) + (1|d) by full maximum likelihood, as a user runs it:
# the MDM build from three raw files (zuk2 -r) and the fit from a command file, once with the
# students as rows and the instructors as columns and once swapped; against lme4::lmer (its fit
# alone) in the same script run. Prints wall and CPU time of each whole process and the ratios.
# usage: bash bench/zuk2/instevalbench.sh <build folder> [nolmer]
set -euo pipefail
build=$(cd "${1:?usage: instevalbench.sh <build folder>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/instevalbench.XXXXXX)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
cd "$work"
Rscript "$here/insteval.R" gen "$work"
echo "load_average $(cut -d' ' -f1-3 /proc/loadavg)"
now() { date +%s.%N; }
# one run: tag, level-1 file, row file, column file
onerun() {
  printf '%s\n' "#ZUK2 MDM CREATION TEMPLATE" "rawdattype:ascii" "l1fname:$2" "rowfname:$3" "colfname:$4" \
    "numl1var:1" "numrowvar:1" "numcolvar:1" "l1format:(A6,A6,F10.4)" "rowformat:(A6,F10.4)" "colformat:(A6,F10.4)" \
    "l1missing:n" "timeofdeletion:now" "mdmname:$1.mdm" "*begin l1vars" "Y" "*end l1vars" "*begin rowvars" "R1" \
    "*end rowvars" "*begin colvars" "C1" "*end colvars" > "$1.mdmt"
  printf '%s\n' "NUMIT:2000,N" "NONLIN:n" "LEVEL1:Y=INTRCPT1+RANDOM" "ROWCOL:INTRCPT1=THETA+RANDOMB+RANDOMC" "DEFLECTION:INDEPENDENT" \
    "HYPOTH:N" "RESFIL1:N" "RESROW:N" "RESCOL:N" "FULLOUTPUT:N" "STARTVALS:$1.sv" "OUTPUT:$1.lis" \
    "TITLE:InstEval $1" > "$1.cmd"
  local t0 t1 t2
  t0=$(now)
  /usr/bin/time -f "$1_build_cpu %U %S" -o "$1.tb" "$build/bin/zuk2" -nowait -r "$1.mdmt" </dev/null >/dev/null
  t1=$(now)
  /usr/bin/time -f "$1_fit_cpu %U %S maxrss_kb %M" -o "$1.tf" "$build/bin/zuk2" -nowait "$1.mdm" "$1.cmd" \
    </dev/null >"$1.out"
  t2=$(now)
  awk -v a="$t0" -v b="$t1" -v c="$t2" -v tag="$1" \
    'BEGIN {printf "%s_build_seconds %.2f\n%s_fit_seconds %.2f\n%s_whole_seconds %.2f\n", tag, b - a, tag, c - b, tag, c - a}'
  cat "$1.tb" "$1.tf"
  grep -c 'log-likelihood function at iteration' "$1.out" | sed "s/^/$1_iterations /"
  grep -m1 ' Deviance  ' "$1.lis" | sed "s/^ */$1 /"
  sed "s/^/$1 startvals /" "$1.sv"
}
onerun srows l1s.dat s.dat d.dat | tee res.txt
onerun drows l1d.dat d.dat s.dat | tee -a res.txt
if [ "${2:-}" != nolmer ]; then
  Rscript "$here/insteval.R" fit | tee -a res.txt
  # wall: lmer's fit over zuk2's whole process; cpu: the same in user + system time
  awk '/^lmer_fit_seconds/ {l = $2; lc = $4 + 0} /_whole_seconds/ {t = $1; sub(/_whole_seconds/, "", t); w[t] = $2}
       /_(build|fit)_cpu/ {t = $1; sub(/_(build|fit)_cpu/, "", t); c[t] += $2 + $3}
       END {for (k in w) printf "lmer_over_zuk2_%s wall %.2f cpu %.2f\n", k, l / w[k], lc / c[k]}' res.txt
fi
echo "load_average_end $(cut -d' ' -f1-3 /proc/loadavg)"

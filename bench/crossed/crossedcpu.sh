#!/usr/bin/env bash
# The crossed fits beside lme4::lmer in one script run: zuk2 on InstEval both ways round, zuk3 on
# InstEval (departments as clusters), veqzuk on vzbench.sh's default data (20,000 units in 200 rows
# x 100 columns). Each case is a whole process as a user runs it (MDM build from the raw files, then
# the fit), CPU user + system, run REPEATS times with the builds alternating; the listings of the
# builds are compared (clock fixed). With R, each lmer fit (its fit alone) once, and the ratios of
# lmer's fit to each build's least and median whole-process CPU.
# usage: bash bench/crossed/crossedcpu.sh BUILD [OTHER_BUILD] [REPEATS] [R]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
builds=("$(cd "${1:?usage: crossedcpu.sh BUILD [OTHER_BUILD] [REPEATS] [R]}" && pwd)")
if [ -n "${2:-}" ] && [ "$2" != - ]; then builds+=("$(cd "$2" && pwd)"); fi
reps=${3:-5}
work=$(mktemp -d /tmp/crossedcpu.XXXXXX)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
export VEQ_NOW=2026-01-01T00:00:00
mkdir -p "$work/z2" "$work/z3" "$work/vz"
Rscript "$here/zuk2/insteval.R" gen "$work/z2" >/dev/null
Rscript "$here/zuk3/insteval.R" gen "$work/z3" >/dev/null
Rscript "$here/veqzuk/lmer_vz_time.R" gen 20000 200 100 200000 "$work/vz" random >/dev/null
cd "$work/z2"
for k in srows:l1s.dat:s.dat:d.dat drows:l1d.dat:d.dat:s.dat; do
  IFS=: read -r t l1 rf cf <<<"$k"
  printf '%s\n' "#ZUK2 MDM CREATION TEMPLATE" "rawdattype:ascii" "l1fname:$l1" "rowfname:$rf" "colfname:$cf" \
    "numl1var:1" "numrowvar:1" "numcolvar:1" "l1format:(A6,A6,F10.4)" "rowformat:(A6,F10.4)" "colformat:(A6,F10.4)" \
    "l1missing:n" "timeofdeletion:now" "mdmname:$t.mdm" "*begin l1vars" "Y" "*end l1vars" "*begin rowvars" "R1" \
    "*end rowvars" "*begin colvars" "C1" "*end colvars" > "$t.mdmt"
  printf '%s\n' "NUMIT:2000,N" "NONLIN:n" "LEVEL1:Y=INTRCPT1+RANDOM" "ROWCOL:INTRCPT1=THETA+RANDOMB+RANDOMC" \
    "DEFLECTION:INDEPENDENT" "HYPOTH:N" "RESFIL1:N" "RESROW:N" "RESCOL:N" "FULLOUTPUT:N" "STARTVALS:$t.sv" \
    "OUTPUT:$t.lis" "TITLE:InstEval $t" > "$t.cmd"
done
cd "$work/z3"
printf '%s\n' "#ZUK3 MDM CREATION TEMPLATE" "rawdattype:ascii" "l1fname:l1.dat" "rowfname:s.dat" "colfname:d.dat" \
  "clusfname:k.dat" "numl1var:1" "numrowvar:1" "numcolvar:1" "numclusvar:1" "l1format:(3A6,F10.4)" \
  "rowformat:(A6,F10.4)" "colformat:(2A6,F10.4)" "clusformat:(A6,F10.4)" "mdmname:ie.mdm" \
  "*begin l1vars" "Y" "*end l1vars" "*begin rowvars" "R1" "*end rowvars" "*begin colvars" "C1" "*end colvars" \
  "*begin clusvars" "K1" "*end clusvars" > ie.mdmt
printf '%s\n' "NUMIT:5000,N" "NONLIN:n" "LEVEL1:Y=INTRCPT1+RANDOM" "ROWCOL:INTRCPT1=THETA+RANDOMB+RANDOMC" \
  "CLUS:THETA=ICPTCLUS+RANDOMD" "DEFLECTION:INDEPENDENT" "HYPOTH:N" "RESFIL1:N" "RESROW:N" "RESCOL:N" "RESCLUS:N" \
  "FULLOUTPUT:N" "STARTVALS:ie.sv" "OUTPUT:ie.lis" "TITLE:InstEval zuk3" > ie.cmd
cd "$work/vz"
printf '%s\n' "#VEQZUK MDM CREATION TEMPLATE" "rawdattype:ascii" "l1fname:l1.dat" "l2fname:l2.dat" "rowfname:row.dat" \
  "colfname:col.dat" "numl1var:2" "numl2var:1" "numrowvar:1" "numcolvar:1" "l1format:(A6,2F10.4)" \
  "l2format:(3A6,F10.4)" "rowformat:(A6,F10.4)" "colformat:(A6,F10.4)" "mdmname:b.mdm" "*begin l1vars" "Y" "X" \
  "*end l1vars" "*begin l2vars" "W" "*end l2vars" "*begin rowvars" "RV" "*end rowvars" "*begin colvars" "CV" \
  "*end colvars" > t.mdmt
printf '%s\n' "NUMIT:5000,N" "STOPVAL:0.0000001" "NONLIN:n" "LEVEL1:Y=INTRCPT1+X+RANDOM" \
  "level2:INTRCPT1=INTRCPT2+W+random" "ROWCOL:INTRCPT2=THETA+RANDOMB+RANDOMC" "ROWCOL:W=THETA" \
  "level2:X=INTRCPT2+random" "ROWCOL:INTRCPT2=THETA" "HYPOTH:N" "RESFIL1:N" "RESFIL2:N" "RESROW:N" "RESCOL:N" \
  "FULLOUTPUT:N" "OUTPUT:b.lis" "TITLE:veqzuk benchmark" > b.veq
echo "load_average $(cut -d' ' -f1-3 /proc/loadavg)"
# one whole process: case, build index; appends "case build cpu" to times.txt
cpu() { awk '{s += $1 + $2} END {printf "%.3f", s}' "$@"; }
onecase() {
  local c=$1 b=${builds[$2]} d
  case $c in
    z2s | z2d)
      d=$work/z2; cd "$d"; local t=srows; [ "$c" = z2d ] && t=drows
      rm -f "$t.sv"
      /usr/bin/time -f "%U %S" -o tb "$b/bin/zuk2" -nowait -r "$t.mdmt" </dev/null >/dev/null
      /usr/bin/time -f "%U %S" -o tf "$b/bin/zuk2" -nowait "$t.mdm" "$t.cmd" </dev/null >/dev/null
      cp "$t.lis" "$work/$c.$2.lis" ;;
    z3)
      d=$work/z3; cd "$d"; rm -f ie.sv
      /usr/bin/time -f "%U %S" -o tb "$b/bin/zuk3" -nowait -r ie.mdmt </dev/null >/dev/null
      /usr/bin/time -f "%U %S" -o tf "$b/bin/zuk3" -nowait ie.mdm ie.cmd </dev/null >/dev/null
      cp ie.lis "$work/$c.$2.lis" ;;
    vz)
      d=$work/vz; cd "$d"
      /usr/bin/time -f "%U %S" -o tb "$b/bin/veqzuk" -nowait -r t.mdmt </dev/null >/dev/null
      /usr/bin/time -f "%U %S" -o tf "$b/bin/veqzuk" -nowait b.mdm b.veq </dev/null >/dev/null
      cp b.lis "$work/$c.$2.lis" ;;
  esac
  echo "$c $2 $(cpu tb tf) $(cpu tf)" >>"$work/times.txt"
}
for ((r = 0; r < reps; r++)); do
  for c in z2s z2d z3 vz; do
    for ((i = 0; i < ${#builds[@]}; i++)); do
      j=$(((i + r) % ${#builds[@]}))
      onecase "$c" "$j"
    done
  done
done
if [ ${#builds[@]} -gt 1 ]; then
  for c in z2s z2d z3 vz; do cmp -s "$work/$c.0.lis" "$work/$c.1.lis" && echo "listing $c same" || echo "listing $c DIFFERS"; done
fi
# least and median whole-process CPU (and the fit's alone) per case and build
summary() {
  sort -k1,1 -k2,2n -k3,3n "$work/times.txt" | awk '
    {k = $1 " " $2; n[k]++; w[k, n[k]] = $3; f[k, n[k]] = $4}
    END {for (k in n) {m = int((n[k] + 1) / 2); printf "%s least %.3f median %.3f fit_of_least %.3f runs %d\n", k, w[k, 1], w[k, m], f[k, 1], n[k]}}' | sort
}
summary | sed 's/^/cpu /'
echo "builds: ${builds[*]} (index 0, 1)"
if [ "${4:-}" = R ]; then
  l2=$(Rscript "$here/zuk2/insteval.R" fit | awk '/^lmer_fit_seconds/ {print $4}')
  l3=$(Rscript "$here/zuk3/insteval.R" fit | awk '/^lmer_fit_seconds/ {print $4}')
  lv=$(Rscript "$here/veqzuk/lmer_vz_time.R" fit "$work/vz" | awk '/^lmer_fit_seconds/ {print $2; exit}')
  echo "lmer_cpu zuk2 $l2 zuk3 $l3 veqzuk(wall) $lv"
  summary | awk -v l2="$l2" -v l3="$l3" -v lv="$lv" '{l = ($1 ~ /^z2/) ? l2 : ($1 == "z3" ? l3 : lv);
    printf "ratio %s build %s least %.2f median %.2f fit_alone %.2f\n", $1, $2, l / $4, l / $6, l / $8}'
fi
echo "load_average_end $(cut -d' ' -f1-3 /proc/loadavg)"

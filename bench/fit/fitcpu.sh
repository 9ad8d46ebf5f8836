#!/usr/bin/env bash
# CPU times of whole veq processes (MDM build from raw ASCII plus the linear fit) on the fit
# benchmarks, against the CPU time of the lmer fit alone, on data kept in one folder so that
# several builds can be compared on the same files.
#   bash bench/fit/fitcpu.sh <build folder> <data folder> <case> [runs] [R]
# case: a (10,000 units of about 100, REML), b10 (100,000 units of about 10), b4 (250,000 units
# of about 4), c (three random coefficients, 10,000 units of 100), v3 (VEQ3, 1,000,000 records
# in 20,000 level-2 and 1,000 level-3 units, full ML), d (Bernoulli PQL, 200,000 records in 2,000
# units, the data and commands of pqlbench.sh; with R glmmPQL). The data of a case are made on its first
# use. Each of the runs (default 3) times both processes; the minimum CPU time (user + system)
# is printed with its wall time, and the last run's listing is kept as <data>/<case>/out-<build
# name>.lis for comparison (cmp) between builds. With R as fifth argument lmer is timed once.
set -euo pipefail
build=$(cd "${1:?usage: fitcpu.sh <build folder> <data folder> <case> [runs] [R]}" && pwd)
mkdir -p "${2:?data folder}"
data=$(cd "$2" && pwd)
case=${3:?case}
runs=${4:-3}
here=$(cd "$(dirname "$0")" && pwd)
dir="$data/$case"
prog=veq2
if [ ! -f "$dir/ready" ]; then
  mkdir -p "$dir"
  cd "$dir"
  case "$case" in
    a | b10 | b4)
      case "$case" in a) u=10000 n=100 ;; b10) u=100000 n=10 ;; b4) u=250000 n=4 ;; esac
      "$build/bin/gendemo" "$u" "$n" 4242 . >/dev/null
      cp "$here/../../examples/demo.mdmt" t.mdmt
      printf '%s\n' "NUMIT:1000,Y" "STOPVAL:0.0000001" "NONLIN:n" "LEVEL1:Y=INTRCPT1+X+Z+RANDOM" \
        "LEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/" "LEVEL2:X=INTRCPT2+W+RANDOM/" "LEVEL2:Z=INTRCPT2/" \
        "LEV1OLS:0" "HYPOTH:n" "CONSTRAIN:N" "HETEROL1VAR:n" "LVR:n" "RESFIL1:N" "RESFIL2:N" \
        "FULLOUTPUT:N" "PRINTVARIANCE-COVARIANCE:Y" "OUTPUT:b.lis" "TITLE:veq demo" > b.veq
      mdm=demo.mdm ;;
    c)
      Rscript "$here/peer_time.R" gen3 10000 100 "$dir"
      printf '%s\n' "#VEQ2 MDM CREATION TEMPLATE" "RAWDATTYPE:ASCII" "L1FNAME:l1.dat" "L2FNAME:l2.dat" \
        "NUML1VAR:3" "NUML2VAR:1" "L1FORMAT:(A6,3F10.4)" "L2FORMAT:(A6,F10.4)" "L1MISSING:N" \
        "MDMNAME:b.mdm" "*BEGIN L1VARS" "Y" "X" "Z" "*END L1VARS" "*BEGIN L2VARS" "W" "*END L2VARS" > t.mdmt
      printf '%s\n' "NUMIT:1000,Y" "NONLIN:n" "LEVEL1:Y=INTRCPT1+X+Z+RANDOM" \
        "LEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/" "LEVEL2:X=INTRCPT2+W+RANDOM/" "LEVEL2:Z=INTRCPT2+W+RANDOM/" \
        "LEV1OLS:0" "HYPOTH:n" "CONSTRAIN:N" "HETEROL1VAR:n" "LVR:n" "RESFIL1:N" "RESFIL2:N" "FULLOUTPUT:N" \
        "OUTPUT:b.lis" "TITLE:three random coefficients" > b.veq
      mdm=b.mdm ;;
    v3)
      Rscript "$here/../veq3/lmer3_time.R" gen 1000 20 50 "$dir"
      awk '{ printf "%6d%6d%10.4f%10.4f\n", $1, $2, $3, $4 }' data.txt > l1.dat
      awk '$2 != last { printf "%6d%6d%10.4f\n", $1, $2, $5; last = $2 }' data.txt > l2.dat
      awk '$1 != last { printf "%6d%10.4f\n", $1, $6; last = $1 }' data.txt > l3.dat
      printf '%s\n' "#VEQ3 MDM CREATION TEMPLATE" "RAWDATTYPE:ASCII" "L1FNAME:l1.dat" "L2FNAME:l2.dat" \
        "L3FNAME:l3.dat" "NUML1VAR:2" "NUML2VAR:1" "NUML3VAR:1" "L1FORMAT:(A6,A6,2F10.4)" \
        "L2FORMAT:(A6,A6,F10.4)" "L3FORMAT:(A6,F10.4)" "L1MISSING:N" "MDMNAME:b.mdm" "*BEGIN L1VARS" "Y" "X" \
        "*END L1VARS" "*BEGIN L2VARS" "W2" "*END L2VARS" "*BEGIN L3VARS" "Z3" "*END L3VARS" > t.mdmt
      printf '%s\n' "NUMIT:1000,N" "STOPVAL:0.0000001" "LEVEL1:Y=INTRCPT1+X+RANDOM" \
        "LEVEL2:INTRCPT1=INTRCPT2+W2+RANDOM/" "LEVEL3:INTRCPT2=INTRCPT3+Z3+RANDOM/" "LEVEL3:W2=INTRCPT3/" \
        "LEVEL2:X=INTRCPT2+W2+RANDOM/" "LEVEL3:INTRCPT2=INTRCPT3/" "LEVEL3:W2=INTRCPT3/" \
        "CONSTRAIN:N" "HYPOTH:N" "LVR-BETA:N" "RESFIL2:N" "RESFIL3:N" "FULLOUTPUT:N" "OUTPUT:b.lis" \
        "TITLE:veq3 benchmark" > b.veq
      mdm=b.mdm ;;
    d)
      Rscript "$here/peer_time.R" genbern 2000 100 "$dir"
      printf '%s\n' "#VEQ2 MDM CREATION TEMPLATE" "RAWDATTYPE:ASCII" "L1FNAME:l1.dat" "L2FNAME:l2.dat" \
        "NUML1VAR:2" "NUML2VAR:1" "L1FORMAT:(A6,2F10.4)" "L2FORMAT:(A6,F10.4)" "L1MISSING:N" "MDMNAME:b.mdm" \
        "*BEGIN L1VARS" "Y" "X" "*END L1VARS" "*BEGIN L2VARS" "W" "*END L2VARS" > t.mdmt
      printf '%s\n' "MACROIT:100,N" "MICROIT:1000" "STOPMICRO:0.000001" "STOPMACRO:0.0001" "NONLIN:BERNOULLI" \
        "LEVEL1:Y=INTRCPT1+X+RANDOM" "LEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/" "LEVEL2:X=INTRCPT2+RANDOM/" \
        "MLF:Y" "HYPOTH:n" "LEV1OLS:0" "CONSTRAIN:N" "LVR:N" "RESFIL1:N" "RESFIL2:N" "FULLOUTPUT:N" \
        "OUTPUT:b.lis" "TITLE:bernoulli pql" > b.veq
      mdm=b.mdm ;;
    *) echo "unknown case $case" >&2; exit 2 ;;
  esac
  echo "$mdm" > ready
fi
cd "$dir"
mdm=$(cat ready)
[ "$case" = v3 ] && prog=veq3
name=$(basename "$build")
best=""
bestwall=""
TIMEFORMAT='%U %S'
now() { date +%s.%N; }
for ((i = 0; i < runs; i++)); do
  t0=$(now)
  c1=$( { time "$build/bin/$prog" -nowait -r t.mdmt </dev/null >/dev/null; } 2>&1 )
  c2=$( { time "$build/bin/$prog" -nowait "$mdm" b.veq </dev/null >/dev/null; } 2>&1 )
  t1=$(now)
  cpu=$(echo "$c1 $c2" | awk '{printf "%.3f", $1 + $2 + $3 + $4}')
  fitcpu=$(echo "$c2" | awk '{printf "%.3f", $1 + $2}')
  wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f", b - a}')
  echo "run $((i + 1)): cpu $cpu (fit $fitcpu) wall $wall"
  if [ -z "$best" ] || awk -v a="$cpu" -v b="$best" 'BEGIN {exit !(a < b)}'; then best=$cpu; bestwall=$wall; fi
done
cp b.lis "out-$name.lis"
cp "$mdm" "out-$name.mdm"
echo "case $case $prog: min cpu $best s (wall of that run $bestwall s), load $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$case" = d ]; then
  grep -m1 -A12 'Final estimation of fixed effects' b.lis | grep 'G[0-9][0-9]' | sed "s/^ */$prog /"
else
  grep -m1 ' Deviance  ' b.lis | sed "s/^ */$prog /"
fi
if [ "${5:-}" = R ]; then
  case "$case" in
    d) Rscript "$here/peer_time.R" fitbern 2000 100 "$dir" ;;
    a | b10 | b4) Rscript "$here/lmer_time.R" "$dir" ;;
    c) Rscript "$here/peer_time.R" fit3 10000 100 "$dir" ;;
    v3) Rscript "$here/../veq3/lmer3_time.R" fit "$dir" ;;
  esac
fi

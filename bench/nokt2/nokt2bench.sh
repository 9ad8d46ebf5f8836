#!/usr/bin/env bash
# Benchmark of NOKT2 on the unrestricted three-level model (a free covariance over the five
# occasions of a person, a random intercept and time slope over groups).
#
# fit (the default): the estimation alone (bench/nokt2fit, the data in memory, no listing)
# against nlme::lme(random = ~ time | group, correlation = corSymm(form = ~ occ1 | group/person),
# weights = varIdent(form = ~ 1 | occf), method = "ML") on the same data; reading the data is not
# timed on either side.
#
# whole: the program as a user runs it, both steps timed as whole processes by /usr/bin/time -v:
# `nokt2 -nowait -r nokt2.mdmt` builds the MDM file from fixed-width raw files of the same data
# (nokt2_time.R raw), then `nokt2 -nowait nokt2.mdm nokt2.nkt` fits the model and writes the
# listing, once per FISHERTYPE; the log-likelihood and the fixed effects of each listing are
# printed. The peer's figures are those of the fit mode (nlme is not run). With NOKT2BENCH_KEEP set
# to a folder, the template, the command file, the listings and the console outputs are copied there.
#
# usage: bash bench/nokt2/nokt2bench.sh <build folder> [groups] [persons per group] [fit|whole]
#        (fit needs a build folder configured with -DVEQ_BENCH=ON; whole needs only bin/nokt2)
set -euo pipefail
build=$(cd "${1:?usage: nokt2bench.sh <build folder> [groups] [persons per group] [fit|whole]}" && pwd)
groups=${2:-500}
persons=${3:-40}
mode=${4:-fit}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/nokt2bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
Rscript "$here/nokt2_time.R" gen "$groups" "$persons" "$work"

# The elapsed, processor (user + system) and peak memory figures of a /usr/bin/time -v report.
timesummary() {
  awk -v step="$2" -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, p, ":"); wall = 0; for (i = 1; i <= n; ++i) wall = wall * 60 + p[i] }
    /User time/ { cpu += $2 }
    /System time/ { cpu += $2 }
    /Maximum resident/ { rss = $2 }
    /Exit status/ { rc = $2 }
    END { printf "%s_wall %.2f\n%s_cpu %.2f\n%s_maxrss_kb %d\n%s_exit %d\n", step, wall, step, cpu, step, rss, step, rc }' "$1"
}

case "$mode" in
fit)
  for type in 2 1 0; do
    echo "FISHERTYPE $type"
    "$build/bench/nokt2fit" "$work/fit.csv" "$type" </dev/null | grep '^nokt2_'
  done
  Rscript "$here/nokt2_time.R" fit "$work"
  ;;
whole)
  Rscript "$here/nokt2_time.R" raw "$work"
  cd "$work"
  cat >nokt2.mdmt <<TEMPLATE
#NOKT2 MDM CREATION TEMPLATE
rawdattype:ascii
l1fname:l1.dat
l2fname:l2.dat
l3fname:l3.dat
numl1var:7
numl2var:1
numl3var:1
l1format:(A3,A5,7F12.4)
l2format:(A3,A5,F12.4)
l3format:(A3,F12.4)
mdmname:nokt2.mdm
*begin l1vars
y
time
o1
o2
o3
o4
o5
*end l1vars
*begin l2vars
w
*end l2vars
*begin l3vars
g
*end l3vars
*begin indicvars
o1
o2
o3
o4
o5
*end indicvars
TEMPLATE
  echo "records $(wc -l <l1.dat) persons $(wc -l <l2.dat) groups $(wc -l <l3.dat)"
  /usr/bin/time -v -o build.time "$build/bin/nokt2" -nowait -r nokt2.mdmt </dev/null >build.out 2>&1 || true
  timesummary build.time nokt2_build
  for type in 2 1 0; do
    echo "FISHERTYPE $type"
    cat >nokt2.nkt <<COMMANDS
LEVEL1:Y=INTRCPT1+TIME+RANDOM
LEVEL2:INTRCPT1=INTRCPT2+W+RANDOM
LEVEL3:INTRCPT2=INTRCPT3+G+RANDOM
LEVEL3:W=INTRCPT3
LEVEL2:TIME=INTRCPT2+RANDOM
LEVEL3:INTRCPT2=INTRCPT3+RANDOM
R_E_MODEL:UNRESTRICTED
NUMIT:1000,N
FISHERTYPE:$type
TITLE:nokt2 whole-process benchmark
HYPOTH:N
OUTPUT:nokt2.txt
COMMANDS
    /usr/bin/time -v -o fit.time "$build/bin/nokt2" -nowait nokt2.mdm nokt2.nkt </dev/null >fit.out 2>&1 || true
    timesummary fit.time nokt2_run
    grep -E 'log-likelihood function at iteration|^Iterations stopped' nokt2.txt || true
    awk '/Final estimation of fixed effects/,/Number of estimated parameters/' nokt2.txt
    if [ -n "${NOKT2BENCH_KEEP:-}" ]; then cp nokt2.txt "$NOKT2BENCH_KEEP/nokt2_$type.txt"; cp fit.out "$NOKT2BENCH_KEEP/fit_$type.out"; fi
  done
  if [ -n "${NOKT2BENCH_KEEP:-}" ]; then cp build.out nokt2.mdmt nokt2.nkt "$NOKT2BENCH_KEEP"/; fi
  ;;
*)
  echo "unknown mode $mode (fit or whole)" >&2
  exit 2
  ;;
esac

#!/usr/bin/env bash
# Runs every benchmark of a build folder: bash bench/run.sh <build folder> [extra args]
# The kernel executables first (extra arguments go to each, e.g. --benchmark_filter=syminvdet),
# then the whole-run scripts.
set -euo pipefail
build=${1:?usage: bench/run.sh <build folder> [benchmark args]}
shift
here=$(cd "$(dirname "$0")" && pwd)
for exe in "$build"/bin/bench_*; do
  [ -x "$exe" ] || continue
  echo "== $(basename "$exe")"
  "$exe" --benchmark_counters_tabular=true "$@"
done
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
echo "== MDM build from ASCII files"
bash "$here/mdmbuild.sh" "$build"
bash "$here/mdmbuild3.sh" "$build"
# The whole-run benchmark of the estimation (MDM build plus REML fit, against lme4 when present).
echo "== fit benchmark"
bash "$here/fit/fitbench.sh" "$build"
# Adaptive quadrature after PQL against lme4::glmer(nAGQ = 15).
echo "== quadrature benchmark"
bash "$here/agq/agqbench.sh" "$build"
# Three random coefficients against lmer, and Bernoulli PQL against MASS::glmmPQL.
echo "== three random coefficients"
bash "$here/fit/fit3bench.sh" "$build"
echo "== Bernoulli PQL"
bash "$here/fit/pqlbench.sh" "$build"
echo "== heterogeneous level-1 variance"
bash "$here/hetl1/hetbench.sh" "$build"
# VEQ3: MDM build from three raw files plus a linear fit, against lmer.
echo "== VEQ3 linear fit"
bash "$here/veq3/veq3bench.sh" "$build"

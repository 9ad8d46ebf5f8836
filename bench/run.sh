#!/usr/bin/env bash
# Runs every benchmark executable of a build folder: bash bench/run.sh <build folder> [extra args]
# Extra arguments go to each executable (e.g. --benchmark_filter=syminvdet).
set -euo pipefail
build=${1:?usage: bench/run.sh <build folder> [benchmark args]}
shift
found=0
for exe in "$build"/bin/bench_*; do
  [ -x "$exe" ] || continue
  found=1
  echo "== $(basename "$exe")"
  "$exe" --benchmark_counters_tabular=true "$@"
done
if [ "$found" -eq 0 ]; then
  echo "no benchmark executables in $build/bin (configure with -DVEQ_BENCH=ON)" >&2
  exit 1
fi
# The whole-run benchmark of the estimation (MDM build plus REML fit, against lme4 when present).
if [ -x "$build/bin/veq2" ] && [ -x "$build/bin/gendemo" ]; then
  echo "== fit benchmark"
  bash "$(dirname "$0")/fit/fitbench.sh" "$build"
fi

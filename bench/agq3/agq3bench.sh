#!/usr/bin/env bash
# Three-level adaptive quadrature (10 points) of a Bernoulli model with random intercepts on
# 200,000 records in 4,000 level-2 and 200 level-3 units, beside lme4::glmer(nAGQ = 1).
# usage: bash bench/agq3/agq3bench.sh <build folder> [K] [J] [n] [points]
set -euo pipefail
build=$(cd "${1:?usage: agq3bench.sh <build folder>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v Rscript >/dev/null; then
  echo "R not installed: the benchmark data are made by R"
  exit 0
fi
work=$(mktemp -d /tmp/veqagq3.XXXXXX)
trap 'rm -rf "$work"' EXIT
Rscript "$here/agq3_data.R" "$work/d.csv" "${2:-200}" "${3:-20}" "${4:-50}"
/usr/bin/time -f "veq3 AGQ whole process: %e s, %M KB" "$build/bin/bench_agq3fit" "$work/d.csv" "${5:-10}" 2>&1
/usr/bin/time -f "glmer whole process: %e s, %M KB" Rscript "$here/agq3_glmer.R" "$work/d.csv" 2>&1

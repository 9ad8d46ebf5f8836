#!/usr/bin/env bash
# Fit benchmark of NOKT2: the unrestricted three-level model (a free covariance over the five
# occasions of a person, a random intercept and time slope over groups) fitted by the estimation
# alone (bench/nokt2fit, the data in memory, no listing) against nlme::lme(random = ~ time | group,
# correlation = corSymm(form = ~ occ1 | group/person), weights = varIdent(form = ~ 1 | occf),
# method = "ML") on the same data; reading the data is not timed on either side.
# usage: bash bench/nokt2/nokt2bench.sh <build folder configured with -DVEQ_BENCH=ON> [groups] [persons per group]
set -euo pipefail
build=$(cd "${1:?usage: nokt2bench.sh <build folder>}" && pwd)
groups=${2:-500}
persons=${3:-40}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/nokt2bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
Rscript "$here/nokt2_time.R" gen "$groups" "$persons" "$work"
for type in 2 1 0; do
  echo "FISHERTYPE $type"
  "$build/bench/nokt2fit" "$work/fit.csv" "$type" </dev/null | grep '^nokt2_'
done
Rscript "$here/nokt2_time.R" fit "$work"

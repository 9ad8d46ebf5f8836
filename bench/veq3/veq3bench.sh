#!/usr/bin/env bash
# VEQ3 benchmark: random level-2 slope and random level-3 intercept on 1,000,000 records in
# 20,000 level-2 and 1,000 level-3 units; MDM file plus fit against lme4::lmer(REML = FALSE).
# usage: bash bench/veq3/veq3bench.sh <bench build folder> [K] [J per K] [records per J]
set -euo pipefail
build=$(cd "${1:?usage: veq3bench.sh <bench build folder>}" && pwd)
K=${2:-1000}
Jk=${3:-20}
n=${4:-50}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/veq3bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
Rscript "$here/lmer3_time.R" gen "$K" "$Jk" "$n" "$work"
"$build/bench/veq3fit" data.txt b.mdm
Rscript "$here/lmer3_time.R" fit "$work"

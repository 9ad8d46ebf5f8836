#!/usr/bin/env bash
# ZUK2 benchmark: random row intercept and slope, random column intercept on 200,000 records of
# 5,000 rows x 2,000 columns, as a user runs it: the MDM build from three raw files (zuk2 -r) and
# the fit (zuk2 with a command file), against lme4::lmer(REML = FALSE) (its fit alone).
# usage: bash bench/zuk2/zuk2bench.sh <build folder> [rows] [columns] [records] [nolmer]
set -euo pipefail
build=$(cd "${1:?usage: zuk2bench.sh <build folder>}" && pwd)
R=${2:-5000}
C=${3:-2000}
N=${4:-200000}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/zuk2bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
Rscript "$here/lmer_zuk2_time.R" gen "$R" "$C" "$N" "$work"
. "$here/files.sh"
zuk2files "zuk2 benchmark"
now() { date +%s.%N; }
t0=$(now)
"$build/bin/zuk2" -nowait -r t.mdmt </dev/null >/dev/null
t1=$(now)
/usr/bin/time -f 'zuk2_fit_maxrss_kb %M' "$build/bin/zuk2" -nowait b.mdm b.cmd </dev/null >fit.out 2>time.out
t2=$(now)
printf 'zuk2_build_seconds %.2f\nzuk2_fit_seconds %.2f\n' "$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')" \
  "$(awk -v a="$t1" -v b="$t2" 'BEGIN {print b - a}')"
cat time.out
grep -c 'log-likelihood function at iteration' fit.out | sed 's/^/zuk2_iterations /'
grep -m1 ' Deviance  ' b.lis | sed 's/^ */zuk2 /'
sed 's/^/zuk2 startvals /' sv.txt
if [ "${5:-}" != nolmer ]; then Rscript "$here/lmer_zuk2_time.R" fit "$work"; fi

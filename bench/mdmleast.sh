#!/usr/bin/env bash
# The two-level ASCII build beside the least such a build must do (bench_mdmleast: read, cut,
# convert, group, sum and write, no checks) and one plain read of the files (cat), on the data
# of bench/mdmunits.sh (made there on first use). Least CPU (user + system) of REPEATS runs
# each, the three alternating run by run; the ratios to cat.
# usage: bench/mdmleast.sh DATA_FOLDER BUILD_FOLDER   (env: REPEATS=10, SIZES as mdmunits.sh)
set -euo pipefail
data=$(cd "${1:?usage: bench/mdmleast.sh DATA_FOLDER BUILD_FOLDER}" && pwd)
build=$(cd "${2:?build folder}" && pwd)
repeats=${REPEATS:-10}
sizes=${SIZES:-"10000:100 100000:10 250000:4 999999:10"}
[ -x "$build/bin/bench_mdmleast" ] || { echo "no $build/bin/bench_mdmleast (configure with -DVEQ_BENCH=ON)" >&2; exit 2; }
printf "%8s %8s %8s %8s %8s %9s\n" units cat least build least/cat build/cat
for s in $sizes; do
  units=${s%%:*}
  dir="$data/u$units"
  [ -f "$dir/ready" ] || { echo "no data in $dir: run bench/mdmunits.sh first" >&2; exit 2; }
  cd "$dir"
  /usr/bin/python3 - "$repeats" "$build" <<'PY'
import os, resource, subprocess, sys
n, build = int(sys.argv[1]), sys.argv[2]
cmds = {"cat": ["cat", "demo_l1.dat", "demo_l2.dat"],
        "least": [build + "/bin/bench_mdmleast", "demo_l1.dat", "demo_l2.dat", "least.mdm"],
        "build": [build + "/bin/veq2", "-nowait", "-r", "a.mdmt"]}
best = {}
for _ in range(n):
    for k, c in cmds.items():
        a = resource.getrusage(resource.RUSAGE_CHILDREN)
        subprocess.run(c, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, check=True)
        b = resource.getrusage(resource.RUSAGE_CHILDREN)
        t = b.ru_utime - a.ru_utime + b.ru_stime - a.ru_stime
        best[k] = min(best.get(k, t), t)
os.remove("least.mdm")
units = os.path.basename(os.getcwd())[1:]
print("%8s %8.3f %8.3f %8.3f %8.1f %9.1f" % (units, best["cat"], best["least"], best["build"],
      best["least"] / best["cat"], best["build"] / best["cat"]))
PY
done

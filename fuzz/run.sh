#!/usr/bin/env bash
# Runs every fuzz target of the build folder $1 for 60 seconds (FUZZ_SECONDS to change it),
# each from its seed corpus fuzz/corpus/<target> when there is one. Crashing inputs are left
# in fuzz/crashes/<target>/.
set -euo pipefail
build=${1:?usage: fuzz/run.sh build-folder}
here=$(cd "$(dirname "$0")" && pwd)
secs=${FUZZ_SECONDS:-60}
status=0
for exe in "$build"/bin/*_fuzz; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe")
  work="$build/fuzz-corpus/$name"
  crashes="$here/crashes/$name"
  mkdir -p "$work" "$crashes"
  seeds=()
  [ -d "$here/corpus/$name" ] && seeds+=("$here/corpus/$name")
  echo "== $name ($secs s)"
  if ! "$exe" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$crashes/" \
       "$work" "${seeds[@]}" >"$build/$name.log" 2>&1; then
    echo "$name found a failure; see $build/$name.log and $crashes"
    status=1
  fi
  tail -n 2 "$build/$name.log"
done
exit $status

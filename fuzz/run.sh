#!/usr/bin/env bash
# Runs every libFuzzer target of the build folder $1 (or only the targets named after it) for
# FUZZ_SECONDS (60) seconds each, starting from the seeds in fuzz/seeds/<target>/. A crash or
# overrun stops with a non-zero status and leaves the input in <build>/fuzz/findings/.
set -euo pipefail
build=${1:?usage: fuzz/run.sh BUILD_FOLDER [TARGET...]}
shift
build=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
secs=${FUZZ_SECONDS:-60}
status=0
mkdir -p "$build/fuzz/findings"
targets=("$build"/fuzz/*_fuzz)
if [ $# -gt 0 ]; then
  targets=()
  for n in "$@"; do targets+=("$build/fuzz/$n"); done
fi
for t in "${targets[@]}"; do
  [ -x "$t" ] || continue
  name=$(basename "$t")
  corpus="$build/fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "$here/seeds/$name" ] && seeds=("$here/seeds/$name")
  echo "== $name: $secs s"
  # The targets write files of their own into a private working folder.
  work=$(mktemp -d)
  if ! (cd "$work" && "$t" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 \
        -artifact_prefix="$build/fuzz/findings/$name-" "$corpus" "${seeds[@]}" >"$build/fuzz/$name.log" 2>&1); then
    echo "   FAILED: see $build/fuzz/$name.log and $build/fuzz/findings/"
    tail -n 30 "$build/fuzz/$name.log"
    status=1
  else
    tail -n 1 "$build/fuzz/$name.log"
  fi
  rm -rf "$work"
done
exit $status

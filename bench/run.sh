#!/usr/bin/env bash
# Runs every benchmark of the build folder $1: the kernel executables, then the whole-run scripts.
set -euo pipefail
build=${1:?usage: bench/run.sh BUILD_FOLDER}
here=$(cd "$(dirname "$0")" && pwd)
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] && "$b"
done
echo "== MDM build from ASCII files"
bash "$here/mdmbuild.sh" "$build"
